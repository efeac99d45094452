/*
 * Runs the io library on real files in temporary folders: names resolved beneath a root, memory
 * mappings, opens for reading, and the texts built from error values. The tests of paths are
 * driven by tables that pair a name with the errno expected, 0 standing for success. The root test
 * goes through its table twice, once for each way of resolving a path, and both must give the same
 * answers. Mapping tests unmap before they read the file back by path, so they judge what reached
 * the file.
 */
#include "io/io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "testsupport/links.h"
#include "testsupport/testsupport.h"

namespace lumvex::io {
namespace {

namespace fs = std::filesystem;
using testing::MakeSymbolicLink;
using testing::TempDir;
using testing::WriteFile;

TEST(RootTest, ResolvesBeneathTheRootWithoutFollowingLinks) {
    TempDir dir;
    const fs::path root_path = dir / "root";
    WriteFile(root_path / "a" / "file", "x");
    WriteFile(dir / "outside" / "file", "o");
    // The chain stops at the first link that cannot be made, so `links` is true only when all
    // three exist; the table then skips its link cases as a group.
    const bool links = MakeSymbolicLink(dir / "outside", root_path / "out") &&
                       MakeSymbolicLink("a", root_path / "inner") &&
                       MakeSymbolicLink("file", root_path / "a" / "leaf");
    if (!links) {
        RecordProperty("left_out", "the cases of links: this system makes none");
    }
    const struct {
        const char* path;
        int error;  // 0: opens
        bool link = false;
    } cases[] = {
        {"a/file", 0},
        {"a", 0},
        {"missing", ENOENT},
        {"a/file/below", ENOTDIR},
        {"out/file", ELOOP, true},
        {"inner/file", ELOOP, true},  // even a link that stays inside
        {"a/leaf", ELOOP, true},
    };
    // `true` forces the walk from component to component, `false` leaves the usual choice. The
    // root is opened anew after each switch, so no state carries over from the other round.
    for (bool walk : {false, true}) {
        UseComponentWalkForTesting(walk);
        auto root = Root::Open(root_path.string());
        ASSERT_TRUE(root);
        for (const auto& c : cases) {
            if (c.link && !links) {
                continue;
            }
            SCOPED_TRACE(std::string(c.path) + (walk ? " (component walk)" : ""));
            // Cleared so that a value left by the case before cannot pass for this one's.
            errno = 0;
            const UniqueFd fd = root->OpenBeneath(c.path, kOpenRead);
            EXPECT_EQ(fd.valid(), c.error == 0);
            // A successful open may leave errno at any value, so it is compared only after a
            // failure.
            if (c.error != 0) {
                EXPECT_EQ(errno, c.error);
            }
        }
        std::string leaf;
        // OpenParent opens the folder that holds the last name and hands that name back. "a/file"
        // gives `a` and "file"; "top" has no folder part, so the root itself is the parent, and
        // the name need not exist.
        EXPECT_TRUE(root->OpenParent("a/file", &leaf).valid());
        EXPECT_EQ(leaf, "file");
        EXPECT_TRUE(root->OpenParent("top", &leaf).valid());
        EXPECT_EQ(leaf, "top");
        // Fails with or without links: `out` is refused as a link, and where none could be made
        // there is no such folder.
        EXPECT_FALSE(root->OpenParent("out/x", &leaf).valid());
    }
    // The last round leaves the walk switched on, and later tests in this process would inherit
    // it.
    UseComponentWalkForTesting(false);
    // A root has to be a folder; a regular file gives no Root.
    EXPECT_FALSE(Root::Open((root_path / "a" / "file").string()));
}

TEST(MappingTest, MapsFilesForReadingAndWriting) {
    TempDir dir;
    WriteFile(dir / "f", "hello");
    WriteFile(dir / "empty", "");
    UniqueFd fd = Open((dir / "f").string(), kOpenRead | kOpenWrite);
    auto mapping = Mapping::ForWriting(fd.get(), 5);
    ASSERT_TRUE(mapping);
    // Changes the file through memory alone. Assigning an empty Mapping then unmaps the range
    // before the file is read.
    mapping->writable()[0] = 'J';
    *mapping = Mapping();
    EXPECT_EQ(testing::ReadFile(dir / "f"), "Jello");
    UniqueFd empty = Open((dir / "empty").string(), kOpenRead);
    // mmap itself refuses a length of 0, yet an empty file must count as a success with no bytes,
    // not as a failure.
    auto empty_mapping = Mapping::ForReading(empty.get(), 0);
    ASSERT_TRUE(empty_mapping);
    EXPECT_TRUE(empty_mapping->bytes().empty());
}

// Letting pages go leaves what was written through them in the file, and a page let go
// comes back with its content when it is touched again, for reading or writing.
TEST(MappingTest, PagesLetGoKeepWhatWasWrittenThroughThem) {
    TempDir dir;
    // 196731 bytes: with pages of 4096 bytes, 48 whole pages and 123 bytes in the last.
    constexpr size_t kSize = (3 << 16) + 123;  // several pages, the last one partly
    // The file gets its full size first, because a store to a page past the end of the file would
    // raise SIGBUS.
    WriteFile(dir / "f", std::string(kSize, '\0'));
    UniqueFd fd = Open((dir / "f").string(), kOpenRead | kOpenWrite);
    auto mapping = Mapping::ForWriting(fd.get(), kSize);
    ASSERT_TRUE(mapping);
    std::string expected(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) {
        // 23 does not divide the page size, so neighbouring pages differ: with 4096-byte pages the
        // first starts with 'a' and the second with 'c' (4096 % 23 is 2). A page that came back
        // zeroed or in the wrong place would show.
        expected[i] = static_cast<char>('a' + i % 23);
        mapping->writable()[i] = static_cast<uint8_t>(expected[i]);
    }
    // The second argument is a length, so this covers bytes 1000 to 71000; with 4096-byte pages
    // the whole ones inside run from 4096 to 69632.
    mapping->LetGo(1000, 70000);     // ragged ends: only the whole pages inside
    mapping->LetGo(0, kSize);        // all of it
    mapping->LetGo(kSize + 1, 100);  // past the end: nothing
    EXPECT_EQ(std::string(mapping->bytes().begin(), mapping->bytes().end()), expected);
    // One byte changes after its page was let go and read back. The next LetGo must keep it
    // together with the older bytes around it.
    mapping->writable()[70000] = 'Z';
    expected[70000] = 'Z';
    mapping->LetGo(0, kSize);
    *mapping = Mapping();
    EXPECT_EQ(testing::ReadFile(dir / "f"), expected);
}

// Only regular files are opened for reading (FIFOs: io/posix/posix_io_test.cpp).
TEST(OpenReadableTest, RefusesAnythingButARegularFile) {
    TempDir dir;
    WriteFile(dir / "root" / "file", "content");
    fs::create_directories(dir / "root" / "folder");
    const bool links = MakeSymbolicLink("file", dir / "root" / "link");
    auto root = Root::Open((dir / "root").string());
    ASSERT_TRUE(root);
    const struct {
        const char* name;
        int error;  // 0: opens
    } cases[] = {{"file", 0},
                 {"folder", kNotRegularFile},
                 {"link", links ? ELOOP : ENOENT},  // where no link could be made: nothing
                 {"missing", ENOENT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        // Each name is opened twice, beneath the root and by its full path, and both ways must
        // agree on the result and on errno.
        const auto beneath = root->OpenReadable(c.name);
        EXPECT_EQ(beneath.has_value(), c.error == 0);
        // Compared on success too, unlike in the root test: the expected value is then 0, so a
        // successful open must leave errno as it was.
        EXPECT_EQ(errno, c.error);
        errno = 0;
        // Without kRefuse the last link could be followed to `file`, and the "link" case would not
        // match the root's ELOOP.
        const auto by_path = OpenReadable((dir / "root" / c.name).string(), LastLink::kRefuse);
        EXPECT_EQ(by_path.has_value(), c.error == 0);
        EXPECT_EQ(errno, c.error);
        if (beneath) {
            // The length of "content".
            EXPECT_EQ(beneath->size(), 7u);
        }
    }
    EXPECT_EQ(ErrorText(kNotRegularFile), "not a regular file");
}

// The one shape of a failure message, with and without the path, from an errno value
// or from a std::error_code.
TEST(CannotTextTest, BuildsPathCannotWhatReason) {
    // The system's wording differs between platforms, so the expected texts are put together from
    // it at run time.
    const std::string enoent = ErrorText(ENOENT);
    const std::error_code code(EACCES, std::generic_category());
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {CannotText("list the folder x", ENOENT), "cannot list the folder x (" + enoent + ")"},
        {CannotText("copy the tree", code), "cannot copy the tree (" + code.message() + ")"},
        {CannotText("a/b", "be read", ENOENT), "a/b: cannot be read (" + enoent + ")"},
        {CannotText("d", "be read", code), "d: cannot be read (" + code.message() + ")"},
        {CannotText("f", "open the patch file", kNotRegularFile),
         "f: cannot open the patch file (not a regular file)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

// The values io sets have texts of their own on every system, none an "unknown error".
TEST(ErrorTextTest, EveryValueIoSetsHasAText) {
    for (const int error : {ENOENT,
                            EACCES,
                            EEXIST,
                            ENOSPC,
                            ENOTEMPTY,
                            ENOTDIR,
                            EISDIR,
                            ELOOP,
                            EWOULDBLOCK,
                            EOPNOTSUPP,
                            ENOSYS,
                            EXDEV,
                            EBUSY,
                            EILSEQ,
                            EBADF,
                            EMFILE,
                            ENAMETOOLONG,
                            EROFS,
                            EIO,
                            EINVAL,
                            kNotRegularFile,
                            kChangedWhileRead,
                            kInUseByAnotherProgram,
                            kDamagedRecord}) {
        SCOPED_TRACE(error);
        const std::string text = ErrorText(error);
        EXPECT_FALSE(text.empty());
        // "Unknown error" and the number is what common C libraries answer for a value they have
        // no text for.
        EXPECT_EQ(text.find("Unknown"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace lumvex::io
