// SnapshotTree (testsupport.h): it knows the run lock's file of engine/apply, so it is
// built where the engine is.
#include "engine/apply/run_lock.h"
#include "testsupport/testsupport.h"
#include "text/paths.h"

namespace lumvex::testing {

namespace fs = std::filesystem;

std::map<std::string, std::string> SnapshotTree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path() == root / apply::kRunLockName) {
            continue;  // made by the first run, empty, never removed: not part of the tree
        }
        if (entry.is_regular_file()) {
            files[text::GenericUtf8Of(fs::relative(entry.path(), root))] = ReadFile(entry.path());
        } else if (entry.is_directory()) {
            files[text::GenericUtf8Of(fs::relative(entry.path(), root)) + "/"] = "";
        }
    }
    return files;
}

}  // namespace lumvex::testing
