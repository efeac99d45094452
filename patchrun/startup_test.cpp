// The start-up checks on real installations in temporary folders, as the patcher makes
// them from its package folder: the table both patcher windows' tests also run, here
// without a window, and the two things only `lumvex-pack plan` asks for.
#include "patchrun/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "patchrun/messages.h"
#include "testsupport/startup_cases.h"
#include "testsupport/testsupport.h"
#include "text/paths.h"
#include "text/utf.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;

// Gives each test its own installation in a temporary folder, written before the test body runs.
class StartupTest : public ::testing::Test {
  protected:
    StartupTest() { testing::WriteStartupInstallation(install); }

    // The checks from the package folder, as the patcher makes them.
    Startup FromPackage(const StartupOptions& options = {}) {
        // PatcherPlaces() is relative ("" and ".."), so the checks only find the installation
        // while the package folder is current. The current folder belongs to the whole process, so
        // it is put back afterwards.
        const fs::path previous = fs::current_path();
        fs::current_path(package);
        Startup startup = StartUp(PatcherPlaces(), options);
        fs::current_path(previous);
        return startup;
    }

    // The order matters: each path is built from the member above it, and all three are ready when
    // the constructor body writes the installation.
    testing::TempDir dir;
    const fs::path install = dir / "KavoraOnline";
    const fs::path package = install / testing::kStartupPackageFolder;
};

class StartupRefusalTest : public StartupTest,
                           public ::testing::WithParamInterface<testing::StartupRefusal> {};

TEST_P(StartupRefusalTest, NamesTheFirstFailingCheckWithItsMessage) {
    GetParam().spoil(install);
    // Taken after the spoiling, so the comparison at the end covers only what the checks
    // themselves do to the folder.
    const auto before = testing::SnapshotTree(dir.path());
    const Startup startup = FromPackage();
    // Stops the test here on kReady, whose message is null and would be dereferenced below.
    ASSERT_NE(startup.status, StartupStatus::kReady);
    ASSERT_NE(StartupMessage(startup.status), nullptr);
    EXPECT_EQ(*StartupMessage(startup.status), GetParam().message);
    // A missing program is refused before the catalogue is made; the later refusals keep it.
    EXPECT_EQ(startup.catalogue != nullptr, GetParam().makes_catalogue);
    EXPECT_EQ(testing::SnapshotTree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(StartUpChecks, StartupRefusalTest,
                         ::testing::ValuesIn(testing::StartupRefusals()),
                         [](const ::testing::TestParamInfo<testing::StartupRefusal>& info) {
                             // GoogleTest appends this to the test's name, so each case needs a
                             // unique name of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

class StartupReadyTest : public StartupTest,
                         public ::testing::WithParamInterface<testing::StartupAccepted> {};

TEST_P(StartupReadyTest, LoadsTheCatalogueFromBothFiles) {
    // Replaces the versions the fixture wrote with the case's own pair, before the checks read
    // them.
    testing::WriteStartupInstalled(install, GetParam().installed);
    testing::WriteStartupList(install, GetParam().baseline);
    const Startup startup = FromPackage();
    ASSERT_EQ(startup.status, StartupStatus::kReady);
    EXPECT_EQ(StartupMessage(startup.status), nullptr);
    ASSERT_NE(startup.catalogue, nullptr);
    // ToUtf8 gives an optional, so a version that fails to convert counts as a mismatch.
    EXPECT_EQ(text::ToUtf8(startup.catalogue->m_ClientVer.strVer), GetParam().installed);
    EXPECT_EQ(text::ToUtf8(startup.catalogue->m_ClientFull.ver.strVer), GetParam().baseline);
    EXPECT_EQ(startup.catalogue->m_DiffList.size(), 2u);
    // Where the run will write the version file back.
    EXPECT_EQ(startup.catalogue->m_strCurVerFile, u"../CurrentPatchVer.XML");
}

INSTANTIATE_TEST_SUITE_P(StartUpChecks, StartupReadyTest,
                         ::testing::ValuesIn(testing::StartupAcceptedCases()),
                         [](const ::testing::TestParamInfo<testing::StartupAccepted>& info) {
                             return std::string(info.param.name);
                         });

// The steps share one installation and build on each other: the files removed first stay absent to
// the end.
TEST_F(StartupTest, PlanAsksForNeitherProgramAndMayTakeTheInstalledVersionGiven) {
    fs::remove(install / "KVO.exe");
    fs::remove(install / "CurrentPatchVer.XML");
    StartupOptions plan;
    plan.check_programs = false;
    // Gets past the absent KVO.exe and the readable patch list, and stops at the version file.
    EXPECT_EQ(FromPackage(plan).status, StartupStatus::kVersionFileUnreadable);

    // Takes the place of reading the absent version file; 1.5.0 reaches 1.0.0, so the last check
    // passes.
    plan.installed_version = u"1.5.0";  // the baseline is 1.0.0
    const Startup startup = FromPackage(plan);
    EXPECT_EQ(startup.status, StartupStatus::kReady);
    ASSERT_NE(startup.catalogue, nullptr);
    EXPECT_EQ(startup.catalogue->m_ClientVer.strVer, u"1.5.0");
    // Given folders need not be the patcher's: a package outside the installation.
    const fs::path elsewhere = dir / text::PathFromUtf8("另一個");
    // After the move, ".." from the package no longer leads to the installation, so both folders
    // are passed in full.
    fs::rename(package, elsewhere);
    const RunPlaces places{text::ToUtf16(text::Utf8Of(elsewhere)).value_or(u""),
                           text::ToUtf16(text::Utf8Of(install)).value_or(u"")};
    EXPECT_EQ(StartUp(places, plan).status, StartupStatus::kReady);
    // The default options check the programs first, so the absent KVO.exe decides before the
    // version file is tried.
    EXPECT_EQ(StartUp(places).status, StartupStatus::kProgramMissing);
}

}  // namespace
}  // namespace lumvex
