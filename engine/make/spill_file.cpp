#include "engine/make/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "io/syscalls.h"

namespace lumvex::make {

namespace {

// Bytes read back at a time.
constexpr size_t kReadPiece = size_t{1} << 20;

// The name a spill file has for the moment between its making and its unlinking, where
// O_TMPFILE is not to be had.
constexpr char kNamedTemplate[] = ".lumvex-make-spill-XXXXXX";

io::UniqueFd OpenUnnamed(const std::filesystem::path& folder) {
    return io::UniqueFd(
        io::OpenatCreating(AT_FDCWD, folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

io::UniqueFd OpenNamedThenUnlink(const std::filesystem::path& folder) {
    std::string path = (folder / kNamedTemplate).string();
    io::UniqueFd fd(io::MakeTemporaryFile(&path));
    if (fd.valid() && io::Unlinkat(AT_FDCWD, path.c_str(), 0) != 0) {
        const int error = errno;
        fd.Reset();
        errno = error;
    }
    return fd;
}

}  // namespace

std::optional<SpillFile> SpillFile::Create(const std::filesystem::path& folder,
                                           std::string* error) {
    io::UniqueFd fd = OpenUnnamed(folder);
    // File systems without unnamed files say so in one of these ways.
    if (!fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        fd = OpenNamedThenUnlink(folder);
    }
    if (!fd.valid()) {
        *error = io::CannotText(folder.string(), "hold a temporary file", errno);
        return std::nullopt;
    }
    return SpillFile(std::move(fd));
}

bool SpillFile::Append(std::span<const uint8_t> bytes) {
    if (io::WriteAll(fd_.get(), bytes.data(), bytes.size()) != 0) {
        return false;
    }
    size_ += bytes.size();
    return true;
}

bool SpillFile::ReadBack(const std::function<bool(std::span<const uint8_t>)>& piece) const {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kReadPiece, size_)));
    for (uint64_t at = 0; at < size_;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size_ - at));
        const ssize_t got = pread(fd_.get(), buffer.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got == 0) {
                errno = EIO;  // shorter than what was written to it
            }
            return false;
        }
        if (!piece(std::span(buffer.data(), static_cast<size_t>(got)))) {
            return false;
        }
        at += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace lumvex::make
