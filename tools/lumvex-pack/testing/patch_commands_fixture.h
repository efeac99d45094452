// The fixture of the tests that run make, info, verify and apply as the operator runs
// them: an old and a new tree, an installation of the old one, and the real lumvex-pack.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace lumvex::testing {

class PatchCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(dir / "old" / "a.txt", "alpha\n");
        WriteFile(dir / "old" / "gone.txt", "gone\n");
        WriteFile(dir / "new" / "a.txt", "alpha, changed\n");
        WriteFile(dir / "new" / "sub" / "b.txt", "beta\n");
        std::filesystem::copy(dir / "old", install, std::filesystem::copy_options::recursive);
    }

    ProcessResult Pack(std::vector<std::string> args) {
        args.insert(args.begin(), ProgramPath("lumvex-pack").string());
        return RunProcess(args);
    }

    ProcessResult Make() {
        return Pack({"make", (dir / "old").string(), (dir / "new").string(), patch.string(),
                     "--level", "3"});
    }

    TempDir dir;
    std::filesystem::path install = dir / "install";
    std::filesystem::path patch = dir / "p.lvp";
};

}  // namespace lumvex::testing
