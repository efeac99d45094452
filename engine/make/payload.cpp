/*
 * Bytes in memory are handed out before the spilled ones, and assigning new bytes drops any
 * spilled part.
 */
#include "engine/make/payload.h"

namespace lumvex::make {

Payload& Payload::operator=(std::vector<uint8_t> bytes) {
    head_ = std::move(bytes);
    body_.reset();
    return *this;
}

bool Payload::ReadBack(const std::function<bool(std::span<const uint8_t>)>& piece) const {
    if (!head_.empty() && !piece(head_)) {
        return false;
    }
    return !body_ || body_->ReadBack(piece);
}

}  // namespace lumvex::make
