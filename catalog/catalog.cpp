#include "catalog/catalog.h"

namespace lumvex {

CPatchVerInfo::CPatchVerInfo() : m_strClientDate(u"0000") {
    ParseVersionString(m_LauncherVer, u"0.0.0");
    ParseVersionString(m_ClientVer, u"0.0.0");
}

const SPatchEntry* CPatchVerInfo::FindNextDiffPatch() const {
    for (const auto& entry : m_DiffList) {
        if (IsNewerThan(entry->ver, m_ClientVer)) {
            return entry.get();
        }
    }
    return nullptr;
}

void CPatchVerInfo::RecordAppliedPatch(const SPatchEntry& entry) {
    m_strClientDate = entry.strDate;
    ParseVersionString(m_ClientVer, entry.ver.strVer);
}

}  // namespace lumvex
