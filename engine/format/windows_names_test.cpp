#include "engine/format/windows_names.h"

#include <gtest/gtest.h>

#include <map>

namespace lumvex::format {
namespace {

struct NameCase {
    std::string path;
    std::optional<std::string> problem;
};

TEST(WindowsNamesTest, PathsWindowsCannotHoldAreNamedWithTheReason) {
    const std::string long_name(256, 'x');
    const std::vector<NameCase> cases = {
        // What Windows holds as it is.
        {"a.txt", std::nullopt},
        {"Data/Maps/world.bin", std::nullopt},
        {"console.txt", std::nullopt},
        {"com10", std::nullopt},
        {"COM0", std::nullopt},
        {"lpt", std::nullopt},
        {"my.con", std::nullopt},
        {"auxiliary/x", std::nullopt},
        {".hidden", std::nullopt},
        {" leading space", std::nullopt},
        {"a..b", std::nullopt},
        {"dir/файл.dat", std::nullopt},
        {"COM\xc2\xb9x", std::nullopt},
        {std::string(255, 'x'), std::nullopt},
        // Device names, in any case, with or without an extension.
        {"CON", "a Windows device name"},
        {"con.txt", "a Windows device name"},
        {"Com1.tar.gz", "a Windows device name"},
        {"prn", "a Windows device name"},
        {"aux.txt", "a Windows device name"},
        {"NuL", "a Windows device name"},
        {"lpt9.log", "a Windows device name"},
        {"nul .txt", "a Windows device name"},
        {"COM\xc2\xb9", "a Windows device name"},
        {"lpt\xc2\xb3.txt", "a Windows device name"},
        {"com\xc2\xb2", "a Windows device name"},
        // Names Windows changes.
        {"trailing.", "ends with a dot"},
        {"...", "ends with a dot"},
        {"name ", "ends with a space"},
        {long_name, "longer than 255 UTF-16 units"},
        // Characters Windows forbids.
        {"a:b", "holds ':'"},
        {"file.txt:stream", "holds ':'"},
        {"a<b", "holds '<'"},
        {"a>b", "holds '>'"},
        {"say \"hi\"", "holds '\"'"},
        {"a|b", "holds '|'"},
        {"why?", "holds '?'"},
        {"*.bak", "holds '*'"},
        {"back\\slash", "holds '\\'"},
        {"bell\x07", "holds control character 0x07"},
        {"\x01start", "holds control character 0x01"},
        {"unit\x1f", "holds control character 0x1F"},
        // A folder on the path is named.
        {"data/con/x.txt", "a Windows device name (folder \"con\")"},
        {"a:b/c", "holds ':' (folder \"a:b\")"},
        {"dir./file", "ends with a dot (folder \"dir.\")"},
        {"data/aux.txt", "a Windows device name"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(WindowsNameProblem(c.path), c.problem) << c.path;
    }
}

TEST(WindowsNamesTest, NameLengthCountsUtf16Units) {
    // 127 letters outside the basic plane take 254 units; one more letter fits, two do not.
    std::string name;
    for (int i = 0; i < 127; ++i) {
        name += "\xf0\x9f\x8e\xae";  // U+1F3AE
    }
    EXPECT_EQ(WindowsComponentProblem(name + "a"), std::nullopt);
    EXPECT_EQ(WindowsComponentProblem(name + "ab"), "longer than 255 UTF-16 units");
    // 255 two-byte letters are 510 bytes and 255 units.
    std::string cyrillic;
    for (int i = 0; i < 255; ++i) {
        cyrillic += "\xd0\x96";  // Ж
    }
    EXPECT_EQ(WindowsComponentProblem(cyrillic), std::nullopt);
}

struct CollisionCase {
    std::vector<std::string> paths;
    std::vector<std::vector<std::string>> groups;
};

TEST(WindowsNamesTest, PathsThatDifferOnlyByCaseCollide) {
    const std::vector<CollisionCase> cases = {
        {{"a.txt", "b.txt", "Data/a.txt"}, {}},
        {{"Same", "same"}, {{"Same", "same"}}},
        {{"Data/a.txt", "data/A.TXT"}, {{"Data/a.txt", "data/A.TXT"}}},
        // A folder and a file.
        {{"Data", "Data/x", "data"}, {{"Data", "data"}}},
        {{"x", "SAME", "Same", "y", "same"}, {{"SAME", "Same", "same"}}},
        {{"a", "A", "b", "B"}, {{"a", "A"}, {"b", "B"}}},
        // A path listed twice is one path.
        {{"a", "a"}, {}},
        {{"a", "A", "a"}, {{"a", "A"}}},
        // Letters beyond ASCII.
        {{"Été.txt", "éTÉ.TXT"}, {{"Été.txt", "éTÉ.TXT"}}},
        {{"Straße", "STRASSE"}, {}},
        {{"Ÿ", "ÿ"}, {{"Ÿ", "ÿ"}}},
        {{"Łódź", "ŁÓDŹ"}, {{"Łódź", "ŁÓDŹ"}}},
        {{"ΣΟΦΊΑ", "σοφία", "σοφίας"}, {{"ΣΟΦΊΑ", "σοφία"}}},
        {{"ΟΔΟΣ", "οδος", "οδοσ"}, {{"ΟΔΟΣ", "οδος", "οδοσ"}}},
        {{"Данные/Карта", "данные/КАРТА"}, {{"Данные/Карта", "данные/КАРТА"}}},
        {{"ЁЖ", "ёж"}, {{"ЁЖ", "ёж"}}},
        {{"Ա", "ա"}, {{"Ա", "ա"}}},
        {{"Việt", "VIỆT"}, {{"Việt", "VIỆT"}}},
        {{"ａｂ", "ＡＢ"}, {{"ａｂ", "ＡＢ"}}},
        // Different letters that look alike, and the same word in other normal forms,
        // stay apart.
        {{"a", "\xd0\xb0"}, {}},
        {{"\xc3\xa9", "e\xcc\x81"}, {}},
        {{"ĳ", "ı", "I"}, {}},
    };
    for (const CollisionCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.paths));
        EXPECT_EQ(CaseCollisions(c.paths), c.groups);
        const auto first = FirstCaseCollision(c.paths);
        ASSERT_EQ(first.has_value(), !c.groups.empty());
        if (first) {
            EXPECT_NE(first->first, first->second);
            EXPECT_TRUE(SameOnWindows(first->first, first->second));
        }
    }
}

TEST(WindowsNamesTest, FirstCollisionIsTheFirstPathThatMeetsAnEarlierOne) {
    const std::vector<std::string> paths = {"b", "a", "x", "A", "B"};
    EXPECT_EQ(FirstCaseCollision(paths), std::make_pair(std::string("a"), std::string("A")));
    EXPECT_TRUE(SameOnWindows("Data/Ä", "DATA/ä"));
    EXPECT_FALSE(SameOnWindows("Data/A", "Data/B"));
}

Operation Op(OperationKind kind, std::string path) {
    Operation op;
    op.kind = kind;
    op.path = std::move(path);
    return op;
}

struct ClashCase {
    std::string name;
    std::vector<Operation> operations;
    std::optional<std::pair<std::string, std::string>> clash;
};

TEST(WindowsNamesTest, AnAddThatMeetsAnInstalledNameByCaseClashes) {
    // The installation the patches go to.
    const std::map<std::string, std::vector<std::string>> installed = {
        {"", {"README.TXT", "Data", "game.exe"}},
        {"Data", {"map.bin", "Sounds"}},
    };
    using K = OperationKind;
    using Clash = std::pair<std::string, std::string>;
    const std::vector<ClashCase> cases = {
        {"a new name", {Op(K::kAddFile, "notes.txt")}, std::nullopt},
        {"a file in place of one of another case",
         {Op(K::kAddFile, "Readme.txt")},
         Clash{"Readme.txt", "README.TXT"}},
        {"the other one renamed by case",
         {Op(K::kDeleteFile, "README.TXT"), Op(K::kAddFile, "Readme.txt")},
         std::nullopt},
        {"another one deleted",
         {Op(K::kDeleteFile, "game.exe"), Op(K::kAddFile, "Readme.txt")},
         Clash{"Readme.txt", "README.TXT"}},
        {"the other one kept and replaced",
         {Op(K::kReplaceByDelta, "README.TXT"), Op(K::kAddFile, "readme.txt")},
         Clash{"readme.txt", "README.TXT"}},
        {"a folder made beside one of another case",
         {Op(K::kMakeFolder, "data")},
         Clash{"data", "Data"}},
        {"a folder renamed by case",
         {Op(K::kDeleteFile, "Data/map.bin"), Op(K::kRemoveFolder, "Data/Sounds"),
          Op(K::kRemoveFolder, "Data"), Op(K::kMakeFolder, "DATA")},
         std::nullopt},
        {"deep", {Op(K::kAddFile, "Data/MAP.BIN")}, Clash{"Data/MAP.BIN", "Data/map.bin"}},
        {"in a new folder",
         {Op(K::kMakeFolder, "New"), Op(K::kAddFile, "New/readme.txt")},
         std::nullopt},
        {"two adds in one folder, listed once",
         {Op(K::kAddFile, "notes.txt"), Op(K::kAddFile, "Game.exe")},
         Clash{"Game.exe", "game.exe"}},
        {"a replace is no add", {Op(K::kReplaceByFull, "Data/map.bin")}, std::nullopt},
        {"the same name exactly is no clash here", {Op(K::kAddFile, "game.exe")}, std::nullopt},
    };
    for (const ClashCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, int> calls;
        const auto list = [&](const std::string& folder) {
            ++calls[folder];
            const auto it = installed.find(folder);
            return it == installed.end() ? std::vector<std::string>() : it->second;
        };
        EXPECT_EQ(FirstCaseClashWithInstalled(c.operations, list), c.clash);
        for (const auto& [folder, count] : calls) {
            EXPECT_EQ(count, 1) << folder;
        }
    }
}

}  // namespace
}  // namespace lumvex::format
