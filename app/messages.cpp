#include "app/app.h"

namespace lumvex {

// Made during static initialisation in this order and destroyed in the reverse order.
// The full stops are the ideographic full stop U+3002.
const std::u16string g_strErrPatchList = u"讀取設定檔失敗。\n請洽客服詢問。";
const std::u16string g_strErrInstallDir =
    u"請安裝在KavoraOnline的資料夾中。如持續發生問題時請洽客服。";
const std::u16string g_strErrNoManualUpdate = u"現在安裝的KavoraOnline不支援手動更新";
const std::u16string g_strErrUpdateFail = u"更新失敗。請按Launcher上的檔案比對鍵。";
const std::u16string g_strUpdateDone = u"更新完畢。";

}  // namespace lumvex
