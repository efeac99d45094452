#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

using testing::TempDir;
using testing::WriteFile;

const char kFull[] =
    "<ClientFullRtPatch><Data Ver='1.0.0' PatchFile='clientfull'/></ClientFullRtPatch>"
    "<LauncherFullRtPatch><Data Ver='1.0.0' PatchFile='launcherfull'/></LauncherFullRtPatch>";

class PatchListTest : public ::testing::Test {
  protected:
    bool Load(const std::string& body, const std::u16string& prefix = u"") {
        WriteFile(dir / "PatchVerList.XML", "<?xml version='1.0'?>" + body);
        const std::string path = (dir / "PatchVerList.XML").string();
        return LoadPatchVerList(info, std::u16string(path.begin(), path.end()), prefix);
    }
    std::vector<std::u16string> Versions() const {
        std::vector<std::u16string> out;
        for (const auto& e : info.m_DiffList) {
            out.push_back(e->ver.strVer);
        }
        return out;
    }
    TempDir dir;
    CPatchVerInfo info;
};

TEST_F(PatchListTest, ReadsTheExampleList) {
    ASSERT_TRUE(Load(std::string("<PatchList>") + kFull +
                     "<ClientDiffRtPatch>"
                     "<Data Ver='1.0.1' PatchFile='client101' Date='d1'/>"
                     "<Data Ver='1.0.2' PatchFile='client102' Date='d2'/>"
                     "</ClientDiffRtPatch></PatchList>"));
    ASSERT_EQ(info.m_DiffList.size(), 2u);
    const SPatchEntry& first = *info.m_DiffList[0];
    EXPECT_EQ(first.ver.nBuild, 1);
    EXPECT_EQ(first.strFileName, u"client101");
    EXPECT_EQ(first.strPatchPath, u"/client101");
    EXPECT_EQ(first.strDate, u"d1");
    EXPECT_EQ(info.m_DiffList[1]->strPatchPath, u"/client102");
    EXPECT_EQ(info.m_ClientFull.ver.strVer, u"1.0.0");
    EXPECT_EQ(info.m_ClientFull.strPatchPath, u"/clientfull");
    EXPECT_EQ(info.m_ClientFull.strDate, u"");
    EXPECT_EQ(info.m_LauncherFull.strPatchPath, u"/launcherfull");
}

TEST_F(PatchListTest, SectionsInAnyOrderAndNothingSortedOrMerged) {
    ASSERT_TRUE(
        Load(std::string("<PatchList>") +
                 "<ClientDiffRtPatch><Data Ver='1.0.2' PatchFile='a' Date='x'/>"
                 "<Data Ver='1.0.1' PatchFile='b' Date='x' Extra='ignored'/></ClientDiffRtPatch>"
                 "<Other/>" +
                 kFull +
                 "<ClientDiffRtPatch><Data Ver='1.0.2' PatchFile='sub/c' Date='x'/>"
                 "</ClientDiffRtPatch></PatchList>",
             u"pkg"));
    EXPECT_EQ(Versions(), (std::vector<std::u16string>{u"1.0.2", u"1.0.1", u"1.0.2"}));
    EXPECT_EQ(info.m_DiffList[2]->strPatchPath, u"pkg/sub/c");
}

TEST_F(PatchListTest, NoDifferentialPatchesIsFine) {
    ASSERT_TRUE(Load(std::string("<PatchList>") + kFull + "</PatchList>"));
    EXPECT_TRUE(info.m_DiffList.empty());
    ASSERT_TRUE(Load(std::string("<PatchList><ClientDiffRtPatch/>") + kFull + "</PatchList>"));
    EXPECT_TRUE(info.m_DiffList.empty());
}

TEST_F(PatchListTest, EmptyValuesAreAccepted) {
    ASSERT_TRUE(Load(std::string("<PatchList>") + kFull +
                     "<ClientDiffRtPatch><Data Ver='' PatchFile='' Date=''/></ClientDiffRtPatch>"
                     "</PatchList>"));
    const SPatchEntry& e = *info.m_DiffList[0];
    EXPECT_EQ(e.ver.nMajor + e.ver.nMinor + e.ver.nBuild, 0);
    EXPECT_EQ(e.ver.strVer, u"");
    EXPECT_EQ(e.strPatchPath, u"/");
}

TEST_F(PatchListTest, ValueLimits) {
    const std::string v4095(4095, '1'), v4096(4096, '1');
    const std::string d127(127, 'd'), d128(128, 'd');
    auto list = [&](const std::string& ver, const std::string& file, const std::string& date) {
        return std::string("<PatchList>") + kFull + "<ClientDiffRtPatch><Data Ver='" + ver +
               "' PatchFile='" + file + "' Date='" + date + "'/></ClientDiffRtPatch></PatchList>";
    };
    EXPECT_TRUE(Load(list(v4095, v4095, d127)));
    EXPECT_FALSE(Load(list(v4096, "f", "d")));
    EXPECT_FALSE(Load(list("1", v4096, "d")));
    EXPECT_FALSE(Load(list("1", "f", d128)));
}

TEST_F(PatchListTest, FailuresKeepWhatWasReadBefore) {
    // The third differential element lacks Date: the first two stay appended.
    EXPECT_FALSE(Load(std::string("<PatchList>") + kFull +
                      "<ClientDiffRtPatch><Data Ver='1' PatchFile='a' Date='x'/>"
                      "<Data Ver='2' PatchFile='b' Date='x'/><Data Ver='3' PatchFile='c'/>"
                      "</ClientDiffRtPatch></PatchList>"));
    EXPECT_EQ(Versions(), (std::vector<std::u16string>{u"1", u"2"}));
    EXPECT_EQ(info.m_ClientFull.ver.strVer, u"");
}

TEST_F(PatchListTest, MissingOrIncompleteFullPatchSectionsFail) {
    const char kClient[] =
        "<ClientFullRtPatch><Data Ver='1.0.0' PatchFile='cf'/></ClientFullRtPatch>";
    const char kDiff[] =
        "<ClientDiffRtPatch><Data Ver='1.0.1' PatchFile='a' Date='x'/>"
        "</ClientDiffRtPatch>";
    // No launcher section: differential entries and the client full patch are filled.
    EXPECT_FALSE(Load(std::string("<PatchList>") + kClient + kDiff + "</PatchList>"));
    EXPECT_EQ(info.m_DiffList.size(), 1u);
    EXPECT_EQ(info.m_ClientFull.strFileName, u"cf");
    EXPECT_EQ(info.m_LauncherFull.strFileName, u"");

    const struct {
        const char* body;
    } failures[] = {
        // The first client full element lacks PatchFile; the second is never looked at.
        {"<ClientFullRtPatch><Data Ver='1.0.0'/><Data Ver='1' PatchFile='x'/>"
         "</ClientFullRtPatch><LauncherFullRtPatch><Data Ver='1' PatchFile='l'/>"
         "</LauncherFullRtPatch>"},
        // Attribute names match case and all.
        {"<ClientFullRtPatch><Data ver='1.0.0' PatchFile='cf'/></ClientFullRtPatch>"
         "<LauncherFullRtPatch><Data Ver='1' PatchFile='l'/></LauncherFullRtPatch>"},
    };
    for (const auto& f : failures) {
        CPatchVerInfo fresh;
        WriteFile(dir / "PatchVerList.XML", std::string("<PatchList>") + f.body + "</PatchList>");
        const std::string path = (dir / "PatchVerList.XML").string();
        EXPECT_FALSE(LoadPatchVerList(fresh, std::u16string(path.begin(), path.end()), u""));
        EXPECT_EQ(fresh.m_ClientFull.strFileName, u"");
    }
    // Another root element name: the full-patch sections are not found.
    EXPECT_FALSE(Load(std::string("<PatchLists>") + kFull + "</PatchLists>"));
}

TEST_F(PatchListTest, MissingOrBrokenFileFails) {
    EXPECT_FALSE(LoadPatchVerList(info, u"/nonexistent/PatchVerList.XML", u""));
    EXPECT_FALSE(Load("<PatchList>"));
    EXPECT_TRUE(info.m_DiffList.empty());
}

}  // namespace
}  // namespace lumvex
