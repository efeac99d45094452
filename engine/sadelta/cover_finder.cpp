#include "engine/sadelta/cover_finder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/sadelta/payload_format.h"

namespace lumvex::sadelta {

namespace {

// What the choices cost, in sixteenths of a bit of compressed payload: rough averages
// measured on executables and libraries. Only their proportions matter.
struct CostModel {
    int64_t fixup = 6 * 16;            // starting a fix-up of changed covered bytes
    int64_t mismatch = 4 * 16;         // a covered byte that differs from its old byte
    int64_t literal = 56;              // a byte stored as it is (3.5 bits)
    int64_t cover = 32 * 16;           // starting a cover: its two lengths
    int64_t literal_run = 2 * 16;      // starting a run of stored bytes
    int64_t repeat_diagonal = 2 * 16;  // a cover back on the diagonal before the last
    int64_t diagonal_base = 4 * 16;    // a cover elsewhere: this plus a bit per bit of distance
    // The shortest exact match the search keeps; the index's filter needs it no shorter.
    int64_t min_seed = SuffixIndex::kFilterLength;
    int64_t min_entry_run = 4;  // shortest agreeing run a cover may start with
    int64_t resume_run = 16;    // an agreeing run this long after a few changed
    int64_t resume_within = 8;  // bytes means the same diagonal goes on
};

constexpr int64_t kInfinite = std::numeric_limits<int64_t>::max() / 4;
constexpr int64_t kNoDiagonal = std::numeric_limits<int64_t>::min() / 4;

// New files from this size on are split in two halves searched on two threads.
constexpr int64_t kSplitFrom = int64_t{1} << 20;

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The two files, seen from one part [begin, end) of the new file.
class Files {
  public:
    Files(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data, int64_t begin,
          int64_t end)
        : old_(old_data.data()),
          new_(new_data.data()),
          old_size_(static_cast<int64_t>(old_data.size())),
          begin_(begin),
          end_(end) {}

    int64_t begin() const { return begin_; }
    int64_t end() const { return end_; }
    std::span<const uint8_t> NewFrom(int64_t pos) const {
        return {new_ + pos, static_cast<size_t>(end_ - pos)};
    }

    bool InOld(int64_t new_pos, int64_t diagonal) const {
        const int64_t o = new_pos + diagonal;
        return o >= 0 && o < old_size_;
    }
    bool Same(int64_t new_pos, int64_t diagonal) const {
        return InOld(new_pos, diagonal) && old_[new_pos + diagonal] == new_[new_pos];
    }
    // How many bytes from new_pos on (at most `limit`) agree along the diagonal.
    int64_t RunForward(int64_t new_pos, int64_t diagonal, int64_t limit) const {
        const int64_t o = new_pos + diagonal;
        if (o < 0 || o >= old_size_) {
            return 0;
        }
        limit = std::min({limit, end_ - new_pos, old_size_ - o});
        int64_t i = 0;
        while (i + 8 <= limit) {
            const uint64_t diff = Load64(old_ + o + i) ^ Load64(new_ + new_pos + i);
            if (diff != 0) {
                return i + std::countr_zero(diff) / 8;
            }
            i += 8;
        }
        while (i < limit && old_[o + i] == new_[new_pos + i]) {
            ++i;
        }
        return i;
    }
    // How many fix-ups the `length` bytes from new_pos on need along the diagonal (all of
    // them in both files), when a fix-up already covers the bytes before fixup_end;
    // moves fixup_end to the end of the last one.
    int64_t CountFixups(int64_t new_pos, int64_t diagonal, int64_t length,
                        int64_t& fixup_end) const {
        const uint8_t* a = old_ + new_pos + diagonal;
        const uint8_t* b = new_ + new_pos;
        int64_t count = 0;
        int64_t i = std::max<int64_t>(0, fixup_end - new_pos);
        while (i < length) {
            if (i + 8 <= length) {
                const uint64_t diff = Load64(a + i) ^ Load64(b + i);
                if (diff == 0) {
                    i += 8;
                    continue;
                }
                i += std::countr_zero(diff) / 8;
            } else if (a[i] == b[i]) {
                ++i;
                continue;
            }
            ++count;
            fixup_end = new_pos + i + kFixupWidth;
            i += kFixupWidth;
        }
        return count;
    }
    // How many of the `length` bytes from new_pos on differ along the diagonal, all of
    // which lie in both files.
    int64_t CountDifferent(int64_t new_pos, int64_t diagonal, int64_t length) const {
        const uint8_t* a = old_ + new_pos + diagonal;
        const uint8_t* b = new_ + new_pos;
        int64_t count = 0;
        int64_t i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t x = Load64(a + i) ^ Load64(b + i);
            x |= x >> 4;
            x |= x >> 2;
            x |= x >> 1;
            count += std::popcount(x & 0x0101010101010101ull);
        }
        for (; i < length; ++i) {
            count += a[i] != b[i];
        }
        return count;
    }
    // How many bytes before new_pos (at most `limit`) agree along the diagonal.
    int64_t RunBackward(int64_t new_pos, int64_t diagonal, int64_t limit) const {
        int64_t i = 0;
        while (i < limit && new_pos - i - 1 >= begin_ && Same(new_pos - i - 1, diagonal)) {
            ++i;
        }
        return i;
    }

  private:
    const uint8_t* old_;
    const uint8_t* new_;
    int64_t old_size_;
    int64_t begin_;
    int64_t end_;
};

// Where an exact match starts, and along which diagonal (old_pos - new_pos) it runs.
struct Seed {
    int64_t new_pos;
    int64_t diagonal;
};

// Finds the exact matches worth considering. It follows the diagonal it found last and
// searches the index again only where that diagonal stops agreeing for good.
std::vector<Seed> FindSeeds(const SuffixIndex& index, const Files& files, const CostModel& model) {
    std::vector<Seed> seeds;
    const int64_t end = files.end();
    int64_t diagonal = kNoDiagonal;
    int64_t searched_to = files.begin();
    int64_t i = files.begin();
    while (i < end) {
        if (diagonal != kNoDiagonal) {
            const int64_t run = files.RunForward(i, diagonal, end);
            if (run > 0) {
                i += run;
                continue;
            }
            int64_t resume = 0;
            for (int64_t skip = 1; skip <= model.resume_within && i + skip < end; ++skip) {
                if (files.RunForward(i + skip, diagonal, model.resume_run) >= model.resume_run) {
                    resume = skip;
                    break;
                }
            }
            if (resume > 0) {
                i += resume;
                continue;
            }
        }
        const std::span<const uint8_t> key = files.NewFrom(i);
        const Match m = index.MayMatch(key) ? index.LongestMatch(key) : Match{};
        if (m.length >= model.min_seed) {
            const int64_t d = m.old_pos - i;
            const int64_t back = files.RunBackward(i, d, i - searched_to);
            seeds.push_back({i - back, d});
            diagonal = d;
            i += m.length;
            searched_to = i;
        } else {
            ++i;
        }
    }
    std::stable_sort(seeds.begin(), seeds.end(),
                     [](const Seed& a, const Seed& b) { return a.new_pos < b.new_pos; });
    return seeds;
}

// One step of an encoding: from new_pos on, a cover along `diagonal`, or stored bytes
// when diagonal is kNoDiagonal. Steps link back to the step before them.
struct Step {
    int64_t new_pos;
    int64_t diagonal;
    size_t previous;
};

constexpr size_t kNoStep = std::numeric_limits<size_t>::max();

// The cheapest encoding found of the new file up to the current position that ends in a
// cover along `diagonal` (a slot), or in stored bytes.
struct State {
    int64_t cost = kInfinite;
    int64_t diagonal = kNoDiagonal;  // of this cover; of the last cover for stored bytes
    int64_t previous_diagonal = kNoDiagonal;
    size_t step = kNoStep;      // this cover's step; for stored bytes, the cover's before them
    int64_t literal_start = 0;  // where stored bytes start: their step is made only when
                                // a cover follows them
    bool agreed_last = false;
    int64_t fixup_end = 0;  // where the cover's last fix-up ends
    int64_t last_used = 0;
};

// A shortest-path search over the new file: at every byte, the cheapest encoding ending
// in each of a few candidate diagonals (fed by the seeds) or in stored bytes.
class CoverSearch {
  public:
    CoverSearch(const Files& files, const CostModel& model) : files_(files), model_(model) {}

    std::vector<Cover> Run(const std::vector<Seed>& seeds) {
        literal_.cost = 0;
        literal_.literal_start = files_.begin();
        size_t next_seed = 0;
        int64_t no_skip_before = files_.begin();
        for (int64_t i = files_.begin(); i < files_.end(); ++i) {
            while (next_seed < seeds.size() && seeds[next_seed].new_pos <= i) {
                Offer(seeds[next_seed++].diagonal, i);
            }
            if (i >= no_skip_before) {
                const int64_t run = SkippableRun(i);
                if (run >= kMinSkip) {
                    Skip(i, run);
                    i += run - 1;
                    continue;
                }
                no_skip_before = i + std::max<int64_t>(run, 1);
            }
            EnterCovers(i);
            EnterLiterals(i);
            Advance(i);
        }
        return Trace();
    }

  private:
    static constexpr int kSlots = 6;
    // Where the cheapest state is a cover that goes on agreeing for this many bytes, no
    // other choice can gain anything there: a switch costs the same at the end of the run,
    // so the search jumps over it and only counts what the other states pay meanwhile.
    static constexpr int64_t kMinSkip = 32;

    const State* Cheapest() const {
        const State* best = &literal_;
        for (const State& s : slots_) {
            if (s.cost < best->cost) {
                best = &s;
            }
        }
        return best;
    }

    int64_t SkippableRun(int64_t i) const {
        const State* best = Cheapest();
        if (best == &literal_ || !best->agreed_last) {
            return 0;
        }
        return files_.RunForward(i, best->diagonal, files_.end() - i);
    }

    void Skip(int64_t i, int64_t run) {
        const int64_t last = i + run - 1;
        for (State& s : slots_) {
            if (s.diagonal == kNoDiagonal) {
                continue;
            }
            if (!files_.InOld(i, s.diagonal) || !files_.InOld(last, s.diagonal)) {
                s.cost = kInfinite;
                s.agreed_last = false;
                continue;
            }
            if (s.cost < kInfinite) {
                s.cost += model_.fixup * files_.CountFixups(i, s.diagonal, run, s.fixup_end) +
                          model_.mismatch * files_.CountDifferent(i, s.diagonal, run);
            }
            // Lets a cover start right after the run even where its diagonal agreed all
            // along: entering there costs what entering inside the run would have.
            s.agreed_last = false;
        }
        literal_.cost += model_.literal * run;
    }

    int64_t EntryCost(const State& from, int64_t diagonal) const {
        if (from.diagonal == kNoDiagonal) {
            return model_.cover + model_.diagonal_base + 16 * 32;
        }
        if (diagonal == from.previous_diagonal) {
            return model_.cover + model_.repeat_diagonal;
        }
        const auto distance = static_cast<uint64_t>(std::abs(diagonal - from.diagonal));
        return model_.cover + model_.diagonal_base + 16 * std::bit_width(distance);
    }

    // Makes `diagonal` a candidate from position i on.
    void Offer(int64_t diagonal, int64_t i) {
        for (State& s : slots_) {
            if (s.diagonal == diagonal) {
                s.last_used = i;
                return;
            }
        }
        // Replace the slot that leads to the most expensive encoding.
        State* victim = &slots_[0];
        for (State& s : slots_) {
            if (s.diagonal == kNoDiagonal) {
                victim = &s;
                break;
            }
            if (s.cost > victim->cost ||
                (s.cost == victim->cost && s.last_used < victim->last_used)) {
                victim = &s;
            }
        }
        *victim = State{};
        victim->diagonal = diagonal;
        victim->last_used = i;
    }

    size_t StepOf(const State& s) {
        if (&s != &literal_) {
            return s.step;
        }
        steps_.push_back({s.literal_start, kNoDiagonal, s.step});
        return steps_.size() - 1;
    }

    // A cover may start where its diagonal starts agreeing for a while.
    void EnterCovers(int64_t i) {
        for (State& target : slots_) {
            if (target.diagonal == kNoDiagonal || target.agreed_last ||
                files_.RunForward(i, target.diagonal, model_.min_entry_run) <
                    model_.min_entry_run) {
                continue;
            }
            const State* best = nullptr;
            int64_t best_cost = target.cost;
            for (const State* from : AllStates()) {
                if (from == &target || from->cost >= kInfinite) {
                    continue;
                }
                const int64_t c = from->cost + EntryCost(*from, target.diagonal);
                if (c < best_cost) {
                    best_cost = c;
                    best = from;
                }
            }
            if (best != nullptr) {
                const int64_t previous_diagonal = best->diagonal;
                const size_t previous_step = StepOf(*best);
                steps_.push_back({i, target.diagonal, previous_step});
                target.cost = best_cost;
                target.step = steps_.size() - 1;
                target.previous_diagonal = previous_diagonal;
                target.fixup_end = i;
                target.last_used = i;
            }
        }
    }

    // Stored bytes may start where a cover stops agreeing.
    void EnterLiterals(int64_t i) {
        for (const State& from : slots_) {
            if (from.diagonal == kNoDiagonal || from.cost >= kInfinite ||
                files_.Same(i, from.diagonal)) {
                continue;
            }
            const int64_t c = from.cost + model_.literal_run;
            if (c < literal_.cost) {
                literal_.cost = c;
                literal_.diagonal = from.diagonal;
                literal_.previous_diagonal = from.previous_diagonal;
                literal_.step = from.step;
                literal_.literal_start = i;
            }
        }
    }

    void Advance(int64_t i) {
        for (State& s : slots_) {
            if (s.diagonal == kNoDiagonal) {
                continue;
            }
            if (!files_.InOld(i, s.diagonal)) {
                s.cost = kInfinite;
                s.agreed_last = false;
                continue;
            }
            const bool same = files_.Same(i, s.diagonal);
            if (!same && s.cost < kInfinite) {
                s.cost += model_.mismatch;
                if (i >= s.fixup_end) {
                    s.cost += model_.fixup;
                    s.fixup_end = i + kFixupWidth;
                }
            }
            s.agreed_last = same;
        }
        literal_.cost += model_.literal;
    }

    std::array<const State*, kSlots + 1> AllStates() const {
        std::array<const State*, kSlots + 1> all;
        for (int k = 0; k < kSlots; ++k) {
            all[k] = &slots_[k];
        }
        all[kSlots] = &literal_;
        return all;
    }

    std::vector<Cover> Trace() {
        const State* best = &literal_;
        for (const State& s : slots_) {
            if (s.cost < best->cost) {
                best = &s;
            }
        }
        std::vector<Cover> covers;
        int64_t end = files_.end();
        for (size_t step = StepOf(*best); step != kNoStep; step = steps_[step].previous) {
            const Step& p = steps_[step];
            if (p.diagonal != kNoDiagonal && end > p.new_pos) {
                covers.push_back({p.new_pos, p.new_pos + p.diagonal, end - p.new_pos});
            }
            end = p.new_pos;
        }
        std::reverse(covers.begin(), covers.end());
        return covers;
    }

    const Files& files_;
    const CostModel& model_;
    std::array<State, kSlots> slots_;
    State literal_;
    std::vector<Step> steps_;
};

std::vector<Cover> FindCoversIn(const SuffixIndex& index, const Files& files,
                                const CostModel& model) {
    const std::vector<Seed> seeds = FindSeeds(index, files, model);
    CoverSearch search(files, model);
    return search.Run(seeds);
}

}  // namespace

std::vector<Cover> FindCovers(const SuffixIndex& index, std::span<const uint8_t> old_data,
                              std::span<const uint8_t> new_data) {
    const CostModel model;
    const auto new_size = static_cast<int64_t>(new_data.size());
    if (new_size < kSplitFrom) {
        return FindCoversIn(index, Files(old_data, new_data, 0, new_size), model);
    }
    // Two halves, each on its own thread; the split depends only on the size, so the
    // result is the same on every machine.
    const int64_t middle = new_size / 2;
    std::vector<Cover> second;
    std::exception_ptr second_failed;
    std::thread worker([&] {
        try {
            second = FindCoversIn(index, Files(old_data, new_data, middle, new_size), model);
        } catch (...) {
            second_failed = std::current_exception();
        }
    });
    std::vector<Cover> covers;
    try {
        covers = FindCoversIn(index, Files(old_data, new_data, 0, middle), model);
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
