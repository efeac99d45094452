// Finding the covers: seeds first, then the cover search over them, on one or two parts
// of the new file.
#include "engine/sadelta/cover_finder.h"

#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include "engine/sadelta/cover_search.h"
#include "engine/sadelta/file_pair.h"

namespace lumvex::sadelta {

namespace {

// New files from this size on are split in two halves searched on two threads.
constexpr int64_t kSplitFrom = int64_t{1} << 20;

// Runs work(0) .. work(count - 1), the last on the calling thread and the others on a
// thread each; then rethrows what the lowest-numbered of those that failed threw.
void OnThreads(size_t count, const std::function<void(size_t)>& work) {
    std::vector<std::exception_ptr> failed(count);
    const auto run = [&](size_t i) {
        try {
            work(i);
        } catch (...) {
            failed[i] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;  // joined when they go out of scope, even on a throw
        for (size_t i = 0; i + 1 < count; ++i) {
            helpers.emplace_back(run, i);
        }
        if (count > 0) {
            run(count - 1);
        }
    }
    for (const std::exception_ptr& failure : failed) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

}  // namespace

std::vector<SeededPart> FindSeededParts(const SuffixIndex& index, std::span<const uint8_t> old_data,
                                        std::span<const uint8_t> new_data) {
    // The split depends only on the size, so the result is the same on every machine.
    const auto new_size = static_cast<int64_t>(new_data.size());
    std::vector<SeededPart> parts;
    if (new_size < kSplitFrom) {
        parts.push_back({0, new_size, {}});
    } else {
        parts.push_back({0, new_size / 2, {}});
        parts.push_back({new_size / 2, new_size, {}});
    }
    OnThreads(parts.size(), [&](size_t i) {
        SeededPart& part = parts[i];
        part.seeds =
            FindSeeds(index, FilePair(old_data, new_data, part.begin, part.end), SeedRules{});
    });
    return parts;
}

std::vector<Cover> FindCovers(const std::vector<SeededPart>& parts,
                              std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                              const CostModel& model) {
    std::vector<std::vector<Cover>> found(parts.size());
    OnThreads(parts.size(), [&](size_t i) {
        const SeededPart& part = parts[i];
        found[i] =
            SearchCovers(FilePair(old_data, new_data, part.begin, part.end), part.seeds, model);
    });
    std::vector<Cover> covers;
    for (const std::vector<Cover>& part_covers : found) {
        covers.insert(covers.end(), part_covers.begin(), part_covers.end());
    }
    return covers;
}

std::vector<Cover> FindCovers(const SuffixIndex& index, std::span<const uint8_t> old_data,
                              std::span<const uint8_t> new_data, const CostModel& model) {
    return FindCovers(FindSeededParts(index, old_data, new_data), old_data, new_data, model);
}

}  // namespace lumvex::sadelta
