// The covers the encoder chooses (seeds, then the cover search by its cost model), on
// small made-up files where the best choice is plain to see.
#include "engine/sadelta/cover_finder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "engine/sadelta/suffix_index.h"
#include "testsupport/testsupport.h"

namespace lumvex::sadelta {

void PrintTo(const Cover& c, std::ostream* os) {
    *os << "{new " << c.new_pos << ", old " << c.old_pos << ", length " << c.length << "}";
}

namespace {

using testing::RandomBytes;

std::span<const uint8_t> AsBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<Cover> CoversOf(const std::string& old_data, const std::string& new_data) {
    const SuffixIndex index(AsBytes(old_data));
    return FindCovers(index, AsBytes(old_data), AsBytes(new_data));
}

// `s` with the bytes at `positions` changed.
std::string WithBytesChanged(std::string s, const std::vector<size_t>& positions) {
    for (size_t pos : positions) {
        s[pos] = static_cast<char>(s[pos] ^ 0x5A);
    }
    return s;
}

struct Case {
    std::string name;
    std::string old_data;
    std::string new_data;
    std::vector<Cover> expected;
};

TEST(SadeltaCovers, ChoosesTheCoversThatCostLeast) {
    const std::string a = RandomBytes(20000, 1);
    const std::string b = RandomBytes(20000, 2);
    const std::string large = RandomBytes((3 << 20) / 2, 3);
    const int64_t half = static_cast<int64_t>(large.size()) / 2;
    const Case cases[] = {
        {"identical files", a + b, a + b, {{0, 0, 40000}}},
        // A fix-up costs far less than stopping the cover and starting it again.
        {"scattered changed bytes stay inside one cover",
         a + b,
         WithBytesChanged(a + b, {100, 7000, 19999, 20000, 31234, 39000}),
         {{0, 0, 40000}}},
        {"a few changed bytes in a row stay inside one cover",
         a + b,
         WithBytesChanged(a + b, {15000, 15001, 15002, 15003, 15004}),
         {{0, 0, 40000}}},
        // The other way round at the very end: a stored byte costs less than a fix-up.
        {"a changed last byte is stored", a + b, WithBytesChanged(a + b, {39999}), {{0, 0, 39999}}},
        {"blocks that trade places", a + b, b + a, {{0, 20000, 20000}, {20000, 0, 20000}}},
        {"nothing in common", a, b, {}},
        // Describing a cover costs more than storing the eight bytes it would save.
        {"a short match is stored",
         a,
         b.substr(0, 5000) + a.substr(9000, 8) + b.substr(5000, 5000),
         {}},
        // From 1 MiB on, the halves are searched apart; a cover ends at the middle.
        {"a large file's halves", large, large, {{0, 0, half}, {half, half, half}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CoversOf(c.old_data, c.new_data), c.expected);
    }
}

// Stored bytes inserted into the new file: the covers around them keep to the old file
// on both sides, and the inserted bytes are stored (any cover over them is a
// coincidence of a byte or two at an edge).
TEST(SadeltaCovers, InsertedBytesAreStoredBetweenTwoCovers) {
    const std::string old_data = RandomBytes(60000, 4);
    const std::string inserted = RandomBytes(500, 5);
    const std::string new_data = old_data.substr(0, 30000) + inserted + old_data.substr(30000);
    const std::vector<Cover> covers = CoversOf(old_data, new_data);
    ASSERT_EQ(covers.size(), 2u);
    EXPECT_EQ(covers[0].new_pos, 0);
    EXPECT_EQ(covers[0].old_pos, 0);
    EXPECT_GE(covers[0].length, 30000);
    EXPECT_LE(covers[0].length, 30002);
    EXPECT_EQ(covers[1].old_pos - covers[1].new_pos, -500);
    EXPECT_EQ(covers[1].new_pos + covers[1].length, static_cast<int64_t>(new_data.size()));
    EXPECT_LE(covers[1].new_pos, 30500);
    EXPECT_GE(covers[1].new_pos, 30498);
}

}  // namespace
}  // namespace lumvex::sadelta
