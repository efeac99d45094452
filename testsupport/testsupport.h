// Helpers shared by the tests: temporary folders, whole-file reads and writes, and
// running the project's own programs.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumvex::testing {

// A fresh folder under the system's temporary folder (or under `base`), removed with
// everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

  private:
    std::filesystem::path path_;
};

// A folder in memory (tmpfs) for tests that only kill processes and never need what
// they write to reach a disk, where every flush costs nothing; else the system's
// temporary folder.
std::filesystem::path MemoryBackedTempBase();

// `size` pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed);

// `count` numbered lines of text, "line N of WORD\n": text that compresses and diffs
// like a real text file.
std::string NumberedLines(int count, const std::string& word);

// Writes `content` to `path`, creating the parent folders.
void WriteFile(const std::filesystem::path& path, const std::string& content);

// The whole file's bytes; fails the calling test when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Every regular file below `root`, by relative path, with its content: a snapshot to
// compare a tree before and after an operation.
std::map<std::string, std::string> SnapshotTree(const std::filesystem::path& root);

struct ProcessResult {
    int exit_code = -1;  // the exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is a path) in `working_dir`, with no standard input, and
// collects its output.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::filesystem::path& working_dir = {});

// The path of one of the project's programs in build/bin.
std::filesystem::path ProgramPath(const std::string& name);

}  // namespace lumvex::testing
