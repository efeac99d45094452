// The most memory this process has held at once, on every platform: for tests that check
// that an input's claims do not make the program allocate what they claim.
#pragma once

namespace lumvex::testing {

// The peak resident set (POSIX: getrusage's ru_maxrss; Windows: the peak working set),
// in KiB.
long PeakResidentKiB();

}  // namespace lumvex::testing
