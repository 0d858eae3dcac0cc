#include "listing/separate.h"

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
  }
  return table;
}

struct Tracer {
  const uint8_t* flow;
  const uint8_t* data;
  long size;
  long start_address;
  ByteClass* classes;
  uint8_t* visited;   // set for the positions of the running trace only
  uint16_t* covered;  // those positions, each once, in the order covered; an entry holds
                      // at most 65,536 bytes, so each fits in 16 bits
  long covered_count;
};

void cover(Tracer& t, long position) {
  if (t.visited[position]) return;
  t.visited[position] = 1;
  t.covered[t.covered_count++] = uint16_t(position);
}

// Follows one path of control from j. Returns the class its positions take and sets
// jump_target when it ended at a JMP absolute, whose target the chain follows next.
ByteClass trace(Tracer& t, long j, bool& chained, long& jump_target) {
  chained = false;
  for (;;) {
    // One unsigned test covers both sides of the data.
    if (static_cast<unsigned long>(j) >= static_cast<unsigned long>(t.size)) return code_byte;
    if (t.classes[j] != unclassified || t.visited[j]) return code_byte;
    uint8_t flow = t.flow[t.data[j]];
    if (flow & flow_undefined) return data_byte;
    Instruction in = decode_instruction(t.data, t.size, j);
    cover(t, j);
    if (in.opcode == fill_byte && in.b1 == fill_byte) return data_byte;
    if (in.present >= 1) cover(t, j + 1);
    if (in.present >= 2) cover(t, j + 2);
    // Only the taken side of a branch is followed; the scan reaches the other side later.
    j = flow & flow_branch ? j + 2 + int8_t(in.b1) : j + in.length;
    if (flow & flow_end) {
      chained = (flow & flow_chain) != 0;
      jump_target = long(in.w) - t.start_address;
      return code_byte;
    }
  }
}

// Runs traces from j for as long as each one ends at a JMP absolute. Every such trace has
// classified the jump's own position, which was unclassified, so the chain ends.
void trace_chain(Tracer& t, long j) {
  bool chained = true;
  while (chained) {
    t.covered_count = 0;
    long target = 0;
    ByteClass result = trace(t, j, chained, target);
    // Clearing only what this trace set keeps the cost linear in the data's length.
    for (long k = 0; k < t.covered_count; ++k) {
      t.classes[t.covered[k]] = result;
      t.visited[t.covered[k]] = 0;
    }
    j = target;
  }
}

}  // namespace

bool classify_bytes(const TapeEntry& entry, ByteClass* classes) {
  long size = entry_length(entry);
  if (size <= 0) return true;
  std::unique_ptr<uint8_t[]> visited(new (std::nothrow) uint8_t[size]());
  std::unique_ptr<uint16_t[]> covered(new (std::nothrow) uint16_t[size]);
  if (!visited || !covered) return false;
  const FlowTable flow = make_flow_table();
  Tracer t = {.flow = flow.flow,
              .data = entry.data.get(),
              .size = size,
              .start_address = entry.start_address,
              .classes = classes,
              .visited = visited.get(),
              .covered = covered.get(),
              .covered_count = 0};
  std::memset(classes, unclassified, size_t(size));
  for (long i = 0; i < size; ++i) {
    if (classes[i] == unclassified) trace_chain(t, i);
  }
  for (long i = 0; i < size; ++i) {
    ByteClass c = classes[i];
    classes[i] = c == unclassified ? data_byte : c;
  }
  return true;
}

int list_asm_and_dump(std::FILE* stream, int index, const TapeEntry& entry) {
  long size = entry_length(entry);
  if (size <= 0) return 0;
  std::unique_ptr<ByteClass[]> classes(new (std::nothrow) ByteClass[size]);
  TextBlock out;
  out.stream = stream;
  put_heading(out, index, entry);
  if (!classes || !classify_bytes(entry, classes.get())) {
    // Without room to tell code from data, everything is shown as code.
    disassemble_lines(out, entry, 0, size - 1);
  } else {
    for (long first = 0; first < size;) {
      long last = first;
      while (last + 1 < size && classes[last + 1] == classes[first]) ++last;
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
