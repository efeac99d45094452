#include "tools/lumvex-pack/leave_out.h"

#include <system_error>
#include <utility>

#include "engine/apply/run_lock.h"
#include "tools/lumvex-pack/name_pattern.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex::pack {
namespace {

namespace fs = std::filesystem;

bool Matches(const std::string& pattern, const std::string& relative) {
    if (pattern.find('/') != std::string::npos) {
        return MatchesNamePattern(pattern, relative);
    }
    const size_t slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    return MatchesNamePattern(pattern, name);
}

}  // namespace

std::optional<std::string> LeaveOutReason(const LeaveOutRules& rules, const std::string& relative,
                                          const fs::path& path, bool is_folder) {
    if (!is_folder && relative == kCurVerFileName) {
        return "the installation's own version file";
    }
    if (!is_folder && relative == apply::kRunLockName) {
        return "the patcher's lock file";
    }
    std::error_code error;
    if (is_folder && fs::is_regular_file(path / kPatchListFileName, error)) {
        return std::string("a patch package (it holds ") + kPatchListFileName + ")";
    }
    for (const std::string& pattern : rules.patterns) {
        if (Matches(pattern, relative)) {
            return "matches --exclude " + pattern;
        }
    }
    return std::nullopt;
}

decltype(make::MakeOptions::leave_out) LeaveOutPredicate(LeaveOutRules rules, LeftOut* left_out) {
    return [rules = std::move(rules), left_out](const std::string& relative, const fs::path& path,
                                                bool is_folder) {
        std::optional<std::string> reason = LeaveOutReason(rules, relative, path, is_folder);
        if (reason) {
            left_out->emplace(relative + (is_folder ? "/" : ""), std::move(*reason));
        }
        return reason.has_value();
    };
}

}  // namespace lumvex::pack
