#include "testsupport/startup_cases.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "testsupport/message_texts.h"
#include "testsupport/testsupport.h"
#include "testsupport/version_files.h"

namespace lumvex::testing {
namespace {

namespace fs = std::filesystem;

fs::path Package(const fs::path& install) {
    return install / kStartupPackageFolder;
}

void Remove(const fs::path& path) {
    ASSERT_TRUE(fs::remove(path)) << path;
}

// A folder in place of the file at `path`.
void MakeFolder(const fs::path& path) {
    Remove(path);
    ASSERT_TRUE(fs::create_directory(path)) << path;
}

#ifndef _WIN32
// A FIFO in place of the file at `path`.
void MakeFifo(const fs::path& path) {
    Remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}
#endif

// The installed client at `installed` and the baseline at `baseline`.
std::function<void(const fs::path&)> Versions(std::string installed, std::string baseline) {
    return [installed, baseline](const fs::path& install) {
        WriteStartupInstalled(install, installed);
        WriteStartupList(install, baseline);
    };
}

}  // namespace

void WriteStartupInstalled(const fs::path& install, const std::string& client_ver) {
    WriteFile(install / "CurrentPatchVer.XML", InstalledVersionXml(client_ver, "2026/11/02"));
}

void WriteStartupList(const fs::path& install, const std::string& client_full_ver) {
    WriteFile(Package(install) / "PatchVerList.XML",
              PatchListXml(client_full_ver,
                           ListedPatchXml("1.0.2", "client_1.0.2.lvp", "2026/11/16") +
                               ListedPatchXml("1.0.3", "client_1.0.3.lvp", "2026/12/01")));
}

void WriteStartupInstallation(const fs::path& install) {
    WriteFile(install / "KVOLauncher.exe", "launcher");
    WriteFile(install / "KVO.exe", "game");
    WriteStartupInstalled(install, "1.0.1");
    WriteStartupList(install, "1.0.0");
}

std::vector<StartupRefusal> StartupRefusals() {
    std::vector<StartupRefusal> refusals = {
        {"LauncherMissing", [](const fs::path& i) { Remove(i / "KVOLauncher.exe"); },
         kInstallDirMessage, false},
        {"LauncherAndPatchListMissing",
         [](const fs::path& i) {
             Remove(i / "KVOLauncher.exe");
             Remove(Package(i) / "PatchVerList.XML");
         },
         kInstallDirMessage, false},
        {"GameMissing", [](const fs::path& i) { Remove(i / "KVO.exe"); }, kInstallDirMessage,
         false},
        {"LauncherIsAFolder", [](const fs::path& i) { MakeFolder(i / "KVOLauncher.exe"); },
         kInstallDirMessage, false},
        {"GameIsAFolder", [](const fs::path& i) { MakeFolder(i / "KVO.exe"); }, kInstallDirMessage,
         false},
        {"PatchListMissing", [](const fs::path& i) { Remove(Package(i) / "PatchVerList.XML"); },
         kPatchListMessage, true},
        {"PatchListAndInstalledFileMissing",
         [](const fs::path& i) {
             Remove(Package(i) / "PatchVerList.XML");
             Remove(i / "CurrentPatchVer.XML");
         },
         kPatchListMessage, true},
        {"PatchListNotWellFormed",
         [](const fs::path& i) { WriteFile(Package(i) / "PatchVerList.XML", "<PatchList>"); },
         kPatchListMessage, true},
        {"PatchListWithoutClientFullPatch",
         [](const fs::path& i) {
             WriteFile(Package(i) / "PatchVerList.XML",
                       "<PatchList><LauncherFullRtPatch><Data Ver=\"1.0.0\" "
                       "PatchFile=\"l\"/></LauncherFullRtPatch></PatchList>");
         },
         kPatchListMessage, true},
        {"InstalledFileMissing", [](const fs::path& i) { Remove(i / "CurrentPatchVer.XML"); },
         kInstallDirMessage, true},
        {"InstalledFileIsAFolder", [](const fs::path& i) { MakeFolder(i / "CurrentPatchVer.XML"); },
         kInstallDirMessage, true},
        {"InstalledFileWithoutLauncher",
         [](const fs::path& i) {
             WriteFile(i / "CurrentPatchVer.XML",
                       "<Version><Client Ver=\"1.0.1\" Date=\"d\"/></Version>");
         },
         kInstallDirMessage, true},
        // The baseline is met component by component, not by the later version.
        {"Installed150BelowBaseline149", Versions("1.5.0", "1.4.9"), kNoManualUpdateMessage, true},
        {"Installed200BelowBaseline101", Versions("2.0.0", "1.0.1"), kNoManualUpdateMessage, true},
        {"InstalledMinus100BelowBaseline000", Versions("-1.0.0", "0.0.0"), kNoManualUpdateMessage,
         true},
    };
#ifndef _WIN32
    const std::vector<StartupRefusal> fifos = {
        {"LauncherIsAFifo", [](const fs::path& i) { MakeFifo(i / "KVOLauncher.exe"); },
         kInstallDirMessage, false},
        {"GameIsAFifo", [](const fs::path& i) { MakeFifo(i / "KVO.exe"); }, kInstallDirMessage,
         false},
        {"PatchListIsAFifo", [](const fs::path& i) { MakeFifo(Package(i) / "PatchVerList.XML"); },
         kPatchListMessage, true},
        {"InstalledFileIsAFifo", [](const fs::path& i) { MakeFifo(i / "CurrentPatchVer.XML"); },
         kInstallDirMessage, true},
    };
    refusals.insert(refusals.end(), fifos.begin(), fifos.end());
#endif
    return refusals;
}

std::vector<StartupAccepted> StartupAcceptedCases() {
    return {
        {"Installed101AboveBaseline100", "1.0.1", "1.0.0"},
        {"Installed149AtBaseline149", "1.4.9", "1.4.9"},
        {"Installed000AboveBaselineMinus100", "0.0.0", "-1.0.0"},
    };
}

}  // namespace lumvex::testing
