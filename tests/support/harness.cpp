#include "support/harness.h"

#include <dirent.h>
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

std::string bandix_binary() {
  const char* program = std::getenv("BANDIX_PROGRAM");
  return program != nullptr && program[0] != '\0' ? program : BANDIX_BINARY;
}

bool windows_program() {
  std::string program = bandix_binary();
  return program.size() >= 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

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
  }
  return "";
}

namespace {

// The folders made during the test that is running.
std::vector<std::string>& scratch_folders() {
  static std::vector<std::string> folders;
  return folders;
}

// Removes path and everything under it, giving back the permissions that a test took
// away, so that an unprivileged run can clear its folders as well as root can.
void remove_tree(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    unlink(path.c_str());
    return;
  }
  chmod(path.c_str(), 0700);
  if (DIR* dir = opendir(path.c_str())) {
    while (struct dirent* item = readdir(dir)) {
      std::string name = item->d_name;
      if (name != "." && name != "..") remove_tree(path + '/' + name);
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

// A passing test leaves nothing behind; a failing one keeps its folders for a look.
struct ScratchFolderKeeper : testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override {
    for (const std::string& folder : scratch_folders()) {
      if (test.result()->Failed()) {
        std::printf("Scratch folder kept: %s\n", folder.c_str());
      } else {
        remove_tree(folder);
      }
    }
    scratch_folders().clear();
  }
};

const bool keeper_installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ScratchFolderKeeper);
  return true;
}();

}  // namespace

std::string make_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
  pattern += "/bandix-test-XXXXXX";
  char* dir = mkdtemp(pattern.data());
  if (dir == nullptr) std::abort();
  chmod(dir, 0755);
  scratch_folders().push_back(dir);
  return dir;
}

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
  std::sort(names.begin(), names.end());
  return names;
}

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

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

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

std::vector<char*> make_argv(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunResult run_bandix(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  result.dir = options.dir.empty() ? make_temp_dir() : options.dir;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) std::abort();
  std::vector<std::string> words = bandix_command(args);
  std::vector<char*> argv = make_argv(words);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(result.dir.c_str()) != 0) _exit(126);
    if (options.close_stdin) {
      close(0);
    } else {
      dup2(in_pipe[0], 0);
    }
    dup2(out_pipe[1], 1);
    dup2(options.merge_streams ? out_pipe[1] : err_pipe[1], 2);
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (options.file_size_limit >= 0) {
      struct rlimit limit = {rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (options.input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  } else {
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  }
  long long deadline = now_ms() + options.timeout_ms;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    struct pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
    long long left = deadline - now_ms();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, n, int(left)) < 0) continue;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_pipe[1]) {
        ssize_t put =
            write(in_pipe[1], options.input.data() + written, options.input.size() - written);
        if (put > 0) written += size_t(put);
        if (put < 0 || written == options.input.size()) {
          close(in_pipe[1]);
          in_pipe[1] = -1;
        }
        continue;
      }
      char block[65536];
      ssize_t got = read(fds[i].fd, block, sizeof block);
      if (got <= 0) {
        if (fds[i].fd == out_pipe[0])
          out_open = false;
        else
          err_open = false;
        continue;
      }
      (fds[i].fd == out_pipe[0] ? result.out : result.err).append(block, size_t(got));
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = result.timed_out ? -1 : decode_status(status);
  return result;
}

PtyRun start_pty(const std::vector<std::string>& args, const std::string& dir) {
  PtyRun run;
  std::vector<std::string> words = bandix_command(args);
  std::vector<char*> argv = make_argv(words);
  struct winsize size = {24, 80, 0, 0};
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
        while (pty_read_some(run, 50)) {
        }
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
    while (pty_read_some(run, 20)) {
    }
  }
  close(run.master);
  run.master = -1;
  return decode_status(status);
}

std::string pty_stty(PtyRun& run) {
  struct termios settings;
  if (tcgetattr(run.master, &settings) != 0) return "";
  char text[256];
  std::snprintf(text, sizeof text, "%x:%x:%x:%x", unsigned(settings.c_iflag),
                unsigned(settings.c_oflag), unsigned(settings.c_cflag), unsigned(settings.c_lflag));
  return text;
}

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
