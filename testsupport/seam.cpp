#include "testsupport/seam.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace lumvex::testing {

size_t SeamEntryIndex(std::string_view call) {
    const auto names = io::SyscallNames();
    const auto found = std::find(names.begin(), names.end(), call);
    if (found == names.end()) {
        std::fprintf(stderr, "the system-call table has no entry \"%s\"\n",
                     std::string(call).c_str());
        std::abort();
    }
    return static_cast<size_t>(found - names.begin());
}

SeamWrapper::SeamWrapper(SeamGate gate)
    : gate_(std::move(gate)),
      counts_(std::make_unique<std::atomic<long>[]>(io::SyscallNames().size())) {
    previous_ =
        io::SetSyscallGateForTesting([this](const io::SyscallArgs& args) { return Pass(args); });
}

SeamWrapper::~SeamWrapper() {
    io::SetSyscallGateForTesting(std::move(previous_));
}

void SeamWrapper::SetGate(SeamGate gate) {
    gate_ = std::move(gate);
}

void SeamWrapper::ResetCounts() {
    total_ = 0;
    for (size_t i = 0; i < io::SyscallNames().size(); ++i) {
        counts_[i] = 0;
    }
}

long SeamWrapper::Count(std::string_view call) const {
    return counts_[SeamEntryIndex(call)];
}

int SeamWrapper::Pass(const io::SyscallArgs& args) {
    const SeamCallArgs call{SeamEntry(args.call),
                            ++total_,
                            ++counts_[SeamEntryIndex(args.call)],
                            args.fd,
                            args.name,
                            args.data,
                            args.size,
                            args.free_bytes};
    return gate_ ? gate_(call) : kRunRealCall;
}

SeamGate FailEvery(std::string_view call, int error) {
    SeamEntryIndex(call);
    return [call = std::string(call), error](const SeamCallArgs& args) {
        return args.call == call ? error : kRunRealCall;
    };
}

SeamGate FailNth(std::string_view call, long nth, int error) {
    SeamEntryIndex(call);
    return [call = std::string(call), nth, error](const SeamCallArgs& args) {
        return args.call == call && args.nth == nth ? error : kRunRealCall;
    };
}

}  // namespace lumvex::testing
