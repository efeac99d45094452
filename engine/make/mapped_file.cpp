/*
 * Maps a file for reading and reports afterwards whether its bytes held: call ReadWhole after the
 * last use of bytes(), since a check made earlier says nothing about later reads.
 */
#include "engine/make/mapped_file.h"

#include <cerrno>
#include <utility>

#include "io/io.h"
#include "text/paths.h"

namespace lumvex::make {

bool MappedFile::ReadWhole(std::string* error) const {
    if (mapping.damaged()) {
        *error = text::Utf8Of(path) + ": changed or could not be read while it was read";
        return false;
    }
    return true;
}

std::optional<MappedFile> MapFile(const std::filesystem::path& path, std::string* error) {
    auto file = io::OpenReadable(text::Utf8Of(path), io::LastLink::kRefuse);
    if (!file) {
        *error = io::CannotText(text::Utf8Of(path), "be read", errno);
        return std::nullopt;
    }
    // `file` ends with this function, so the result carries only the mapping, which does not need
    // the descriptor kept open.
    auto mapping = io::Mapping::ForReading(file->fd.get(), file->size());
    if (!mapping) {
        *error = io::CannotText(text::Utf8Of(path), "be read", errno);
        return std::nullopt;
    }
    return MappedFile{path, std::move(*mapping)};
}

}  // namespace lumvex::make
