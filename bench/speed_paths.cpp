// Times the work of a listing option (LD or LA) on every entry of a tape for each way of
// building listings that this processor has, all in this one process: the ways share one
// build, so that no difference of code layout between builds counts as a way's gain. The
// ways take turns at each repeat, their order turning; each prints its median and the
// ratio of that median to the one of the way before it, then the process its peak memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "listing/dump.h"
#include "listing/separate.h"
#include "listing/speed_path.h"
#include "listing/text_block.h"
#include "tape/entry.h"

namespace {

struct Tape {
  std::vector<uint8_t> bytes;
  std::vector<TapeEntry> entries;
};

bool load(const char* path, Tape& tape) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t block[1 << 16];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    tape.bytes.insert(tape.bytes.end(), block, block + got);
  }
  std::fclose(file);
  const TapeBytes whole = {.bytes = tape.bytes.data(), .size = tape.bytes.size()};
  uint64_t offset = 0;
  for (;;) {
    TapeEntry entry;
    if (read_next_entry(whole, entry, offset) != ReadStatus::entry_read) break;
    tape.entries.push_back(std::move(entry));
  }
  return !tape.entries.empty();
}

const char* path_name(SpeedPath path) {
  switch (path) {
    case SpeedPath::plain:
      return "plain";
    case SpeedPath::ssse3:
      return "SSSE3";
    case SpeedPath::vbmi:
      return "VBMI";
  }
  return "?";
}

// Seconds that one listing of every entry takes, the way chosen, its text written to sink
// as the program writes a listing file's.
double list_all(const Tape& tape, bool mixed, std::FILE* sink, std::vector<char>& room) {
  const auto start = std::chrono::steady_clock::now();
  TextBlock out = {.stream = sink, .text = room.data(), .size = room.size()};
  for (size_t i = 0; i < tape.entries.size(); ++i) {
    if (mixed) {
      list_asm_and_dump(out, int(i + 1), tape.entries[i]);
    } else {
      list_dump(out, int(i + 1), tape.entries[i]);
    }
  }
  flush_block(out);
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  return taken.count();
}

// The peak resident memory of this process in KiB: Linux's count for its own pages, else
// the system's, which on Linux counts the pages of the program that started it before it.
double peak_memory_kib() {
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    double kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atof(line + 6);
    }
    std::fclose(status);
    if (kib >= 0) return kib;
  }
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss);
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  size_t n = times.size();
  return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[2], "-ld") != 0 && std::strcmp(argv[2], "-la") != 0)) {
    std::fprintf(stderr, "usage: speed_paths ROW -ld|-la TAPE REPEATS\n");
    return 2;
  }
  const bool mixed = std::strcmp(argv[2], "-la") == 0;
  const int repeats = std::max(1, std::atoi(argv[4]));
  Tape tape;
  if (!load(argv[3], tape)) {
    std::fprintf(stderr, "speed_paths: no entry read from %s\n", argv[3]);
    return 2;
  }
  std::FILE* sink = std::fopen("/dev/null", "wb");
  if (sink == nullptr) return 2;
  std::vector<char> room(listing_room_size);
  std::vector<SpeedPath> paths;
  for (SpeedPath path : {SpeedPath::plain, SpeedPath::ssse3, SpeedPath::vbmi}) {
    // The SSSE3 way builds dump lines alone: the mixed listing's marks are plain in it.
    if (mixed && path == SpeedPath::ssse3) continue;
    if (speed_path_available(path)) paths.push_back(path);
  }
  std::vector<std::vector<double>> times(paths.size());
  // A first round untimed: the tape's pages and the room made before any way is timed.
  for (SpeedPath path : paths) {
    choose_speed_path(path);
    list_all(tape, mixed, sink, room);
  }
  for (int r = 0; r < repeats; ++r) {
    for (size_t k = 0; k < paths.size(); ++k) {
      size_t which = (k + size_t(r)) % paths.size();
      choose_speed_path(paths[which]);
      times[which].push_back(list_all(tape, mixed, sink, room));
    }
  }
  std::fclose(sink);
  const double peak_mib = peak_memory_kib() / 1024.0;
  std::printf("%s, each way in one process\n", argv[1]);
  for (size_t k = 0; k < paths.size(); ++k) {
    double taken = median(times[k]);
    std::printf("    %-5s %8.4f s", path_name(paths[k]), taken);
    if (k > 0) {
      double ratio = taken / median(times[k - 1]);
      std::printf("  %.3fx of %s: %4.1f%% less time  goal >= 3%%: %s", ratio,
                  path_name(paths[k - 1]), (1 - ratio) * 100, ratio <= 0.97 ? "met" : "MISSED");
    }
    std::printf("\n");
  }
  std::printf("    peak memory %.1f MiB\n", peak_mib);
  return 0;
}
