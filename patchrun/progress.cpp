/*
 * Counts engine steps against a total and scales the count to the bar's range.
 */
#include "patchrun/progress.h"

namespace lumvex {

void CProgressSteps::Init(int32_t total) {
    m_nProgressPos = 0;
    m_nProgressRange = total == 0 ? kBarRange : total;
}

void CProgressSteps::Step() {
    // Widened, so that a position already at INT32_MAX cannot overflow.
    if (int64_t{m_nProgressPos} + 1 >= m_nProgressRange) {
        // With a total of -5 the first step lands here, and -5 / -5 then gives a full bar.
        m_nProgressPos = m_nProgressRange;
    } else {
        ++m_nProgressPos;
    }
}

int CProgressSteps::BarValue() const {
    if (m_nProgressRange == 0) {
        return 0;
    }
    return static_cast<int>(static_cast<double>(m_nProgressPos) /
                            static_cast<double>(m_nProgressRange) * static_cast<double>(kBarRange));
}

}  // namespace lumvex
