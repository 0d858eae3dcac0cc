// The floors of the cassette benchmarks: the least work of each row, to time bandix-cassette
// against.
//
//   cassette_floor edges WAV        reads a 16-bit mono WAV file as it comes and finds its
//                                   rising edges, the least work any decoder does; prints
//                                   their count
//   cassette_floor write SOURCE OUT writes the bytes of SOURCE, held in memory, as OUT
//                                   through a temporary file and one rename
//   cassette_floor hold SOURCE      only reads SOURCE into memory: what write does before it
//                                   writes, taken off its time
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The whole file read straight into memory of its size: the least that holding it costs,
// so that what is taken off the write's time is small and steady beside it.
std::vector<uint8_t> hold(const char* path) {
  int fd = open(path, O_RDONLY);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) std::exit(99);
  std::vector<uint8_t> bytes(size_t(status.st_size));
  size_t done = 0;
  for (ssize_t n;
       done < bytes.size() && (n = read(fd, bytes.data() + done, bytes.size() - done)) > 0;)
    done += size_t(n);
  bytes.resize(done);
  close(fd);
  return bytes;
}

int edges(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 99;
  static uint8_t block[1 << 16];
  if (read(fd, block, 44) != 44) return 99;
  long count = 0;
  int16_t previous = 0;
  size_t carry = 0;
  for (ssize_t n; (n = read(fd, block + carry, sizeof block - carry)) > 0;) {
    size_t have = carry + size_t(n);
    size_t samples = have / 2;
    for (size_t i = 0; i < samples; ++i) {
      int16_t sample = int16_t(block[2 * i] | block[2 * i + 1] << 8);
      count += previous <= 0 && sample > 0;
      previous = sample;
    }
    carry = have % 2;
    if (carry) block[0] = block[have - 1];
  }
  close(fd);
  std::printf("%ld\n", count);
  return 0;
}

int write_out(const char* source, const char* out) {
  std::vector<uint8_t> bytes = hold(source);
  std::string temporary = std::string(out) + ".TMP";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return 99;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return 99;
    done += size_t(n);
  }
  if (close(fd) != 0 || rename(temporary.c_str(), out) != 0) return 99;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "edges") == 0) return edges(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) return write_out(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2]).empty() ? 99 : 0;
  return 99;
}
