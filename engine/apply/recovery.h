// Recovery: bringing an installation folder out of whatever an interrupted apply left,
// and the lock that lets one apply or recovery at a time work on a folder. Internal to
// the apply library.
#pragma once

#include <string>

#include "engine/apply/apply.h"
#include "io/io.h"

namespace lumvex::apply {

// Brings an installation folder out of whatever state an interrupted apply (or an
// interrupted recovery) left it in: exactly its old tree or exactly its new tree, with
// no journal, staging folder or temporary journal left. The caller must hold the
// folder's lock (LockFolder, run_lock.h).
Recovery RecoverInterruptedCommit(const io::Root& root, std::string* error);

}  // namespace lumvex::apply
