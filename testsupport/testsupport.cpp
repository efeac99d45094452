/*
 * Gives tests temporary folders, whole-file reads and writes, repeatable sample content and the
 * paths of built programs. The TempDir constructor throws when it cannot make its folder, since
 * there would be no object to go on with. The file helpers instead record a non-fatal failure and
 * return, so the calling test keeps running after one.
 */
#include "testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lumvex::testing {

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

// A new folder of a random name, readable only by its owner, as mkdtemp makes it (which
// Windows lacks): create_directory makes a folder only when the name is free.
TempDir::TempDir(const fs::path& base) {
    std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("lumvex-test-" + std::to_string(random() % 1000000000));
        std::error_code error;
        // False without an error means a folder of that name exists already, so another name is
        // drawn. A real error, such as a missing base, would come back on each attempt and is
        // thrown at once.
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
    throw std::runtime_error("no free folder name in " + base.string());
}

fs::path MemoryBackedTempBase() {
#ifndef _WIN32
    const fs::path shm = "/dev/shm";
    std::error_code ignored;
    if (fs::is_directory(shm, ignored) && access(shm.c_str(), W_OK) == 0) {
        return shm;
    }
#endif
    return fs::temp_directory_path();
}

TempDir::~TempDir() {
    // The error_code overloads keep the destructor from throwing, which would end the test
    // program; what cannot be removed stays behind silently.
    std::error_code ignored;
    // Give write permission back first so read-only folders made by a test go too.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so without the second test a link to a folder outside would
        // have that folder's permissions changed.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    // The iterator visits what is below path_ but not path_ itself.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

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

void WriteTree(const fs::path& root, const Tree& tree) {
    std::string error;
    if (!WriteTree(root, tree, &error)) {
        ADD_FAILURE() << error;
    }
}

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

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        // Keeps the low eight bits of each number; the standard fixes mt19937's sequence, so a
        // seed gives the same bytes on every platform.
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

fs::path ProgramPath(const std::string& name) {
    // The default is relative, so without the variable the tests must run from the folder that
    // holds build/bin.
    const char* bin_dir = std::getenv("LUMVEX_BIN_DIR");
    return fs::path(bin_dir != nullptr ? bin_dir : "build/bin") / (name + LUMVEX_EXECUTABLE_SUFFIX);
}

}  // namespace lumvex::testing
