#include "engine/make/tree_scan.h"

#include <system_error>
#include <utility>
#include <vector>

#include "engine/format/hash.h"
#include "engine/make/mapped_file.h"
#include "engine/make/parallel_runner.h"
#include "io/io.h"
#include "text/paths.h"

namespace lumvex::make {

namespace fs = std::filesystem;

bool ScanTree(const std::string& dir, const MakeOptions& options, Tree* tree, std::string* error) {
    tree->root = text::PathFromUtf8(dir);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(tree->root, ec))) {
        *error = dir + ": not a folder";
        return false;
    }
    fs::recursive_directory_iterator it(tree->root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path relative_path = it->path().lexically_relative(tree->root);
        const std::string relative = text::GenericUtf8Of(relative_path);
        const fs::file_status status = it->symlink_status(ec);
        if (ec) {
            break;
        }
        if (options.leave_out &&
            options.leave_out(relative, it->path(), fs::is_directory(status))) {
            if (fs::is_directory(status)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!format::IsSafeRelativePath(relative) || format::IsEngineName(relative)) {
            *error = text::Utf8Of(it->path()) + ": a patch cannot hold this name";
            return false;
        }
        if (fs::is_symlink(status)) {
            *error = text::Utf8Of(it->path()) +
                     ": is a symbolic link; patches hold files and folders only";
            return false;
        }
        if (fs::is_directory(status)) {
            tree->folders.insert(relative);
        } else if (fs::is_regular_file(status)) {
            const bool executable =
                (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            tree->files[relative] = {executable, {}};
        } else {
            *error = text::Utf8Of(it->path()) +
                     ": is a special file; patches hold files and folders only";
            return false;
        }
    }
    if (ec) {
        *error = io::CannotText(dir, "be read", ec);
        return false;
    }
    return true;
}

bool HashTree(Tree& tree, unsigned threads, std::string* error) {
    std::vector<std::pair<const std::string, FileInfo>*> files;
    for (auto& item : tree.files) {
        files.push_back(&item);
    }
    return RunParallel(
        files.size(), threads,
        [&](size_t i, std::string* job_error) {
            auto mapped = MapFile(tree.root / text::PathFromUtf8(files[i]->first), job_error);
            if (!mapped) {
                return false;
            }
            files[i]->second.content = {mapped->bytes().size(), format::HashBytes(mapped->bytes())};
            return mapped->ReadWhole(job_error);
        },
        nullptr, error);
}

}  // namespace lumvex::make
