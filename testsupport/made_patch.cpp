/*
 * Runs the real builder on two trees, then answers questions about the patch file it wrote. Both
 * queries go through Parse, which reads the whole file and reports a failure to the calling test.
 * After such a failure they return 0, so a 0 alone does not tell an unreadable patch from one that
 * lacks what was asked for.
 */
#include "testsupport/made_patch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    // EXPECT records the failure with the builder's message but does not stop the test, so callers
    // need the returned value.
    EXPECT_TRUE(made) << error;
    return made;
}

namespace {

// The patch file at `patch`, parsed with its bytes; fails the calling test (nullopt) when
// it cannot be read as a patch.
struct ParsedPatch {
    // Kept beside the parsed form because payload positions are offsets into these bytes.
    std::string file;
    format::Patch patch;
};
std::optional<ParsedPatch> Parse(const std::filesystem::path& patch) {
    ParsedPatch parsed{ReadFile(patch), {}};
    std::string error;
    auto read = format::ParsePatch(
        {reinterpret_cast<const uint8_t*>(parsed.file.data()), parsed.file.size()}, &error);
    EXPECT_TRUE(read) << error;
    if (!read) {
        return std::nullopt;
    }
    parsed.patch = std::move(*read);
    return parsed;
}

}  // namespace

size_t InPlaceOperations(const std::filesystem::path& patch) {
    const auto parsed = Parse(patch);
    size_t count = 0;
    // A failed parse gives an empty list here, so the count stays 0.
    for (const format::Operation& op :
         parsed ? parsed->patch.operations : std::vector<format::Operation>()) {
        count += format::IsInPlace(op) ? 1 : 0;
    }
    return count;
}

uint8_t SolidInnerMethod(const std::filesystem::path& patch) {
    const auto parsed = Parse(patch);
    if (!parsed) {
        return 0;
    }
    const std::string& file = parsed->file;
    for (const format::Operation& op : parsed->patch.operations) {
        // An operation of the group can have an empty payload when another one carries it, so
        // those without bytes are passed over.
        if (op.method == static_cast<uint8_t>(delta::MethodId::kSolid) && op.payload_size != 0) {
            // The payload's offset counts from payload_start: with a start of 100 and an offset of
            // 20, byte 120 of the file is read. at() throws if that lies past the end.
            return static_cast<uint8_t>(file.at(parsed->patch.payload_start + op.payload_offset));
        }
    }
    return 0;
}

}  // namespace lumvex::testing
