// The turns held: the files this run holds a turn on, by identity, so that it never waits
// for itself under another name.
#include <sys/stat.h>

#include "platform/new_file_posix.h"

namespace {

constexpr int held_capacity = 8;
struct HeldTurn {
  bool in_use = false;
  dev_t device = 0;
  ino_t inode = 0;
};
HeldTurn held_turns[held_capacity];

}  // namespace

void note_held(const struct stat& info) {
  for (HeldTurn& turn : held_turns) {
    if (turn.in_use) continue;
    turn = {true, info.st_dev, info.st_ino};
    return;
  }
}

bool held_by_this_run(const struct stat& info) {
  for (const HeldTurn& turn : held_turns) {
    if (turn.in_use && turn.device == info.st_dev && turn.inode == info.st_ino) return true;
  }
  return false;
}

void forget_held(const FileIdentity& identity) {
  if (!identity.known) return;
  for (HeldTurn& turn : held_turns) {
    if (turn.in_use && uint64_t(turn.device) == identity.device &&
        uint64_t(turn.inode) == identity.file) {
      turn.in_use = false;
      return;
    }
  }
}
