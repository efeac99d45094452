// The patcher's start-up checks as a table of cases that both patcher windows' tests
// run: an installation laid out in a temporary folder, each refusal as the way it
// spoils that installation and the message the player must then read, and the
// installed and baseline versions that must be let through. Test-only.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace lumvex::testing {

// The package folder's name inside the installation.
inline constexpr char kStartupPackageFolder[] = "patch";

// The installed version file of `install`, with the client at `client_ver`.
void WriteStartupInstalled(const std::filesystem::path& install, const std::string& client_ver);

// The patch list of `install`'s package: two differential patches, 1.0.2 and 1.0.3, over
// the client full-patch version `client_full_ver`.
void WriteStartupList(const std::filesystem::path& install, const std::string& client_full_ver);

// A complete installation in `install`, ready to patch: both programs, the client 1.0.1
// installed and the patch list over the baseline 1.0.0.
void WriteStartupInstallation(const std::filesystem::path& install);

struct StartupRefusal {
    const char* name;
    std::function<void(const std::filesystem::path& install)> spoil;  // breaks the complete one
    // The text the player must read (message_texts.h), compared byte for byte.
    std::u16string message;
    bool makes_catalogue;  // whether the refusal comes after the catalogue was created
};

inline void PrintTo(const StartupRefusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

// Every refusal; those with a FIFO in a file's place only where FIFOs exist (POSIX).
std::vector<StartupRefusal> StartupRefusals();

struct StartupAccepted {
    const char* name;
    std::string installed;  // the installed client version
    std::string baseline;   // the client full-patch version of the patch list
};

inline void PrintTo(const StartupAccepted& accepted, std::ostream* out) {
    *out << accepted.name;
}

// Installed versions that reach the baseline, component by component.
std::vector<StartupAccepted> StartupAcceptedCases();

}  // namespace lumvex::testing
