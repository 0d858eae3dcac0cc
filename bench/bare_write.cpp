// The floor for writing listing files: the bytes of one file, held in memory, written
// whole to each of count new files, with nothing built.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bare_write SOURCE COUNT PREFIX\n");
    return 2;
  }
  int source = open(argv[1], O_RDONLY);
  if (source < 0) return 1;
  std::vector<char> bytes;
  char chunk[1 << 16];
  for (ssize_t got; (got = read(source, chunk, sizeof chunk)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  close(source);
  int count = std::atoi(argv[2]);
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, ".%03d", i);
    std::string path = std::string(argv[3]) + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return 1;
    if (close(fd) != 0) return 1;
  }
  return 0;
}
