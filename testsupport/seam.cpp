#include "testsupport/seam.h"

#include <cerrno>
#include <utility>

namespace lumvex::testing {

namespace {

// The wrapper in place; the seam's members are plain functions, so they find it here.
SeamWrapper* g_wrapper = nullptr;

constexpr const char* kNames[kSeamCallCount] = {"allocate",   "write",   "fsync", "syncfs",
                                                "rename",     "unlink",  "mkdir", "chmod",
                                                "free_space", "truncate"};

}  // namespace

const char* SeamCallName(SeamCall call) {
    return kNames[static_cast<size_t>(call)];
}

SeamWrapper::SeamWrapper(SeamGate gate) : gate_(std::move(gate)) {
    g_wrapper = this;
    previous_ = io::SetFileSystemCallsForTesting({
        [](int fd, uint64_t length) {
            return g_wrapper->Pass({SeamCall::kAllocate, 0, 0, fd, "", nullptr, length, nullptr},
                                   [&] { return g_wrapper->previous_.allocate(fd, length); });
        },
        [](int fd, const void* data, size_t size) {
            return g_wrapper->Pass({SeamCall::kWrite, 0, 0, fd, "", data, size, nullptr},
                                   [&] { return g_wrapper->previous_.write_all(fd, data, size); });
        },
        [](int fd) {
            return g_wrapper->Pass({SeamCall::kFsync, 0, 0, fd, "", nullptr, 0, nullptr},
                                   [&] { return g_wrapper->previous_.fsync(fd); });
        },
        [](int fd) {
            return g_wrapper->Pass({SeamCall::kSyncfs, 0, 0, fd, "", nullptr, 0, nullptr},
                                   [&] { return g_wrapper->previous_.syncfs(fd); });
        },
        [](int from_dir, const char* from, int to_dir, const char* to) {
            return g_wrapper->Pass({SeamCall::kRename, 0, 0, to_dir, to, nullptr, 0, nullptr}, [&] {
                return g_wrapper->previous_.renameat(from_dir, from, to_dir, to);
            });
        },
        [](int dir, const char* name, int flags) {
            return g_wrapper->Pass({SeamCall::kUnlink, 0, 0, dir, name, nullptr, 0, nullptr},
                                   [&] { return g_wrapper->previous_.unlinkat(dir, name, flags); });
        },
        [](int dir, const char* name, mode_t mode) {
            return g_wrapper->Pass({SeamCall::kMkdir, 0, 0, dir, name, nullptr, 0, nullptr},
                                   [&] { return g_wrapper->previous_.mkdirat(dir, name, mode); });
        },
        [](int fd, mode_t mode) {
            return g_wrapper->Pass({SeamCall::kChmod, 0, 0, fd, "", nullptr, 0, nullptr},
                                   [&] { return g_wrapper->previous_.fchmod(fd, mode); });
        },
        [](int fd, uint64_t* bytes) {
            return g_wrapper->Pass({SeamCall::kFreeSpace, 0, 0, fd, "", nullptr, 0, bytes},
                                   [&] { return g_wrapper->previous_.free_space(fd, bytes); });
        },
        [](int fd, uint64_t length) {
            return g_wrapper->Pass({SeamCall::kTruncate, 0, 0, fd, "", nullptr, length, nullptr},
                                   [&] { return g_wrapper->previous_.truncate(fd, length); });
        },
    });
}

SeamWrapper::~SeamWrapper() {
    io::SetFileSystemCallsForTesting(previous_);
    g_wrapper = nullptr;
}

void SeamWrapper::SetGate(SeamGate gate) {
    gate_ = std::move(gate);
}

void SeamWrapper::ResetCounts() {
    total_ = 0;
    for (auto& count : counts_) {
        count = 0;
    }
}

long SeamWrapper::Count(SeamCall call) const {
    return counts_[static_cast<size_t>(call)];
}

int SeamWrapper::Pass(SeamCallArgs args, const std::function<int()>& real) {
    args.index = ++g_wrapper->total_;
    args.nth = ++g_wrapper->counts_[static_cast<size_t>(args.call)];
    const int verdict = g_wrapper->gate_ ? g_wrapper->gate_(args) : kRunRealCall;
    if (verdict == kRunRealCall) {
        return real();
    }
    if (verdict == kAnsweredByGate) {
        return 0;
    }
    errno = verdict;
    return -1;
}

SeamGate FailEvery(SeamCall call, int error) {
    return [call, error](const SeamCallArgs& args) {
        return args.call == call ? error : kRunRealCall;
    };
}

SeamGate FailNth(SeamCall call, long nth, int error) {
    return [call, nth, error](const SeamCallArgs& args) {
        return args.call == call && args.nth == nth ? error : kRunRealCall;
    };
}

}  // namespace lumvex::testing
