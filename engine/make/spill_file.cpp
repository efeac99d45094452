/*
 * Appends bytes to an unnamed temporary file while counting them in `size_`, then streams exactly
 * that many back from offset 0 through one reused buffer.
 */
#include "engine/make/spill_file.h"

#include <cerrno>
#include <vector>

#include "io/syscalls.h"
#include "text/paths.h"

namespace lumvex::make {

namespace {

// Bytes read back at a time.
constexpr size_t kReadPiece = size_t{1} << 20;

}  // namespace

std::optional<SpillFile> SpillFile::Create(const std::filesystem::path& folder,
                                           std::string* error) {
    io::UniqueFd fd = io::OpenUnnamedTemporary(text::Utf8Of(folder));
    if (!fd.valid()) {
        *error = io::CannotText(text::Utf8Of(folder), "hold a temporary file", errno);
        return std::nullopt;
    }
    return SpillFile(std::move(fd));
}

bool SpillFile::Append(std::span<const uint8_t> bytes) {
    if (io::WriteAll(fd_.get(), bytes.data(), bytes.size()) != 0) {
        return false;
    }
    // Counted only once the whole write has succeeded, because ReadBack takes `size_` as the end
    // of the content.
    size_ += bytes.size();
    return true;
}

bool SpillFile::ReadBack(const std::function<bool(std::span<const uint8_t>)>& piece) const {
    // An empty file gives an empty buffer and skips the loop, so the result is true without
    // `piece` being called.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kReadPiece, size_)));
    for (uint64_t at = 0; at < size_;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size_ - at));
        const int64_t got = io::ReadAt(fd_.get(), buffer.data(), want, at);
        if (got <= 0) {
            if (got == 0) {
                errno = EIO;  // shorter than what was written to it
            }
            return false;
        }
        // The span points into the reused buffer, so its bytes last only until the next read.
        if (!piece(std::span(buffer.data(), static_cast<size_t>(got)))) {
            return false;
        }
        // Advances by what was read, so a short read is resumed; with full reads, 2.5 MiB arrives
        // as 1, 1 and 0.5 MiB.
        at += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace lumvex::make
