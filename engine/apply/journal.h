// The commit journal: the file ".lumvex-journal" in the installation folder that lets
// the next engine call finish or undo a commit that a crash, a kill or a power cut
// interrupted. Its layout, and why each write is flushed where it is, are in JOURNAL.md.
// Internal to the apply library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/io.h"

namespace lumvex::apply {

// The names the engine keeps for itself at the top of an installation folder.
inline constexpr char kJournalName[] = ".lumvex-journal";
inline constexpr char kJournalTempName[] = ".lumvex-journal.tmp";
inline constexpr char kStagingPrefix[] = ".lumvex-staging-";

enum class StepKind : uint8_t {
    kBackupFile = 1,    // rename `path` to the staging folder's `staged`
    kRemoveFolder = 2,  // remove the empty folder `path` (undo: make it again with `mode`)
    kMakeFolder = 3,    // make the folder `path` with `mode`
    kInstallFile = 4,   // rename the staging folder's `staged` to `path`
    // write the new bytes into the file `path` where it lies; `staged` ("u<index>") holds
    // its old bytes and old size, which undoing the step writes back (region_file.h)
    kRewriteInPlace = 5,
};

// One step of a commit: a single rename, mkdir or rmdir beneath the installation, or the
// rewrite of one file in place, described fully by its record.
struct CommitStep {
    StepKind kind = StepKind::kBackupFile;
    std::string path;
    std::string staged;  // a name in the staging folder: "n", "o" or "u", and an index
    io::Mode mode = 0;
    friend bool operator==(const CommitStep&, const CommitStep&) = default;
};

enum class JournalState : uint8_t {
    kPrepared = 1,   // the steps may be partly done: recovery undoes them
    kCommitted = 2,  // every step is done and on disk: recovery only cleans up
    kUndone = 3,     // every step is undone and on disk: recovery only cleans up
};

struct Journal {
    JournalState state = JournalState::kPrepared;
    std::string staging_name;  // ".lumvex-staging-XXXXXX"
    std::vector<CommitStep> steps;
    friend bool operator==(const Journal&, const Journal&) = default;
};

// The bytes of `journal`, and back. Decode refuses (nullopt) anything damaged or
// truncated, and any name that could lead outside the installation folder or its
// staging folder.
std::vector<uint8_t> EncodeJournal(const Journal& journal);
std::optional<Journal> DecodeJournal(std::span<const uint8_t> bytes);

// Writes `journal` beside the installation's files so that, once this returns true, it
// survives a crash: written to kJournalTempName, flushed, renamed to kJournalName, and
// the folder flushed. False with `*error` when any of it fails (a half-written
// temporary file is removed; an older journal stays as it was).
bool WriteJournal(const io::Root& root, const Journal& journal, std::string* error);

enum class JournalRead { kAbsent, kRead, kDamaged };

// Reads the installation's journal into `*journal`.
JournalRead ReadJournal(const io::Root& root, Journal* journal, std::string* error);

// Removes the journal; true when it is gone. The removal is not waited for: only the
// clean-up ever removes a journal, once the one it removes says committed or undone
// (or, from engines before the undone state, prepared with its staging folder gone), so
// a journal that a crash brings back leads recovery to the same clean-up again.
bool RemoveJournal(const io::Root& root, std::string* error);

// Removes the journal and waits until the removal is on disk: for an undo whose journal
// cannot be rewritten as undone (the disk is full), so that no journal on disk leads to
// the staging folder before its files go. Needs no free space.
bool ForgetJournal(const io::Root& root, std::string* error);

}  // namespace lumvex::apply
