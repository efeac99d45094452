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

// The example list with `attribute` (a namespace declaration) written into the start tag
// of the one element labelled `at`: "PatchList", "ClientDiffRtPatch", "DiffData" (the
// first differential Data), "ClientFullRtPatch", "ClientFullData", "LauncherFullRtPatch"
// or "LauncherFullData". A prefixed element name ("x:Data") goes in `prefix`.
std::string ListWith(const std::string& at, const std::string& attribute,
                     const std::string& prefix = "") {
    const auto open = [&](const std::string& name, const std::string& label) {
        return label == at ? "<" + prefix + name + " " + attribute : "<" + name;
    };
    const auto close = [&](const std::string& name, const std::string& label) {
        return label == at ? "</" + prefix + name + ">" : "</" + name + ">";
    };
    return open("PatchList", "PatchList") + ">" + open("ClientFullRtPatch", "ClientFullRtPatch") +
           ">" + open("Data", "ClientFullData") + " Ver='1.0.0' PatchFile='cf'/>" +
           close("ClientFullRtPatch", "ClientFullRtPatch") +
           open("LauncherFullRtPatch", "LauncherFullRtPatch") + ">" +
           open("Data", "LauncherFullData") + " Ver='1.0.1' PatchFile='lf'/>" +
           close("LauncherFullRtPatch", "LauncherFullRtPatch") +
           open("ClientDiffRtPatch", "ClientDiffRtPatch") + ">" + open("Data", "DiffData") +
           " Ver='1.0.2' PatchFile='c2' Date='d2'/>" +
           "<Data Ver='1.0.3' PatchFile='c3' Date='d3'/>" +
           close("ClientDiffRtPatch", "ClientDiffRtPatch") + close("PatchList", "PatchList");
}

// Elements are matched by the names the file writes: a default namespace on any of them
// changes nothing.
TEST_F(PatchListTest, ADefaultNamespaceOnAnyElementIsRead) {
    for (const char* at : {"PatchList", "ClientDiffRtPatch", "DiffData", "ClientFullRtPatch",
                           "ClientFullData", "LauncherFullRtPatch", "LauncherFullData"}) {
        info.m_DiffList.clear();
        EXPECT_TRUE(Load(ListWith(at, "xmlns='urn:x'"), u"p")) << at;
        EXPECT_EQ(Versions(), (std::vector<std::u16string>{u"1.0.2", u"1.0.3"})) << at;
        if (!info.m_DiffList.empty()) {
            EXPECT_EQ(info.m_DiffList[0]->strPatchPath, u"p/c2") << at;
            EXPECT_EQ(info.m_DiffList[0]->strDate, u"d2") << at;
        }
        EXPECT_EQ(info.m_ClientFull.ver.strVer, u"1.0.0") << at;
        EXPECT_EQ(info.m_ClientFull.strPatchPath, u"p/cf") << at;
        EXPECT_EQ(info.m_LauncherFull.ver.strVer, u"1.0.1") << at;
        EXPECT_EQ(info.m_LauncherFull.strPatchPath, u"p/lf") << at;
        info.m_ClientFull = {};
        info.m_LauncherFull = {};
    }
}

// A prefixed element ("x:Data") has another name: a prefixed differential Data is not a
// patch of the list, a prefixed section or full-patch element is missing.
TEST_F(PatchListTest, APrefixedElementIsAnotherName) {
    const struct {
        const char* at;
        bool loads;
        std::vector<std::u16string> versions;
    } cases[] = {
        {"DiffData", true, {u"1.0.3"}},
        {"ClientDiffRtPatch", true, {}},
        {"ClientFullData", false, {u"1.0.2", u"1.0.3"}},
        {"LauncherFullRtPatch", false, {u"1.0.2", u"1.0.3"}},
        {"PatchList", false, {}},
    };
    for (const auto& c : cases) {
        info.m_DiffList.clear();
        EXPECT_EQ(Load(ListWith(c.at, "xmlns:x='urn:x'", "x:")), c.loads) << c.at;
        EXPECT_EQ(Versions(), c.versions) << c.at;
    }
}

// A package whose differential section sits in a default namespace, read as the patcher
// reads it at start-up: its patches make the chain. Were they dropped, the chain would
// be empty and the patcher would report the update complete having applied nothing.
TEST_F(PatchListTest, ANamespacedDifferentialSectionStillMakesTheChain) {
    WriteFile(dir / "CurrentPatchVer.XML",
              "<?xml version='1.0' encoding = 'UTF-8'?>\n"
              "<Version><Client Ver='1.0.1' Date='2026/11/02'/><Launcher Ver='1.0.0'/></Version>");
    const std::string installed = (dir / "CurrentPatchVer.XML").string();
    ASSERT_TRUE(LoadCurPatchVer(info, std::u16string(installed.begin(), installed.end())));
    ASSERT_TRUE(Load(std::string("<PatchList>") + kFull +
                         "<ClientDiffRtPatch xmlns=\"urn:x\">"
                         "<Data Ver='1.0.2' PatchFile='client_1.0.2.lvp' Date='2026/11/16'/>"
                         "<Data Ver='1.0.3' PatchFile='client_1.0.3.lvp' Date='2026/12/01'/>"
                         "</ClientDiffRtPatch></PatchList>",
                     u"patch"));
    std::vector<std::u16string> chain;
    while (const SPatchEntry* next = info.FindNextDiffPatch()) {
        chain.push_back(next->strPatchPath);
        info.RecordAppliedPatch(*next);
    }
    EXPECT_EQ(chain,
              (std::vector<std::u16string>{u"patch/client_1.0.2.lvp", u"patch/client_1.0.3.lvp"}));
    EXPECT_EQ(info.m_ClientVer.strVer, u"1.0.3");
    EXPECT_EQ(info.m_strClientDate, u"2026/12/01");
}

TEST_F(PatchListTest, MissingOrBrokenFileFails) {
    EXPECT_FALSE(LoadPatchVerList(info, u"/nonexistent/PatchVerList.XML", u""));
    EXPECT_FALSE(Load("<PatchList>"));
    EXPECT_TRUE(info.m_DiffList.empty());
}

}  // namespace
}  // namespace lumvex
