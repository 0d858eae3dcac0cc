#include "listing/separate.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "listing/disasm.h"
#include "listing/dump.h"
#include "listing/opcodes.h"
#include "listing/speed_path.h"
#include "platform/processor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BANDIX_HAS_X86_PATHS 1
#endif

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

// The length of each opcode after which a trace goes straight on to the next instruction
// (one neither undefined, nor a branch, nor an end of the trace); 0 for the others.
struct PlainLengths {
  uint8_t length[256];
};

PlainLengths make_plain_lengths(const FlowTable& table) {
  PlainLengths plain = {};
  for (int op = 0; op < 256; ++op) {
    const uint8_t flow = table.flow[op];
    if ((flow & (flow_undefined | flow_branch | flow_end)) == 0) {
      plain.length[op] = uint8_t(flow >> flow_length_shift);
    }
  }
  return plain;
}

// While the classification runs, a position holds one of these states, in a buffer of the
// classifier's own; at its end each is turned into its class. A trace goes on only over
// positions still to trace, so that one test of the state ends it at whatever it must stop
// at; the state it stopped at then gives its class. An undefined opcode and the first byte
// of a fill pair are known before any trace starts, and marked so at once.
//
// A defined opcode that no trace has covered is to_trace with, in its low bits, the
// length of its instruction when a trace goes straight on after it (0 for the others):
// a trace then steps from one instruction to the next with a single load. Every other
// state has those bits 0, so that a step from a position where the trace stops leaves it
// there.
constexpr uint8_t to_trace = 0x80;
constexpr uint8_t plain_length_bits = 0x03;
// Bits 2 and 3 hold the class a position ends with; stops_as_data marks the states at
// which a trace that runs into them becomes data.
constexpr int class_shift = 2;
constexpr uint8_t class_bits = 0x03 << class_shift;
constexpr uint8_t stops_as_data = 0x10;
constexpr uint8_t traced_code = code_byte << class_shift;  // covered by a trace that ended as code
constexpr uint8_t traced_data = data_byte << class_shift;  // covered by a trace that ended as data
constexpr uint8_t in_trace = 0x20;                         // covered by the running trace
// An undefined opcode no trace has covered: data when it ends so.
constexpr uint8_t undefined_op = traced_data | stops_as_data;
// A fill pair's first byte that neither the scan nor a trace has reached; the only other
// state besides to_trace that the scan starts a trace at. The two are the states with
// either of the scan_bits set.
constexpr uint8_t fill_bit = 0x40;
constexpr uint8_t fill_start = fill_bit | stops_as_data;
constexpr uint8_t scan_bits = to_trace | fill_bit;
static_assert(((traced_code | traced_data | in_trace | undefined_op | fill_start) &
               plain_length_bits) == 0);

// The states past the end of the data: a walk steps at most 3 past the data's last
// position, and the scan and the classing of a short trace load words of 8 from positions
// inside it. They hold traced_code, at which a walk stops as at the end of the data, as
// code, and the scan starts nothing.
constexpr long state_padding = 16;

constexpr bool is_to_trace(uint8_t state) {
  return (state & to_trace) != 0;
}

// The class a trace takes from the state of the position it stopped at: a trace that runs
// into an undefined opcode or a fill pair is data, and one that meets what a trace has
// covered (itself included) is code.
constexpr uint8_t class_at_stop(uint8_t state) {
  return (state & stops_as_data) != 0 ? traced_data : traced_code;
}

// The state of each opcode before any trace: undefined_op, or to_trace with its plain
// length.
struct FirstStates {
  uint8_t state[256];
};

FirstStates make_first_states(const FlowTable& flow, const PlainLengths& plain) {
  FirstStates first = {};
  for (int op = 0; op < 256; ++op) {
    first.state[op] =
        (flow.flow[op] & flow_undefined) != 0 ? undefined_op : uint8_t(to_trace | plain.length[op]);
  }
  return first;
}

constexpr uint64_t byte_ones = 0x0101010101010101;

// Eight bytes as one word, the first in the lowest byte on any processor.
inline uint64_t load_bytes(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

inline void store_bytes(uint8_t* bytes, uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(bytes, &word, 8);
}

// 0x80 in each byte of word that is fill_byte, 0 in the others.
inline uint64_t fill_bytes(uint64_t word) {
  constexpr uint64_t low_bits = 0x7F * byte_ones;
  const uint64_t x = word ^ fill_byte * byte_ones;
  return ~(((x & low_bits) + low_bits) | x) & 0x80 * byte_ones;
}

// The states of the positions before any trace; the fill pairs eight positions at a time.
void mark_positions(const FirstStates& first, const uint8_t* data, long size, uint8_t* state) {
  for (long j = 0; j < size; ++j) state[j] = first.state[data[j]];
  long j = 0;
  for (; j + 9 <= size; j += 8) {
    const uint64_t pairs = fill_bytes(load_bytes(data + j)) & fill_bytes(load_bytes(data + j + 1));
    if (pairs != 0) {
      const uint64_t marked = (pairs >> 7) * 0xFF;
      store_bytes(state + j, (load_bytes(state + j) & ~marked) | (fill_start * byte_ones & marked));
    }
  }
  for (; j + 1 < size; ++j) {
    if (data[j] == fill_byte && data[j + 1] == fill_byte) state[j] = fill_start;
  }
}

#ifdef BANDIX_HAS_X86_PATHS
// The same states, 64 positions at a time: each opcode's state looked up in the table held
// in four registers, and the fill pairs put in at once. The positions left at the end are
// marked the plain way.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void mark_positions_vbmi(
    const FirstStates& first, const uint8_t* data, long size, uint8_t* state) {
  const __m512i states_0 = _mm512_loadu_si512(first.state);
  const __m512i states_64 = _mm512_loadu_si512(first.state + 64);
  const __m512i states_128 = _mm512_loadu_si512(first.state + 128);
  const __m512i states_192 = _mm512_loadu_si512(first.state + 192);
  const __m512i fill = _mm512_set1_epi8(char(fill_byte));
  const __m512i fill_states = _mm512_set1_epi8(char(fill_start));
  long j = 0;
  // The bytes after the 64 are read too, for the fill pairs.
  for (; j + 65 <= size; j += 64) {
    const __m512i opcodes = _mm512_loadu_si512(data + j);
    const __m512i next = _mm512_loadu_si512(data + j + 1);
    // A lookup takes the low 7 bits of an opcode; the high one picks one of the two.
    const __m512i low = _mm512_permutex2var_epi8(states_0, opcodes, states_64);
    const __m512i high = _mm512_permutex2var_epi8(states_128, opcodes, states_192);
    const __m512i states = _mm512_mask_blend_epi8(_mm512_movepi8_mask(opcodes), low, high);
    const __mmask64 pairs =
        _mm512_cmpeq_epi8_mask(opcodes, fill) & _mm512_cmpeq_epi8_mask(next, fill);
    _mm512_storeu_si512(state + j, _mm512_mask_blend_epi8(pairs, states, fill_states));
  }
  // The upper halves of the vector registers cleared before the plain code, which is
  // compiled for SSE and would pay for keeping them, for the rest of the run: gcc issues
  // none before a call that it makes a jump.
  _mm256_zeroupper();
  mark_positions(first, data + j, size - j, state + j);
}
#endif

// The work of one classification.
struct Tracer {
  const uint8_t* flow;
  const uint8_t* data;
  long size;
  long start_address;
  uint8_t* state;
  // The first and last position of each run of the running trace, in the order covered:
  // every run but a trace's last holds a branch and its operand, so there are at most
  // size / 2 + 1; an entry holds at most 65,536 bytes, so each position fits in 16 bits.
  uint16_t* runs;
};

// The first position from first on (or size) that the scan starts a trace at, found eight
// states at a time.
long next_to_trace(const uint8_t* state, long first, long size) {
  long k = first;
  // The positions just after a trace's last were stored a moment ago, one byte at a
  // time: a word loaded over them would wait for those stores to finish.
  for (long end = first + 2 < size ? first + 2 : size; k < end; ++k) {
    if ((state[k] & scan_bits) != 0) return k;
  }
  // The padding holds no state the scan starts at.
  for (; k < size; k += 8) {
    const uint64_t found = load_bytes(state + k) & scan_bits * byte_ones;
    if (found != 0) return k + std::countr_zero(found) / 8;
  }
  return size;
}

// A trace is a series of straight runs of instructions, each run covering every position
// from its first to its last: plain instructions one after the other, ended by a branch
// (the trace goes on at its target with a new run), by the end of the trace, or by a
// position where it stops. A run is followed with no more than a test of each opcode
// position, and its positions take their class as one range; a trace that goes on after
// a branch marks the runs before as its own, so that it stops where it meets them again.

// How a straight run ended.
struct RunEnd {
  long last;       // the run's last position; below its first when it covers none
  uint8_t result;  // the trace's class, when it stopped at a position it may not cover
  bool goes_on;    // a branch: the trace goes on at target with a new run
  bool chained;    // a JMP absolute: the chain goes on at target with a new trace
  long target;
};

// Follows the run from j, a position inside the data, over its plain instructions to the
// instruction or the position that ends it.
[[gnu::always_inline]] inline RunEnd follow_run(const Tracer& t, long j) {
  const long size = t.size;
  const uint8_t* const state = t.state;
  RunEnd end = {
      .last = size - 1, .result = traced_code, .goes_on = false, .chained = false, .target = 0};
  // Only a plain instruction still to trace has a length in its state: the walk stops at
  // undefined opcodes, fill pairs, whatever a trace covered (the running one included),
  // the padding past the end and the instructions that end a run. A step from where it
  // stopped adds 0, so that three steps go between two tests: on arbitrary bytes a walk
  // stops after a number of steps no processor can foresee, while a test after three
  // steps nearly always finds it stopped. The test before the first step spares the
  // three loads to a walk that stops where it starts, as each does on a run of jumps or
  // returns.
  long p = j;
  while ((state[p] & plain_length_bits) != 0) {
    p += state[p] & plain_length_bits;
    p += state[p] & plain_length_bits;
    p += state[p] & plain_length_bits;
  }
  const uint8_t at = state[p];
  if (!is_to_trace(at)) {
    // The run stops at what the opcode position holds: an undefined opcode or a fill pair
    // (the first byte of which is covered) makes the trace data, what a trace covered
    // or the end of the data leaves it code.
    end.result = class_at_stop(at);
    const long last = (at & fill_bit) != 0 ? p : p - 1;
    end.last = last < size ? last : size - 1;
    return end;
  }
  const uint8_t flow = t.flow[t.data[p]];
  const long length = flow >> flow_length_shift;
  if (p + length - 1 < size) end.last = p + length - 1;
  const uint8_t b1 = p + 1 < size ? t.data[p + 1] : 0;
  if (flow & flow_branch) {
    // Only the taken side of a branch is followed; the scan reaches the other side later.
    end.goes_on = true;
    end.target = p + 2 + int8_t(b1);
  } else if (flow & flow_chain) {
    // Operand bytes beyond the data count as 0, as in the disassembly.
    end.chained = true;
    const uint8_t b2 = p + 2 < size ? t.data[p + 2] : 0;
    end.target = long(b1 | b2 << 8) - t.start_address;
  }
  return end;
}

// What one trace did: its runs, first and last of each, in t.runs (count entries), the
// class they take, and whether the chain goes on at target.
struct TraceEnd {
  long count;
  uint8_t result;
  bool chained;
  long target;
  // The first and last position of the last run, as in runs: the run of a short trace is
  // taken from here, without a load that waits for the stores to runs.
  long first;
  long last;
};

// Follows the trace from j, run after run, while it goes on after a branch; the runs
// before the last are marked as the running trace's own.
[[gnu::always_inline]] inline TraceEnd follow_trace(const Tracer& t, long j) {
  TraceEnd trace = {
      .count = 0, .result = traced_code, .chained = false, .target = 0, .first = 0, .last = 0};
  // One unsigned test covers both sides of the data.
  while (static_cast<unsigned long>(j) < static_cast<unsigned long>(t.size)) {
    const RunEnd run = follow_run(t, j);
    if (run.last >= j) {
      t.runs[trace.count++] = uint16_t(j);
      t.runs[trace.count++] = uint16_t(run.last);
      trace.first = j;
      trace.last = run.last;
    }
    if (!run.goes_on) {
      trace.result = run.result;
      trace.chained = run.chained;
      trace.target = run.target;
      break;
    }
    std::memset(t.state + j, in_trace, size_t(run.last - j + 1));
    j = run.target;
  }
  return trace;
}

// Gives every position the trace covered its class: setting only those keeps the cost
// linear in the data's length.
inline void give_class(const Tracer& t, const TraceEnd& trace) {
  for (long k = 0; k < trace.count; k += 2) {
    std::memset(t.state + t.runs[k], trace.result, size_t(t.runs[k + 1]) - t.runs[k] + 1);
  }
}

// Nearly every trace is one run of fewer than 16 positions: such a run is classed by two
// stores of eight states. The next position to trace is looked for first among the states
// of those words as they were before the stores (the trace changed none after its last),
// so that the scan loads nothing over the bytes just stored.
inline bool is_short_trace(const TraceEnd& trace) {
  return !trace.chained && trace.count == 2 && trace.last - trace.first < 16;
}

long class_short_trace(const Tracer& t, const TraceEnd& trace) {
  uint8_t* const state = t.state;
  const long first = trace.first;
  const long count = trace.last - first + 1;
  const uint64_t covered_low = count >= 8 ? ~uint64_t(0) : ~uint64_t(0) >> 8 * (8 - count);
  const uint64_t covered_high = count <= 8 ? 0 : ~uint64_t(0) >> 8 * (16 - count);
  const uint64_t low = load_bytes(state + first);
  const uint64_t high = load_bytes(state + first + 8);
  const uint64_t fill = trace.result * byte_ones;
  store_bytes(state + first, (low & ~covered_low) | (fill & covered_low));
  store_bytes(state + first + 8, (high & ~covered_high) | (fill & covered_high));
  const uint64_t found_low = low & ~covered_low & scan_bits * byte_ones;
  const uint64_t found_high = high & ~covered_high & scan_bits * byte_ones;
  if (found_low != 0) return first + std::countr_zero(found_low) / 8;
  if (found_high != 0) return first + 8 + std::countr_zero(found_high) / 8;
  return next_to_trace(state, first + 16, t.size);
}

// Follows the paths of control from j, the first position of a trace, and of the traces
// its JMP absolute instructions chain to, giving every position they cover its class.
// Every trace of a chain has covered the jump's own position, which was to_trace, so the
// chain ends.
//
// Returns the first position after the first trace's first run that the scan starts a
// trace at, or size when there is none.
long trace_chain(const Tracer& t, long j) {
  TraceEnd trace = follow_trace(t, j);
  if (is_short_trace(trace)) return class_short_trace(t, trace);
  const long resume = trace.count >= 2 ? long(t.runs[1]) + 1 : j + 1;
  for (;;) {
    give_class(t, trace);
    if (!trace.chained) return next_to_trace(t.state, resume, t.size);
    trace = follow_trace(t, trace.target);
  }
}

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

// The processor has no features off x86, where the faster way is not built.
bool mark_path_available(MarkPath path) {
  return path == MarkPath::plain || processor_features().avx512_vbmi;
}

bool classify_bytes(const TapeEntry& entry, ByteClass* classes) {
  const MarkPath path = listing_speed_path() == SpeedPath::vbmi ? MarkPath::vbmi : MarkPath::plain;
  return classify_bytes_by(path, entry, classes);
}

bool classify_bytes_by(MarkPath path, const TapeEntry& entry, ByteClass* classes) {
  long size = entry_length(entry);
  if (size <= 0) return true;
  // The runs of a trace and the states with their padding, in one block.
  const long run_count = size + 2;
  std::unique_ptr<uint16_t[]> work(new (std::nothrow)
                                       uint16_t[run_count + (size + state_padding + 1) / 2]);
  if (!work) return false;
  static const FlowTable flow = make_flow_table();
  static const FirstStates first = make_first_states(flow, make_plain_lengths(flow));
  uint8_t* const state = reinterpret_cast<uint8_t*>(work.get() + run_count);
  const Tracer t = {.flow = flow.flow,
                    .data = entry.data,
                    .size = size,
                    .start_address = entry.start_address,
                    .state = state,
                    .runs = work.get()};
#ifdef BANDIX_HAS_X86_PATHS
  if (path == MarkPath::vbmi) {
    mark_positions_vbmi(first, entry.data, size, state);
  } else
#else
  (void)path;
#endif
  {
    mark_positions(first, entry.data, size, state);
  }
  std::memset(state + size, traced_code, state_padding);
  // Most positions are covered by the trace of an earlier one, or undefined opcodes at
  // which a trace would stop at once: the search skips them all.
  for (long i = next_to_trace(state, 0, size); i < size;) {
    if (state[i] == fill_start) {
      // The trace from a fill pair covers its first byte alone, as data.
      state[i] = traced_data;
      i = next_to_trace(state, i + 1, size);
    } else {
      i = trace_chain(t, i);
    }
  }
  // Every position is now traced_code, traced_data or an undefined_op that no trace
  // covered, which is data: each holds its class in its class_bits. Eight at a time.
  uint8_t* const out = reinterpret_cast<uint8_t*>(classes);
  long i = 0;
  for (; i + 8 <= size; i += 8) {
    store_bytes(out + i, (load_bytes(state + i) & class_bits * byte_ones) >> class_shift);
  }
  for (; i < size; ++i) out[i] = uint8_t((state[i] & class_bits) >> class_shift);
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
