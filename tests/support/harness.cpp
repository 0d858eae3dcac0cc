/*
 * Drives the program under test as a child process, over pipes or a pseudo-terminal, and gives
 * tests their scratch folders, file access and expected output lines. Command words come from
 * bandix_command; start_command forks and places the streams, and pump then moves input and output
 * at the same time until finish_feeding reaps the child. A descriptor of -1 in a BackgroundRun
 * means closed or ended, and the loops here rely on that. The pseudo-terminal functions keep a
 * run's state in its pid and screen, and pty_finish must come last because it closes the terminal.
 * Folders belong to the running test and go when it passes.
 */
#include "support/harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/pseudo_terminal.h"

// The environment variable wins over the path built in; an empty value counts as unset.
std::string bandix_binary() {
  const char* program = std::getenv("BANDIX_PROGRAM");
  return program != nullptr && program[0] != '\0' ? program : BANDIX_BINARY;
}

// Judged by the last four characters alone, in lower case, so a path ending in ".EXE" does not
// count.
bool windows_program() {
  std::string program = bandix_binary();
  return program.size() >= 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

// An empty result means that nothing stands in the way: either no emulator was named at build time
// or the gap does not apply at this pointer width.
std::string emulator_gap(EmulatorGap gap) {
  const std::string emulator = BANDIX_EMULATOR;
  if (emulator.empty()) return "";
  switch (gap) {
    case EmulatorGap::address_space_limit:
      // The limit would bind the emulator itself, which takes it as done instead.
      return emulator + " applies no address-space limit to the program it runs";
    case EmulatorGap::bus_error_address:
      // A 32-bit program lives at an offset in the emulator's address space, and the
      // address of a SIGBUS is passed on without it.
      if (sizeof(void*) >= 8) return "";
      return emulator + " gives a 32-bit program the host's address of a SIGBUS";
    case EmulatorGap::open_files_limit:
      // The launcher and the emulator open files of their own before the program starts.
      return emulator + " and its launcher need descriptors of their own under the limit";
    case EmulatorGap::last_realtime_signal:
      // The emulator maps the program's real-time signals onto the host's and keeps the
      // last one for itself.
      return emulator + " keeps SIGRTMAX for itself";
  }
  return "";
}

namespace {

// The scratch folder of the test that is running ("" until it asks for a folder), and
// how many folders it has made in it.
struct Scratch {
  std::string root;
  int made = 0;
};

// Made at the first call, so it does not depend on the order in which static objects of other
// files are set up.
Scratch& scratch() {
  static Scratch current;
  return current;
}

// Removes path and everything under it, giving back the permissions that a test took
// away, so that an unprivileged run can clear its folders as well as root can.
void remove_tree(const std::string& path) {
  // lstat, not stat: a symbolic link is removed itself, and the folder it may point to is not
  // entered.
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // Listing a folder needs read permission, and removing its entries needs write and search
  // permission, so the mode is restored before opendir.
  chmod(path.c_str(), 0700);
  if (DIR* dir = opendir(path.c_str())) {
    while (struct dirent* item = readdir(dir)) {
      std::string name = item->d_name;
      if (name != "." && name != "..") remove_tree(path + '/' + name);
    }
    closedir(dir);
  }
  // rmdir takes only an empty folder, hence after the entries.
  rmdir(path.c_str());
}

// A passing test leaves nothing behind; a failing one keeps its one folder for a look.
struct ScratchFolderKeeper : testing::EmptyTestEventListener {
  // Called after each test. A test that asked for no folder leaves root empty, and nothing is
  // done.
  void OnTestEnd(const testing::TestInfo& test) override {
    Scratch& current = scratch();
    if (current.root.empty()) return;
    if (test.result()->Failed()) {
      std::printf("Scratch folder of %s.%s kept: %s\n", test.test_suite_name(), test.name(),
                  current.root.c_str());
    } else {
      remove_tree(current.root);
    }
    // Forgets the root in both cases, so that the next test makes one of its own and numbers its
    // folders from 1 again.
    current = Scratch{};
  }
};

// The initializer runs before main, so the listener is in place before a test starts. The listener
// list owns the object and deletes it.
const bool keeper_installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ScratchFolderKeeper);
  return true;
}();

}  // namespace

// The first call in a test makes the root, and each call a numbered folder in it: root/1, then
// root/2. The counter has no lock, so threads that start runs side by side should be given a
// folder made beforehand.
std::string make_temp_dir() {
  Scratch& current = scratch();
  if (current.root.empty()) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
    pattern += "/bandix-test-XXXXXX";
    // mkdtemp writes the name it chose over the six X's, in the string's own buffer.
    char* root = mkdtemp(pattern.data());
    if (root == nullptr) std::abort();
    // mkdtemp gives mode 0700; other users must be able to pass through for tests that involve
    // them.
    chmod(root, 0755);
    current.root = root;
  }
  std::string dir = current.root + '/' + std::to_string(++current.made);
  if (mkdir(dir.c_str(), 0755) != 0) std::abort();
  // The mode given to mkdir is cut by the umask; chmod sets it exactly.
  chmod(dir.c_str(), 0755);
  return dir;
}

// A file that cannot be opened reads as empty, just like one of no bytes; file_exists tells the
// two apart.
Bytes read_file(const std::string& path) {
  Bytes bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  std::fclose(f);
  return bytes;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool file_exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> folder_listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* folder = opendir(dir.c_str())) {
    while (struct dirent* item = readdir(folder)) {
      std::string name = item->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
  }
  // readdir promises no order; sorting lets tests compare with a fixed list. A folder that cannot
  // be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

// Replaces whatever the file held. The data pointer of an empty vector may be null, so fwrite is
// left out then and the file is just truncated.
void write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

namespace {

// The steady clock does not jump when the system time is set, so deadlines built on it hold.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The emulator's words come first, then the program, then args. The split is at spaces only, with
// no quoting, and repeated spaces make no empty words: "a  b" gives a and b. A path with a space
// in it cannot be expressed.
std::vector<std::string> bandix_command(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  const char* emulator = std::getenv("BANDIX_EMULATOR");
  std::string word;
  for (const char* c = emulator != nullptr ? emulator : ""; *c != '\0'; ++c) {
    if (*c != ' ') {
      word += *c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  words.push_back(bandix_binary());
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

namespace {

// The pointers lead into words, which must outlive the result and stay unchanged. execvp needs the
// null pointer as the end mark.
std::vector<char*> make_argv(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Follows the shell's convention: an exit with 6 gives 6, an end by SIGKILL (9) gives 128 + 9 =
// 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// fd moved above the standard streams, where a child's placing of them cannot close it,
// and closed on exec, so that no other run started meanwhile holds it open.
int private_descriptor(int fd) {
  if (fd >= 0 && fd <= 2) {
    // F_DUPFD with 3 picks the lowest free descriptor from 3 up.
    int moved = fcntl(fd, F_DUPFD, 3);
    close(fd);
    fd = moved;
  }
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

void private_pipe(int ends[2]) {
  if (pipe(ends) != 0) std::abort();
  ends[0] = private_descriptor(ends[0]);
  ends[1] = private_descriptor(ends[1]);
}

// A negative value leaves the limit as inherited. Soft and hard limit are set alike, so an
// unprivileged program cannot raise it again.
void set_limit(int resource, long value) {
  if (value < 0) return;
  struct rlimit limit = {rlim_t(value), rlim_t(value)};
  setrlimit(resource, &limit);
}

// In the child: the descriptor that a stream of the given kind is placed from, its pipe
// end given; -1 for none.
int stream_source(Stream kind, int pipe_end, int null_device) {
  switch (kind) {
    case Stream::piped:
    // Placed as a piped stream is; the difference is made by the parent, which closes its own end
    // at once.
    case Stream::ended:
      return pipe_end;
    case Stream::null_device:
      return null_device;
    case Stream::closed:
      return -1;
    // A pipe of its own whose read end is already closed, so that the first write meets a broken
    // pipe.
    case Stream::reader_gone: {
      int gone[2];
      if (pipe(gone) != 0) _exit(125);
      close(gone[0]);
      return private_descriptor(gone[1]);
    }
  }
  return -1;
}

// Reads what the outputs have, and writes what is left of input on standard input
// (closing it once all is written, when there was any), until text has appeared in an
// output, or, for an empty text, until both have ended; false when deadline came first.
bool pump(BackgroundRun& run, const std::string& input, size_t& written, long long deadline,
          const std::string& text) {
  for (;;) {
    // Looks at all the text gathered so far before waiting, so text that an earlier call read in
    // is found at once.
    if (!text.empty() && (run.out_text.find(text) != std::string::npos ||
                          run.err_text.find(text) != std::string::npos)) {
      return true;
    }
    if (text.empty() && run.out < 0 && run.err < 0) return true;
    // Standard input is watched only while something is left to write; an idle pipe is always
    // writable and would make poll return at once, over and over.
    bool feeding = run.keys >= 0 && written < input.size();
    struct pollfd fds[3];
    int n = 0;
    if (run.out >= 0) fds[n++] = {run.out, POLLIN, 0};
    if (run.err >= 0) fds[n++] = {run.err, POLLIN, 0};
    if (feeding) fds[n++] = {run.keys, POLLOUT, 0};
    if (n == 0) return false;  // text can no longer appear
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    // A poll cut short by a signal goes round again, with the remaining time worked out afresh.
    if (poll(fds, nfds_t(n), int(left)) < 0) continue;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (feeding && fds[i].fd == run.keys) {
        // May take only part of the rest; written keeps the position for the next round. A failed
        // write, as when the child has closed its input, ends the feeding but not the reading.
        ssize_t put = write(run.keys, input.data() + written, input.size() - written);
        if (put > 0) written += size_t(put);
        if (put < 0 || written == input.size()) {
          close(run.keys);
          run.keys = -1;
        }
        continue;
      }
      char block[65536];
      ssize_t got = read(fds[i].fd, block, sizeof block);
      // References, so that closing below also marks the stream as ended in run itself.
      int& fd = fds[i].fd == run.out ? run.out : run.err;
      std::string& to = fds[i].fd == run.out ? run.out_text : run.err_text;
      if (got <= 0) {
        close(fd);
        fd = -1;
      } else {
        to.append(block, size_t(got));
      }
    }
  }
}

// finish_run, writing input on standard input meanwhile.
int finish_feeding(BackgroundRun& run, const std::string& input, int timeout_ms) {
  // With nothing to write, pump would never close standard input, and a child reading up to its
  // end would wait until the deadline.
  if (input.empty() && run.keys >= 0) {
    close(run.keys);
    run.keys = -1;
  }
  size_t written = 0;
  if (!pump(run, input, written, now_ms() + timeout_ms, "")) {
    run.timed_out = true;
    // Only a signal is sent here; the child is still reaped by waitpid below, so no zombie is
    // left.
    kill(run.pid, SIGKILL);
  }
  for (int* fd : {&run.keys, &run.out, &run.err}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  int status = 0;
  while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return run.timed_out ? -1 : decode_status(status);
}

}  // namespace

BackgroundRun start_command(const std::vector<std::string>& words, const std::string& dir,
                            const StartOptions& options) {
  // A run that ends before it reads its keys must not end the test with it.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  private_pipe(in_pipe);
  private_pipe(out_pipe);
  private_pipe(err_pipe);
  // Built before the fork, so that the child need not allocate memory, which is not allowed for in
  // a process forked while other threads run.
  std::vector<char*> argv = make_argv(words);
  BackgroundRun run;
  run.pid = fork();
  if (run.pid == 0) {
    // Failures before the program runs have statuses of their own: 126 for the folder, 125 for a
    // stream, 127 when exec fails.
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null_device = private_descriptor(open("/dev/null", O_RDWR));
    int source[3] = {stream_source(options.keys, in_pipe[0], null_device),
                     stream_source(options.out, out_pipe[1], null_device),
                     stream_source(options.err, err_pipe[1], null_device)};
    if (!options.out_path.empty()) {
      // Opened after chdir, so a relative path counts from dir. Without O_CREAT the file must be
      // there already, and its content is not truncated.
      source[1] = private_descriptor(open(options.out_path.c_str(), O_WRONLY));
      if (source[1] < 0) _exit(125);
    }
    // Taken after out_path has had its say, so that errors follow the output into the file as
    // well.
    if (options.merge_streams) source[2] = source[1];
    for (int fd = 0; fd <= 2; ++fd) {
      if (source[fd] >= 0) {
        // The sources lie above 2, so placing one stream cannot overwrite the source of the next.
        // The copy made by dup2 is without close-on-exec and so reaches the program.
        dup2(source[fd], fd);
      } else {
        close(fd);
      }
    }
    // Cleared in the child alone: the parent's descriptor keeps its flag, and other runs do not
    // inherit it.
    if (options.keep_fd >= 0) fcntl(options.keep_fd, F_SETFD, 0);
    set_limit(RLIMIT_AS, options.address_space_kib < 0 ? -1 : options.address_space_kib * 1024);
    set_limit(RLIMIT_FSIZE, options.file_size_limit);
    // Set once all streams are placed, since a low limit would make the opening and copying above
    // fail.
    set_limit(RLIMIT_NOFILE, options.open_files);
    // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE, so the default
    // has to be put back explicitly.
    signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    signal(SIGXFSZ, options.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
    execvp(argv[0], argv.data());
    // _exit, not exit: the parent's buffered output and exit handlers, copied by fork, must not
    // run a second time.
    _exit(127);
  }
  // While the parent held a write end of the output pipes, reading them would never come to an
  // end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  run.keys = in_pipe[1];
  if (options.keys != Stream::piped) {
    close(run.keys);
    run.keys = -1;
  }
  run.out = out_pipe[0];
  if (options.out != Stream::piped || !options.out_path.empty()) {
    close(run.out);
    run.out = -1;
  }
  run.err = err_pipe[0];
  if (options.err != Stream::piped || options.merge_streams) {
    close(run.err);
    run.err = -1;
  }
  return run;
}

BackgroundRun start_bandix(const std::vector<std::string>& args, const std::string& dir,
                           const StartOptions& options) {
  return start_command(bandix_command(args), dir, options);
}

// False when the input is closed or a write fails. The input stays open afterwards, so keys can be
// sent in several steps.
bool send_keys(BackgroundRun& run, const std::string& keys) {
  size_t done = 0;
  while (run.keys >= 0 && done < keys.size()) {
    ssize_t put = write(run.keys, keys.data() + done, keys.size() - done);
    if (put <= 0) return false;
    done += size_t(put);
  }
  return run.keys >= 0;
}

bool read_until(BackgroundRun& run, const std::string& text, int timeout_ms) {
  // With no input to feed, pump leaves standard input open for later send_keys calls.
  size_t written = 0;
  return pump(run, "", written, now_ms() + timeout_ms, text);
}

void read_out_then_close(BackgroundRun& run, size_t count) {
  while (run.out >= 0 && run.out_text.size() < count) {
    struct pollfd watch = {run.out, POLLIN, 0};
    if (poll(&watch, 1, 20000) <= 0) break;
    char block[4096];
    // Never asks for more than is missing, so bytes beyond count stay in the pipe and the program
    // finds its reader gone at a known point.
    ssize_t got = read(run.out, block, std::min(sizeof block, count - run.out_text.size()));
    if (got <= 0) break;
    run.out_text.append(block, size_t(got));
  }
  if (run.out >= 0) close(run.out);
  run.out = -1;
}

int finish_run(BackgroundRun& run, int timeout_ms) {
  return finish_feeding(run, "", timeout_ms);
}

RunResult run_bandix(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  result.dir = options.dir.empty() ? make_temp_dir() : options.dir;
  StartOptions start;
  // Empty input still gives a standard input, one that is at its end; close_stdin gives none at
  // all.
  start.keys = options.close_stdin     ? Stream::closed
               : options.input.empty() ? Stream::ended
                                       : Stream::piped;
  start.merge_streams = options.merge_streams;
  start.file_size_limit = options.file_size_limit;
  // A Windows program under wine cannot ignore the signal of a write beyond the limit
  // itself, and would end by it where its write should only fail.
  start.ignore_sigxfsz = options.file_size_limit >= 0;
  BackgroundRun run = start_bandix(args, result.dir, start);
  // poll reports room for some bytes, but a blocking write of a long input would wait until all of
  // it fits. Meanwhile nobody would read the outputs, and a child stuck on a full output pipe
  // would never read on.
  if (run.keys >= 0) fcntl(run.keys, F_SETFL, O_NONBLOCK);
  result.status = finish_feeding(run, options.input, options.timeout_ms);
  result.timed_out = run.timed_out;
  result.out = std::move(run.out_text);
  result.err = std::move(run.err_text);
  return result;
}

PtyRun start_pty(const std::vector<std::string>& args, const std::string& dir) {
  PtyRun run;
  std::vector<std::string> words = bandix_command(args);
  std::vector<char*> argv = make_argv(words);
  struct winsize size = {24, 80, 0, 0};
  // The child gets the terminal as all three standard streams and as its controlling terminal, so
  // screen gathers output and errors mixed.
  run.pid = forkpty(&run.master, nullptr, nullptr, &size);
  if (run.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return run;
}

void pty_send(PtyRun& run, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(run.master, bytes.data() + done, bytes.size() - done);
    if (put <= 0) return;
    done += size_t(put);
  }
}

namespace {

// False when nothing came in time, and also when the terminal has no more to give; callers ask
// waitpid which it was.
bool pty_read_some(PtyRun& run, int wait_ms) {
  struct pollfd fd = {run.master, POLLIN, 0};
  if (poll(&fd, 1, wait_ms) <= 0) return false;
  char block[4096];
  ssize_t got = read(run.master, block, sizeof block);
  if (got <= 0) return false;
  run.screen.append(block, size_t(got));
  return true;
}

}  // namespace

bool pty_wait_for(PtyRun& run, const std::string& text, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  while (run.screen.find(text) == std::string::npos) {
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    if (!pty_read_some(run, int(left))) {
      int status;
      if (waitpid(run.pid, &status, WNOHANG) == run.pid) {
        // The child can have written just before it ended, so what the terminal still holds is
        // gathered before the last search.
        while (pty_read_some(run, 50)) {
        }
        // The child is reaped and its status cannot be fetched again, so pid carries it below -1,
        // which fork uses for failure. Exit 0 gives -2; exit 6 has the status 1536 and gives
        // -1538, from which pty_finish gets 1536 back.
        run.pid = -status - 2;  // remember that it ended
        return run.screen.find(text) != std::string::npos;
      }
    }
  }
  return true;
}

int pty_finish(PtyRun& run, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  int status = 0;
  if (run.pid < -1) {
    status = -(run.pid + 2);
  } else {
    for (;;) {
      // Reading goes on while waiting, since a child that fills the terminal's buffer would block
      // and never end.
      while (pty_read_some(run, 20)) {
      }
      pid_t done = waitpid(run.pid, &status, WNOHANG);
      if (done == run.pid) break;
      if (now_ms() > deadline) {
        kill(run.pid, SIGKILL);
        waitpid(run.pid, &status, 0);
        close(run.master);
        return -1;
      }
    }
    // Gathers what was written between the last read and the end of the child.
    while (pty_read_some(run, 20)) {
    }
  }
  close(run.master);
  run.master = -1;
  return decode_status(status);
}

// The four flag words in hexadecimal, for comparing the settings at two moments. Control
// characters are not included, so a change in those alone does not show.
std::string pty_stty(PtyRun& run) {
  struct termios settings;
  if (tcgetattr(run.master, &settings) != 0) return "";
  char text[256];
  std::snprintf(text, sizeof text, "%x:%x:%x:%x", unsigned(settings.c_iflag),
                unsigned(settings.c_oflag), unsigned(settings.c_cflag), unsigned(settings.c_lflag));
  return text;
}

// Runs the program as a shell runs a job: a process in between leads the session, and the program
// has a process group of its own in the foreground. run.pid is the process in between; job
// receives the program's pid, or -1 if it was not passed on.
PtyRun start_pty_job(const std::vector<std::string>& args, const std::string& dir, pid_t& job) {
  PtyRun run;
  int pid_pipe[2];
  private_pipe(pid_pipe);
  std::vector<std::string> words = bandix_command(args);
  std::vector<char*> argv = make_argv(words);
  struct winsize size = {24, 80, 0, 0};
  run.pid = forkpty(&run.master, nullptr, nullptr, &size);
  if (run.pid == 0) {
    close(pid_pipe[0]);
    pid_t child = fork();
    if (child == 0) {
      // After setpgid the child is in a background group, where tcsetpgrp raises SIGTTOU and would
      // stop it. The default is put back before exec, because an ignored signal would stay ignored
      // in the program.
      signal(SIGTTOU, SIG_IGN);
      setpgid(0, 0);
      tcsetpgrp(0, getpgrp());
      signal(SIGTTOU, SIG_DFL);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (write(pid_pipe[1], &child, sizeof child) != sizeof child) _exit(125);
    close(pid_pipe[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    // Passes the result on as an exit status, so pty_finish gives the same number as for a direct
    // run, 137 after SIGKILL for example.
    _exit(decode_status(status));
  }
  // With the parent's write end closed, the read below ends even if the process in between dies
  // before it has sent the pid.
  close(pid_pipe[1]);
  if (read(pid_pipe[0], &job, sizeof job) != sizeof job) job = -1;
  close(pid_pipe[0]);
  return run;
}

// Bytes wrap at 256: seed 1 starts 32, 39, 46, and byte 32 is 224 + 32 = 256, stored as 0. Seeds
// 256 apart give the same data.
Bytes pattern(size_t count, int seed) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = uint8_t(i * 7 + size_t(seed) * 31 + 1);
  return out;
}

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

const char banner_text[] = "Bandix " BANDIX_VERSION
                           " - tape images of the Oric computers\n"
                           "View, repair, extract and list the entries of K7 files.\n"
                           "\n";

const std::string separator = std::string(78, '-') + "\n";

// The label's 10 characters and the padded name's 68 make 78, the width of separator: "game.tap"
// gets 60 spaces. A name over 68 characters must not be passed, as the unsigned difference would
// wrap round.
std::string oric_line(const std::string& name) {
  return "OricFile: " + name + std::string(68 - name.size(), ' ') + "\n";
}

std::string out_line(const std::string& name) {
  return "Out File: " + name + std::string(68 - name.size(), ' ') + "\n";
}

RunResult in_dir(const std::string& dir, const std::vector<std::string>& args,
                 const std::string& keys, long size_limit) {
  RunOptions options;
  options.dir = dir;
  options.input = keys;
  options.file_size_limit = size_limit;
  return run_bandix(args, options);
}

// Changes a file's content while its size and modification time stay, so that neither gives the
// change away. bytes should be as long as the file: longer data fails the size check, shorter data
// leaves the old tail. A failed ASSERT returns from this function only, and the caller runs on.
void rewrite_keeping_times(const std::string& path, const Bytes& bytes) {
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  // Put back after the write, which itself sets a new modification time.
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // Compared to the nanosecond, since a file system may store times more coarsely than they were
  // given.
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}
