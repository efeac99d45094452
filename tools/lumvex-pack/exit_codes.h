// Exit statuses of lumvex-pack, shared by its subcommands.
#pragma once

namespace lumvex::pack {

inline constexpr int kExitOk = 0;
inline constexpr int kExitPatchListUnreadable = 2;
inline constexpr int kExitInstalledVersionUnreadable = 3;
inline constexpr int kExitBelowBaseline = 4;
inline constexpr int kExitUsage = 64;  // as sysexits' EX_USAGE

}  // namespace lumvex::pack
