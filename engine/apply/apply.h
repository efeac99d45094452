// Applying a patch file to an installation folder, all or nothing, and checking which
// state a folder is in.
//
// ApplyPatchFile works in phases and touches the folder only in the last two:
//   1. integrity: the header and manifest checksum, then the payload hash;
//   2. inspection: on Windows, first, a path the patch writes or makes that Windows
//      cannot hold as one file of its own (windows_names_check.h) is refused; then every
//      path the patch touches is compared with the expected source and target (size,
//      then XXH3-128), every delta base with what it must hold;
//   3. room: the free space must hold every file to be written;
//   4. staging: new contents are decoded into a staging folder inside the installation
//      (same file system), each checked against its target hash and flushed to disk;
//   5. commit: a list of steps (originals renamed into the staging folder, folders
//      removed and made, staged files renamed into place), written first to a journal
//      in the installation folder; on any failure or cancel the steps done so far are
//      undone in reverse order. Only once every step is done, flushed, and the journal
//      marked committed are the originals, the staging folder and the journal removed.
// Before anything else, every call takes the folder's lock and recovers what an
// interrupted earlier call left (RecoverFolder), so a kill or power cut at any instant
// leaves a folder that the next call turns into exactly the old or the new tree.
// A file already in its target state is left alone, and a file to delete that is
// already gone is fine, so applying a patch twice succeeds without change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumvex::apply {

// Results of ApplyPatchFile; the values are those of the C interface.
enum class Outcome : int32_t {
    kApplied = 0,
    kBadCommandLine = 1,
    kBadPatchFile = 2,          // unreadable, damaged, truncated, unknown method, bad path
    kInstallationMismatch = 3,  // a file in neither state, a symbolic link, a missing folder
    kNotEnoughSpace = 4,
    kWriteFailed = 5,  // staging or commit failed; the folder was restored
    kCancelled = 6,
    kOutOfMemory = 7,
    kRestoreFailed = 8,  // a failure that could not be fully undone (see the notice)
    kBusy = 9,           // another patch is being applied to the folder now
};

// The four kinds of notice, matching the callback ids 1..4.
enum class NoticeKind : uint32_t {
    kPatchFile = 1,     // the command line or the patch file
    kInstallation = 2,  // a file or folder of the installation
    kDiskSpace = 3,
    kWriteFailure = 4,  // writing, renaming or restoring
};

// What the engine tells its caller while it works; everything is called on the
// thread that called ApplyPatchFile and only during that call. A false result from
// Start, Step or Heartbeat asks the engine to stop: it undoes what it changed and
// returns kCancelled without further notices.
class Observer {
  public:
    virtual ~Observer() = default;
    // Once, before the work, with the number of steps that will follow (1..10,000).
    virtual bool Start(int32_t steps) = 0;
    // Once per step of work done.
    virtual bool Step() = 0;
    // When no step was due for a while, so the caller can keep its window alive.
    virtual bool Heartbeat() = 0;
    // One short English text per failure, naming the file and the reason.
    virtual void Notify(NoticeKind kind, const std::string& text) = 0;
};

// Applies the patch file at `patch_path` to the folder `install_dir`.
Outcome ApplyPatchFile(const std::string& patch_path, const std::string& install_dir,
                       Observer& observer);

enum class Recovery {
    kNothingToDo,  // no journal, staging folder or temporary journal was there
    kUndone,       // an interrupted commit was undone: the folder holds the old tree
    kCompleted,    // a commit that had reached its end was cleaned up: the new tree
    kCleanedUp,    // only leftovers of an apply that never changed the tree were removed
    kBusy,         // another process is applying a patch to the folder now
    kFailed,       // the folder cannot be opened, or something could not be put back
                   // or removed (see `*error`); nothing was removed that is still needed
};

// Opens `install_dir`, takes its lock, and finishes or undoes whatever an interrupted
// apply left there. `*error` says why on kFailed and kBusy.
Recovery RecoverFolder(const std::string& install_dir, std::string* error);

enum class FolderState {
    kSource,   // every file the patch touches is in its source state
    kPartial,  // each is in its source or its target state, some in each
    kTarget,   // every file the patch touches is in its target state
    kNeither,  // at least one file is in neither state (see `differences`)
};

struct VerifyReport {
    FolderState state = FolderState::kNeither;
    std::vector<std::string> differences;  // "path: reason", one per file
};

// How far verifying looks into a file the patch rewrites in place.
enum class VerifyDepth {
    kAsApplied,   // the blocks the patch reads and writes, as an apply checks them
    kWholeFiles,  // the whole file, against its old and new version's hashes
};

// Inspects `install_dir` against the patch at `patch_path`, changing nothing. Returns
// nullopt, with the reason in `*error`, when the patch file or the folder cannot be read,
// or when an interrupted apply awaits recovery (RecoverFolder).
std::optional<VerifyReport> VerifyPatchFile(const std::string& patch_path,
                                            const std::string& install_dir, std::string* error,
                                            VerifyDepth depth = VerifyDepth::kAsApplied);

}  // namespace lumvex::apply
