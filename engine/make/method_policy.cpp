#include "engine/make/method_policy.h"

#include <algorithm>

namespace lumvex::make {

namespace {

// Strong zstd levels search slowly (a few MiB a second from level 19 on), which costs
// minutes on large files, where the suffix-array method is usually far ahead anyway. So
// the level asked for applies to jobs of up to kStrongLevelBytes (base plus new file);
// larger jobs get at most kMediumLevel, and those above kMediumLevelBytes at most
// kFastLevel.
constexpr uint64_t kStrongLevelBytes = uint64_t{4} << 20;
constexpr uint64_t kMediumLevelBytes = uint64_t{64} << 20;
constexpr int kMediumLevel = 9;
constexpr int kFastLevel = 3;

}  // namespace

int ZstdLevelFor(int asked, uint64_t job_bytes) {
    if (job_bytes <= kStrongLevelBytes) {
        return asked;
    }
    return std::min(asked, job_bytes <= kMediumLevelBytes ? kMediumLevel : kFastLevel);
}

// With the same level, a prefix delta is never meaningfully larger than the content
// compressed alone, so the methods without a base come last.
std::vector<const delta::Method*> MethodsToTry(bool has_base, bool exact_copy) {
    std::vector<const delta::Method*> based;
    std::vector<const delta::Method*> standalone;
    for (const delta::Method& method : delta::Methods()) {
        if (method.grouped) {
            continue;  // a group of files, never one file alone (solid_group.h)
        }
        if (method.uses_base && has_base) {
            based.push_back(&method);
        } else if (!method.uses_base && !exact_copy) {
            standalone.push_back(&method);
        }
    }
    based.insert(based.end(), standalone.begin(), standalone.end());
    return based;
}

}  // namespace lumvex::make
