// Which ways the builder tries on a file within a memory budget: the policy alone, on
// file shapes from a few bytes to several GiB, none of which it reads.
#include "engine/make/method_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumvex::make {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// The choices as text: "method" or "segmented/<segment MiB>/<slack MiB>/<sa or zstd>".
std::string Describe(const std::vector<EncodeChoice>& choices) {
    std::string text;
    for (const EncodeChoice& choice : choices) {
        text += text.empty() ? "" : " ";
        text += choice.method->name;
        if (choice.method->id == delta::MethodId::kSegmented) {
            text += "/" + std::to_string(choice.limits.segment / kMiB) + "/" +
                    std::to_string(choice.limits.slack / kMiB) +
                    (choice.limits.suffix_array ? "/sa" : "/zstd");
        }
    }
    return text;
}

TEST(MethodPolicy, TheWaysToTryFitTheBudget) {
    struct Case {
        const char* name;
        JobShape job;
        uint64_t budget;
        const char* expected;
        bool fits = true;  // the ways' estimates within the budget
    };
    const Case cases[] = {
        {"small, roomy", {4096, 5000, true, false}, 2 * kGiB, "zstd-prefix suffix-array zstd-full"},
        {"no base", {0, 5000, false, false}, 2 * kGiB, "zstd-full"},
        {"exact copy", {5000, 5000, true, true}, 2 * kGiB, "zstd-prefix suffix-array"},
        // The archive of the game benchmark: the suffix array of the whole file would not
        // fit 2 GiB, its 256 MiB segments' do.
        {"archive, 2 GiB",
         {571 * kMiB, 575 * kMiB, true, false},
         2 * kGiB,
         "zstd-prefix segmented/256/32/sa zstd-full"},
        {"archive, 512 MiB",
         {571 * kMiB, 575 * kMiB, true, false},
         512 * kMiB,
         "segmented/16/16/sa zstd-full"},
        {"archive, 8 GiB",
         {571 * kMiB, 575 * kMiB, true, false},
         8 * kGiB,
         "zstd-prefix suffix-array zstd-full"},
        // Past what one suffix array or zstd window takes: segments with zstd only.
        {"3 GiB, 2 GiB",
         {3 * kGiB, 3 * kGiB, true, false},
         2 * kGiB,
         "segmented/32/32/zstd zstd-full"},
        {"3 GiB, 256 MiB",
         {3 * kGiB, 3 * kGiB, true, false},
         256 * kMiB,
         "segmented/32/32/zstd zstd-full"},
        // A new file stored whole is streamed out, whatever its size.
        {"8 GiB added, 256 MiB", {0, 8 * kGiB, false, false}, 256 * kMiB, "zstd-full"},
        // Nothing fits: the one way that needs least, alone.
        {"nothing fits", {64 * kMiB, 64 * kMiB, true, false}, 1 * kMiB, "zstd-full", false},
        {"nothing fits, exact copy",
         {64 * kMiB, 64 * kMiB, true, true},
         1 * kMiB,
         "segmented/1/1/zstd",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int level = ZstdLevelFor(22, c.job.base_size + c.job.new_size);
        const std::vector<EncodeChoice> choices = ChoicesFor(c.job, level, {c.budget, 0, {}});
        EXPECT_EQ(Describe(choices), c.expected);
        EXPECT_EQ(PeakEstimate(choices) <= c.budget, c.fits);
    }
}

// A file rewritten in place encodes only its blocks: the level and the suffix array go by
// their size, not the file's.
TEST(MethodPolicy, AnInPlaceRewriteTriesTheSuffixArrayWhenItsBlocksFitTheBudget) {
    struct Case {
        const char* name;
        uint64_t reference;
        uint64_t content;
        uint64_t budget;
        int level;
        bool suffix_array;
    };
    const Case cases[] = {
        {"a few blocks", 2 * kMiB, 2 * kMiB, 2 * kGiB, 22, true},
        {"nothing read", 0, 1 * kMiB, 2 * kGiB, 22, true},
        {"tens of MiB", 20 * kMiB, 30 * kMiB, 2 * kGiB, 9, true},
        {"the most, 2 GiB", 256 * kMiB, 256 * kMiB, 2 * kGiB, 3, false},
        {"the most, 4 GiB", 256 * kMiB, 256 * kMiB, 4 * kGiB, 3, true},
        {"a few blocks, 256 MiB", 2 * kMiB, 2 * kMiB, 256 * kMiB, 22, true},
        {"tens of MiB, 256 MiB", 40 * kMiB, 40 * kMiB, 256 * kMiB, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InPlaceChoice choice =
            InPlaceChoiceFor(c.reference, c.content, 22, {c.budget, 0, {}});
        EXPECT_EQ(choice.level, c.level);
        EXPECT_EQ(choice.suffix_array, c.suffix_array);
        EXPECT_EQ(choice.estimate,
                  InPlaceEstimate(c.reference, c.content, choice.level, choice.suffix_array));
        // The suffix array is left out only for want of room.
        EXPECT_EQ(InPlaceEstimate(c.reference, c.content, choice.level, true) <= c.budget,
                  c.suffix_array);
    }
}

}  // namespace
}  // namespace lumvex::make
