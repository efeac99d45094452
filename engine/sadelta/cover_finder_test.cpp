// The covers the encoder chooses (seeds, then the cover search by its cost model), on
// small made-up files where the best choice is plain to see.
#include "engine/sadelta/cover_finder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/sadelta/file_pair.h"
#include "engine/sadelta/payload_format.h"
#include "engine/sadelta/payload_writer.h"
#include "engine/sadelta/sadelta.h"
#include "engine/sadelta/suffix_index.h"
#include "testsupport/program.h"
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
    return FindCovers(index, AsBytes(old_data), AsBytes(new_data), CostModel{});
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

// Where the old file holds the same content twice, the matches after each change come
// from the copy the encoder was reading, whose diagonal is nearby, not from the other.
TEST(SadeltaCovers, ContentHeldTwiceIsReadFromTheCopyAlreadyBeingRead) {
    const std::string x = RandomBytes(40000, 6);
    const std::string lead = RandomBytes(3000, 7);
    const std::string old_data = x + RandomBytes(5000, 8) + lead + x;
    const int64_t second_copy = static_cast<int64_t>(old_data.size() - x.size());
    std::string new_data = lead;
    for (size_t at = 0; at < x.size(); at += 5000) {
        new_data += x.substr(at, 5000) + RandomBytes(40, 100 + static_cast<uint32_t>(at));
    }
    const std::vector<Cover> covers = CoversOf(old_data, new_data);
    ASSERT_GE(covers.size(), 8u);
    for (const Cover& c : covers) {
        EXPECT_GE(c.old_pos + c.length, second_copy)
            << "{new " << c.new_pos << ", old " << c.old_pos << "}";
    }
}

// Lines drawn from a small vocabulary, like the source files of one project: matches of
// a few dozen bytes are everywhere, and stored text packs to a bit or two a byte.
std::string ProjectText(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "const", "function", "return", "value", "index", "node", "type", "symbol", "if",  "else",
        "{",     "}",        "(",      ")",     ";",     "=",    "let",  "this",   "new", "name"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        for (int i = 3 + static_cast<int>(random() % 9); i > 0; --i) {
            text += kWords[random() % std::size(kWords)];
            text += ' ';
        }
        text += '\n';
    }
    return text;
}

// What covered bytes cost along a diagonal, counted byte by byte: the fix-ups (each
// starting at the first differing byte no fix-up covers yet) and the differing bytes.
Changes ChangesByteByByte(const std::string& old_data, const std::string& new_data, int64_t new_pos,
                          int64_t diagonal, int64_t length, int64_t& fixup_end) {
    Changes changes;
    for (int64_t p = new_pos; p < new_pos + length; ++p) {
        if (old_data[p + diagonal] == new_data[p]) {
            continue;
        }
        ++changes.different;
        if (p >= fixup_end) {
            ++changes.fixups;
            fixup_end = p + kFixupWidth;
        }
    }
    return changes;
}

// The cover search counts a skipped stretch eight bytes at a time: it must find what
// going byte by byte finds, however dense the changes, wherever the stretch starts and
// ends against the words, and wherever an earlier fix-up ends.
TEST(SadeltaCovers, ChangesCountedByWordsAreThoseCountedByBytes) {
    const std::string old_data = RandomBytes(300, 7);
    for (const unsigned every : {1u, 2u, 3u, 4u, 7u, 20u}) {  // about one byte in `every` differs
        std::mt19937 random(every);
        std::string new_data = old_data;
        for (char& c : new_data) {
            if (random() % every == 0) {
                c = static_cast<char>(c ^ (1 + random() % 255));
            }
        }
        const FilePair files(AsBytes(old_data), AsBytes(new_data), 0,
                             static_cast<int64_t>(new_data.size()));
        for (const int64_t new_pos : {0, 5, 13}) {
            for (const int64_t diagonal : {0, 3}) {
                for (const int64_t length : {0, 1, 7, 8, 9, 16, 17, 63, 64, 65, 250}) {
                    for (const int64_t fixup_from : {-9, 0, 1, 2, 3, 8, 9, 40, 300}) {
                        SCOPED_TRACE(::testing::Message()
                                     << "one in " << every << ", from " << new_pos << " along "
                                     << diagonal << " for " << length << ", fix-up until "
                                     << new_pos + fixup_from);
                        int64_t expected_end = new_pos + fixup_from;
                        const Changes expected = ChangesByteByByte(old_data, new_data, new_pos,
                                                                   diagonal, length, expected_end);
                        int64_t end = new_pos + fixup_from;
                        const Changes changes = files.CountChanges(new_pos, diagonal, length, end);
                        EXPECT_EQ(changes.fixups, expected.fixups);
                        EXPECT_EQ(changes.different, expected.different);
                        EXPECT_EQ(end, expected_end);
                    }
                }
            }
        }
    }
}

// The cost of a stored byte is calibrated on the file: never a larger payload than the
// default costs give, and a clearly smaller one on text, where they overrate it.
TEST(SadeltaEncode, StoredBytesCostWhatTheyCostInThisFile) {
    const std::string text = ProjectText(200000, 1);
    std::string edited_text;
    for (size_t at = 0; at < text.size(); at += 4000) {
        edited_text += text.substr(at, 4000) + ProjectText(600, 1000 + static_cast<uint32_t>(at));
    }
    const testing::Program program = testing::MakeProgram(200000, 2);
    const std::string random = RandomBytes(100000, 3);
    const struct {
        const char* name;
        std::string old_data;
        std::string new_data;
        bool smaller;  // whether calibrating must make the payload smaller
    } cases[] = {
        {"text with new lines", text, edited_text, true},
        {"a relinked program", program.bytes,
         testing::Relinked(program, 50000, 100, RandomBytes(3000, 4)), false},
        {"random bytes with a new block", random,
         random.substr(0, 50000) + RandomBytes(20000, 5) + random.substr(50000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto calibrated = Encode(AsBytes(c.old_data), AsBytes(c.new_data));
        ASSERT_TRUE(calibrated);
        const SuffixIndex index(AsBytes(c.old_data));
        const Assembled by_default =
            Assemble(FindCovers(index, AsBytes(c.old_data), AsBytes(c.new_data), CostModel{}),
                     AsBytes(c.old_data), AsBytes(c.new_data));
        EXPECT_LE(calibrated->size(), by_default.payload.size());
        if (c.smaller) {
            EXPECT_LT(calibrated->size(), by_default.payload.size() * 19 / 20);
        }
        std::vector<uint8_t> out(c.new_data.size());
        ASSERT_EQ(Decode(AsBytes(c.old_data), *calibrated, out, {}), DecodeStatus::kOk);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.new_data);
    }
}

}  // namespace
}  // namespace lumvex::sadelta
