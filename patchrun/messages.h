// The five texts a player can be shown, in Traditional Chinese, and the one record every
// message box of a patcher leaves when LUMVEX_MESSAGE_LOG asks for it.
#pragma once

#include <string>

namespace lumvex {

// Made during static initialisation in this order, destroyed in the reverse order.
extern const std::u16string g_strErrPatchList;       // the patch list cannot be read
extern const std::u16string g_strErrInstallDir;      // not inside a game installation
extern const std::u16string g_strErrNoManualUpdate;  // installed client below the baseline
extern const std::u16string g_strErrUpdateFail;      // a patch failed
extern const std::u16string g_strUpdateDone;         // no newer patch is left

// When the environment variable LUMVEX_MESSAGE_LOG names a file, appends one line to it:
// the box's caption and text, tab-separated, each line feed written as "\n", in UTF-8.
// Every box of both patchers is recorded so, just before it shows: that is how the
// end-to-end tests read what a player was told, since a screen cannot be read back as
// text. Nothing happens without the variable or when the file cannot be opened.
void AppendToMessageLog(const std::u16string& caption, const std::u16string& text);

}  // namespace lumvex
