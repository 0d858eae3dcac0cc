// A file that the run writes, owned from its creation to its commit or abandonment in the
// manner of a lock file: where it goes (the target, its links followed once, at the start,
// and a handle on the target's folder, through which every later step goes), the turns it
// holds (on the K7 file it replaces and on its temporary name), what it keeps of the file
// it replaces, how far it has gone to disk, and whether a write to it failed. Until it is
// committed the signal unit's clean-ups remove it, so that no run, however it ends, leaves
// a half-written file under a name that counts. A NewFile is changed only through the
// procedures below; its fields may be read.
//
// Calling sequence, for a replacement (a rewrite in place, or a new K7 file beside the
// file it takes the place of)
//   locate_target            the target and its folder, once
//   open_target_for_reading  the file to be replaced, through the folder
//   take_tape_turn           waits for its turn on it, and takes down what the file that
//                            takes its place keeps (identity, mode, owner, group)
//   name_temporary_file      the name beside it that the new file is written under
//   begin_replacement        the temporary file, registered for removal before it exists
//   add_to_new_file          pieces, many to one write; flush_new_file before a wait;
//   write_new_file           pieces written at once, after those held;
//   start_writeback          now and then, so that the sync has less to wait for
//   complete_new_file        what is held written, the properties given, synced
//   commit_new_file          one rename into the target's place, once its name still
//                            names the file locked; then
//   abandon_new_file         on every end, committed or not: removes what is not committed
// A file under its own name: create_new_file (nothing may have the name) or
// open_existing_file (emptied, once it has its turn), then the writes, complete_new_file,
// commit_new_file, abandon_new_file.
//
// Error handling
//   Nothing here prints or ends the run; what waits or asks goes through NewFileCalls, whose
//   calls may end it. The steps that make or open give false (or no_handle, with the
//   reason in errno: open_found_nothing) and leave nothing behind. A write that falls
//   short sets failed, and every later write and complete_new_file then give false; no
//   piece still held is written after it. commit_new_file tells a target that changed under the run
//   (changed) from a rename that the system refused (failed); either way the target is
//   untouched and the caller abandons the file, which removes only what this run created,
//   found by its identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/file_handle.h"
#include "platform/gathered_write.h"

// The extension of every temporary name: the one beside a target that a replacement is
// written under, and the private names a run makes its files under first where the system
// makes no file without a name.
constexpr char temporary_extension[] = ".TMP";

enum class NewFileKind {
  none,         // nothing made yet, or all of it let go
  replacement,  // a temporary file beside the target, which commit puts in its place
  created,      // the target itself, created new; removed again unless committed
  kept,         // a file written under its own name that stays, whatever happens to it
};

// Pieces added to a file but not yet handed to the system, so that many entries go out in
// one call: at most batch_capacity pieces and about batch_budget bytes.
struct WriteBatch {
  static constexpr size_t batch_capacity = 1024;
  static constexpr uint64_t batch_budget = uint64_t(1) << 20;
  WritePiece pieces[batch_capacity];
  size_t count = 0;
  uint64_t bytes = 0;
};

struct NewFile {
  NewFileKind kind = NewFileKind::none;
  std::string target;                  // the file replaced or written, its links followed
  std::string target_name;             // its last component, within folder
  std::string temp_name;               // the temporary file's name within folder (replacement)
  SystemHandle folder = no_handle;     // the target's folder, held from the start
  SystemHandle tape = no_handle;       // the K7 file replaced, holding its turn
  std::FILE* stream = nullptr;         // unbuffered, on the file written; holds its turn
  SystemHandle name_turn = no_handle;  // the temporary name opened by itself, holding the
                                       // turn where no lock shows through another name
  FileIdentity replaced;               // the K7 file loaded and locked; unknown: none was
  FileIdentity written;                // the file written
  // What the file replaced had, for the one that takes its place.
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t written_bytes = 0;         // what the system has taken of the file, from its start
  uint64_t writeback_start = 0;       // what lies before has been started on its way to disk
  std::unique_ptr<WriteBatch> batch;  // pieces added and not yet written; null for none
  bool failed = false;                // a write to the file fell short
  bool unsynced = false;  // goes to its name without a sync first, as any new output does:
                          // there is no file under that name to lose
  bool ends_run = false;  // its commit is the run's last step: the ending signals stay held
                          // from its rename to the exit
  int cleanup_slot = -1;  // its place among the files the clean-ups remove
};

// What a wait for a turn or a name in the way asks of the run around it. Either may end
// the run instead of returning.
struct NewFileCalls {
  void* context = nullptr;
  // Told before each wait for another live run to let go of a file.
  void (*waiting)(void* context) = nullptr;
  // Asked before what lies under the temporary name, held by no live run, is removed;
  // returns only when it may go. path is the temporary name within its folder.
  void (*may_remove)(void* context, const std::string& path) = nullptr;
  // Told by open_existing_file just before the existing file under path is emptied, so
  // that what the run still needs of that file can be saved first.
  void (*before_emptying)(void* context, const std::string& path) = nullptr;
};

// How commit ended.
enum class CommitResult {
  done,     // the file is in its place, or complete under its own name
  changed,  // the K7 file's name no longer names the file loaded: nothing was replaced
  failed,   // the system refused the replacement: nothing was replaced
};

// The temporary file of a replacement is to be path, a name in the target's folder (the
// folder part of path is that folder's, and is not kept).
void name_temporary_file(NewFile& file, const std::string& path);

// The file goes to its name without a sync first, as any new output does: for a file made
// where nothing had the name, which a crash cannot lose.
void skip_sync_of_new_file(NewFile& file);

// The file's commit is the run's last step: the ending signals stay held from its rename
// to the exit.
void commit_ends_run(NewFile& file);

// Counts the file as failed, as a short write does: for a write that fell short without
// reaching it.
void note_new_file_failed(NewFile& file);

// The file that path names after every symbolic link in it is followed (path itself when
// it is no link, and where a dangling link points); false for a loop or a chain too long,
// and for a link that the system would not follow either: one in a folder that is sticky
// and writable by all, owned by neither the runner nor the folder's owner.
bool follow_links(const std::string& path, std::string& target);

// First step of a replacement: the target (path, its links followed) and a handle on its
// folder. false when the links loop or the folder cannot be opened; file is then as it
// was.
bool locate_target(NewFile& file, const std::string& path);

// The target opened for reading through the folder's handle, without waiting for a FIFO's
// writer, as open_for_reading; no_handle with errno when it cannot be opened.
SystemHandle open_target_for_reading(const NewFile& file);

// true when the process may write the target, as the folder's handle finds it.
bool target_writable(const NewFile& file);

// true when something has the target's name in its folder.
bool target_present(const NewFile& file);

// true when the process may make files in the target's folder, as a temporary file needs.
bool folder_writable(const NewFile& file);

// Where a live run's file cannot even be opened by others while it holds it (Windows, for
// a temporary file): waits while the target is so held, after calls.waiting, and true
// when it did, the target then to be looked at again. false at once elsewhere.
bool wait_while_target_in_use(const NewFile& file, const NewFileCalls& calls);

// Takes the turn on the K7 file open on tape (a handle of open_for_reading) and keeps it
// until commit or abandon: waits, after calls.waiting, while another run holds it, and
// when the target's name in its folder has come to name another file meanwhile (a run
// before replaced it) opens and locks that one instead. Takes down the identity, mode,
// owner and group of the file locked. Returns the handle to read the K7 file from (tape,
// or the one that took its place, tape then closed); no_handle when the name leads to no
// file any more.
SystemHandle take_tape_turn(NewFile& file, SystemHandle tape, const NewFileCalls& calls);

// Creates the temporary file, temp_name in the target's folder, readable and writable by
// its owner alone, and holds its turn on that name until commit or abandon. Where the
// system can, the file is made without a name and named only once it is locked; elsewhere
// under a private name of this program's pattern, after the private names that no live
// run holds, left by runs that were killed, are removed. A temporary file that a live
// run holds is waited for (calls.waiting); anything else under the name, a link included,
// is asked about (calls.may_remove) and removed, never followed: so is a file that this
// run holds itself or that has other names too (a tape linked there), which no run waits
// for. Every step goes through the folder's handle. The file is registered for removal
// before it is created. false when it cannot be created.
bool begin_replacement(NewFile& file, const NewFileCalls& calls);

// How a turn to replace a K7 file, or to create one, was taken.
enum class TapeTurn {
  taken,    // the turn is held: the K7 file is to be replaced, or created
  gone,     // the name leads to no file any more (replacing), or cannot be followed
  refused,  // the file may not be replaced or made: no regular file, or no write
  there,    // creating: the K7 file has come to exist meanwhile; nothing is held
};

// For a rewrite in place of the K7 file at path, open on tape (a regular file, or not):
// the target located unless it is already, then the turn on the K7 file taken
// (take_tape_turn), so that tape becomes the handle to read it from. gone when the file
// cannot be found or its name leads to no file any more; refused for a file that is no
// regular file, or that the process may not write.
TapeTurn take_turn_to_replace(NewFile& file, const std::string& path, SystemHandle& tape,
                              bool regular, const NewFileCalls& calls);

// For a K7 file at path that does not exist, to be created: the turn on its temporary name
// taken at once (begin_replacement, after name_temporary names it), so that runs that
// create one tape together take turns. there when the K7 file has come to exist
// meanwhile: the turn is given back, and the file is to be loaded instead. gone when the
// links of path loop; refused when the folder cannot be opened or the temporary file made.
TapeTurn take_turn_to_create(NewFile& file, const std::string& path,
                             void (*name_temporary)(void* context, NewFile& file),
                             const NewFileCalls& calls);

// How begin_output_replacement began the file under an output name.
enum class OutputStart {
  replacement,  // a temporary file beside the name, which the commit puts in its place
  in_place,     // the file under the name itself, emptied once it had its turn: no
                // temporary file can be made beside it
  as_it_is,     // what has the name is no regular file, or one that cannot be read and so
                // cannot take its turn: it is to be written as it is (open_existing_file)
  failed,       // the file cannot be begun; what it holds is let go by abandon
};

// What begin_output_replacement asks of the run around it.
struct OutputCalls {
  NewFileCalls turns;  // the waits, and what lies under the temporary name
  // Asked once, before the file under the output name is waited for or replaced; returns
  // only when it may be. Given turns.context.
  void (*replacing)(void* context) = nullptr;
  // Names the temporary file beside file.target (name_temporary_file). Given turns.context.
  void (*name_temporary)(void* context, NewFile& file) = nullptr;
};

// A new file under the output name path that takes the place of what has the name, as a
// rewrite in place takes the K7 file's: the target located, then a file under the name
// first takes that file's turn (waiting while another run holds it, asked about first)
// and is replaced through a temporary file beside it, or, where none can be made there,
// written where it is once emptied. A name that another run's temporary file takes
// meanwhile is looked at again; a name that stays there yet leads nowhere is failed. A
// file made where nothing had the name goes without a sync, as any new output does.
OutputStart begin_output_replacement(NewFile& file, const std::string& path,
                                     const OutputCalls& calls);

// Creates path new, where nothing has the name, and takes its turn on it; with
// remove_on_failure it is removed again by abandon and by the clean-ups until it is
// committed. false, changing nothing, when anything has the name or the file cannot be
// created; false too, the file left as it is, when another run found the name and took its
// turn first: it is then a file that exists, for open_existing_file to wait for and empty
// again.
bool create_new_file(NewFile& file, const std::string& path, bool remove_on_failure);

// true when path opens for reading without waiting: something readable has the name.
bool name_readable(const std::string& path);

// Opens path to be emptied and written, created when nothing has the name; never removed
// (kind kept). A regular file takes its turn before it is emptied, waiting (after
// calls.waiting) while another run holds it, unless this run holds it itself; then
// calls.before_emptying is told. A FIFO is opened without waiting, and one that nobody
// reads is false.
bool open_existing_file(NewFile& file, const std::string& path,
                        const NewFileCalls& calls = NewFileCalls{});

// Writes the pieces in order after what the file holds, the pieces added before them
// first; false, and failed set, when the file did not take them whole.
bool write_new_file(NewFile& file, const WritePiece* pieces, size_t count);

// Adds the pieces after what the file holds, as write_new_file would write them, but may
// hold them back to go out with later ones in one call, once the batch is full. The bytes
// they point to must stay as they are until the file is flushed (flush_new_file,
// write_new_file, complete_new_file) or abandoned. false, and failed set, when a write
// made now fell short; a failure of pieces held is told by the call that writes them.
bool add_to_new_file(NewFile& file, const WritePiece* pieces, size_t count);

// Writes the pieces held by add_to_new_file, in order; false, and failed set, when the
// file did not take them whole (or a write to it failed before).
bool flush_new_file(NewFile& file);

// For a replacement: starts writing to disk what has been written since the last start,
// once that is some megabytes, so that the sync before the rename has less left to wait
// for. Pieces still held count once they are written. Waits for nothing; what fails here
// is left to the sync to report.
void start_writeback(NewFile& file);

// Makes the file whole before commit, the pieces held written first: false when a write
// failed, or it does not reach its file, or the system reports an error at its close (a
// replacement closes a second descriptor of it, and stays open). A replacement is given the
// properties of the file it replaces (its permission bits, and its owner and group where the
// process may; for a K7 file that did not exist what a new file gets) and synced to disk, and stays
// open, holding its turn; any other file is closed.
bool complete_new_file(NewFile& file);

// Puts a completed replacement in the target's place with one rename, after checking that
// the target's name in its folder still names the file loaded and locked (or, for a K7
// file that did not exist, still names nothing) and that the temporary name still names
// the file written, syncs the folder and lets the turns go. A file yet to be made whose
// name a live run's temporary file has taken meanwhile waits for that run to end. A
// created file is kept from then on. Anything but done leaves the target untouched; the
// caller then abandons the file. From just before the rename of a replacement the ending
// signals are held; after done, for a file that ends_run, they stay held until the
// process ends, so that a run that has replaced its file ends as one that succeeded.
CommitResult commit_new_file(NewFile& file);

// Closes the file, removes it when it was to be removed on failure (only ever the file
// this run created, found by its identity), and lets the turns and the folder go; pieces
// still held are dropped. Nothing for a file that holds nothing; calling it twice is fine.
void abandon_new_file(NewFile& file);

// For tests alone: a hook that commit calls before it looks at the folder, so that a test
// can change what the folder holds at that very point. Null for none.
void set_before_commit_hook(void (*hook)(const NewFile& file));

// For tests alone: a hook given the result of each close that complete_new_file checks
// (0, or -1 with errno), which returns the result to take instead, so that a test can have
// the system report an error at close. Null for none.
void set_close_hook(int (*hook)(int result));

// The steps of a new file at which the hook of set_step_hook is called.
enum class NewFileStep {
  made,     // the temporary file exists and is locked, but has not its name yet
  named,    // it has the temporary name
  renamed,  // it has taken the target's place; the folder is not synced yet
  created,  // a file created under its own name, before it takes its turn
};
// For tests alone: a hook called at each of those steps, so that a test can end the run
// or change the folder there. Null for none.
void set_step_hook(void (*hook)(NewFileStep step, const NewFile& file));
