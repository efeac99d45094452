// A buffer held in pieces: ordered spans that together stand for one concatenation, each
// known by where it starts in it. A decoder whose input or output is made of several
// files (the solid group's bases, its members' staged files) reads and writes them
// through one of these as if they were one buffer, without copying them together first.
// A contiguous buffer is the list of one piece.
//
// An output piece may be dropped: it counts its bytes in the concatenation but has no
// memory behind it, and what a decoder would write there goes nowhere. Only a decoder
// that never reads back its own output can decode into a list with dropped pieces.
//
// Header-only, standard library only. Heap: two words and a pointer per piece.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace lumvex::bytes {

template <typename Byte>
class Pieces {
  public:
    Pieces() = default;
    // The single piece `whole`.
    explicit Pieces(std::span<Byte> whole) { Add(whole); }

    // Appends `piece` after the others. An empty piece holds nothing and is left out.
    void Add(std::span<Byte> piece) { Append(piece.data(), piece.size()); }

    // Appends `size` bytes that are not kept: writes to them go nowhere.
    void AddDropped(uint64_t size) requires(!std::is_const_v<Byte>) { Append(nullptr, size); }

    // The bytes of all pieces together.
    uint64_t size() const { return size_; }
    size_t count() const { return starts_.size(); }

    // Piece `k`: where it starts in the concatenation, where the next one starts, and
    // its memory (null when dropped).
    uint64_t start(size_t k) const { return starts_[k]; }
    uint64_t end(size_t k) const { return k + 1 < starts_.size() ? starts_[k + 1] : size_; }
    Byte* data(size_t k) const { return data_[k]; }

    // The piece that holds byte `at` (below size()), looked for from piece `from` on:
    // a reader that moves forward passes the piece it found last.
    size_t Find(uint64_t at, size_t from = 0) const {
        if (at < end(from)) {
            return from;
        }
        const auto next =
            std::upper_bound(starts_.begin() + static_cast<ptrdiff_t>(from) + 1, starts_.end(), at);
        return static_cast<size_t>(next - starts_.begin()) - 1;
    }

    // Where byte `at` of the concatenation lies in memory, given the piece `k` that
    // holds it; null in a dropped piece.
    Byte* At(size_t k, uint64_t at) const {
        return data_[k] == nullptr ? nullptr : data_[k] + (at - starts_[k]);
    }

  private:
    void Append(Byte* data, uint64_t size) {
        if (size == 0) {
            return;
        }
        starts_.push_back(size_);
        data_.push_back(data);
        size_ += size;
    }

    std::vector<uint64_t> starts_;
    std::vector<Byte*> data_;
    uint64_t size_ = 0;
};

using ReadPieces = Pieces<const uint8_t>;
using WritePieces = Pieces<uint8_t>;

}  // namespace lumvex::bytes
