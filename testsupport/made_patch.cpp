#include "testsupport/made_patch.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/make/make.h"

namespace lumvex::testing {

bool MakeTestPatch(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir,
                   const std::filesystem::path& patch) {
    make::MakeOptions options;
    options.level = 3;
    make::MakeSummary summary;
    std::string error;
    const bool made = make::MakePatch(old_dir.string(), new_dir.string(), patch.string(), options,
                                      &summary, &error);
    EXPECT_TRUE(made) << error;
    return made;
}

}  // namespace lumvex::testing
