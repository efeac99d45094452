// A job's payload as the writer takes it: bytes in memory, followed (for a large one) by
// bytes waiting in a spill file. Internal to the make library.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/make/spill_file.h"

namespace lumvex::make {

class Payload {
  public:
    Payload() = default;
    Payload(std::vector<uint8_t> head, std::optional<SpillFile> body)
        : head_(std::move(head)), body_(std::move(body)) {}

    // The payload `bytes`, all in memory.
    Payload& operator=(std::vector<uint8_t> bytes);

    uint64_t size() const { return head_.size() + (body_ ? body_->size() : 0); }
    bool spilled() const { return body_.has_value(); }

    // Hands the payload to `piece` in order, a bounded buffer at a time for its spilled
    // part; false (errno set) when that cannot be read or `piece` says stop.
    bool ReadBack(const std::function<bool(std::span<const uint8_t>)>& piece) const;

  private:
    std::vector<uint8_t> head_;
    std::optional<SpillFile> body_;
};

}  // namespace lumvex::make
