#include "engine/make/reference_choice.h"

#include <algorithm>
#include <queue>
#include <utility>

#include "engine/delta/anchors.h"
#include "engine/make/mapped_file.h"
#include "engine/make/parallel_runner.h"
#include "text/paths.h"

namespace lumvex::make {
namespace {

// One anchor in about 128 bytes, 16 bytes apart at least: dense enough that a new file
// of a few KB finds the old file it was built from.
constexpr int kAnchorBits = 7;
constexpr uint64_t kAnchorGap = 16;
// A file must hold this many of the anchors still wanted to be worth an entry (about
// 512 bytes of content no file taken yet holds, against the few dozen bytes of manifest
// an entry costs).
constexpr size_t kLeastMatches = 4;

using Keys = std::vector<uint64_t>;  // sorted, each once

Keys SortedKeys(std::span<const uint8_t> data, const delta::AnchorFinder& finder) {
    Keys keys;
    finder.Scan(data, [&keys](uint64_t, uint64_t key) { keys.push_back(key); });
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// The anchors of `content` that `reference` lacks; an anchor's number is its place here.
Keys WantedAnchors(std::span<const uint8_t> reference, std::span<const uint8_t> content,
                   const delta::AnchorFinder& finder) {
    const Keys held = SortedKeys(reference, finder);
    Keys wanted = SortedKeys(content, finder);
    std::erase_if(wanted, [&held](uint64_t key) {
        return std::binary_search(held.begin(), held.end(), key);
    });
    return wanted;
}

// The numbers of the wanted anchors `data` holds, each once, in increasing order.
std::vector<uint32_t> MatchesIn(std::span<const uint8_t> data, const Keys& wanted,
                                const delta::AnchorFinder& finder) {
    std::vector<uint32_t> found;
    finder.Scan(data, [&](uint64_t, uint64_t key) {
        const auto it = std::lower_bound(wanted.begin(), wanted.end(), key);
        if (it != wanted.end() && *it == key) {
            found.push_back(static_cast<uint32_t>(it - wanted.begin()));
        }
    });
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Takes files by the most anchors not yet held, lazily: a file's count only falls as
// others are taken, so one whose fresh count still tops the queue is the best.
std::vector<size_t> TakeGreedily(std::vector<std::vector<uint32_t>> matches, size_t anchors,
                                 const std::vector<format::Operation>& unchanged, uint64_t room) {
    using Candidate = std::pair<size_t, size_t>;  // anchors not yet held, file index
    const auto worse = [](const Candidate& a, const Candidate& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    };
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(worse)> queue(worse);
    for (size_t i = 0; i < matches.size(); ++i) {
        if (matches[i].size() >= kLeastMatches) {
            queue.push({matches[i].size(), i});
        }
    }
    std::vector<bool> held(anchors, false);
    std::vector<size_t> chosen;
    while (!queue.empty()) {
        const auto [count, i] = queue.top();
        queue.pop();
        const auto fresh = static_cast<size_t>(std::count_if(matches[i].begin(), matches[i].end(),
                                                             [&](uint32_t a) { return !held[a]; }));
        if (fresh < kLeastMatches || unchanged[i].source.size > room) {
            continue;
        }
        if (fresh < count) {
            queue.push({fresh, i});
            continue;
        }
        for (const uint32_t a : matches[i]) {
            held[a] = true;
        }
        room -= unchanged[i].source.size;
        chosen.push_back(i);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

}  // namespace

bool ChooseReferences(std::span<const uint8_t> reference, std::span<const uint8_t> content,
                      const std::vector<format::Operation>& unchanged,
                      const std::filesystem::path& old_root, const ReferenceLimits& limits,
                      unsigned threads, std::vector<size_t>* chosen, std::string* error) {
    chosen->clear();
    const delta::AnchorFinder finder(kAnchorBits, kAnchorGap);
    const Keys wanted = WantedAnchors(reference, content, finder);
    if (wanted.size() < kLeastMatches) {
        return true;
    }
    std::vector<std::vector<uint32_t>> matches(unchanged.size());
    const bool read = RunParallel(
        unchanged.size(), threads,
        [&](size_t i, std::string* job_error) {
            const uint64_t size = unchanged[i].source.size;
            if (size > limits.largest_file || size > limits.room) {
                return true;
            }
            auto file = MapFile(old_root / text::PathFromUtf8(unchanged[i].path), job_error);
            if (!file) {
                return false;
            }
            matches[i] = MatchesIn(file->bytes(), wanted, finder);
            return file->ReadWhole(job_error);
        },
        nullptr, error);
    if (!read) {
        return false;
    }
    *chosen = TakeGreedily(std::move(matches), wanted.size(), unchanged, limits.room);
    return true;
}

}  // namespace lumvex::make
