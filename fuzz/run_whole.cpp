// The whole run on an arbitrary command: a K7 file, an option word from the option table
// with an index list, further arguments and keys, all taken from the input. Each input runs
// bandix_main in a child process inside a fresh scratch folder, and the checks are those a
// user relies on: the run ends by itself (no crash, no sanitizer report, no hang), the K7
// file is the old one byte for byte or a well-formed tape, and nothing is written outside
// the folder the run was started in.
//
// Input layout:
//   byte 0   w, then w bytes: the option word without its '-' (an input whose word is not
//            one of the option table's, in any case, is no command)
//   then     bits 0-1  argument 3: none, "new.tap", "game.tap" (the K7 file itself), "out"
//            bit 2     arguments 4 on: "src.tap", "none.tap" (missing), "game.tap"
//            bit 3     the option word in lower case
//            bit 4     standard output on /dev/full, so every console write fails
//            bit 5     files may grow to the next byte times 64 bytes only (RLIMIT_FSIZE)
//            bit 6     no K7 file on disk
//            bit 7     the output files exist already, so the overwrite question is asked
//   then     the file size limit, in 64-byte units
//   then     where src.tap begins in the K7 file's bytes
//   then     n, then n bytes: the index list, appended to the option word as typed
//   then     k, then k bytes: the keys on standard input, then end of input
//   the rest the K7 file's bytes
//
// The runs are started by a launcher process forked before the fuzzer sets itself up, so
// each run begins like the program on its own: without the fuzzer's threads, exit handler
// and signal handlers. The run's coverage counters are handed back through shared memory
// when it ends by itself, so the fuzzer learns from what the run reached; comparison
// tracing would not come back that way, and the program's sources are built for this
// target without it. The leak check at exit is skipped (see on_run_exit). Inputs are small
// and a run's time is bounded; each input costs a fork and a few small files.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "check.h"
#include "coverage.h"
#include "driver/options.h"
#include "driver/run.h"
#include "support/tape_builder.h"

namespace {

// Exit statuses of the child that the program itself never uses.
constexpr int status_sanitizer = 99;  // a sanitizer reported an error
constexpr int status_setup = 98;      // the child could not be set up
constexpr unsigned run_seconds = 5;   // a run still going by then hangs

// The bytes behind the option word before the index list: flags, size limit, src.tap.
constexpr size_t layout_size = 3;

std::string base_folder;            // holds the scratch folder and nothing else
std::string scratch;                // base_folder/box: holds work and sibling only
int report_fd = -1;                 // the fuzzer's own standard error, for the child's reports
std::span<uint8_t> counters;        // the fuzzer's
uint8_t* child_counters = nullptr;  // shared with the child: its counters as it ended

struct Command {
  const OptionRow* row = nullptr;
  std::vector<std::string> arguments;  // argv[1] on
  bool has_k7 = true;
  bool output_exists = false;
  bool full_stdout = false;
  long size_limit = -1;
  Bytes keys;
  Bytes k7;
  Bytes source;
};

struct FileState {
  bool exists = false;
  Bytes bytes;
};

FileState file_state(const std::string& path) {
  FileState state;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return state;
  state.exists = true;
  uint8_t block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) {
    state.bytes.insert(state.bytes.end(), block, block + got);
  }
  std::fclose(f);
  return state;
}

void put_file(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  FUZZ_CHECK(std::fclose(f) == 0);
}

// The names in a folder other than "." and "..".
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  FUZZ_CHECK(dir != nullptr);
  while (dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

int remove_one(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void remove_tree(const std::string& path) {
  FUZZ_CHECK(nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS) == 0);
}

// Stored entries back to back, read by the format alone: signature, nine header bytes, a
// name ended by NUL, and end - start + 1 bytes of data. Behind the last one there may be
// nothing, or a tail of the old file: bytes a rewrite carries over unread.
bool is_well_formed(const Bytes& tape, const Bytes& old) {
  size_t at = 0;
  while (tape.size() - at >= 14 && std::memcmp(tape.data() + at, tape_signature, 4) == 0) {
    const uint8_t* header = tape.data() + at + 4;
    long start = header[6] << 8 | header[7];
    long end = header[4] << 8 | header[5];
    if (end < start) break;
    const void* nul = std::memchr(tape.data() + at + 13, 0, tape.size() - at - 13);
    if (nul == nullptr) break;
    size_t data_at = size_t(static_cast<const uint8_t*>(nul) - tape.data()) + 1;
    size_t length = size_t(end - start + 1);
    if (tape.size() - data_at < length) break;
    at = data_at + length;
  }
  size_t rest = tape.size() - at;
  return rest == 0 || (rest <= old.size() &&
                       std::memcmp(tape.data() + at, old.data() + old.size() - rest, rest) == 0);
}

// Splits the input into the command; false when it is too short to hold one, or when its
// option word is none of the table's.
bool command_of(const uint8_t* data, size_t size, Command& command) {
  if (size < 1) return false;
  size_t word_length = data[0];
  if (size < 1 + word_length + layout_size + 1) return false;
  std::string typed(reinterpret_cast<const char*>(data + 1), word_length);
  std::string upper = typed;
  for (char& c : upper) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  command.row = find_option(upper);
  if (command.row == nullptr) return false;
  size_t at = 1 + word_length;
  uint8_t flags = data[at];
  uint8_t size_units = data[at + 1];
  uint8_t source_offset = data[at + 2];
  at += layout_size;
  size_t list_length = data[at++];
  if (list_length > size - at) list_length = size - at;
  std::string list(reinterpret_cast<const char*>(data + at), list_length);
  at += list_length;
  size_t key_count = at < size ? data[at++] : 0;
  if (key_count > size - at) key_count = size - at;
  command.keys.assign(data + at, data + at + key_count);
  at += key_count;
  command.k7.assign(data + at, data + size);
  size_t source_at = command.k7.empty() ? 0 : source_offset % (command.k7.size() + 1);
  command.source.assign(command.k7.begin() + long(source_at), command.k7.end());

  std::string word = "-" + typed;
  if (flags & 0x08) {
    for (char& c : word) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  // The list stops at its first NUL, as an argument would.
  command.arguments = {word + list.c_str(), "game.tap"};
  const char* third[] = {nullptr, "new.tap", "game.tap", "out"};
  if (third[flags & 0x03] != nullptr) command.arguments.push_back(third[flags & 0x03]);
  if (flags & 0x04) {
    if (command.arguments.size() == 2) command.arguments.push_back("src.tap");
    command.arguments.insert(command.arguments.end(), {"src.tap", "none.tap", "game.tap"});
  }
  command.full_stdout = (flags & 0x10) != 0;
  if (flags & 0x20) command.size_limit = long(size_units) * 64;
  command.has_k7 = (flags & 0x40) == 0;
  command.output_exists = (flags & 0x80) != 0;
  return true;
}

void on_sanitizer_report() {
  _exit(status_sanitizer);
}

// However the run ends by itself, returning from bandix_main or through exit, the streams
// are flushed as exit would, and the child's counters go back to the fuzzer. The child then
// leaves at once: the leak check at exit would cost more than the run, and whatever the run
// holds at its end is reachable from its state.
void on_run_exit(int status, void*) {
  std::fflush(nullptr);
  std::memcpy(child_counters, counters.data(), counters.size());
  _exit(status);
}

void redirect(int fd, const char* path, int flags) {
  int opened = open(path, flags);
  if (opened < 0 || dup2(opened, fd) != fd) _exit(status_setup);
  close(opened);
}

[[noreturn]] void run_child(const Command& command, int keys_fd) {
  // A file that reaches its size limit fails the write instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  // A sanitizer report ends the child with a status of its own.
  __sanitizer_set_death_callback(on_sanitizer_report);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(report_fd)));
  if (on_exit(on_run_exit, nullptr) != 0) _exit(status_setup);
  if (chdir((scratch + "/work").c_str()) != 0) _exit(status_setup);
  if (dup2(keys_fd, 0) != 0) _exit(status_setup);
  close(keys_fd);
  redirect(1, command.full_stdout ? "/dev/full" : "/dev/null", O_WRONLY);
  redirect(2, "/dev/null", O_WRONLY);
  if (command.size_limit >= 0) {
    struct rlimit limit = {rlim_t(command.size_limit), rlim_t(command.size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(status_setup);
  }
  alarm(run_seconds);

  std::vector<std::string> arguments = command.arguments;
  std::string program = "bandix";
  std::vector<char*> argv = {program.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  on_run_exit(bandix_main(int(argv.size() - 1), argv.data()), nullptr);
  _exit(status_setup);
}

// false when the pipe is broken.
bool put_all(int fd, const void* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t put = write(fd, static_cast<const uint8_t*>(bytes) + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += size_t(put);
  }
  return true;
}

// false at the end of the pipe.
bool get_all(int fd, void* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t got = read(fd, static_cast<uint8_t*>(bytes) + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

// The launcher: a copy of this process made before the fuzzer starts its threads and sets
// its own exit and signal handlers, so every run begins as in a program just started. It
// reads an input, runs it in a child and answers with the child's wait status.
[[noreturn]] void launcher(int requests, int answers) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (;;) {
    uint32_t size;
    if (!get_all(requests, &size, sizeof size)) _exit(0);
    Bytes input(size);
    if (!get_all(requests, input.data(), size)) _exit(0);
    Command command;
    if (!command_of(input.data(), input.size(), command)) _exit(status_setup);
    int keys[2];
    if (pipe(keys) != 0) _exit(status_setup);
    // The keys are fewer than a pipe holds, so they are all there before the run begins.
    if (!put_all(keys[1], command.keys.data(), command.keys.size())) _exit(status_setup);
    close(keys[1]);
    // The child counts from zero; the fuzzer adds what it counted to its own counters.
    std::memset(counters.data(), 0, counters.size());
    std::memset(child_counters, 0, counters.size());
    pid_t child = fork();
    if (child < 0) _exit(status_setup);
    if (child == 0) {
      close(requests);
      close(answers);
      run_child(command, keys[0]);
    }
    close(keys[0]);
    int status;
    while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) _exit(status_setup);
    }
    if (!put_all(answers, &status, sizeof status)) _exit(0);
  }
}

int to_launcher = -1;
int from_launcher = -1;

// The exit status of a run of the input in the scratch folder's work folder.
int run_program(const uint8_t* data, size_t size) {
  uint32_t length = uint32_t(size);
  FUZZ_CHECK(put_all(to_launcher, &length, sizeof length) && put_all(to_launcher, data, size));
  int status;
  FUZZ_CHECK(get_all(from_launcher, &status, sizeof status));
  if (WIFSIGNALED(status)) {
    char text[64];
    std::snprintf(text, sizeof text, "the run ended by signal %d%s", WTERMSIG(status),
                  WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    fuzz_property_failed(__FILE__, __LINE__, text);
  }
  FUZZ_CHECK(WIFEXITED(status));
  FUZZ_CHECK(WEXITSTATUS(status) != status_sanitizer);
  FUZZ_CHECK(WEXITSTATUS(status) != status_setup);
  for (size_t i = 0; i < counters.size(); ++i) {
    unsigned sum = counters[i] + child_counters[i];
    counters[i] = uint8_t(sum > 255 ? 255 : sum);
  }
  return WEXITSTATUS(status);
}

bool same(const FileState& a, const FileState& b) {
  return a.exists == b.exists && a.bytes == b.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bandix-run-whole-XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  base_folder = pattern;
  scratch = base_folder + "/box";
  report_fd = fcntl(2, F_DUPFD_CLOEXEC, 100);
  FUZZ_CHECK(report_fd >= 0);
  counters = coverage_counters();
  void* shared =
      mmap(nullptr, counters.size(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  FUZZ_CHECK(shared != MAP_FAILED);
  child_counters = static_cast<uint8_t*>(shared);
  int requests[2], answers[2];
  FUZZ_CHECK(pipe(requests) == 0 && pipe(answers) == 0);
  pid_t pid = fork();
  FUZZ_CHECK(pid >= 0);
  if (pid == 0) {
    close(requests[1]);
    close(answers[0]);
    launcher(requests[0], answers[1]);
  }
  close(requests[0]);
  close(answers[1]);
  to_launcher = requests[1];
  from_launcher = answers[0];
  // A folder left behind by a failed check is kept to be looked at; an empty one goes.
  std::atexit([] { rmdir(base_folder.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Command command;
  if (!command_of(data, size, command)) return 0;
  const std::string work = scratch + "/work";
  const std::string k7_path = work + "/game.tap";
  FUZZ_CHECK(mkdir(scratch.c_str(), 0755) == 0);
  FUZZ_CHECK(mkdir(work.c_str(), 0755) == 0);
  FUZZ_CHECK(mkdir((scratch + "/sibling").c_str(), 0755) == 0);
  if (command.has_k7) put_file(k7_path, command.k7);
  put_file(work + "/src.tap", command.source);
  if (command.output_exists) {
    const Bytes old = {'o', 'l', 'd', '\n'};
    for (const char* name : {"new.tap", "out", "output", "output.001", "out.001", "game.TMP"}) {
      put_file(work + "/" + name, old);
    }
  }
  const FileState k7_before = file_state(k7_path);
  const FileState new_before = file_state(work + "/new.tap");
  const std::vector<std::string> work_before = names_in(work);

  int status = run_program(data, size);

  // Nothing outside the folder the run was started in.
  std::vector<std::string> in_scratch = names_in(scratch);
  FUZZ_CHECK(in_scratch.size() == 2);
  FUZZ_CHECK(names_in(scratch + "/sibling").empty());
  FUZZ_CHECK(names_in(base_folder).size() == 1);

  const OptionRow& row = *command.row;
  const FileState k7_after = file_state(k7_path);
  // The K7 file is never lost or cut: it is the old one or a well-formed tape.
  FUZZ_CHECK(same(k7_after, k7_before) ||
             (k7_after.exists && is_well_formed(k7_after.bytes, k7_before.bytes)));
  // A run that ends early leaves the K7 file as it was, and so does every run that writes
  // no new K7 file in its place. With standard output failing, the run may fail after it
  // has rewritten the K7 file.
  bool has_third = command.arguments.size() > 2;
  bool rewrites_k7 =
      row.writes_new_k7 && (row.names_output && has_third ? command.arguments[2] == "game.tap"
                                                          : row.family == Family::rewrite);
  if (!rewrites_k7 || (status != 0 && !command.full_stdout)) {
    FUZZ_CHECK(same(k7_after, k7_before));
  }
  // Viewing writes no file at all, and neither does an option that is not implemented.
  if (row.family == Family::view || row.family == Family::create) {
    FUZZ_CHECK(names_in(work) == work_before);
  }
  // A run that ends well has written its new K7 file whole.
  if (status == 0 && row.writes_new_k7 && row.names_output && has_third &&
      command.arguments[2] == "new.tap") {
    FileState written = file_state(work + "/new.tap");
    FUZZ_CHECK(same(written, new_before) ||
               (written.exists && is_well_formed(written.bytes, k7_before.bytes)));
  }
  remove_tree(scratch);
  return 0;
}
