// Reading a size from the command line ("512M", "2G", "1073741824"): a memory limit, or a
// file size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumvex::pack {

// The smallest memory limit `make --memory` accepts: below it even one file's encoding
// would have to be cut into pieces too small to find its changes.
inline constexpr uint64_t kSmallestMakeMemory = uint64_t{256} << 20;

// The bytes `text` names: digits, optionally followed by K, M or G (binary multiples,
// either case). nullopt with a message in `*error` for anything else.
std::optional<uint64_t> ParseSize(std::string_view text, std::string* error);

// ParseSize, and at least kSmallestMakeMemory.
std::optional<uint64_t> ParseMemorySize(std::string_view text, std::string* error);

}  // namespace lumvex::pack
