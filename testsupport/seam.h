// A stand-in for the file-system seam (io::FileSystemCalls) that tests put between the
// code under test and the real system calls: it numbers every call, forwards it, and
// lets a test fail, answer or watch any call it names. Test-only; free of GoogleTest,
// so the crash tests' killable program uses it too.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "io/io.h"

namespace lumvex::testing {

// The calls of the seam, one per member of io::FileSystemCalls.
enum class SeamCall {
    kAllocate,
    kWrite,
    kFsync,
    kSyncfs,
    kRename,
    kUnlink,
    kMkdir,
    kChmod,
    kFreeSpace,
    kTruncate
};
inline constexpr size_t kSeamCallCount = 10;

// "allocate", "write", "fsync", "syncfs", "rename", "unlink", "mkdir", "chmod", "free_space",
// "truncate".
const char* SeamCallName(SeamCall call);

// One call as it reaches the seam.
struct SeamCallArgs {
    SeamCall call;
    long index;            // its number among all calls since the wrapper was made or reset, from 1
    long nth;              // its number among the calls of its kind since then, from 1
    int fd;                // the file, or for rename, unlink and mkdir the folder it works in
    const char* name;      // the entry rename (the new name), unlink and mkdir work on; else ""
    const void* data;      // write: the bytes
    uint64_t size;         // write: how many bytes; allocate, truncate: the length
    uint64_t* free_bytes;  // free_space: where the answer goes
};

// What a gate decides for one call: kRunRealCall forwards it, kAnsweredByGate reports
// success without forwarding (the gate did the call's work, or filled in free_bytes), any
// other value fails the call with that errno.
inline constexpr int kRunRealCall = 0;
inline constexpr int kAnsweredByGate = -1;
using SeamGate = std::function<int(const SeamCallArgs&)>;

// Installs itself as the seam when made and puts back the calls that were in place when
// it goes. Every call is counted, shown to the gate, then forwarded to those previous
// calls unless the gate decided otherwise. One at a time.
class SeamWrapper {
  public:
    explicit SeamWrapper(SeamGate gate = {});
    ~SeamWrapper();
    SeamWrapper(const SeamWrapper&) = delete;
    SeamWrapper& operator=(const SeamWrapper&) = delete;

    // Replaces the gate (an empty one lets every call through).
    void SetGate(SeamGate gate);
    // Starts numbering and counting again from zero.
    void ResetCounts();
    // The calls of kind `call` since the wrapper was made or reset, failed ones included.
    long Count(SeamCall call) const;

    // The calls the wrapper forwards to.
    const io::FileSystemCalls& forwarded() const { return previous_; }

  private:
    static int Pass(SeamCallArgs args, const std::function<int()>& real);

    io::FileSystemCalls previous_;
    SeamGate gate_;
    std::atomic<long> total_{0};
    std::array<std::atomic<long>, kSeamCallCount> counts_{};
};

// A gate that fails every call of kind `call` with `error`.
SeamGate FailEvery(SeamCall call, int error);

// A gate that fails the `nth` call of kind `call` with `error`, once, and lets every
// other call through.
SeamGate FailNth(SeamCall call, long nth, int error);

}  // namespace lumvex::testing
