#include "tools/lumvex-pack/tree_copy.h"

#include <system_error>

#include "io/io.h"
#include "text/paths.h"

namespace lumvex::pack {

namespace fs = std::filesystem;

namespace {

// Copies one entry of the tree; `to` does not exist yet.
void CopyEntry(const fs::path& from, const fs::path& to, const fs::file_status& status,
               std::error_code& ec) {
    if (fs::is_directory(status)) {
        fs::create_directory(to, from, ec);
    } else if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, ec);
    } else {
        fs::copy_file(from, to, ec);
    }
}

}  // namespace

CopyResult CopyTree(const fs::path& from, const fs::path& to, const std::function<bool()>& stop,
                    std::string* error) {
    std::error_code ec;
    if (!fs::create_directory(to, from, ec)) {
        *error = io::CannotText(text::Utf8Of(to), "be made",
                                ec ? ec : make_error_code(std::errc::file_exists));
        return CopyResult::kFailed;
    }
    fs::recursive_directory_iterator it(from, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (stop()) {
            return CopyResult::kStopped;
        }
        const fs::file_status status = it->symlink_status(ec);
        if (!ec) {
            CopyEntry(it->path(), to / it->path().lexically_relative(from), status, ec);
        }
        if (ec) {
            *error = io::CannotText(text::Utf8Of(it->path()), "be copied", ec);
            return CopyResult::kFailed;
        }
    }
    if (ec) {
        *error = io::CannotText(text::Utf8Of(from), "be read", ec);
        return CopyResult::kFailed;
    }
    return stop() ? CopyResult::kStopped : CopyResult::kCopied;
}

}  // namespace lumvex::pack
