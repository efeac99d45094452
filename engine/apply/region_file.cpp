#include "engine/apply/region_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/bytes/bytes.h"
#include "engine/format/hash.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

constexpr char kMagic[] = "LVXREGN1";
constexpr uint64_t kMagicSize = 8;
constexpr uint64_t kFixedHeader = kMagicSize + 8 + 8;  // magic, file size, range count
constexpr uint64_t kRangeSize = 16;
constexpr uint64_t kChecksumSize = 16;
// Bytes read, hashed or written at a time.
constexpr size_t kPiece = size_t{1} << 20;

uint64_t HeaderSize(uint64_t range_count) {
    return kFixedHeader + range_count * kRangeSize;
}

std::vector<uint8_t> EncodeHeader(const RegionLayout& layout) {
    bytes::ByteWriter out;
    out.Bytes(std::string_view(kMagic, kMagicSize));
    out.U64(layout.file_size);
    out.U64(layout.ranges.size());
    for (const format::ByteRange& range : layout.ranges) {
        out.U64(range.offset);
        out.U64(range.length);
    }
    return out.Take();
}

int Fail(int error) {
    errno = error;
    return -1;
}

// Reads exactly `size` bytes at `offset`; false (errno set) when the file is shorter or
// the read fails.
bool ReadExactly(int fd, uint8_t* data, size_t size, uint64_t offset) {
    while (size > 0) {
        const int64_t got = io::ReadAt(fd, data, size, offset);
        if (got <= 0) {
            errno = got == 0 ? io::kDamagedRecord : errno;
            return false;
        }
        data += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// Reads the layout of the region file `fd` and checks the whole file against its
// checksum; nullopt with errno set when it cannot be read or is damaged.
std::optional<RegionLayout> ReadChecked(int fd, uint64_t* data_offset) {
    const std::optional<io::FileInfo> info = io::Stat(fd);
    if (!info) {
        return std::nullopt;
    }
    const uint64_t file_size = info->size();
    uint8_t fixed[kFixedHeader];
    if (file_size < kFixedHeader + kChecksumSize) {
        errno = io::kDamagedRecord;
        return std::nullopt;
    }
    if (!ReadExactly(fd, fixed, kFixedHeader, 0)) {
        return std::nullopt;
    }
    if (std::memcmp(fixed, kMagic, kMagicSize) != 0) {
        errno = io::kDamagedRecord;
        return std::nullopt;
    }
    RegionLayout layout;
    layout.file_size = bytes::LoadLittleEndian(fixed + kMagicSize, 8);
    const uint64_t count = bytes::LoadLittleEndian(fixed + kMagicSize + 8, 8);
    if (count > (file_size - kFixedHeader - kChecksumSize) / kRangeSize) {
        errno = io::kDamagedRecord;
        return std::nullopt;
    }
    std::vector<uint8_t> ranges(count * kRangeSize);
    if (!ReadExactly(fd, ranges.data(), ranges.size(), kFixedHeader)) {
        return std::nullopt;
    }
    uint64_t data_size = 0;
    uint64_t next_free = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const format::ByteRange range{bytes::LoadLittleEndian(&ranges[i * kRangeSize], 8),
                                      bytes::LoadLittleEndian(&ranges[i * kRangeSize + 8], 8)};
        if (range.offset < next_free || range.length > layout.file_size ||
            range.offset > layout.file_size - range.length) {
            errno = io::kDamagedRecord;
            return std::nullopt;
        }
        next_free = range.end();
        data_size += range.length;
        layout.ranges.push_back(range);
    }
    *data_offset = HeaderSize(count);
    if (data_size != file_size - *data_offset - kChecksumSize) {
        errno = io::kDamagedRecord;
        return std::nullopt;
    }
    format::Hasher hasher;
    std::vector<uint8_t> piece(kPiece);
    const uint64_t sealed = file_size - kChecksumSize;
    for (uint64_t at = 0; at < sealed; at += kPiece) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(kPiece, sealed - at));
        if (!ReadExactly(fd, piece.data(), size, at)) {
            return std::nullopt;
        }
        hasher.Update({piece.data(), size});
    }
    uint8_t stored[kChecksumSize];
    if (!ReadExactly(fd, stored, kChecksumSize, sealed)) {
        return std::nullopt;
    }
    bytes::ByteReader in({stored, kChecksumSize});
    if (format::ReadHash(in) != hasher.Digest()) {
        errno = io::kDamagedRecord;
        return std::nullopt;
    }
    return layout;
}

// Copies `length` bytes of `from` at `from_offset` to `to` at its offset (already set).
bool CopyOut(int from, uint64_t from_offset, int to, uint64_t length, std::vector<uint8_t>& piece) {
    for (uint64_t done = 0; done < length;) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(kPiece, length - done));
        if (!ReadExactly(from, piece.data(), size, from_offset + done) ||
            io::WriteAll(to, piece.data(), size) != 0) {
            return false;
        }
        done += size;
    }
    return true;
}

}  // namespace

RegionFileWriter::RegionFileWriter(io::UniqueFd fd, io::Mapping mapping, uint64_t data_offset,
                                   uint64_t data_size)
    : fd_(std::move(fd)),
      mapping_(std::move(mapping)),
      data_offset_(data_offset),
      data_size_(data_size) {}

std::optional<RegionFileWriter> RegionFileWriter::Create(int dir_fd, const std::string& name,
                                                         const RegionLayout& layout) {
    const std::vector<uint8_t> header = EncodeHeader(layout);
    const uint64_t data_size = format::TotalLength(layout.ranges);
    const uint64_t size = header.size() + data_size + kChecksumSize;
    io::UniqueFd fd(io::OpenatCreating(dir_fd, name.c_str(),
                                       io::kOpenRead | io::kOpenWrite | io::kOpenCreateNew, 0600));
    if (!fd.valid() || io::Allocate(fd.get(), size) != 0) {
        return std::nullopt;
    }
    auto mapping = io::Mapping::ForWriting(fd.get(), size);
    if (!mapping) {
        return std::nullopt;
    }
    std::memcpy(mapping->writable().data(), header.data(), header.size());
    return RegionFileWriter(std::move(fd), std::move(*mapping), header.size(), data_size);
}

std::span<uint8_t> RegionFileWriter::data() const {
    return mapping_.writable().subspan(data_offset_, data_size_);
}

int RegionFileWriter::Seal() {
    const auto bytes = mapping_.writable();
    const uint64_t sealed = bytes.size() - kChecksumSize;
    format::Hasher hasher;
    for (uint64_t at = 0; at < sealed; at += kPiece) {
        hasher.Update(bytes.subspan(at, std::min<uint64_t>(kPiece, sealed - at)));
    }
    bytes::ByteWriter checksum;
    format::WriteHash(checksum, hasher.Digest());
    std::memcpy(bytes.data() + sealed, checksum.bytes().data(), kChecksumSize);
    const bool damaged = mapping_.damaged();
    mapping_ = io::Mapping();
    return damaged ? Fail(io::kChangedWhileRead) : 0;
}

int ApplyRegionFile(int region_fd, int target_fd) {
    uint64_t data_offset = 0;
    const std::optional<RegionLayout> layout = ReadChecked(region_fd, &data_offset);
    const std::optional<io::FileInfo> target = layout ? io::Stat(target_fd) : std::nullopt;
    if (!target) {
        return -1;
    }
    // A cut first: it gives back the room that the writes may need.
    if (target->size() != layout->file_size && io::Ftruncate(target_fd, layout->file_size) != 0) {
        return -1;
    }
    std::vector<uint8_t> piece(kPiece);
    uint64_t from = data_offset;
    for (const format::ByteRange& range : layout->ranges) {
        if (io::SeekTo(target_fd, range.offset) != 0 ||
            !CopyOut(region_fd, from, target_fd, range.length, piece)) {
            return -1;
        }
        from += range.length;
    }
    return io::Fsync(target_fd);
}

}  // namespace lumvex::apply
