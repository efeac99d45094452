// What an owned descriptor does the same on every platform: its moves and its release;
// closing it is each platform's own (descriptors.cpp).
#include <utility>

#include "io/io.h"

namespace lumvex::io {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

int UniqueFd::Release() {
    return std::exchange(fd_, -1);
}

}  // namespace lumvex::io
