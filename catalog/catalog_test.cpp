/*
 * Checks the parsing rules, the two version comparisons and the chain of search and record on a
 * catalogue built in memory. Free helpers turn text into versions and versions into tuples, so
 * that numbers and text can be checked apart. The fixture gives each test a fresh catalogue and
 * appends entries in list order. The chain tests set the installed version first, then alternate
 * search and record as a caller would, until the search gives null.
 */
#include "catalog/catalog.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace lumvex {
namespace {

// Parses over zeros, so components the text lacks come out as 0.
SPatchVersion V(std::u16string_view text) {
    SPatchVersion v;
    ParseVersionString(v, text);
    return v;
}

std::tuple<int32_t, int32_t, int32_t> Parts(const SPatchVersion& v) {
    return {v.nMajor, v.nMinor, v.nBuild};
}

struct ParseCase {
    // The starting components matter because a missing token keeps them: "1.2" over 4.5.6 gives
    // 1.2.6, while over zeros it gives 1.2.0.
    std::u16string text;
    std::tuple<int32_t, int32_t, int32_t> before;
    std::tuple<int32_t, int32_t, int32_t> after;
};

TEST(ParseVersionString, FollowsTheTokenRules) {
    const ParseCase cases[] = {
        {u"1.2.3", {0, 0, 0}, {1, 2, 3}},
        {u"1.2", {0, 0, 0}, {1, 2, 0}},
        {u"1.2", {4, 5, 6}, {1, 2, 6}},
        {u"1..2.3", {0, 0, 0}, {1, 2, 3}},
        {u".1.2.3.", {0, 0, 0}, {1, 2, 3}},
        {u"1.2.3.4", {0, 0, 0}, {1, 2, 3}},
        {u"", {4, 5, 6}, {4, 5, 6}},
        {u"...", {4, 5, 6}, {4, 5, 6}},
        {u" 7.+8.-9", {0, 0, 0}, {7, 8, -9}},
        {u"10a.b.3", {0, 0, 0}, {10, 0, 3}},
        {u"2147483648.0.-2147483649", {0, 0, 0}, {2147483647, 0, -2147483648}},
        {u"99999999999999999999999.\t-0.0042", {0, 0, 0}, {2147483647, 0, 42}},
        {u"１.2.3", {5, 5, 5}, {0, 2, 3}},  // full-width digits are not digits
    };
    for (const auto& c : cases) {
        SPatchVersion v;
        std::tie(v.nMajor, v.nMinor, v.nBuild) = c.before;
        // A value no case contains, so even the empty text, which changes no component, must be
        // seen to replace it.
        v.strVer = u"old";
        ParseVersionString(v, c.text);
        EXPECT_EQ(Parts(v), c.after) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(v.strVer, c.text);
    }
}

// The first pair would come out the other way if the texts were compared, since '1' sorts before
// '9' in the second component; as numbers, 10 beats 9.
TEST(VersionRules, NewerThanComparesNumbersLexicographically) {
    EXPECT_TRUE(IsNewerThan(V(u"1.10.0"), V(u"1.9.9")));
    EXPECT_TRUE(IsNewerThan(V(u"2.0.0"), V(u"1.99.99")));
    EXPECT_FALSE(IsNewerThan(V(u"1.2.3"), V(u"1.2.3")));
    EXPECT_FALSE(IsNewerThan(V(u"1.2.3"), V(u"1.2.4")));
    EXPECT_TRUE(IsNewerThan(V(u"0.0.0"), V(u"-1.5.5")));
    EXPECT_FALSE(IsNewerThan(V(u"01.2.3"), V(u"1.2.3")));  // texts differ, numbers do not
}

// A higher major does not make up for a lower minor or build: 2.0.0 misses 1.5.0 because 0 < 5,
// and 1.5.0 misses 1.4.9 because 0 < 9, though both are newer.
TEST(VersionRules, BaselineComparesEachComponentOnItsOwn) {
    EXPECT_TRUE(ReachesBaseline(V(u"1.5.0"), V(u"1.5.0")));
    EXPECT_TRUE(ReachesBaseline(V(u"1.6.1"), V(u"1.5.0")));
    EXPECT_TRUE(ReachesBaseline(V(u"1.4.9"), V(u"1.4.9")));
    EXPECT_FALSE(ReachesBaseline(V(u"2.0.0"), V(u"1.5.0")));
    EXPECT_FALSE(ReachesBaseline(V(u"1.5.0"), V(u"1.4.9")));
    EXPECT_FALSE(ReachesBaseline(V(u"2.0.0"), V(u"1.0.1")));
    EXPECT_TRUE(ReachesBaseline(V(u"0.0.0"), V(u"-1.0.0")));
    EXPECT_FALSE(ReachesBaseline(V(u"-1.0.0"), V(u"0.0.0")));
}

class CatalogTest : public ::testing::Test {
  protected:
    // The returned reference outlives later calls: growth of the list moves the owning pointers,
    // not the entries they point to.
    const SPatchEntry& Add(std::u16string_view ver, std::u16string date = u"") {
        auto entry = std::make_unique<SPatchEntry>();
        ParseVersionString(entry->ver, ver);
        entry->strDate = std::move(date);
        info.m_DiffList.push_back(std::move(entry));
        return *info.m_DiffList.back();
    }
    CPatchVerInfo info;
};

TEST_F(CatalogTest, StartsEmptyWithDefaultVersions) {
    EXPECT_EQ(info.m_strClientDate, u"0000");
    EXPECT_EQ(info.m_strCurVerFile, u"");
    for (const SPatchVersion* v : {&info.m_ClientVer, &info.m_LauncherVer}) {
        EXPECT_EQ(Parts(*v), std::make_tuple(0, 0, 0));
        EXPECT_EQ(v->strVer, u"0.0.0");
    }
    // The constructor parses defaults into the launcher and client versions only, so this text
    // stays empty rather than "0.0.0".
    EXPECT_EQ(info.m_ClientFull.ver.strVer, u"");
    EXPECT_TRUE(info.m_DiffList.empty());
    EXPECT_EQ(info.FindNextDiffPatch(), nullptr);
}

// Recording 1.0.2 moves the installed version past 1.0.1, which is therefore dropped by the
// version comparison without ever being recorded.
TEST_F(CatalogTest, SearchSkipsEntriesBehindANewerOne) {
    ParseVersionString(info.m_ClientVer, u"1.0.0");
    const auto& v102 = Add(u"1.0.2");
    Add(u"1.0.1");
    const auto& v103 = Add(u"1.0.3");
    ASSERT_EQ(info.FindNextDiffPatch(), &v102);
    info.RecordAppliedPatch(v102);
    ASSERT_EQ(info.FindNextDiffPatch(), &v103);
    info.RecordAppliedPatch(v103);
    EXPECT_EQ(info.FindNextDiffPatch(), nullptr);
}

TEST_F(CatalogTest, DuplicateVersionsApplyOnce) {
    ParseVersionString(info.m_ClientVer, u"1.0.0");
    const auto& first = Add(u"1.0.1", u"d1");
    // A separate entry that was never recorded; it is passed over because 1.0.1 is not strictly
    // newer than the installed 1.0.1, so its date is never taken.
    Add(u"1.0.1", u"d2");
    ASSERT_EQ(info.FindNextDiffPatch(), &first);
    info.RecordAppliedPatch(first);
    EXPECT_EQ(info.m_strClientDate, u"d1");
    EXPECT_EQ(info.FindNextDiffPatch(), nullptr);
}

TEST_F(CatalogTest, RecordingParsesTheEntryTextOverTheInstalledVersion) {
    ParseVersionString(info.m_ClientVer, u"1.2.3");
    const auto& v13 = Add(u"1.3", u"2024-05-01");
    Add(u"1.3.1");
    ASSERT_EQ(info.FindNextDiffPatch(), &v13);
    info.RecordAppliedPatch(v13);
    // The text "1.3" supplies two tokens, so the build number 3 survives from 1.2.3.
    EXPECT_EQ(Parts(info.m_ClientVer), std::make_tuple(1, 3, 3));
    EXPECT_EQ(info.m_ClientVer.strVer, u"1.3");
    EXPECT_EQ(info.m_strClientDate, u"2024-05-01");
    EXPECT_EQ(info.FindNextDiffPatch(), nullptr);  // 1.3.1 is not newer than 1.3.3
    // Recording leaves the list itself untouched; only the search result changes.
    EXPECT_EQ(info.m_DiffList.size(), 2u);
}

// Recording "1.0" over 1.0.-1 leaves 1.0.-1, below the entry's own 1.0.0: the entry is
// not offered again, and the chain goes on with the next newer one.
TEST_F(CatalogTest, AnEntryThatDoesNotAdvanceTheVersionIsOfferedOnce) {
    ParseVersionString(info.m_ClientVer, u"1.0.-1");
    const auto& v10 = Add(u"1.0", u"d10");
    const auto& v101 = Add(u"1.0.1", u"d101");
    // The fourth token is ignored. Once 1.0.1 is recorded, this entry is older than the installed
    // version and is never offered.
    Add(u"1.0.0.5");  // 1.0.0: newer than 1.0.-1 as well, but behind 1.0 in the list
    ASSERT_EQ(info.FindNextDiffPatch(), &v10);
    info.RecordAppliedPatch(v10);
    EXPECT_EQ(Parts(info.m_ClientVer), std::make_tuple(1, 0, -1));
    ASSERT_EQ(info.FindNextDiffPatch(), &v101);
    info.RecordAppliedPatch(v101);
    EXPECT_EQ(info.FindNextDiffPatch(), nullptr);
    EXPECT_EQ(info.m_ClientVer.strVer, u"1.0.1");
    EXPECT_EQ(info.m_strClientDate, u"d101");
}

// Starting with all components negative keeps the installed version below 1.0.0 after each of the
// first two records, so the version comparison alone would offer the first entry again.
TEST_F(CatalogTest, AChainOfEntriesThatNeverAdvanceEndsAfterEachOnce) {
    ParseVersionString(info.m_ClientVer, u"-5.-5.-5");
    Add(u"1");
    Add(u"1.0");
    Add(u"1.0.0");
    std::vector<const SPatchEntry*> chain;
    while (const SPatchEntry* entry = info.FindNextDiffPatch()) {
        // Bounds the loop: if a recorded entry were offered again, the fourth offer would fail
        // here instead of the test running for ever.
        ASSERT_LT(chain.size(), info.m_DiffList.size());
        chain.push_back(entry);
        info.RecordAppliedPatch(*entry);
    }
    // "1" leaves 1.-5.-5, "1.0" leaves 1.0.-5, "1.0.0" reaches 1.0.0.
    EXPECT_EQ(chain,
              (std::vector<const SPatchEntry*>{info.m_DiffList[0].get(), info.m_DiffList[1].get(),
                                               info.m_DiffList[2].get()}));
    EXPECT_EQ(Parts(info.m_ClientVer), std::make_tuple(1, 0, 0));
}

}  // namespace
}  // namespace lumvex
