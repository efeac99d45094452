/*
 * Checks a patch's paths in three passes and stops at the first refusal: each written name by
 * itself, the written names against each other, then the operations against the folders on disk.
 * The first two need only the patch; the last lists folders through InstalledFolders, which keeps
 * a listing error aside until the search is over.
 */
#include "engine/apply/windows_names_check.h"

#include <cerrno>
#include <string>
#include <vector>

#include "engine/format/windows_names.h"

namespace lumvex::apply {
namespace {

using format::Operation;
using format::OperationKind;

// How each refusal reads after the path it names.
constexpr char kCannotHold[] = ": Windows cannot hold this name: ";
constexpr char kSameOnWindows[] = ", which Windows sees as one name";

// Deletions fall outside this, so a patch may still delete a file named "nul".
bool WritesOrMakes(OperationKind kind) {
    return format::HasTarget(kind) || kind == OperationKind::kMakeFolder;
}

Halt Refusal(std::string text) {
    return Halt::Failed(NoticeKind::kInstallation, std::move(text), Outcome::kInstallationMismatch);
}

// Lists the installation's folders beneath `root` for FirstCaseClashWithInstalled: a
// folder that is not there (or is a file) holds nothing; the first other failure is kept
// in `error`, and the folder counts as empty meanwhile.
class InstalledFolders {
  public:
    explicit InstalledFolders(const io::Root& root) : root_(root) {}

    std::vector<std::string> List(const std::string& folder) {
        const io::UniqueFd fd = root_.OpenFolder(folder);
        auto names = fd.valid() ? io::ListFolder(fd.get()) : std::nullopt;
        if (names) {
            return std::move(*names);
        }
        // A missing folder is ordinary here, as the patch may be about to make it.
        if (errno != ENOENT && errno != ENOTDIR && error_.empty()) {
            error_ = io::CannotText(folder.empty() ? "." : folder, "be listed", errno);
        }
        return {};
    }

    const std::string& error() const { return error_; }

  private:
    const io::Root& root_;
    std::string error_;
};

}  // namespace

std::optional<Halt> CheckWindowsNames(const format::Patch& patch, const io::Root& root) {
    std::vector<std::string> written;
    for (const Operation& op : patch.operations) {
        if (!WritesOrMakes(op.kind)) {
            continue;
        }
        if (auto problem = format::WindowsNameProblem(op.path)) {
            return Refusal(op.path + kCannotHold + *problem);
        }
        written.push_back(op.path);
    }
    // The later path leads the notice: Data.txt followed by data.TXT reads "data.TXT: differs from
    // Data.txt".
    if (auto pair = format::FirstCaseCollision(written)) {
        return Refusal(pair->second + ": differs from " + pair->first +
                       ", which the patch also writes, only by letter case" + kSameOnWindows);
    }
    InstalledFolders folders(root);
    // Takes all operations, not just the written paths: deleting sub/File.bin lets sub/file.bin be
    // added.
    const auto clash = format::FirstCaseClashWithInstalled(
        patch.operations, [&folders](const std::string& folder) { return folders.List(folder); });
    // Comes before the clash, since a folder that could not be listed was searched as if empty.
    if (!folders.error().empty()) {
        return Refusal(folders.error());
    }
    if (clash) {
        return Refusal(clash->first + ": differs from " + clash->second +
                       " in the installation only by letter case" + kSameOnWindows);
    }
    return std::nullopt;
}

}  // namespace lumvex::apply
