/*
 * Drives the patch chain: the search reads the installed version and the recorded entries, and
 * recording changes both, so calling the two in turn ends in null.
 */
#include "catalog/catalog.h"

#include <algorithm>

namespace lumvex {

CPatchVerInfo::CPatchVerInfo() : m_strClientDate(u"0000") {
    ParseVersionString(m_LauncherVer, u"0.0.0");
    ParseVersionString(m_ClientVer, u"0.0.0");
}

const SPatchEntry* CPatchVerInfo::FindNextDiffPatch() const {
    for (const auto& entry : m_DiffList) {
        // Matched by address, so a copy of a listed entry would not count.
        if (IsNewerThan(entry->ver, m_ClientVer) &&
            std::find(m_AppliedList.begin(), m_AppliedList.end(), entry.get()) ==
                m_AppliedList.end()) {
            return entry.get();
        }
    }
    return nullptr;
}

void CPatchVerInfo::RecordAppliedPatch(const SPatchEntry& entry) {
    m_strClientDate = entry.strDate;
    ParseVersionString(m_ClientVer, entry.ver.strVer);
    m_AppliedList.push_back(&entry);
}

}  // namespace lumvex
