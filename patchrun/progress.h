// How the engine's progress steps become the bar's value: both patcher windows show the
// bar through one of these.
#pragma once

#include <cstdint>

namespace lumvex {

// The bar's own range is always 0..kBarRange; a step count is mapped onto it.
inline constexpr int kBarRange = 10000;

class CProgressSteps {
  public:
    // Starts a new operation of `total` steps (0 stands for kBarRange): the bar goes empty.
    void Init(int32_t total);

    // One step done. The position stops at the total (for a negative total, the first
    // step reaches it).
    void Step();

    // position / total * kBarRange in double precision, truncated toward zero; 0 before
    // any Init. As the position is never further from 0 than the total, the value stays
    // within 0..kBarRange.
    int BarValue() const;

  private:
    int32_t m_nProgressRange = 0;  // steps that make a full bar
    int32_t m_nProgressPos = 0;    // steps done, never above the range after a step
};

}  // namespace lumvex
