// The patcher's messages as the player must read them, written out here independently of
// the program (app/messages.cpp), so that the tests that see a box compare it with these.
// The end-to-end tests read them from here too (app/e2e/message_texts.py): keep each
// as `kNameMessage = u"...";`. Test-only.
#pragma once

#include <string>

namespace lumvex::testing {

// The patch list cannot be read.
inline const std::u16string kPatchListMessage = u"讀取設定檔失敗。\n請洽客服詢問。";
// The program does not run inside a game installation.
inline const std::u16string kInstallDirMessage =
    u"請安裝在KavoraOnline的資料夾中。如持續發生問題時請洽客服。";
// The installed client is below the full patch's version.
inline const std::u16string kNoManualUpdateMessage = u"現在安裝的KavoraOnline不支援手動更新";
// A patch failed (also the text of the box around the engine's own notice).
inline const std::u16string kUpdateFailMessage = u"更新失敗。請按Launcher上的檔案比對鍵。";
// No newer patch is left.
inline const std::u16string kUpdateDoneMessage = u"更新完畢。";

}  // namespace lumvex::testing
