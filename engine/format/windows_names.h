// Which patch paths a Windows file system cannot hold as exactly one file of their own.
//
// A patch file holds '/'-separated UTF-8 paths (IsSafeRelativePath in patch_file.h), and
// one patch serves Linux and Windows players alike. Windows refuses some names outright
// (device names, some characters), changes others silently (a trailing dot or space is
// dropped, so "a." is "a") or reads a ':' as the start of an alternate data stream of
// another file; and it compares names without regard to letter case, so two paths that
// differ only by case are one file there. The applier refuses such paths on Windows
// before it writes anything; the builder warns about them on every platform.
//
// Everything here is pure: no file-system access, the same answers on every platform.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/format/patch_file.h"

namespace lumvex::format {

// Why Windows cannot hold the single name `name` (one path component, UTF-8), or nullopt.
// The first problem found, as a short phrase:
//  - "holds '<'" (and the same for > : " | ? * \): characters Windows forbids in names;
//    ':' also names an alternate data stream;
//  - "holds control character 0x01" (0x01 to 0x1F);
//  - "a Windows device name": CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, and COM¹,
//    COM², COM³, LPT¹, LPT², LPT³, in any letter case, alone or before a dot ("con.txt",
//    "Com1.tar.gz"), spaces before that dot ignored ("nul .txt");
//  - "ends with a dot", "ends with a space": Windows drops them;
//  - "longer than 255 UTF-16 units", the most a Windows name holds.
std::optional<std::string> WindowsComponentProblem(std::string_view name);

// Why Windows cannot hold `path` (one that passed IsSafeRelativePath) as exactly one file
// of its own, or nullopt: the problem of its first component that has one, as
// WindowsComponentProblem gives it, followed by ` (folder "NAME")` when that component
// is a folder on the path rather than its last name.
std::optional<std::string> WindowsNameProblem(std::string_view path);

// Whether Windows sees `a` and `b` as the same path: equal once each letter is mapped to
// its uppercase. Paths are compared whole, component by component ('/' maps to itself),
// so "Data/a.txt" and "data/A.TXT" are one path, as are a folder "Data" and a file
// "data". The mapping needs no locale and covers the letters of ASCII, Latin-1, Latin
// Extended-A, Latin Extended Additional, Greek, Cyrillic, Armenian and the fullwidth
// Latin letters, each mapped to its simple Unicode uppercase (no normalisation; other
// scripts compare as they are). Windows maps letters of more scripts, so it may merge
// names this keeps apart.
bool SameOnWindows(std::string_view a, std::string_view b);

// Every set of two or more paths of `paths` that are the same on Windows (SameOnWindows)
// while differing byte for byte, each set in `paths` order, the sets in the order of their
// first path. A path listed twice counts once.
std::vector<std::vector<std::string>> CaseCollisions(std::span<const std::string> paths);

// The first two paths of `paths` (in `paths` order of the second) that are the same on
// Windows while differing byte for byte, or nullopt.
std::optional<std::pair<std::string, std::string>> FirstCaseCollision(
    std::span<const std::string> paths);

// The names of the entries (files and folders) of the installation's folder at `folder`
// (a relative path, "" for the top); none when there is no such folder. A lister that
// cannot read a folder must make its caller fail by itself (say by keeping the error).
using ListFolder = std::function<std::vector<std::string>(const std::string& folder)>;

// The first file or folder that `operations` add (an add or a folder made) whose name
// differs only by letter case from an entry of the installation that the patch does not
// delete or remove: on Windows the two would be one. Returns the added path and that
// entry's path (the added path's folder followed by the entry's name), or nullopt. An
// entry the patch deletes or removes is no clash: the patch renames it by case. `list` is
// called once per folder at most. Paths the patch itself holds twice by case are
// FirstCaseCollision's to find.
std::optional<std::pair<std::string, std::string>> FirstCaseClashWithInstalled(
    std::span<const Operation> operations, const ListFolder& list);

}  // namespace lumvex::format
