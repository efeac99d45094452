// Exit statuses of lumvex-pack, shared by its subcommands.
#pragma once

namespace lumvex::pack {

inline constexpr int kExitOk = 0;
// plan
inline constexpr int kExitPatchListUnreadable = 2;
inline constexpr int kExitInstalledVersionUnreadable = 3;
inline constexpr int kExitBelowBaseline = 4;
// make: a tree cannot be read, holds a symbolic link or special file, or the patch file
// cannot be written
inline constexpr int kExitMakeFailed = 5;
// info, verify, apply: the patch file is missing, unreadable, damaged or not a patch
inline constexpr int kExitPatchUnreadable = 6;
// verify: the folder is already in the patch's target state (0: in its source state)
inline constexpr int kExitVerifyTarget = 7;
// verify: the folder is in neither state; the files that differ are listed
inline constexpr int kExitVerifyNeither = 8;
// apply: the patch was not applied; the folder is as it was
inline constexpr int kExitApplyFailed = 9;
// apply: cancelled (Ctrl-C); the folder is as it was
inline constexpr int kExitApplyCancelled = 10;
// apply: a failure could not be fully undone; the message says what is left where
inline constexpr int kExitApplyRestoreFailed = 11;
// recover: something could not be put back or removed; the message says what
inline constexpr int kExitRecoverFailed = 12;
// apply, recover: another process is applying a patch to the folder
inline constexpr int kExitFolderBusy = 13;
// check-package: a version does not arrive at the newest tree (or none was checked)
inline constexpr int kExitCheckFailed = 14;
inline constexpr int kExitUsage = 64;  // as sysexits' EX_USAGE
// package, check-package: stopped by an interrupt (interrupt.h); what they had made is removed
inline constexpr int kExitInterrupted = 130;  // the shell's 128 + SIGINT

}  // namespace lumvex::pack
