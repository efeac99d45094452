// The delta methods through the whole engine: patches made by the builder from real
// trees, applied by the applier, and the method each file got read back from the patch.
// The codecs' own corner cases are in engine/delta/delta_test.cpp and
// engine/sadelta/sadelta_test.cpp; this is about which method the builder keeps and
// whether the applier rebuilds the tree from it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <malloc.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/apply/apply.h"
#include "engine/delta/delta.h"
#include "engine/delta/encode.h"
#include "engine/format/hash.h"
#include "engine/format/patch_file.h"
#include "engine/make/make.h"
#include "testsupport/program.h"
#include "testsupport/testsupport.h"
#include "text/paths.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using delta::MethodId;
using testing::MakeProgram;
using testing::Program;
using testing::RandomBytes;
using testing::ReadFile;
using testing::Relinked;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

class Watcher : public apply::Observer {
  public:
    bool Start(int32_t) override { return Sample(); }
    bool Step() override { return Sample(); }
    bool Heartbeat() override { return Sample(); }
    void Notify(apply::NoticeKind, const std::string& text) override { notices += text + "\n"; }

    std::string notices;
#ifndef _WIN32
    size_t peak_heap = 0;  // the most heap in use at any call
#endif

  private:
    bool Sample() {
#ifndef _WIN32
        const struct mallinfo2 info = mallinfo2();
        peak_heap = std::max(peak_heap, info.uordblks + info.hblkhd);
#endif
        return true;
    }
};

// The method and kind of every content operation of the patch at `path`, by path.
std::map<std::string, format::Operation> ContentOperations(const fs::path& path) {
    const std::string file = ReadFile(path);
    std::string problem;
    const auto patch =
        format::ParsePatch({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, &problem);
    EXPECT_TRUE(patch) << problem;
    std::map<std::string, format::Operation> result;
    if (patch) {
        for (const format::Operation& op : patch->operations) {
            if (format::HasTarget(op.kind)) {
                result[op.path] = op;
            }
        }
    }
    return result;
}

bool Make(const fs::path& old_dir, const fs::path& new_dir, const fs::path& patch,
          bool solid = true, uint64_t in_place_min_size = make::kInPlaceMinSize) {
    make::MakeOptions options;
    options.solid = solid;
    options.in_place_min_size = in_place_min_size;
    make::MakeSummary summary;
    std::string error;
    const bool ok = make::MakePatch(text::Utf8Of(old_dir), text::Utf8Of(new_dir),
                                    text::Utf8Of(patch), options, &summary, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

struct Case {
    std::string name;  // also the file's name
    std::string old_content;
    std::string new_content;
    std::optional<MethodId> expected;  // when one method must win
};

TEST(MakeMethods, TheBuilderKeepsTheSmallestAndTheApplierRebuildsEveryFile) {
    const std::string a = RandomBytes(128 << 10, 1);
    const std::string b = RandomBytes(4 << 10, 2);
    const Program program = MakeProgram(192 << 10, 3);
    const Case cases[] = {
        // Every address after the change moves: one difference repeated, which only the
        // suffix-array delta codes as such.
        {"code-inserted.bin", program.bytes, Relinked(program, 70000, 0, RandomBytes(3000, 4)),
         MethodId::kSuffixArray},
        {"code-removed.bin", program.bytes, Relinked(program, 9000, 1500, ""),
         MethodId::kSuffixArray},
        {"bytes-inserted.bin", a, a.substr(0, 30000) + b + a.substr(30000), std::nullopt},
        {"bytes-removed.bin", a, a.substr(0, 20000) + a.substr(24000), std::nullopt},
        {"blocks-moved.bin", a, a.substr(90000) + a.substr(10000, 80000) + a.substr(0, 10000),
         std::nullopt},
        {"emptied.bin", a.substr(0, 1000), "", std::nullopt},
        {"from-empty.bin", "", b.substr(0, 1000), std::nullopt},
        {"one-byte.bin", "\x07", "\x09", std::nullopt},
        // No base at all: the content compressed whole.
        {"added.bin", "", b, MethodId::kZstdFull},
    };
    TempDir dir;
    for (const Case& c : cases) {
        if (c.name != "added.bin") {
            WriteFile(dir / "old" / c.name, c.old_content);
        }
        WriteFile(dir / "new" / c.name, c.new_content);
    }
    // Each file on its own: together, as a solid group (solid_group_test.cpp), they
    // would all take method 5.
    ASSERT_TRUE(Make(dir / "old", dir / "new", dir / "patch.lvp", false));

    const auto ops = ContentOperations(dir / "patch.lvp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ops.contains(c.name));
        if (c.expected) {
            EXPECT_EQ(delta::MethodName(ops.at(c.name).method),
                      delta::MethodName(static_cast<uint8_t>(*c.expected)));
        }
    }
    // Where the suffix-array delta wins on relinked code, it wins by far.
    const delta::Method* prefix = delta::FindMethod(static_cast<uint8_t>(MethodId::kZstdPrefix));
    for (const Case& c : {cases[0], cases[1]}) {
        const auto as_bytes = [](const std::string& s) {
            return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        };
        const auto zstd_payload =
            delta::Encode(prefix->id, as_bytes(c.old_content), as_bytes(c.new_content), {22});
        ASSERT_TRUE(zstd_payload);
        EXPECT_LT(ops.at(c.name).payload_size * 2, zstd_payload->size()) << c.name;
    }

    fs::copy(dir / "old", dir / "game", fs::copy_options::recursive);
    Watcher watcher;
    EXPECT_EQ(
        apply::ApplyPatchFile(text::Utf8Of(dir / "patch.lvp"), text::Utf8Of(dir / "game"), watcher),
        apply::Outcome::kApplied)
        << watcher.notices;
    EXPECT_EQ(SnapshotTree(dir / "game"), SnapshotTree(dir / "new"));
}

#ifndef _WIN32
// Linux only: the trees above 2 GiB are sparse files (holes left by ftruncate, which
// Windows makes only for files marked sparse) and the heap is measured with glibc's
// mallinfo2.

// A file's content hash, read through a mapping-free loop so the test's own memory stays
// small on a file of gibibytes.
format::Hash128 HashOfFile(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    format::Hasher hasher;
    std::vector<uint8_t> buffer(8 << 20);
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buffer.data(), buffer.size())) > 0) {
        hasher.Update({buffer.data(), static_cast<size_t>(n)});
    }
    if (fd >= 0) {
        close(fd);
    }
    return hasher.Digest();
}

// Writes `blocks` at their offsets into a file of `size` bytes whose other bytes are
// holes (zeros that take no disk space).
void WriteSparse(const fs::path& path, uint64_t size,
                 const std::map<uint64_t, std::string>& blocks) {
    fs::create_directories(path.parent_path());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto& [at, bytes] : blocks) {
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size()));
    }
    close(fd);
}

// A file above 2 GiB is beyond both methods that take a file whole (zstd's largest
// window, the suffix array's 32-bit positions): the builder cuts it into segments, each
// copied from the old file or encoded against the stretch of it that it resembles, so a
// few changed assets cost about what they cost in a small archive; the applier rebuilds
// it with its heap as small as for any other file.
TEST(MakeMethods, AFileAboveTwoGibibytesCostsWhatChangedInIt) {
    constexpr uint64_t kSize = (uint64_t{2} << 30) + (3 << 20);
    // The applied copy is written out in full, beside the patch and the sparse trees.
    constexpr uint64_t kRoomNeeded = kSize + (uint64_t{2} << 30);
    TempDir dir;
    struct statvfs fs_info;
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs_info), 0);
    const uint64_t free_bytes = uint64_t{fs_info.f_bavail} * fs_info.f_frsize;
    if (free_bytes < kRoomNeeded) {
        GTEST_SKIP() << "needs " << (kRoomNeeded >> 20) << " MiB of free disk space in "
                     << dir.path() << ", which has " << (free_bytes >> 20) << " MiB";
    }
    // Scattered assets in a mostly empty archive; the new version changes some, adds
    // one past the old end and moves one.
    std::map<uint64_t, std::string> old_blocks;
    for (uint32_t i = 0; i < 16; ++i) {
        old_blocks[uint64_t{i} * (kSize / 16)] = RandomBytes(256 << 10, 10 + i);
    }
    std::map<uint64_t, std::string> new_blocks = old_blocks;
    new_blocks[uint64_t{3} * (kSize / 16)] = RandomBytes(256 << 10, 100);
    new_blocks[kSize - (1 << 20)] = RandomBytes(512 << 10, 101);
    new_blocks[uint64_t{5} * (kSize / 16) + 12345] = old_blocks[uint64_t{7} * (kSize / 16)];
    // The installation is a second sparse copy of the old tree (a plain copy would
    // write out the holes).
    for (const char* tree : {"old", "game"}) {
        WriteSparse(dir / tree / "data.pak", kSize - (2 << 20), old_blocks);
        WriteFile(dir / tree / "readme.txt", "version 1");
    }
    WriteSparse(dir / "new/data.pak", kSize, new_blocks);
    WriteFile(dir / "new/readme.txt", "version 2");
    // Changed in so few blocks, the archive would be rewritten in place: that is turned
    // off here, for the segments.
    ASSERT_TRUE(Make(dir / "old", dir / "new", dir / "patch.lvp", true, 0));

    const auto ops = ContentOperations(dir / "patch.lvp");
    ASSERT_TRUE(ops.contains("data.pak"));
    EXPECT_EQ(ops.at("data.pak").kind, format::OperationKind::kReplaceByDelta);
    EXPECT_EQ(ops.at("data.pak").method, static_cast<uint8_t>(MethodId::kSegmented));
    // The assets are random bytes: 4.5 MiB of them in the new file, of which the replaced
    // and the added one (768 KiB) are new.
    EXPECT_LT(ops.at("data.pak").payload_size, uint64_t{1280} << 10);

    Watcher watcher;
    ASSERT_EQ(
        apply::ApplyPatchFile(text::Utf8Of(dir / "patch.lvp"), text::Utf8Of(dir / "game"), watcher),
        apply::Outcome::kApplied)
        << watcher.notices;
    EXPECT_LT(watcher.peak_heap, size_t{64} << 20);
    EXPECT_EQ(fs::file_size(dir / "game/data.pak"), kSize);
    EXPECT_EQ(HashOfFile(dir / "game/data.pak"), HashOfFile(dir / "new/data.pak"));
    EXPECT_EQ(ReadFile(dir / "game/readme.txt"), "version 2");
}
#endif  // _WIN32

}  // namespace
}  // namespace lumvex
