/*
 * Checks one table of UTF-8 names twice: in memory, through a path and back, and on disk, where
 * files made under those names must be listed with the same text.
 */
#include "text/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testsupport/testsupport.h"

namespace lumvex::text {
namespace {

namespace fs = std::filesystem;

struct NameCase {
    std::string utf8;
    std::wstring wide;  // what Windows' own calls are given
};

// The names hold characters of one to four UTF-8 bytes; the last needs a surrogate pair in
// Windows' 16-bit wchar_t. Bytes are written as escapes so that the compiler's character set
// cannot alter them.
const NameCase kNames[] = {
    {"plain.txt", L"plain.txt"},
    {"\xe4\xb8\xad\xe6\x96\x87\xe5\xae\x89\xe8\xa3\x9d", L"\u4e2d\u6587\u5b89\u88dd"},
    {"data/\xc3\xa9t\xc3\xa9.bin", L"data/\u00e9t\u00e9.bin"},
    {"\xf0\x9f\x8e\xae.pak", L"\U0001f3ae.pak"},
};

TEST(PathsTest, NamesTheFileTheUtf8TextNamesAndGivesTheSameTextBack) {
    for (const NameCase& name : kNames) {
        const fs::path path = PathFromUtf8(name.utf8);
#ifdef _WIN32
        EXPECT_EQ(path.native(), name.wide) << name.utf8;
#else
        EXPECT_EQ(path.native(), name.utf8);  // POSIX paths are their bytes
#endif
        EXPECT_EQ(Utf8Of(path), name.utf8);
        EXPECT_EQ(GenericUtf8Of(path), name.utf8);
    }
}

TEST(PathsTest, AFileMadeThroughThePathIsListedUnderTheSameName) {
    const testing::TempDir dir;
    std::set<std::string> made;
    for (const NameCase& name : kNames) {
        // A name with a folder is left out: its parent does not exist here, and the listing below
        // does not descend.
        if (name.utf8.find('/') == std::string::npos) {
            // The temporary stream closes at the end of the statement, so the file exists before
            // the listing.
            std::ofstream(dir.path() / PathFromUtf8(name.utf8)) << "x";
            made.insert(name.utf8);
        }
    }
    std::set<std::string> listed;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        listed.insert(Utf8Of(entry.path().filename()));
    }
    EXPECT_EQ(listed, made);
}

}  // namespace
}  // namespace lumvex::text
