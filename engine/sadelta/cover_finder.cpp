// Finding the covers: seeds first, then the cover search over them, on one or two parts
// of the new file.
#include "engine/sadelta/cover_finder.h"

#include <exception>
#include <thread>

#include "engine/sadelta/cost_model.h"
#include "engine/sadelta/cover_search.h"
#include "engine/sadelta/file_pair.h"
#include "engine/sadelta/seed_finder.h"

namespace lumvex::sadelta {

namespace {

// New files from this size on are split in two halves searched on two threads.
constexpr int64_t kSplitFrom = int64_t{1} << 20;

std::vector<Cover> FindCoversIn(const SuffixIndex& index, const FilePair& files,
                                const CostModel& model) {
    const std::vector<Seed> seeds = FindSeeds(index, files, SeedRules{});
    return SearchCovers(files, seeds, model);
}

}  // namespace

std::vector<Cover> FindCovers(const SuffixIndex& index, std::span<const uint8_t> old_data,
                              std::span<const uint8_t> new_data, const CostModel& model) {
    const auto new_size = static_cast<int64_t>(new_data.size());
    if (new_size < kSplitFrom) {
        return FindCoversIn(index, FilePair(old_data, new_data, 0, new_size), model);
    }
    // Two halves, each on its own thread; the split depends only on the size, so the
    // result is the same on every machine.
    const int64_t middle = new_size / 2;
    std::vector<Cover> second;
    std::exception_ptr second_failed;
    std::thread worker([&] {
        try {
            second = FindCoversIn(index, FilePair(old_data, new_data, middle, new_size), model);
        } catch (...) {
            second_failed = std::current_exception();
        }
    });
    std::vector<Cover> covers;
    try {
        covers = FindCoversIn(index, FilePair(old_data, new_data, 0, middle), model);
    } catch (...) {
        worker.join();
        throw;
    }
    worker.join();
    if (second_failed) {
        std::rethrow_exception(second_failed);
    }
    covers.insert(covers.end(), second.begin(), second.end());
    return covers;
}

}  // namespace lumvex::sadelta
