// A whole file mapped for reading, for hashing and encoding. Internal to the make
// library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "io/io.h"

namespace lumvex::make {

struct MappedFile {
    std::filesystem::path path;
    io::Mapping mapping;
    std::span<const uint8_t> bytes() const { return mapping.bytes(); }

    // False with `*error` when the file shrank or failed under the mapping, so that
    // what was read from it is worthless.
    bool ReadWhole(std::string* error) const;
};

// The file at `path` (not followed when a symbolic link), or nullopt with `*error`.
std::optional<MappedFile> MapFile(const std::filesystem::path& path, std::string* error);

}  // namespace lumvex::make
