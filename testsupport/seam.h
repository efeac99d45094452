// A stand-in for the file-system seam: a gate that tests put in front of the system-call
// table (io/syscalls.h). It numbers every call, per entry and in all, and lets a test
// fail, answer or watch any call, by the entry's name ("fsync", "renameat", ...). A name
// that is not in the table ends the test program with a message, so that a misspelt name
// cannot silently match nothing. Test-only; free of GoogleTest, so the crash tests'
// killable program uses it too.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "io/syscalls.h"

namespace lumvex::testing {

// The position of `call` in the table; aborts with a message when the table has no such
// entry.
size_t SeamEntryIndex(std::string_view call);

// The entry a call was made to. Compared with a name, it checks that name against the
// table first.
class SeamEntry {
  public:
    explicit SeamEntry(std::string_view name) : name_(name) {}
    std::string_view name() const { return name_; }
    bool operator==(std::string_view other) const {
        SeamEntryIndex(other);
        return name_ == other;
    }

  private:
    std::string_view name_;
};

// One call as it reaches the seam.
struct SeamCallArgs {
    SeamEntry call;        // the entry, as the system names the call
    long index;            // its number among all calls since the wrapper was made or reset, from 1
    long nth;              // its number among the calls of its entry since then, from 1
    int fd;                // the file, or for a call on a name inside a folder the folder
    const char* name;      // the name made, renamed to or removed; else ""
    const void* data;      // write: the bytes
    uint64_t size;         // write: how many bytes; the length-taking calls: the length
    uint64_t* free_bytes;  // fstatvfs: where the answer goes
};

// What a gate decides for one call (io::kRunRealCall, io::kAnsweredByGate, or an errno).
inline constexpr int kRunRealCall = io::kRunRealCall;
inline constexpr int kAnsweredByGate = io::kAnsweredByGate;
using SeamGate = std::function<int(const SeamCallArgs&)>;

// Puts itself in front of the table when made and puts back the gate that was there when
// it goes. Every call is counted, shown to the gate, then made unless the gate decided
// otherwise. Counting is safe from any thread. One at a time.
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
    // The calls of entry `call` since the wrapper was made or reset, failed ones included.
    long Count(std::string_view call) const;

  private:
    int Pass(const io::SyscallArgs& args);

    io::SyscallGate previous_;
    SeamGate gate_;
    std::atomic<long> total_{0};
    std::unique_ptr<std::atomic<long>[]> counts_;
};

// A gate that fails every call of entry `call` with `error`.
SeamGate FailEvery(std::string_view call, int error);

// A gate that fails the `nth` call of entry `call` with `error`, once, and lets every
// other call through.
SeamGate FailNth(std::string_view call, long nth, int error);

}  // namespace lumvex::testing
