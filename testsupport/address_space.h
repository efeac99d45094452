// Address space reserved and never touched: a stand-in for a huge input whose size alone
// is looked at. Test-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumvex::testing {

// `size` bytes of address space, reserved for as long as the object lives and released
// when it goes. Reading them is an error; only their size and address may be used.
class ReservedAddressSpace {
  public:
    explicit ReservedAddressSpace(size_t size);
    ~ReservedAddressSpace();
    ReservedAddressSpace(const ReservedAddressSpace&) = delete;
    ReservedAddressSpace& operator=(const ReservedAddressSpace&) = delete;

    // False when the system would not reserve that much.
    bool reserved() const { return start_ != nullptr; }
    std::span<const uint8_t> bytes() const {
        return {static_cast<const uint8_t*>(start_), start_ != nullptr ? size_ : 0};
    }

  private:
    void* start_ = nullptr;
    size_t size_;
};

}  // namespace lumvex::testing
