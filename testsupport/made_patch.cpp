#include "testsupport/made_patch.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/delta/delta.h"
#include "engine/format/patch_file.h"
#include "engine/make/make.h"
#include "testsupport/testsupport.h"

namespace lumvex::testing {

bool MakeTestPatch(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir,
                   const std::filesystem::path& patch) {
    make::MakeOptions options;
    options.level = 3;
    options.in_place_min_size = kTestInPlaceMinSize;
    make::MakeSummary summary;
    std::string error;
    const bool made = make::MakePatch(old_dir.string(), new_dir.string(), patch.string(), options,
                                      &summary, &error);
    EXPECT_TRUE(made) << error;
    return made;
}

size_t InPlaceOperations(const std::filesystem::path& patch) {
    const std::string file = ReadFile(patch);
    std::string error;
    const auto parsed =
        format::ParsePatch({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, &error);
    EXPECT_TRUE(parsed) << error;
    size_t count = 0;
    for (const format::Operation& op :
         parsed ? parsed->operations : std::vector<format::Operation>()) {
        count += format::IsInPlace(op) ? 1 : 0;
    }
    return count;
}

uint8_t SolidInnerMethod(const std::filesystem::path& patch) {
    const std::string file = ReadFile(patch);
    std::string error;
    const auto parsed =
        format::ParsePatch({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, &error);
    EXPECT_TRUE(parsed) << error;
    if (!parsed) {
        return 0;
    }
    for (const format::Operation& op : parsed->operations) {
        if (op.method == static_cast<uint8_t>(delta::MethodId::kSolid) && op.payload_size != 0) {
            return static_cast<uint8_t>(file.at(parsed->payload_start + op.payload_offset));
        }
    }
    return 0;
}

}  // namespace lumvex::testing
