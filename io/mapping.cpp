// What a mapping does the same on every platform: how it is asked for, that it is unmapped
// when it goes, and its moves.
#include <utility>

#include "io/io.h"

namespace lumvex::io {

Mapping::~Mapping() {
    Unmap();
}

Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      guard_(std::exchange(other.guard_, -1)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        Unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        guard_ = std::exchange(other.guard_, -1);
    }
    return *this;
}

std::optional<Mapping> Mapping::ForReading(int fd, uint64_t size) {
    return Map(fd, size, false);
}

std::optional<Mapping> Mapping::ForWriting(int fd, uint64_t size) {
    return Map(fd, size, true);
}

}  // namespace lumvex::io
