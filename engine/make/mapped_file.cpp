#include "engine/make/mapped_file.h"

#include <cerrno>
#include <utility>

#include "io/io.h"

namespace lumvex::make {

bool MappedFile::ReadWhole(std::string* error) const {
    if (mapping.damaged()) {
        *error = path.string() + ": changed or could not be read while it was read";
        return false;
    }
    return true;
}

std::optional<MappedFile> MapFile(const std::filesystem::path& path, std::string* error) {
    auto file = io::OpenReadable(path.string(), io::LastLink::kRefuse);
    if (!file) {
        *error = io::CannotText(path.string(), "be read", errno);
        return std::nullopt;
    }
    auto mapping = io::Mapping::ForReading(file->fd.get(), file->size());
    if (!mapping) {
        *error = io::CannotText(path.string(), "be read", errno);
        return std::nullopt;
    }
    return MappedFile{path, std::move(*mapping)};
}

}  // namespace lumvex::make
