/*
 * Holds the message texts and appends each message box it is given to an optional log file, one
 * line per box.
 */
#include "patchrun/messages.h"

#include <fstream>
#include <optional>

#include "io/environment.h"
#include "text/paths.h"
#include "text/utf.h"

namespace lumvex {

// The full stops are the ideographic full stop U+3002; the third text has none.
const std::u16string g_strErrPatchList = u"讀取設定檔失敗。\n請洽客服詢問。";
const std::u16string g_strErrInstallDir =
    u"請安裝在KavoraOnline的資料夾中。如持續發生問題時請洽客服。";
const std::u16string g_strErrNoManualUpdate = u"現在安裝的KavoraOnline不支援手動更新";
const std::u16string g_strErrUpdateFail = u"更新失敗。請按Launcher上的檔案比對鍵。";
const std::u16string g_strUpdateDone = u"更新完畢。";

void AppendToMessageLog(const std::u16string& caption, const std::u16string& text) {
    const std::optional<std::string> log_path = io::EnvironmentVariable("LUMVEX_MESSAGE_LOG");
    if (!log_path || log_path->empty()) {
        return;
    }
    // Text that cannot be converted is logged as "?", so the line keeps both fields.
    std::string line =
        text::ToUtf8(caption).value_or("?") + '\t' + text::ToUtf8(text).value_or("?");
    // Resumes past the two characters just written: a line feed at 1 becomes "\n" at 1 and 2, and
    // the search goes on at 3.
    for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 2)) {
        line.replace(at, 1, "\\n");
    }
    std::ofstream log(text::PathFromUtf8(*log_path), std::ios::app | std::ios::binary);
    log << line << '\n';
}

}  // namespace lumvex
