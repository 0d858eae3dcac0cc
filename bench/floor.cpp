// The floor of each benchmark row: the least work that gives the same bytes as bandix, with
// the same durability, so that a row can be timed against it. One mode per row:
//
//   floor view TAPE                 the summary lines of every entry (V)
//   floor view-more TAPE            the same through the page prompts, keys from input (VM)
//   floor auto TAPE                 every entry made auto-run, the tape replaced in place (A)
//   floor extract-new TAPE OUT      every entry into the new tape OUT (EN)
//   floor merge TAPE SOURCE...      the first entry of each source into the new TAPE (MR)
//   floor listing TAPE TEXTS NAME   one listing file NAME.NNN per entry, its text taken
//                                   from TEXTS (LD, LA); listing-no-files and
//                                   listing-console do only a part of that work
//   floor listing-built TAPE PLAN NAME  the least work of a mixed listing (LA): every data
//                                   byte decoded once as an opcode, then the text built
//                                   from the runs of code and data that PLAN names, and
//                                   written by one write per file
//   floor extract TAPE NAME         one file NAME.NNN per entry, the stored entry (E)
//   floor extract-code TAPE NAME    the same with the entry's data bytes alone (EC)
//   floor usage                     the usage screen, ended at the end of input (start-up)
//
// Only what the benchmark tapes hold is handled: no index list, no damaged entry, no
// overwrite question, no more than 999 entries. Anything else ends with status 99, which
// the benchmark's byte check reports. The console texts come from console_text.h, which the
// benchmark writes from the program's own start-up output before it builds this program.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console_text.h"
#include "listing/opcodes.h"

namespace {

constexpr long max_entries = 999;
constexpr long signature_size = 4;
constexpr long header_size = 9;
constexpr long fixed_size = signature_size + header_size;
constexpr long max_stored = fixed_size + 256 + 65536;

[[noreturn]] void fail(const char* what) {
  const char prefix[] = "floor: ";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, what, strlen(what));
  (void)!write(2, "\n", 1);
  _exit(99);
}

// Standard output, gathered and written in large blocks.
char out_buffer[1 << 17];
long out_used = 0;

void flush_out() {
  for (long done = 0; done < out_used;) {
    ssize_t got = write(1, out_buffer + done, size_t(out_used - done));
    if (got <= 0) fail("standard output");
    done += got;
  }
  out_used = 0;
}

void put(const char* text, long size) {
  if (out_used + size > long(sizeof out_buffer)) flush_out();
  memcpy(out_buffer + out_used, text, size_t(size));
  out_used += size;
}

void put_all(int fd, const char* text, long size) {
  for (long done = 0; done < size;) {
    ssize_t got = write(fd, text + done, size_t(size - done));
    if (got <= 0) fail("write");
    done += got;
  }
}

// The page prompt of VM: after every line end from the 24th on, until a key other than
// Return resets the count.
bool paged = false;
int line_count = 0;

void newline() {
  put("\n", 1);
  if (!paged || ++line_count < 24) return;
  flush_out();
  put_all(2, page_prompt, sizeof page_prompt - 1);
  unsigned char key = 0;
  if (read(0, &key, 1) != 1) key = 27;
  put_all(2, prompt_clear, sizeof prompt_clear - 1);
  if (key != 13) line_count = 0;
  if (key == 27) _exit(27);
}

void put_line(const char* text, long size) {
  put(text, size);
  newline();
}

void put_padded(const char* prefix, const char* name) {
  char line[80];
  long size = long(strlen(prefix));
  memcpy(line, prefix, size_t(size));
  for (const char* c = name; *c != '\0' && size < 78; ++c) line[size++] = *c;
  while (size < 78) line[size++] = ' ';
  put(line, size);
}

void separator() {
  char line[78];
  memset(line, '-', sizeof line);
  put_line(line, sizeof line);
}

void banner(const char* tape) {
  for (const char* at = banner_text; *at != '\0';) {
    const char* end = strchr(at, '\n');
    put(at, end - at);
    newline();
    at = end + 1;
  }
  put_padded("OricFile: ", tape);
  newline();
}

struct Entry {
  long at;         // offset of the stored entry in the tape
  long data_at;    // offset of its data bytes
  long size;       // number of data bytes
  char name[255];  // as kept: at most 254 characters
  unsigned char file_type, auto_run;
  unsigned start, end;
};

Entry entries[max_entries];
long entry_count = 0;

// Reads the fixed part and the name of the entry at `at` from `stored` (count bytes
// available); false when no whole entry starts there.
bool parse_entry(const unsigned char* stored, long count, long at, long tape_size, Entry& entry) {
  if (count < fixed_size + 1 || memcmp(stored, "\x16\x16\x16\x24", 4) != 0) return false;
  const unsigned char* nul =
      static_cast<const unsigned char*>(memchr(stored + fixed_size, 0, size_t(count - fixed_size)));
  if (nul == nullptr) fail("a name longer than the floor reads");
  long name_size = nul - (stored + fixed_size);
  long kept = name_size < 254 ? name_size : 254;
  memcpy(entry.name, stored + fixed_size, size_t(kept));
  entry.name[kept] = '\0';
  entry.file_type = stored[6];
  entry.auto_run = stored[7];
  entry.end = unsigned(stored[8]) << 8 | stored[9];
  entry.start = unsigned(stored[10]) << 8 | stored[11];
  entry.at = at;
  entry.data_at = at + fixed_size + name_size + 1;
  entry.size = long(entry.end) - long(entry.start) + 1;
  return entry.size > 0 && entry.data_at + entry.size <= tape_size;
}

// The entries by one pread of each header and name, the data never read.
void read_headers(int fd) {
  struct stat about;
  if (fstat(fd, &about) != 0) fail("fstat");
  unsigned char stored[fixed_size + 256];
  for (long at = 0; entry_count < max_entries;) {
    ssize_t got = pread(fd, stored, sizeof stored, at);
    if (got <= 0) break;
    Entry& entry = entries[entry_count];
    if (!parse_entry(stored, got, at, about.st_size, entry)) break;
    ++entry_count;
    at = entry.data_at + entry.size;
  }
}

// The whole tape mapped, its pages in place before the first is touched.
const unsigned char* map_tape(int fd, long& size) {
  struct stat about;
  if (fstat(fd, &about) != 0) fail("fstat");
  size = about.st_size;
  if (size == 0) return nullptr;
  void* mapped = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) fail("mmap");
  return static_cast<const unsigned char*>(mapped);
}

void parse_tape(const unsigned char* tape, long size) {
  for (long at = 0; entry_count < max_entries && at < size;) {
    Entry& entry = entries[entry_count];
    long left = size - at < max_stored ? size - at : max_stored;
    if (!parse_entry(tape + at, left, at, size, entry)) break;
    ++entry_count;
    at = entry.data_at + entry.size;
  }
}

char* put_hex4(char* at, unsigned value) {
  const char digits[] = "0123456789ABCDEF";
  int count = value > 0xFFFF ? 5 : 4;
  for (int i = count - 1; i >= 0; --i) {
    at[i] = digits[value & 15];
    value >>= 4;
  }
  return at + count;
}

// "%03i: %-35.35s - %-3.3s %-3.3s - $%04X $%04X ($%04X=%u)", with the name's control
// characters shown as '?', as the console shows them.
long summary_text(char* line, long index, const Entry& entry) {
  char* at = line;
  *at++ = char('0' + index / 100);
  *at++ = char('0' + index / 10 % 10);
  *at++ = char('0' + index % 10);
  *at++ = ':';
  *at++ = ' ';
  int column = 0;
  for (; column < 35 && entry.name[column] != '\0'; ++column) {
    unsigned char c = static_cast<unsigned char>(entry.name[column]);
    *at++ = (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ? '?' : char(c);
  }
  for (; column < 35; ++column) *at++ = ' ';
  const char* type = entry.file_type == 0x00   ? "BAS"
                     : entry.file_type == 0x40 ? "DAT"
                     : entry.file_type == 0x80 ? "COD"
                                               : "???";
  memcpy(at, " - ", 3);
  memcpy(at + 3, type, 3);
  memcpy(at + 6, entry.auto_run != 0 ? " AUT - $" : " NOT - $", 8);
  at = put_hex4(at + 14, entry.start);
  memcpy(at, " $", 2);
  at = put_hex4(at + 2, entry.end);
  memcpy(at, " ($", 3);
  at = put_hex4(at + 3, unsigned(entry.size));
  *at++ = '=';
  char decimal[8];
  int digits = 0;
  for (unsigned value = unsigned(entry.size); value != 0 || digits == 0; value /= 10) {
    decimal[digits++] = char('0' + value % 10);
  }
  while (digits > 0) *at++ = decimal[--digits];
  *at++ = ')';
  return at - line;
}

void summary(long index, const Entry& entry) {
  char line[80];
  put_line(line, summary_text(line, index, entry));
}

void summaries() {
  separator();
  for (long i = 0; i < entry_count; ++i) summary(i + 1, entries[i]);
  separator();
}

void out_file_line(const char* name) {
  put_padded("Out File: ", name);
  put("\n", 1);
}

// OUTPUT.NNN, and the closing line that names them all.
void numbered_name(char* name, const char* output, long index) {
  long size = long(strlen(output));
  if (size > PATH_MAX - 8) fail("a long output name");
  memcpy(name, output, size_t(size));
  name[size] = '.';
  name[size + 1] = char('0' + index / 100);
  name[size + 2] = char('0' + index / 10 % 10);
  name[size + 3] = char('0' + index % 10);
  name[size + 4] = '\0';
}

void numbered_out_file_line(const char* output) {
  char name[PATH_MAX];
  long size = long(strlen(output));
  if (size > PATH_MAX - 20) fail("a long output name");
  memcpy(name, output, size_t(size));
  memcpy(name + size, ".xxx (xxx=index)", 17);
  out_file_line(name);
}

// One new file written whole by one write.
void write_file(const char* name, const void* bytes, long size) {
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) fail("open");
  put_all(fd, static_cast<const char*>(bytes), size);
  if (close(fd) != 0) fail("close");
}

void write_gathered(int fd, iovec* pieces, long count) {
  while (count > 0) {
    int batch = count < IOV_MAX ? int(count) : IOV_MAX;
    ssize_t got = writev(fd, pieces, batch);
    if (got <= 0) fail("writev");
    // A short write leaves the rest of the batch to go again.
    while (got > 0 && got >= ssize_t(pieces->iov_len)) {
      got -= ssize_t(pieces->iov_len);
      ++pieces;
      --count;
    }
    if (got > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + got;
      pieces->iov_len -= size_t(got);
    }
  }
}

// The new tape under the temporary name beside `tape`, made durable and put in its place.
void replace_tape(const char* tape, iovec* pieces, long count, mode_t mode) {
  char temp[PATH_MAX];
  const char* slash = strrchr(tape, '/');
  const char* base = slash ? slash + 1 : tape;
  const char* dot = strrchr(base, '.');
  long stem = dot && dot != base ? dot - tape : long(strlen(tape));
  memcpy(temp, tape, size_t(stem));
  memcpy(temp + stem, ".TMP", 5);
  int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) fail("open");
  write_gathered(fd, pieces, count);
  if (fsync(fd) != 0 || close(fd) != 0) fail("fsync");
  if (rename(temp, tape) != 0) fail("rename");
  char folder[PATH_MAX] = ".";
  if (slash) {
    memcpy(folder, tape, size_t(slash - tape + 1));
    folder[slash - tape + 1] = '\0';
  }
  int dir = open(folder, O_RDONLY | O_DIRECTORY);
  if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) fail("fsync of the folder");
}

int open_tape(const char* tape) {
  int fd = open(tape, O_RDONLY);
  if (fd < 0) fail("open the tape");
  return fd;
}

void view(const char* tape, bool more) {
  paged = more;
  banner(tape);
  int fd = open_tape(tape);
  read_headers(fd);
  close(fd);
  summaries();
}

// A: the tape's bytes as they stand but for one byte per entry, gathered from the mapping.
void auto_run(const char* tape) {
  banner(tape);
  int fd = open_tape(tape);
  struct stat about;
  if (fstat(fd, &about) != 0) fail("fstat");
  long size = 0;
  const unsigned char* bytes = map_tape(fd, size);
  parse_tape(bytes, size);
  static iovec pieces[2 * max_entries + 1];
  static const unsigned char four = 4;
  long count = 0;
  long from = 0;
  for (long i = 0; i < entry_count; ++i) {
    long flag = entries[i].at + 7;
    pieces[count++] = {const_cast<unsigned char*>(bytes + from), size_t(flag - from)};
    pieces[count++] = {const_cast<unsigned char*>(&four), 1};
    from = flag + 1;
    entries[i].auto_run = 4;
  }
  long end = entry_count ? entries[entry_count - 1].data_at + entries[entry_count - 1].size : 0;
  pieces[count++] = {const_cast<unsigned char*>(bytes + from), size_t(end - from)};
  replace_tape(tape, pieces, count, about.st_mode & 07777);
  close(fd);
  summaries();
}

// EN: the stored entries follow one another, so the new tape is one stretch of the old.
void extract_new(const char* tape, const char* out) {
  banner(tape);
  int fd = open_tape(tape);
  long size = 0;
  const unsigned char* bytes = map_tape(fd, size);
  parse_tape(bytes, size);
  long end = entry_count ? entries[entry_count - 1].data_at + entries[entry_count - 1].size : 0;
  write_file(out, bytes, end);
  close(fd);
  summaries();
  out_file_line(out);
}

// MR on a tape that does not exist yet: each source's first entry by one read.
void merge(const char* tape, char** sources, long source_count) {
  banner(tape);
  if (access(tape, F_OK) == 0) fail("the merged tape exists");
  if (source_count > max_entries) fail("too many sources");
  void* arena = mmap(nullptr, size_t(source_count * max_stored), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (arena == MAP_FAILED) fail("mmap");
  static iovec pieces[max_entries];
  for (long k = 0; k < source_count; ++k) {
    unsigned char* stored = static_cast<unsigned char*>(arena) + k * max_stored;
    int fd = open(sources[k], O_RDONLY);
    if (fd < 0) fail("open a source");
    ssize_t got = read(fd, stored, size_t(max_stored));
    close(fd);
    Entry& entry = entries[entry_count];
    if (got <= 0 || !parse_entry(stored, got, 0, got, entry)) fail("a source without an entry");
    pieces[entry_count++] = {stored, size_t(entry.data_at + entry.size)};
  }
  replace_tape(tape, pieces, entry_count, 0666);
  summaries();
}

// LD and LA: the listings are taken as they are from TEXTS ("COUNT SIZE...\n" and then the
// texts back to back), so the floor leaves out reading the entries' data and building the
// texts: what remains is the console, the opening of each listing file and one write of its
// text. Fetching each text costs the floor one copy that bandix does not make; the
// benchmark times that copy apart (listing-no-files less listing-console) and takes it off.
// What the listing modes do of the work, so that the benchmark can take the cost of fetching
// the texts back out of the floor: every part, all but the files, or the console alone.
enum class Listing { whole, no_files, console };

void listing(const char* tape, const char* texts, const char* output, Listing part) {
  banner(tape);
  int fd = open_tape(tape);
  read_headers(fd);
  close(fd);
  int source = open(texts, O_RDONLY);
  if (source < 0) fail("open the texts");
  static char line[16 * (max_entries + 1)];
  ssize_t got = pread(source, line, sizeof line - 1, 0);
  if (got <= 0) fail("read the texts");
  line[got] = '\0';
  char* at = nullptr;
  long count = strtol(line, &at, 10);
  if (count != entry_count) fail("the texts are not those of this tape");
  long sizes[max_entries];
  long largest = 1;
  for (long i = 0; i < count; ++i) {
    sizes[i] = strtol(at, &at, 10);
    if (sizes[i] > largest) largest = sizes[i];
  }
  long offset = at + 1 - line;
  // One buffer, used again for every text, stays in the processor's caches as a text that
  // the program builds would. Its pages are had in every part of the work, so that the
  // parts differ only by the copies into it, which are the floor's own cost.
  void* buffer = mmap(nullptr, size_t(largest), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (buffer == MAP_FAILED) fail("mmap");
  char* text = static_cast<char*>(buffer);
  separator();
  for (long i = 0; i < entry_count; ++i) {
    summary(i + 1, entries[i]);
    if (part == Listing::console) continue;
    if (pread(source, text, size_t(sizes[i]), offset) != sizes[i]) fail("read a text");
    offset += sizes[i];
    if (part == Listing::no_files) continue;
    char name[PATH_MAX];
    numbered_name(name, output, i + 1);
    write_file(name, text, sizes[i]);
  }
  separator();
  numbered_out_file_line(output);
  close(source);
}

// LA's least work. The runs come from PLAN, which the benchmark writes from the program's
// own listings: a 32-bit count of entries, then for each a count of runs and each run's
// first position, with bit 31 set for code. Every data byte is decoded once as an opcode,
// as telling code from data needs at the least; the text is then built line by line from
// the runs.
const char hex_digit[] = "0123456789ABCDEF";

inline void put_byte_digits(char* at, unsigned value) {
  at[0] = hex_digit[value >> 4 & 15];
  at[1] = hex_digit[value & 15];
}

inline void put_word_digits(char* at, unsigned value) {
  put_byte_digits(at, value >> 8 & 0xFF);
  put_byte_digits(at + 2, value & 0xFF);
}

// A piece of an operand text, of two to four characters; returns its end.
inline char* put_piece(char* at, const char* piece) {
  const size_t length = strlen(piece);
  memcpy(at, piece, length);
  return at + length;
}

// Every opcode's mode and first letter folded into one number, which is kept.
volatile unsigned long decoded_sink = 0;

void decode_every_byte(const unsigned char* data, long size) {
  unsigned long folded = 0;
  for (long i = 0; i < size; ++i) {
    const Opcode& opcode = opcode_table[data[i]];
    folded += unsigned(opcode.mode) + unsigned(opcode.mnemonic[0]);
  }
  decoded_sink = decoded_sink + folded;
}

// "$XXXX:   OP  B1  B2   MNE operand": operand bytes beyond the data show "??" and count as 0.
char* code_lines(char* at, unsigned start, const unsigned char* data, long size, long first,
                 long last) {
  for (long a = first; a <= last;) {
    const unsigned char op = data[a];
    const AddressingMode mode = opcode_table[op].mode;
    const long length = instruction_length(mode);
    const long present = size - a - 1 < length - 1 ? size - a - 1 : length - 1;
    const unsigned b1 = present >= 1 ? data[a + 1] : 0;
    const unsigned b2 = present >= 2 ? data[a + 2] : 0;
    const unsigned address = (start + unsigned(a)) & 0xFFFF;
    memset(at, ' ', 22);
    at[0] = '$';
    put_word_digits(at + 1, address);
    at[5] = ':';
    put_byte_digits(at + 9, op);
    if (length >= 2) {
      if (present >= 1)
        put_byte_digits(at + 13, b1);
      else
        memcpy(at + 13, "??", 2);
    }
    if (length >= 3) {
      if (present >= 2)
        put_byte_digits(at + 17, b2);
      else
        memcpy(at + 17, "??", 2);
    }
    memcpy(at + 22, opcode_table[op].mnemonic, 3);
    at += 25;
    const unsigned word = b1 | b2 << 8;
    switch (mode) {
      case implied:
        break;
      case accumulator:
        at = put_piece(at, " A");
        break;
      case immediate: {
        const unsigned c = b1 & 0x7F;
        at = put_piece(at, " #$");
        put_byte_digits(at, b1);
        at = put_piece(at + 2, " ' '");
        at[-2] = c > 31 ? char(c) : ' ';
        break;
      }
      case zero_page:
      case zero_page_x:
      case zero_page_y:
        at = put_piece(at, " $");
        put_byte_digits(at, b1);
        at += 2;
        if (mode != zero_page) at = put_piece(at, mode == zero_page_x ? ",X" : ",Y");
        break;
      case indexed_indirect:
      case indirect_indexed:
        at = put_piece(at, " ($");
        put_byte_digits(at, b1);
        at = put_piece(at + 2, mode == indexed_indirect ? ",X)" : "),Y");
        break;
      case relative:
        at = put_piece(at, " $");
        put_word_digits(at, (address + 2 + unsigned(static_cast<signed char>(b1))) & 0xFFFF);
        at += 4;
        break;
      case absolute:
      case absolute_x:
      case absolute_y:
        at = put_piece(at, " $");
        put_word_digits(at, word);
        at += 4;
        if (mode != absolute) at = put_piece(at, mode == absolute_x ? ",X" : ",Y");
        break;
      case indirect:
        at = put_piece(at, " ($");
        put_word_digits(at, word);
        at = put_piece(at + 4, ")");
        break;
    }
    *at++ = '\n';
    a += length;
  }
  return at;
}

// "$XXXX:  " and sixteen "XX ", " -  " and the sixteen characters: 77 bytes a line.
char* data_lines(char* at, unsigned start, const unsigned char* data, long first, long last) {
  for (long a = first; a <= last; a += 16) {
    const long count = last - a + 1 < 16 ? last - a + 1 : 16;
    memset(at, ' ', 76);
    at[0] = '$';
    put_word_digits(at + 1, (start + unsigned(a)) & 0xFFFF);
    at[5] = ':';
    for (long i = 0; i < count; ++i) {
      const unsigned value = data[a + i];
      put_byte_digits(at + 8 + 3 * i, value);
      const unsigned c = value & 0x7F;
      at[60 + i] = c < 32 ? '.' : char(c);
    }
    at[57] = '-';
    at[76] = '\n';
    at += 77;
  }
  return at;
}

void listing_built(const char* tape, const char* plan_path, const char* output) {
  banner(tape);
  int fd = open_tape(tape);
  long size = 0;
  const unsigned char* bytes = map_tape(fd, size);
  parse_tape(bytes, size);
  int plan_fd = open(plan_path, O_RDONLY);
  long plan_size = 0;
  const unsigned char* plan_bytes = plan_fd >= 0 ? map_tape(plan_fd, plan_size) : nullptr;
  if (plan_bytes == nullptr || plan_size < 4) fail("read the plan");
  const unsigned* plan = reinterpret_cast<const unsigned*>(plan_bytes);
  if (long(*plan++) != entry_count) fail("the plan is not that of this tape");
  // Room for the longest text, a line of at most 48 bytes for each byte; only the pages a
  // text is written to are ever had, as a program's own growing buffer would be.
  void* room = mmap(nullptr, size_t(48 * 65536 + 1024), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) fail("mmap");
  char* const text = static_cast<char*>(room);
  separator();
  for (long i = 0; i < entry_count; ++i) {
    const Entry& entry = entries[i];
    summary(i + 1, entry);
    const unsigned char* data = bytes + entry.data_at;
    decode_every_byte(data, entry.size);
    char* at = text + summary_text(text, i + 1, entry);
    *at++ = '\n';
    *at++ = '\n';
    const unsigned runs = *plan++;
    for (unsigned r = 0; r < runs; ++r) {
      const long first = long(plan[r] & 0x7FFFFFFF);
      const long last = r + 1 < runs ? long(plan[r + 1] & 0x7FFFFFFF) - 1 : entry.size - 1;
      at = plan[r] >> 31 ? code_lines(at, entry.start, data, entry.size, first, last)
                         : data_lines(at, entry.start, data, first, last);
    }
    plan += runs;
    *at++ = '\n';
    char name[PATH_MAX];
    numbered_name(name, output, i + 1);
    write_file(name, text, at - text);
  }
  separator();
  numbered_out_file_line(output);
  close(fd);
}

// E and EC: one file per entry, written from the mapping by one write each.
void extract(const char* tape, const char* output, bool data_only) {
  banner(tape);
  int fd = open_tape(tape);
  long size = 0;
  const unsigned char* bytes = map_tape(fd, size);
  parse_tape(bytes, size);
  separator();
  for (long i = 0; i < entry_count; ++i) {
    const Entry& entry = entries[i];
    summary(i + 1, entry);
    char name[PATH_MAX];
    numbered_name(name, output, i + 1);
    if (data_only) {
      write_file(name, bytes + entry.data_at, entry.size);
    } else {
      write_file(name, bytes + entry.at, entry.data_at + entry.size - entry.at);
    }
  }
  separator();
  numbered_out_file_line(output);
  close(fd);
}

// The start-up lines, the usage screen and its prompt, one key read that finds the end of
// input, and the clearing of the prompt: status 27.
void usage() {
  put_all(1, banner_text, sizeof banner_text - 1);
  put_all(2, usage_before_key, sizeof usage_before_key - 1);
  unsigned char key;
  (void)!read(0, &key, 1);
  put_all(2, prompt_clear, sizeof prompt_clear - 1);
  _exit(27);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "usage") == 0) usage();
  if (argc < 3) fail("no tape");
  if (strcmp(mode, "view") == 0) {
    view(argv[2], false);
  } else if (strcmp(mode, "view-more") == 0) {
    view(argv[2], true);
  } else if (strcmp(mode, "auto") == 0) {
    auto_run(argv[2]);
  } else if (strcmp(mode, "extract-new") == 0 && argc == 4) {
    extract_new(argv[2], argv[3]);
  } else if (strcmp(mode, "merge") == 0) {
    merge(argv[2], argv + 3, argc - 3);
  } else if (strcmp(mode, "listing") == 0 && argc == 5) {
    listing(argv[2], argv[3], argv[4], Listing::whole);
  } else if (strcmp(mode, "listing-no-files") == 0 && argc == 5) {
    listing(argv[2], argv[3], argv[4], Listing::no_files);
  } else if (strcmp(mode, "listing-console") == 0 && argc == 5) {
    listing(argv[2], argv[3], argv[4], Listing::console);
  } else if (strcmp(mode, "listing-built") == 0 && argc == 5) {
    listing_built(argv[2], argv[3], argv[4]);
  } else if (strcmp(mode, "extract") == 0 && argc == 4) {
    extract(argv[2], argv[3], false);
  } else if (strcmp(mode, "extract-code") == 0 && argc == 4) {
    extract(argv[2], argv[3], true);
  } else {
    fail("unknown mode");
  }
  flush_out();
  return 0;
}
