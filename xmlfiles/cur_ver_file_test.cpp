#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "io/syscalls.h"
#include "testsupport/hidden_mark.h"
#include "testsupport/seam.h"
#include "testsupport/seam_names.h"
#include "testsupport/testsupport.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::FailEvery;
using testing::ReadFile;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

class CurVerFileTest : public ::testing::Test {
  protected:
    std::u16string Path() const {
        const std::string s = file.string();
        return std::u16string(s.begin(), s.end());
    }
    void ExpectHiddenAlone() const {
        EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
        const auto hidden = testing::MarkedHiddenAlone(file);
        if (hidden) {
            EXPECT_TRUE(*hidden);
        }
    }
    TempDir dir;
    fs::path file = dir / "CurrentPatchVer.XML";
    CPatchVerInfo info;
};

TEST_F(CurVerFileTest, SaveWritesTheExactDocumentAndHidesIt) {
    ParseVersionString(info.m_ClientVer, u"1.0.2");
    info.m_strClientDate = u"2024/05/01 <&\"'>";
    ParseVersionString(info.m_LauncherVer, u"1.0.0");
    ASSERT_TRUE(SaveCurPatchVer(info, Path()));
    EXPECT_EQ(ReadFile(file),
              "<?xml version=\"1.0\" encoding = \"UTF-8\"?>\n"
              "<Version>\n"
              "  <Client Ver=\"1.0.2\" Date=\"2024/05/01 &lt;&amp;&quot;'&gt;\"/>\n"
              "  <Launcher Ver=\"1.0.0\"/>\n"
              "</Version>\n");
    ExpectHiddenAlone();
}

TEST_F(CurVerFileTest, RoundTripKeepsTextsVerbatim) {
    const struct {
        std::u16string client, date, launcher;
    } cases[] = {
        {u"1.2.3.4", u"2024-01-01", u"2.0.0"},
        {u" 1 . 2 ", u"更新 日期", u"0.0.0"},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        info.m_ClientVer.strVer = c.client;
        info.m_strClientDate = c.date;
        info.m_LauncherVer.strVer = c.launcher;
        ASSERT_TRUE(SaveCurPatchVer(info, Path()));
        CPatchVerInfo read;
        ASSERT_TRUE(LoadCurPatchVer(read, Path()));
        EXPECT_EQ(read.m_ClientVer.strVer, c.client);
        EXPECT_EQ(read.m_strClientDate, c.date);
        EXPECT_EQ(read.m_LauncherVer.strVer, c.launcher);
        EXPECT_EQ(read.m_strCurVerFile, Path());
    }
    CPatchVerInfo read;
    ASSERT_TRUE(LoadCurPatchVer(read, Path()));
    EXPECT_EQ(read.m_ClientVer.nMajor, 0);  // "" leaves the defaults
}

TEST_F(CurVerFileTest, LoadReadsTheFirstElementsAndIgnoresTheRest) {
    WriteFile(file,
              "<Version><Extra/><Client Ver='1.2.3' Date='d' X='y'/><Client Ver='9.9.9' Date='e'/>"
              "<Launcher Ver='3.4' Date='ignored'/></Version>");
    ASSERT_TRUE(LoadCurPatchVer(info, Path()));
    EXPECT_EQ(info.m_ClientVer.nBuild, 3);
    EXPECT_EQ(info.m_strClientDate, u"d");
    EXPECT_EQ(info.m_LauncherVer.nMinor, 4);
}

TEST_F(CurVerFileTest, LoadFailuresKeepWhatWasReadBefore) {
    WriteFile(file, "<Version><Client Ver='1.2.3'/><Launcher Ver='2.0.0'/></Version>");
    EXPECT_FALSE(LoadCurPatchVer(info, Path()));
    EXPECT_EQ(info.m_ClientVer.strVer, u"1.2.3");
    EXPECT_EQ(info.m_strClientDate, u"0000");
    EXPECT_EQ(info.m_strCurVerFile, u"");

    CPatchVerInfo no_launcher;
    WriteFile(file, "<Version><Client Ver='1.2.3' Date='d'/><launcher Ver='2.0.0'/></Version>");
    EXPECT_FALSE(LoadCurPatchVer(no_launcher, Path()));
    EXPECT_EQ(no_launcher.m_strClientDate, u"d");
    EXPECT_EQ(no_launcher.m_LauncherVer.strVer, u"0.0.0");
    EXPECT_EQ(no_launcher.m_strCurVerFile, u"");

    const std::string limit(4095, '7');
    for (const auto& [content, ok] : std::vector<std::pair<std::string, bool>>{
             {"<Version><Client Ver='" + limit + "' Date='d'/><Launcher Ver='1'/></Version>", true},
             {"<Version><Client Ver='" + limit + "7' Date='d'/><Launcher Ver='1'/></Version>",
              false},
             {"<version><Client Ver='1' Date='d'/><Launcher Ver='1'/></version>", false},
             {"<Version><Client Ver='1' Date='d'/><Launcher Ver='1'/>", false},
         }) {
        CPatchVerInfo fresh;
        WriteFile(file, content);
        EXPECT_EQ(LoadCurPatchVer(fresh, Path()), ok) << content.substr(0, 60);
    }
    EXPECT_FALSE(LoadCurPatchVer(info, u"/nonexistent/CurrentPatchVer.XML"));
}

// Elements are matched by the names the file writes: a default namespace on any of them
// changes nothing; a prefixed element ("x:Client") has another name and is missing.
TEST_F(CurVerFileTest, LoadMatchesTheElementNamesAsWritten) {
    const struct {
        const char* what;
        std::string content;
        bool loads;
    } cases[] = {
        {"default namespace on the root",
         "<Version xmlns='urn:x'><Client Ver='1.2.3' Date='d'/><Launcher Ver='4.5.6'/></Version>",
         true},
        {"default namespace on Client",
         "<Version><Client xmlns='urn:x' Ver='1.2.3' Date='d'/><Launcher Ver='4.5.6'/></Version>",
         true},
        {"default namespace on Launcher",
         "<Version><Client Ver='1.2.3' Date='d'/><Launcher xmlns='urn:x' Ver='4.5.6'/></Version>",
         true},
        {"a prefixed Client before the plain one",
         "<Version xmlns:x='urn:x'><x:Client Ver='9' Date='e'/><Client Ver='1.2.3' Date='d'/>"
         "<Launcher Ver='4.5.6'/></Version>",
         true},
        {"a prefixed root",
         "<x:Version xmlns:x='urn:x'><Client Ver='1.2.3' Date='d'/><Launcher Ver='4.5.6'/>"
         "</x:Version>",
         false},
        {"a prefixed Client alone",
         "<Version xmlns:x='urn:x'><x:Client Ver='1.2.3' Date='d'/><Launcher Ver='4.5.6'/>"
         "</Version>",
         false},
        {"a prefixed Launcher alone",
         "<Version xmlns:x='urn:x'><Client Ver='1.2.3' Date='d'/><x:Launcher Ver='4.5.6'/>"
         "</Version>",
         false},
    };
    for (const auto& c : cases) {
        CPatchVerInfo read;
        WriteFile(file, c.content);
        const bool loaded = LoadCurPatchVer(read, Path());
        EXPECT_EQ(loaded, c.loads) << c.what;
        if (c.loads && loaded) {
            EXPECT_EQ(read.m_ClientVer.strVer, u"1.2.3") << c.what;
            EXPECT_EQ(read.m_strClientDate, u"d") << c.what;
            EXPECT_EQ(read.m_LauncherVer.strVer, u"4.5.6") << c.what;
            EXPECT_EQ(read.m_strCurVerFile, Path()) << c.what;
        }
    }
}

TEST_F(CurVerFileTest, RewritesAHiddenReadOnlyOrBrokenFile) {
    WriteFile(file, "<Version><Client");  // not well-formed: simply replaced
    testing::MarkHiddenAndReadOnly(file);
    ParseVersionString(info.m_ClientVer, u"1.0.5");
    ASSERT_TRUE(SaveCurPatchVer(info, Path()));
    CPatchVerInfo read;
    ASSERT_TRUE(LoadCurPatchVer(read, Path()));
    EXPECT_EQ(read.m_ClientVer.strVer, u"1.0.5");
    ExpectHiddenAlone();
}

TEST_F(CurVerFileTest, ASaverSavesOnce) {
    CCurVerXmlSaver saver(Path());
    EXPECT_TRUE(saver.Save(u"1", u"d", u"1"));
    EXPECT_FALSE(saver.Save(u"2", u"d", u"2"));
    CPatchVerInfo read;
    ASSERT_TRUE(LoadCurPatchVer(read, Path()));
    EXPECT_EQ(read.m_ClientVer.strVer, u"1");
}

// A value that cannot be encoded fails before anything reaches the disk.
TEST_F(CurVerFileTest, FailedBuildLeavesTheOldFileAndStillHidesIt) {
    WriteFile(file, "old content");
    info.m_ClientVer.strVer = std::u16string(1, char16_t(0xD800));
    EXPECT_FALSE(SaveCurPatchVer(info, Path()));
    EXPECT_EQ(ReadFile(file), "old content");
    ExpectHiddenAlone();
}

// A full disk in the middle of the write: half the bytes reach the file first.
int WriteHalfThenFail(const testing::SeamCallArgs& args) {
    // The half is written through the table too: that write goes through.
    static thread_local bool writing_half = false;
    if (args.call != testing::seam::kWrite || writing_half) {
        return testing::kRunRealCall;
    }
    writing_half = true;
    const int64_t written = io::Write(args.fd, args.data, args.size / 2);
    writing_half = false;
    return written < 0 ? errno : ENOSPC;
}

// Failures injected into each system call of the durable write: every one leaves the
// old file byte for byte and no temporary file behind.
TEST_F(CurVerFileTest, InterruptedSaveLeavesTheOldFileIntact) {
    const std::string old =
        "<Version><Client Ver='1.0.1' Date='old'/><Launcher Ver='1'/></Version>";
    const testing::SeamGate faults[] = {
        WriteHalfThenFail,
        FailEvery(testing::seam::kFlush, EIO),
        FailEvery(testing::seam::kRename, EXDEV),
    };
    for (const auto& fault : faults) {
        WriteFile(file, old);
        const auto before = SnapshotTree(dir.path());
        ParseVersionString(info.m_ClientVer, u"1.0.2");
        bool saved = false;
        {
            const testing::SeamWrapper seam(fault);
            saved = SaveCurPatchVer(info, Path());
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(SnapshotTree(dir.path()), before);
        ExpectHiddenAlone();
    }
}

TEST_F(CurVerFileTest, SaveIntoAMissingFolderFails) {
    EXPECT_FALSE(SaveCurPatchVer(info, u"/nonexistent/folder/CurrentPatchVer.XML"));
}

}  // namespace
}  // namespace lumvex
