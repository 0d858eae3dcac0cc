// Writing and committing: a file created under its own name or opened to be emptied, the
// pieces written to it, and the file made whole and put in its place, or abandoned.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/new_file_hooks.h"
#include "platform/new_file_posix.h"
#include "platform/paths.h"
#include "platform/signals.h"

namespace {

// How much of a new K7 file goes to disk at a time while the rest is written: large
// enough to be written in few pieces, small enough to start early.
[[maybe_unused]] constexpr uint64_t writeback_step = uint64_t(8) << 20;

// For a file just opened with O_NONBLOCK as its one status flag (O_CREAT and O_TRUNC are
// none): clearing them all clears O_NONBLOCK alone, in one call.
bool clear_nonblocking(int fd) {
  return fcntl(fd, F_SETFL, 0) != -1;
}

// path created new, where nothing has the name, with its unbuffered stream; null when
// either cannot be had, and nothing is then left under the name. The C library's own
// open makes both in one call where it takes "x" and "e" (no sharing of the file with
// the programs a run starts) as its open's flags: a stream made on a descriptor would
// first ask the system for the descriptor's flags.
std::FILE* create_stream(const std::string& path) {
#if defined(__GLIBC__) && !defined(BANDIX_PORTABLE)
  std::FILE* stream = std::fopen(path.c_str(), "wbxe");
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
#else
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* stream = stream_on(fd);
  if (stream == nullptr) unlink(path.c_str());
  return stream;
#endif
}

}  // namespace

FileIdentity identity_in(SystemHandle folder, const std::string& name) {
  struct stat info;
  if (fstatat(fd_of(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return identity_of(info);
}

// What is written to these files goes out in large pieces already (listings, entries,
// their data): through a buffer of the stream's own it would only be copied once more.
std::FILE* stream_on(int fd) {
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

bool create_new_file(NewFile& file, const std::string& path, bool remove_on_failure) {
  NewFile made;
  if (!remove_on_failure) {
    // Nothing will look for it again: one call makes it, as many outputs as a run has.
    made.stream = create_stream(path);
    if (made.stream == nullptr) return false;
    made.target = path;
    at_step(NewFileStep::created, made);
    if (!hold_turn_on(fileno(made.stream))) {
      std::fclose(made.stream);
      return false;
    }
    made.kind = NewFileKind::kept;
    file = std::move(made);
    return true;
  }
  made.folder = open_folder_of(path);
  if (made.folder == no_handle) return false;
  made.target = path;
  made.target_name = last_component(path);
  made.cleanup_slot = register_file(made, made.target_name, "");
  if (made.cleanup_slot < 0) {
    close_handle(made.folder);
    return false;
  }
  hold_ending_signals();
  int fd = openat(fd_of(made.folder), made.target_name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) record_created(made, fd);
  release_ending_signals();
  made.kind = NewFileKind::created;
  if (fd >= 0) at_step(NewFileStep::created, made);
  if (fd >= 0 && !hold_turn_on(fd)) {
    // Another run's now: it is neither removed nor written without its turn.
    close(fd);
    unregister_file(made);
    abandon_new_file(made);
    return false;
  }
  if (fd >= 0) made.stream = stream_on(fd);
  if (made.stream == nullptr) {
    if (fd >= 0) remove_if_written(made, made.target_name);
    abandon_new_file(made);
    return false;
  }
  file = std::move(made);
  return true;
}

bool open_existing_file(NewFile& file, const std::string& path, const NewFileCalls& calls) {
  for (;;) {
    // Without a reader a FIFO refuses a non-blocking open (ENXIO) instead of waiting. Not
    // emptied yet: a live run may hold it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat info;
    if (!clear_nonblocking(fd) || fstat(fd, &info) != 0) {
      close(fd);
      return false;
    }
    NewFile opened;
    opened.kind = NewFileKind::kept;
    opened.target = path;
    if (S_ISREG(info.st_mode)) {
      if (!held_by_this_run(info) && lock_waiting(fd, calls)) note_held(info);
      opened.written = identity_of(info);
      // The run that held it may have put another file under the name meanwhile, or taken
      // the name away: that is the file to write, or none to empty.
      struct stat now;
      if (stat(path.c_str(), &now) != 0 || !same_file(identity_of(now), opened.written)) {
        forget_held(opened.written);
        close(fd);
        continue;
      }
      if (calls.before_emptying != nullptr) calls.before_emptying(calls.context, path);
      if (ftruncate(fd, 0) != 0) {
        forget_held(opened.written);
        close(fd);
        return false;
      }
    }
    opened.stream = stream_on(fd);
    if (opened.stream == nullptr) {
      forget_held(opened.written);
      return false;
    }
    file = std::move(opened);
    return true;
  }
}

namespace {

// As many pieces as one call of the system takes.
// Writes the pieces in order and counts what the file took; false, and failed set, when
// it did not take them whole.
bool write_pieces(NewFile& file, const WritePiece* pieces, size_t count) {
  uint64_t bytes = 0;
  for (size_t k = 0; k < count; ++k) bytes += pieces[k].size;
  if (!write_gathered(file.stream, pieces, count)) {
    file.failed = true;
    return false;
  }
  file.written_bytes += bytes;
  return true;
}

}  // namespace

bool write_new_file(NewFile& file, const WritePiece* pieces, size_t count) {
  if (file.stream == nullptr || !flush_new_file(file)) return false;
  return write_pieces(file, pieces, count);
}

bool add_to_new_file(NewFile& file, const WritePiece* pieces, size_t count) {
  if (file.stream == nullptr || file.failed) return false;
  if (!file.batch) {
    file.batch.reset(new (std::nothrow) WriteBatch);
    // Without room for a batch the pieces go out at once, as they come.
    if (!file.batch) return write_pieces(file, pieces, count);
  }
  WriteBatch& batch = *file.batch;
  if (batch.count + count > WriteBatch::batch_capacity && !flush_new_file(file)) return false;
  if (count > WriteBatch::batch_capacity) return write_pieces(file, pieces, count);
  for (size_t k = 0; k < count; ++k) {
    batch.pieces[batch.count++] = pieces[k];
    batch.bytes += pieces[k].size;
  }
  if (batch.count < WriteBatch::batch_capacity && batch.bytes < WriteBatch::batch_budget) {
    return true;
  }
  return flush_new_file(file);
}

bool flush_new_file(NewFile& file) {
  if (file.failed) return false;
  if (!file.batch || file.batch->count == 0) return true;
  WriteBatch& batch = *file.batch;
  size_t count = batch.count;
  batch.count = 0;
  batch.bytes = 0;
  return file.stream != nullptr ? write_pieces(file, batch.pieces, count) : false;
}

void start_writeback(NewFile& file) {
#if defined(SYNC_FILE_RANGE_WRITE) && !defined(BANDIX_PORTABLE)
  // The file's own count of what it took says where its end is: nothing else writes it.
  uint64_t end = file.written_bytes;
  if (file.stream == nullptr || end < file.writeback_start + writeback_step) return;
  off_t start = off_t(file.writeback_start);
  sync_file_range(fileno(file.stream), start, off_t(end) - start, SYNC_FILE_RANGE_WRITE);
  file.writeback_start = end;
#else
  (void)file;
#endif
}

namespace {

// The replaced K7 file's permission bits, owner and group, as far as the process may give
// them; a K7 file that did not exist gives what a new file gets. false when any of them
// could not be given: the file then keeps what it was created with, its owner's and for
// him alone, the safe side of whatever the replaced file had.
bool keep_properties(const NewFile& file, int fd) {
  if (!file.replaced.known) {
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, 0666 & ~mask) == 0;
  }
  // Owner and group come first, since changing them may clear set-id bits. Who may not
  // give the file away keeps it as his own, with the group where he belongs to it.
  bool kept = fchown(fd, uid_t(file.owner), gid_t(file.group)) == 0;
  if (!kept && errno == EPERM) kept = fchown(fd, uid_t(-1), gid_t(file.group)) == 0;
  return fchmod(fd, mode_t(file.mode) & 07777) == 0 && kept;
}

}  // namespace

namespace {

// A file system that writes at close (NFS, FUSE) reports what it could not write at the
// close of any descriptor of the file: one closed here tells it, while the file's own
// keeps its turn until the file has its name. The page's file system in memory has nothing
// to report, and makes a copy of a descriptor by opening the name the file had when it was
// opened: a temporary file made under its private name no longer has it, and the copy
// would be a new empty file under that name.
bool closes_cleanly(int fd) {
#ifdef __EMSCRIPTEN__
  (void)fd;
  return true;
#else
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return copy >= 0 && close_result(close(copy)) == 0;
#endif
}

}  // namespace

bool complete_new_file(NewFile& file) {
  if (file.stream == nullptr) return false;
  bool ok = flush_new_file(file) && std::fflush(file.stream) == 0 && std::ferror(file.stream) == 0;
  if (file.kind == NewFileKind::replacement) {
    int fd = fileno(file.stream);
    // Properties that the file system or the process's rights refuse cost no rewrite.
    if (ok && !keep_properties(file, fd)) errno = 0;
    return ok && (file.unsynced || fsync(fd) == 0) && closes_cleanly(fd);
  }
  forget_held(file.written);
  if (close_result(std::fclose(file.stream)) != 0) ok = false;
  file.stream = nullptr;
  return ok;
}

CommitResult commit_new_file(NewFile& file) {
  if (file.kind != NewFileKind::replacement) {
    unregister_file(file);
    abandon_new_file(file);
    return CommitResult::done;
  }
  before_commit(file);
  int folder = fd_of(file.folder);
  for (;;) {
    FileIdentity now = identity_in(file.folder, file.target_name);
    if (file.replaced.known ? !same_file(now, file.replaced) : now.known) {
      // A file yet to be made may find its name taken by a live run's temporary file, made
      // since: that run takes it away when it ends.
      if (!file.replaced.known && wait_for_live_temporary(file, file.target_name)) continue;
      return CommitResult::changed;
    }
    // Nor is anything renamed but the run's own file: a program that heeds no turns may
    // have taken the temporary name away and put another file under it.
    if (!same_file(identity_in(file.folder, file.temp_name), file.written)) {
      return CommitResult::failed;
    }
    // From the rename on the run has done what it set out to do: no ending signal may make
    // it end otherwise than with success.
    hold_ending_signals();
    // One rename replaces the K7 file, so it is never missing, even for a moment; a K7
    // file that did not exist is created only while nothing has its name.
    int renamed =
        file.replaced.known
            ? renameat(folder, file.temp_name.c_str(), folder, file.target_name.c_str())
            : rename_unless_taken(folder, file.temp_name.c_str(), file.target_name.c_str());
    if (renamed == 0) break;
    int saved_errno = errno;
    release_ending_signals();
    if (saved_errno != EEXIST) return CommitResult::failed;
    if (file.replaced.known || !wait_for_live_temporary(file, file.target_name)) {
      return CommitResult::changed;
    }
  }
  unregister_file(file);
  at_step(NewFileStep::renamed, file);
  // What the folder holds must reach the disk too; a folder that cannot be synced has
  // its rename on the way all the same.
  if (!file.unsynced && fsync(folder) != 0) errno = 0;
  bool ends_run = file.ends_run;
  abandon_new_file(file);
  if (!ends_run) release_ending_signals();
  return CommitResult::done;
}

void abandon_new_file(NewFile& file) {
  if (file.cleanup_slot >= 0) {
    hold_ending_signals();
    remove_registered_names(file);
    unregister_file(file);
    release_ending_signals();
  }
  file.batch.reset();
  if (file.stream != nullptr) {
    forget_held(file.written);
    std::fclose(file.stream);
  }
  file.stream = nullptr;
  if (file.tape != no_handle) forget_held(file.replaced);
  close_handle(file.tape);
  close_handle(file.name_turn);
  close_handle(file.folder);
  file.kind = NewFileKind::none;
}
