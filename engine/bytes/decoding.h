// What every decoder and every long read of the engine shares: how a decode ends, and
// the progress callback they call as they go. Defined here, below the delta methods
// (engine/delta) and the suffix-array codec (engine/sadelta), so that both, and the
// applier's inspection, speak of the same two types.
#pragma once

#include <cstdint>
#include <functional>

namespace lumvex::bytes {

// kCorrupt: the payload cannot make the output (damaged, hostile, or made for other
// sizes); kCancelled: the Tick asked to stop.
enum class DecodeStatus { kOk, kCorrupt, kCancelled };

// Progress: called with the units done so far (bytes written or read), now and then;
// returning false asks the caller to stop as soon as it can.
using Tick = std::function<bool(uint64_t units_done)>;

}  // namespace lumvex::bytes
