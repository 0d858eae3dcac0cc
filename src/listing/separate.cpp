#include "listing/separate.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "listing/disasm.h"
#include "listing/dump.h"
#include "listing/opcodes.h"

namespace {

constexpr uint8_t jmp_absolute = 0x4C;
constexpr uint8_t jmp_indirect = 0x6C;
constexpr uint8_t rti = 0x40;
constexpr uint8_t rts = 0x60;
// EOR $55,X is a valid instruction, but a pair of 0x55 where code should start is far
// more likely a fill pattern than a program.
constexpr uint8_t fill_byte = 0x55;

// What a trace needs to know of an opcode beyond its decoding, one byte per opcode, so
// that a step tests bits instead of comparing the opcode against several values.
constexpr uint8_t flow_undefined = 0x01;
constexpr uint8_t flow_branch = 0x02;  // relative: the branch is taken
constexpr uint8_t flow_end = 0x04;     // the trace ends after this instruction
constexpr uint8_t flow_chain = 0x08;   // and the chain goes on at its operand
constexpr int flow_length_shift = 4;   // the instruction's length, 1 to 3, from bit 4 on

struct FlowTable {
  uint8_t flow[256];
};

FlowTable make_flow_table() {
  FlowTable table = {};
  for (int op = 0; op < 256; ++op) {
    uint8_t& f = table.flow[op];
    if (is_undefined(uint8_t(op))) f |= flow_undefined;
    if (opcode_table[op].mode == relative) f |= flow_branch;
    if (op == jmp_absolute || op == jmp_indirect || op == rti || op == rts) f |= flow_end;
    if (op == jmp_absolute) f |= flow_chain;
    f |= uint8_t(instruction_length(opcode_table[op].mode) << flow_length_shift);
  }
  return table;
}

// The work of one classification. Each trace keeps what it changes in locals and hands
// back only its covered count: stores through the byte arrays could otherwise alias these
// fields and force them to be read again at every step.
struct Tracer {
  const uint8_t* flow;
  const uint8_t* data;
  long size;
  long start_address;
  ByteClass* classes;  // in_trace for the positions the running trace has covered
  uint16_t* covered;   // those positions, each once, in the order covered; an entry holds
                       // at most 65,536 bytes, so each fits in 16 bits
};

// The class of a position while the running trace covers it, which marks it as visited in
// the classes themselves: a trace ends at a position it has covered just as at one an
// earlier trace classified, and every position it covers takes its class at its end,
// whatever the position held before. No position keeps it past its trace.
constexpr ByteClass in_trace = ByteClass(3);

// Follows one path of control from j, listing what it covers in t.covered and counting
// it in count. Returns the class its positions take; sets chained and jump_target when it
// ended at a JMP absolute, whose target the chain follows next.
ByteClass trace(const Tracer& t, long j, long& count, bool& chained, long& jump_target) {
  const uint8_t* const flow_of = t.flow;
  const uint8_t* const data = t.data;
  const long size = t.size;
  ByteClass* const classes = t.classes;
  uint16_t* const covered = t.covered;
  long n = 0;
  auto cover = [&](long position) {
    if (classes[position] == in_trace) return;
    classes[position] = in_trace;
    covered[n++] = uint16_t(position);
  };
  chained = false;
  ByteClass result = code_byte;
  for (;;) {
    // One unsigned test covers both sides of the data.
    if (static_cast<unsigned long>(j) >= static_cast<unsigned long>(size)) break;
    if (classes[j] != unclassified) break;
    const uint8_t op = data[j];
    const uint8_t flow = flow_of[op];
    if (flow & flow_undefined) {
      result = data_byte;
      break;
    }
    // j was found unclassified, so not covered, just above.
    classes[j] = in_trace;
    covered[n++] = uint16_t(j);
    const long length = flow >> flow_length_shift;
    // Operand bytes beyond the data count as 0 and are not covered, as in the disassembly.
    // Nearly always both bytes after it lie in the data: one test reads them, and those
    // the instruction does not have are then set to 0.
    long present = length - 1;
    uint8_t b1 = 0;
    uint8_t b2 = 0;
    if (j + 2 < size) {
      b1 = data[j + 1];
      b2 = data[j + 2];
    } else {
      if (j + length > size) present = size - 1 - j;
      if (present >= 1) b1 = data[j + 1];
    }
    if (present < 2) b2 = 0;
    if (present < 1) b1 = 0;
    // A fill pair leaves its second byte uncovered.
    if (op == fill_byte && b1 == fill_byte) {
      result = data_byte;
      break;
    }
    if (present >= 1) cover(j + 1);
    if (present >= 2) cover(j + 2);
    // Only the taken side of a branch is followed; the scan reaches the other side later.
    j = flow & flow_branch ? j + 2 + int8_t(b1) : j + length;
    if (flow & flow_end) {
      chained = (flow & flow_chain) != 0;
      jump_target = long(b1 | b2 << 8) - t.start_address;
      break;
    }
  }
  count = n;
  return result;
}

// Runs traces from j for as long as each one ends at a JMP absolute. Every such trace has
// classified the jump's own position, which was unclassified, so the chain ends.
void trace_chain(const Tracer& t, long j) {
  bool chained = true;
  while (chained) {
    long count = 0;
    long target = 0;
    ByteClass result = trace(t, j, count, chained, target);
    // Clearing only what this trace set keeps the cost linear in the data's length.
    for (long k = 0; k < count; ++k) t.classes[t.covered[k]] = result;
    j = target;
  }
}

constexpr uint64_t byte_ones = 0x0101010101010101;

// The last position of the run of equal classes that starts at first, found eight
// classes at a time.
long run_last(const ByteClass* classes, long first, long size) {
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(classes);
  const uint64_t same = raw[first] * byte_ones;
  long k = first + 1;
  for (; k + 8 <= size; k += 8) {
    uint64_t word;
    std::memcpy(&word, raw + k, 8);
    uint64_t differ = word ^ same;
    if (differ != 0) {
      int bit = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                           : std::countl_zero(differ);
      return k + bit / 8 - 1;
    }
  }
  while (k < size && raw[k] == raw[first]) ++k;
  return k - 1;
}

}  // namespace

bool classify_bytes(const TapeEntry& entry, ByteClass* classes) {
  long size = entry_length(entry);
  if (size <= 0) return true;
  std::unique_ptr<uint16_t[]> covered(new (std::nothrow) uint16_t[size]);
  if (!covered) return false;
  const FlowTable flow = make_flow_table();
  const Tracer t = {.flow = flow.flow,
                    .data = entry.data,
                    .size = size,
                    .start_address = entry.start_address,
                    .classes = classes,
                    .covered = covered.get()};
  std::memset(classes, unclassified, size_t(size));
  for (long i = 0; i < size; ++i) {
    // In code most positions are classified by the trace of an earlier one: skip them
    // all in one search.
    if (classes[i] != unclassified) {
      const void* next = std::memchr(classes + i, unclassified, size_t(size - i));
      if (next == nullptr) break;
      i = static_cast<const ByteClass*>(next) - classes;
    }
    trace_chain(t, i);
  }
  // What no trace covered is data: eight classes at a time, each 0 (unclassified) turned
  // into 2 (data_byte) and 1 and 2 kept.
  static_assert(unclassified == 0 && code_byte == 1 && data_byte == 2);
  uint8_t* raw = reinterpret_cast<uint8_t*>(classes);
  long i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, raw + i, 8);
    word |= (~(word | word >> 1) & byte_ones) << 1;
    std::memcpy(raw + i, &word, 8);
  }
  for (; i < size; ++i) raw[i] |= uint8_t((raw[i] == unclassified) << 1);
  return true;
}

int list_asm_and_dump(TextBlock& out, int index, const TapeEntry& entry) {
  long size = entry_length(entry);
  if (size <= 0) return 0;
  std::unique_ptr<ByteClass[]> classes(new (std::nothrow) ByteClass[size]);
  put_heading(out, index, entry);
  if (!classes || !classify_bytes(entry, classes.get())) {
    // Without room to tell code from data, everything is shown as code.
    disassemble_lines(out, entry, 0, size - 1);
  } else {
    for (long first = 0; first < size;) {
      long last = run_last(classes.get(), first, size);
      if (classes[first] == code_byte) {
        disassemble_lines(out, entry, first, last);
      } else {
        dump_lines(out, entry, first, last);
      }
      first = last + 1;
    }
  }
  put_text(out, "\n", 1);
  flush_block(out);
  return 1;
}
