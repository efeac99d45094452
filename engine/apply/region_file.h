// A region file: bytes meant for given offsets of one file, and the size that file ends
// up with, kept in one self-checking file of the staging folder. A file rewritten in
// place has two (JOURNAL.md): its new bytes ("w<index>"), which the commit writes into
// it, and its old bytes ("u<index>"), which an undo writes back. Both go to the file the
// same way (ApplyRegionFile), so doing and undoing a rewrite is one code path, and
// doing either again after a crash gives the same file.
//
// Layout, integers little-endian:
//   magic "LVXREGN1" | file_size u64 | range_count u64 | range_count × (offset u64,
//   length u64) | the ranges' bytes, one after another | XXH3-128 of all before (low 64
//   bits, then high).
// Ranges are ascending, disjoint and end at or before file_size.
// Internal to the apply library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/format/in_place_map.h"
#include "io/io.h"

namespace lumvex::apply {

struct RegionLayout {
    uint64_t file_size = 0;
    std::vector<format::ByteRange> ranges;
};

// A region file being made: sized for its layout, with its data mapped for writing.
class RegionFileWriter {
  public:
    // Makes the file `name` in the folder `dir_fd` (it must not be there) with room for
    // `layout` reserved; nullopt with errno set when that fails (a full disk included).
    static std::optional<RegionFileWriter> Create(int dir_fd, const std::string& name,
                                                  const RegionLayout& layout);

    // Where the ranges' bytes go, one after another.
    std::span<uint8_t> data() const;
    // True when a page of the mapping failed (io::Mapping::damaged).
    bool damaged() const { return mapping_.damaged(); }
    int fd() const { return fd_.get(); }

    // Writes the checksum and lets go of the mapping; the file keeps its descriptor. 0,
    // or -1 with errno set.
    int Seal();

  private:
    RegionFileWriter(io::UniqueFd fd, io::Mapping mapping, uint64_t data_offset,
                     uint64_t data_size);

    io::UniqueFd fd_;
    io::Mapping mapping_;
    uint64_t data_offset_ = 0;
    uint64_t data_size_ = 0;
};

// Reads the region file open as `region_fd`, checks it whole, then gives the file open
// (for writing) as `target_fd` its bytes: its size set first (cut, or grown with its
// blocks reserved), then every range written, then the file flushed. 0, or -1 with errno
// set: io::kDamagedRecord when the region file is cut short or fails its checksum
// (nothing is written then).
int ApplyRegionFile(int region_fd, int target_fd);

}  // namespace lumvex::apply
