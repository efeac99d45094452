#include "engine/format/windows_names.h"

#include <utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>

namespace lumvex::format {

namespace {

// The characters Windows forbids in a name besides the control characters.
constexpr std::string_view kForbidden = "<>:\"|?*\\";

// The most UTF-16 units a Windows name holds.
constexpr size_t kMaxNameUnits = 255;

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) {
            return false;
        }
    }
    return true;
}

// CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9 and COM or LPT with a superscript 1, 2 or 3.
bool IsDeviceStem(std::string_view stem) {
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (EqualsIgnoringAsciiCase(stem, device)) {
            return true;
        }
    }
    if (stem.size() < 4 || !(EqualsIgnoringAsciiCase(stem.substr(0, 3), "COM") ||
                             EqualsIgnoringAsciiCase(stem.substr(0, 3), "LPT"))) {
        return false;
    }
    const std::string_view number = stem.substr(3);
    // U+00B9, U+00B2, U+00B3 in UTF-8.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xc2\xb9" ||
           number == "\xc2\xb2" || number == "\xc2\xb3";
}

// Windows takes a name as a device when its part before the first dot, spaces at its end
// dropped, is a device name.
bool IsDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    return IsDeviceStem(stem);
}

size_t Utf16Units(std::string_view name) {
    if (!utf8::is_valid(name.begin(), name.end())) {
        return name.size();
    }
    size_t units = 0;
    for (auto it = name.begin(); it != name.end();) {
        units += utf8::next(it, name.end()) > 0xFFFF ? 2 : 1;
    }
    return units;
}

std::optional<std::string> CharacterProblem(std::string_view name) {
    for (const char c : name) {
        if (kForbidden.find(c) != std::string_view::npos) {
            return std::string("holds '") + c + "'";
        }
        if (c >= 0x01 && c <= 0x1F) {
            std::array<char, 8> hex{};
            std::snprintf(hex.data(), hex.size(), "0x%02X", static_cast<unsigned>(c));
            return std::string("holds control character ") + hex.data();
        }
    }
    return std::nullopt;
}

// A run of letters whose lowercase forms map to their uppercase ones: either each by
// `delta`, or (with `alternating`) the range holds upper/lower pairs, the uppercase
// letter first, and each lowercase one maps to the letter before it.
struct CaseRange {
    char32_t first;
    char32_t last;
    int32_t delta;
    bool alternating;
};

// The letters beyond ASCII that Upper() maps.
constexpr CaseRange kCaseRanges[] = {
    {0x00E0, 0x00F6, -0x20, false},  // Latin-1 à..ö
    {0x00F8, 0x00FE, -0x20, false},  // Latin-1 ø..þ
    {0x00FF, 0x00FF, 0x79, false},   // ÿ -> Ÿ (U+0178)
    {0x0100, 0x012F, 0, true},       // Latin Extended-A Ā..į
    {0x0132, 0x0137, 0, true},       // Latin Extended-A Ĳ..ķ
    {0x0139, 0x0148, 0, true},       // Latin Extended-A Ĺ..ň
    {0x014A, 0x0177, 0, true},       // Latin Extended-A Ŋ..ŷ
    {0x0179, 0x017E, 0, true},       // Latin Extended-A Ź..ž
    {0x03AC, 0x03AC, -0x26, false},  // Greek ά -> Ά
    {0x03AD, 0x03AF, -0x25, false},  // Greek έ ή ί
    {0x03B1, 0x03C1, -0x20, false},  // Greek α..ρ
    {0x03C2, 0x03C2, -0x1F, false},  // Greek final ς -> Σ
    {0x03C3, 0x03CB, -0x20, false},  // Greek σ..ϋ
    {0x03CC, 0x03CC, -0x40, false},  // Greek ό
    {0x03CD, 0x03CE, -0x3F, false},  // Greek ύ ώ
    {0x0430, 0x044F, -0x20, false},  // Cyrillic а..я
    {0x0450, 0x045F, -0x50, false},  // Cyrillic ѐ..џ
    {0x0460, 0x0481, 0, true},       // Cyrillic Ѡ..ҁ
    {0x048A, 0x04BF, 0, true},       // Cyrillic Ҋ..ҿ
    {0x04C1, 0x04CE, 0, true},       // Cyrillic Ӂ..ӎ
    {0x04CF, 0x04CF, -0x0F, false},  // Cyrillic ӏ -> Ӏ
    {0x04D0, 0x052F, 0, true},       // Cyrillic and its supplement Ӑ..ԯ
    {0x0561, 0x0586, -0x30, false},  // Armenian
    {0x1E00, 0x1E95, 0, true},       // Latin Extended Additional Ḁ..ẕ
    {0x1EA0, 0x1EFF, 0, true},       // Latin Extended Additional Ạ..ỿ
    {0xFF41, 0xFF5A, -0x20, false},  // fullwidth ａ..ｚ
};

char32_t Upper(char32_t c) {
    if (c < 0x80) {
        return static_cast<char32_t>(AsciiUpper(static_cast<char>(c)));
    }
    for (const CaseRange& range : kCaseRanges) {
        if (c < range.first || c > range.last) {
            continue;
        }
        if (range.alternating) {
            return (c - range.first) % 2 == 1 ? c - 1 : c;
        }
        return static_cast<char32_t>(static_cast<int32_t>(c) + range.delta);
    }
    return c;
}

// `path` with every letter mapped to its uppercase (Upper); bytes that are not UTF-8 are
// kept as they are, ASCII letters still mapped.
std::string CaseKey(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    if (!utf8::is_valid(path.begin(), path.end())) {
        for (const char c : path) {
            key.push_back(AsciiUpper(c));
        }
        return key;
    }
    for (auto it = path.begin(); it != path.end();) {
        utf8::append(Upper(utf8::next(it, path.end())), std::back_inserter(key));
    }
    return key;
}

std::string_view FolderOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view NameOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string Join(std::string_view folder, std::string_view name) {
    return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

}  // namespace

std::optional<std::string> WindowsComponentProblem(std::string_view name) {
    if (auto problem = CharacterProblem(name)) {
        return problem;
    }
    if (IsDeviceName(name)) {
        return "a Windows device name";
    }
    if (name.ends_with('.')) {
        return "ends with a dot";
    }
    if (name.ends_with(' ')) {
        return "ends with a space";
    }
    if (Utf16Units(name) > kMaxNameUnits) {
        return "longer than " + std::to_string(kMaxNameUnits) + " UTF-16 units";
    }
    return std::nullopt;
}

std::optional<std::string> WindowsNameProblem(std::string_view path) {
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const bool last = slash == std::string_view::npos;
        const std::string_view name =
            path.substr(start, last ? std::string_view::npos : slash - start);
        if (auto problem = WindowsComponentProblem(name)) {
            return last ? *problem : *problem + " (folder \"" + std::string(name) + "\")";
        }
        if (last) {
            return std::nullopt;
        }
        start = slash + 1;
    }
}

bool SameOnWindows(std::string_view a, std::string_view b) {
    return CaseKey(a) == CaseKey(b);
}

std::vector<std::vector<std::string>> CaseCollisions(std::span<const std::string> paths) {
    std::map<std::string, size_t> group_of_key;
    std::vector<std::vector<std::string>> groups;
    for (const std::string& path : paths) {
        const auto [it, added] = group_of_key.try_emplace(CaseKey(path), groups.size());
        if (added) {
            groups.push_back({path});
            continue;
        }
        std::vector<std::string>& group = groups[it->second];
        if (std::find(group.begin(), group.end(), path) == group.end()) {
            group.push_back(path);
        }
    }
    std::erase_if(groups, [](const std::vector<std::string>& group) { return group.size() < 2; });
    return groups;
}

std::optional<std::pair<std::string, std::string>> FirstCaseCollision(
    std::span<const std::string> paths) {
    std::map<std::string, const std::string*> first_of_key;
    for (const std::string& path : paths) {
        const auto [it, added] = first_of_key.try_emplace(CaseKey(path), &path);
        if (!added && *it->second != path) {
            return std::make_pair(*it->second, path);
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> FirstCaseClashWithInstalled(
    std::span<const Operation> operations, const ListFolder& list) {
    std::set<std::string> removed;
    for (const Operation& op : operations) {
        if (op.kind == OperationKind::kDeleteFile || op.kind == OperationKind::kRemoveFolder) {
            removed.insert(op.path);
        }
    }
    std::map<std::string, std::vector<std::string>> listed;
    for (const Operation& op : operations) {
        if (op.kind != OperationKind::kAddFile && op.kind != OperationKind::kMakeFolder) {
            continue;
        }
        const std::string folder(FolderOf(op.path));
        auto it = listed.find(folder);
        if (it == listed.end()) {
            it = listed.emplace(folder, list(folder)).first;
        }
        const std::string_view name = NameOf(op.path);
        for (const std::string& entry : it->second) {
            const std::string entry_path = Join(folder, entry);
            if (entry != name && SameOnWindows(entry, name) && !removed.contains(entry_path)) {
                return std::make_pair(op.path, entry_path);
            }
        }
    }
    return std::nullopt;
}

}  // namespace lumvex::format
