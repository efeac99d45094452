// The test helpers every platform has: temporary folders, whole-file reads and writes,
// made-up content and snapshots of trees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "engine/apply/run_lock.h"
#include "testsupport/testsupport.h"

namespace lumvex::testing {

namespace fs = std::filesystem;

namespace {

constexpr char kTempDirPrefix[] = "lumvex-test-";
constexpr int kTempDirAttempts = 100;

}  // namespace

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& base) {
    // As mkdtemp does, on every platform: a new name, a folder only its owner may enter.
    std::random_device random;
    for (int attempt = 0; attempt < kTempDirAttempts; ++attempt) {
        char suffix[16];
        // random() gives at most 32 bits, so eight hex digits and the terminator fit in the 16
        // bytes.
        std::snprintf(suffix, sizeof suffix, "%08x", random());
        const fs::path candidate = base / (std::string(kTempDirPrefix) + suffix);
        std::error_code error;
        // create_directory returns false without an error when the folder already exists, which
        // leads to another name. With an error, such as a missing base, another name would not
        // help, so the constructor throws.
        if (fs::create_directory(candidate, error)) {
            fs::permissions(candidate, fs::perms::owner_all, error);
            path_ = candidate;
            return;
        }
        if (error) {
            throw std::runtime_error("cannot make a folder in " + base.string() + ": " +
                                     error.message());
        }
    }
    throw std::runtime_error("cannot find a free folder name in " + base.string());
}

// /dev/shm is kept in memory on Linux. Where it is missing or this user cannot write to it, the
// ordinary temporary folder serves.
fs::path MemoryBackedTempBase() {
    const fs::path shm = "/dev/shm";
    std::error_code ignored;
    return fs::is_directory(shm, ignored) && access(shm.string().c_str(), W_OK) == 0
               ? shm
               : fs::temp_directory_path();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Give write permission back first so read-only folders made by a test go too.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a folder only on the next increment, so the permissions given here
        // are in place before its content is read. is_directory follows links, so links are left
        // out to keep the walk from changing folders outside the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    // The walk visits only what lies below path_, so the folder itself is done here.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

// Missing parent folders are made and an existing file is replaced. A failed write marks the test
// failed but still returns to it.
void WriteFile(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        ADD_FAILURE() << "cannot write " << path;
    }
}

// Hands the work to the WriteTree that reports through a string and turns its error into a test
// failure.
void WriteTree(const fs::path& root, const Tree& tree) {
    std::string error;
    if (!WriteTree(root, tree, &error)) {
        ADD_FAILURE() << error;
    }
}

// A file that cannot be opened fails the test and reads as empty, so the caller goes on.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The standard fixes mt19937's sequence, so the same size and seed give the same bytes on every
// platform. Each byte is the low eight bits of one draw.
std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

std::string NumberedLines(int count, const std::string& word) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "line " + std::to_string(i) + " of " + word + "\n";
    }
    return text;
}

// Keys are paths relative to root. A folder's key ends in a slash and its value is empty, so empty
// folders count in a comparison and an empty file "a" differs from a folder "a/". Entries that are
// neither files nor folders are left out.
std::map<std::string, std::string> SnapshotTree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path() == root / apply::kRunLockName) {
            continue;  // made by the first run, empty, never removed: not part of the tree
        }
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path());
        } else if (entry.is_directory()) {
            files[fs::relative(entry.path(), root).string() + "/"] = "";
        }
    }
    return files;
}

}  // namespace lumvex::testing
