#include "engine/sadelta/cover_search.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace lumvex::sadelta {

namespace {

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
    CoverSearch(const FilePair& files, const CostModel& model) : files_(files), model_(model) {}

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
                const Changes changes = files_.CountChanges(i, s.diagonal, run, s.fixup_end);
                s.cost += model_.fixup * changes.fixups + model_.mismatch * changes.different;
            }
            // Lets a cover start right after the run even where its diagonal agreed all
            // along: entering there costs what entering inside the run would have.
            s.agreed_last = false;
        }
        literal_.cost += model_.literal * run;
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
                const int64_t c =
                    from->cost +
                    model_.EntryCost(from->diagonal, from->previous_diagonal, target.diagonal);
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

    // The covers of the cheapest encoding, followed back from its last step.
    std::vector<Cover> Trace() {
        std::vector<Cover> covers;
        int64_t end = files_.end();
        for (size_t step = StepOf(*Cheapest()); step != kNoStep; step = steps_[step].previous) {
            const Step& p = steps_[step];
            if (p.diagonal != kNoDiagonal && end > p.new_pos) {
                covers.push_back({p.new_pos, p.new_pos + p.diagonal, end - p.new_pos});
            }
            end = p.new_pos;
        }
        std::reverse(covers.begin(), covers.end());
        return covers;
    }

    const FilePair& files_;
    const CostModel& model_;
    std::array<State, kSlots> slots_;
    State literal_;
    std::vector<Step> steps_;
};

}  // namespace

std::vector<Cover> SearchCovers(const FilePair& files, const std::vector<Seed>& seeds,
                                const CostModel& model) {
    CoverSearch search(files, model);
    return search.Run(seeds);
}

}  // namespace lumvex::sadelta
