// FifoWatchdog (testsupport.h): POSIX only, as FIFOs are.
#include <fcntl.h>
#include <unistd.h>

#include "testsupport/testsupport.h"

namespace lumvex::testing {

namespace fs = std::filesystem;

FifoWatchdog::FifoWatchdog(fs::path root, std::chrono::milliseconds patience)
    : root_(std::move(root)), thread_([this, patience] { Watch(patience); }) {}

// Setting the flag under the mutex keeps the wake-up from falling between Watch's check of it and
// its sleep. The join then waits out a scan still under way.
FifoWatchdog::~FifoWatchdog() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_one();
    thread_.join();
}

void FifoWatchdog::Watch(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    // True means the stop came before the patience ran out: no scan takes place and fired_ is left
    // alone.
    if (stop_signal_.wait_for(lock, patience, [this] { return stopping_; })) {
        return;
    }
    // The mutex is held through a whole scan and released only inside the waits, about 50 ms
    // between passes.
    do {
        std::error_code error;
        // Each pass walks the tree afresh, so FIFOs made since the last one are found. An error
        // from the iterator ends the pass instead of throwing, and the next pass tries again.
        for (fs::recursive_directory_iterator it(root_, error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_fifo(error)) {
                // Read and write at once never blocks; a reader waiting in open wakes up.
                const int fd = open(it->path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    // Records that a FIFO could be opened, whether or not a reader was waiting on
                    // it.
                    fired_ = true;
                    close(fd);
                }
            }
        }
    } while (
        !stop_signal_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; }));
}

}  // namespace lumvex::testing
