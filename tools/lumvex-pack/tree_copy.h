// Copying an installation tree entry by entry, so that the copy can stop between two
// files (on an interrupt) instead of running to the end of a large tree.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace lumvex::pack {

enum class CopyResult { kCopied, kStopped, kFailed };

// Copies the folder `from` to `to`, which must not exist: folders and files with their
// permissions, symbolic links as links. Asks `stop` before each entry and returns
// kStopped as soon as it says true (what was copied stays, for the caller to remove);
// kFailed with the reason in `*error` when something cannot be copied.
CopyResult CopyTree(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::function<bool()>& stop, std::string* error);

}  // namespace lumvex::pack
