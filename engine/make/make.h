// Making a patch file from two installation trees: the old one the patch starts from
// and the new one it makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lumvex::make {

// The largest new file whose payload waits for the writer in memory by default (see
// MakeOptions::spill_above).
inline constexpr uint64_t kSpillAbove = uint64_t{8} << 20;

// The smallest replaced file rewritten in place by default (MakeOptions::in_place_min_size).
inline constexpr uint64_t kInPlaceMinSize = uint64_t{32} << 20;

struct MakeOptions {
    // zstd compression level, 1..22, for jobs (base plus new file) of up to 4 MiB;
    // larger jobs get at most 9, and those above 64 MiB at most 3.
    int level = 22;
    unsigned threads = 0;  // worker threads; 0 means one per core
    // The heap, in bytes, that encoding may take beside the files it maps; 0 means the
    // smaller of 2 GiB and half the machine's physical memory. A delta method whose
    // estimate for a file (memory_budget.h) exceeds it is not tried on that file, and a
    // file too large for the suffix-array method within it is also cut into segments
    // sized to fit (delta method 4); files are encoded at once only while their
    // estimates together fit, one alone when it must. The output depends on it as it
    // does on the level, never on the threads.
    uint64_t memory = 0;
    // A payload made from a new file larger than this waits for the writer in a
    // temporary file with no name in `out_file`'s folder (its zstd and segmented
    // payloads are streamed there as they are made) instead of in memory. At most
    // kSpillAbove (a larger value counts as that, which the memory estimates assume); the
    // patch is the same whatever it is.
    uint64_t spill_above = kSpillAbove;
    // Whether the changed and new files (up to 64 MiB each) may be encoded together, as one solid
    // group (delta method 5), when that is smaller than encoding each alone.
    bool solid = true;
    // A replaced file whose old and new versions are both at least this large, and whose
    // new version differs from the old one at the same offsets in few blocks of 64 KiB
    // (with what it grows or shrinks by, at most an eighth of the new file and at most
    // 256 MiB), is rewritten in place (delta method 6): the patch carries and the
    // installation writes only those blocks. Such a file takes that method alone. 0: no
    // file is rewritten in place.
    uint64_t in_place_min_size = kInPlaceMinSize;
    // Called now and then on the calling thread while files are encoded (the solid group
    // counts as one more file).
    std::function<void(size_t files_done, size_t files_total)> on_progress;
    // Which entries of the two trees the patch leaves out, as if they were not there:
    // asked on the calling thread for each file and folder, with its path relative to
    // its tree's root ("/"-separated) and its place on disk, before anything else looks
    // at it. A folder left out is not entered. Empty: nothing is left out.
    std::function<bool(const std::string& relative, const std::filesystem::path& path,
                       bool is_folder)>
        leave_out;
};

// What one tree holds that a Windows file system cannot hold as it is
// (engine/format/windows_names.h): names Windows players could not receive. The patch is
// made all the same, and is the same whatever this holds.
struct WindowsNames {
    // Each file or folder whose own name Windows cannot hold, with the reason
    // (format::WindowsComponentProblem), in path order. What lies in such a folder is
    // named only for a problem of its own name.
    std::vector<std::pair<std::string, std::string>> bad_names;
    // Each set of the tree's files and folders whose paths differ only by letter case
    // (format::CaseCollisions over them in path order).
    std::vector<std::vector<std::string>> case_collisions;

    bool empty() const { return bad_names.empty() && case_collisions.empty(); }
};

struct MakeSummary {
    size_t operations = 0;
    size_t unchanged_files = 0;
    uint64_t patch_size = 0;
    // What each tree holds that Windows cannot (what was left out of it not counted).
    WindowsNames old_tree_names;
    WindowsNames new_tree_names;
};

// Compares the trees `old_dir` and `new_dir` and writes the patch that turns the first
// into the second to `out_file` (replacing it atomically). Every changed or new file
// gets the smallest payload of the delta methods that start from a base, against the
// old file at the same path or, when an old file anywhere holds exactly the new content,
// against that file (so moves and copies cost almost nothing); a file with no base, or
// one too large for every such method, is compressed whole. A large file changed in few
// of its blocks is rewritten in place instead (see `in_place_min_size`). With `solid`,
// the files up
// to 64 MiB are first encoded together, as one solid group, against their bases and the
// unchanged old files their new contents resemble (reference entries, chosen by
// content), which they keep when its payload is smaller than what they cost alone at a
// fast zstd level; otherwise they too are encoded one by one. Files are encoded in
// parallel; the output depends only on the trees and the level, never on timing or
// thread count.
//
// Symbolic links, special files and names a patch cannot hold are refused; names only
// Windows cannot hold are made into the patch as they are, and listed in the summary.
// Returns false with a message naming the path in `*error`.
bool MakePatch(const std::string& old_dir, const std::string& new_dir, const std::string& out_file,
               const MakeOptions& options, MakeSummary* summary, std::string* error);

}  // namespace lumvex::make
