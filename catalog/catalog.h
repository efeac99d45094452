// The version catalogue: what is installed, what the patch package offers, and the
// two rules that decide what gets applied.
//
// All text is UTF-16. Nothing here touches files; the readers and writers of the two
// version files (xmlfiles/) fill and save a catalogue, the dialog (app/) owns one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumvex {

// A version number together with the text it was last parsed from. The components and
// the text need not agree: a component the text does not supply keeps its old value.
// Both ordering rules look at the components only; the text is what gets written back.
struct SPatchVersion {
    int32_t nMajor = 0;
    int32_t nMinor = 0;
    int32_t nBuild = 0;
    std::u16string strVer;
};

// Fills `version` from dotted decimal text.
//
// The text is split at '.', empty pieces are skipped ("1..2" gives 1 and 2). The
// first three tokens go to nMajor, nMinor, nBuild; later tokens are ignored. A
// component without a token keeps its value. Each token is read like strtol: leading
// white space, an optional sign, the longest run of ASCII digits, anything after it
// ignored; no digit gives 0; values outside int32 saturate. Last, strVer becomes the
// whole text verbatim. Accepts every text.
void ParseVersionString(SPatchVersion& version, std::u16string_view text);

// The newer-than rule: strict lexicographic order on (nMajor, nMinor, nBuild).
bool IsNewerThan(const SPatchVersion& a, const SPatchVersion& b);

// The baseline rule: each component of `installed` is >= the same component of
// `baseline`, compared one by one. Not an ordering: 2.0.0 does not reach 1.5.0.
bool ReachesBaseline(const SPatchVersion& installed, const SPatchVersion& baseline);

// One patch of the patch list.
struct SPatchEntry {
    SPatchVersion ver;            // the version the installation has once applied
    std::u16string strFileName;   // the patch file's name as listed
    std::u16string strPatchPath;  // the reader's folder prefix, "/", then the file name
    std::u16string strDate;       // opaque date text; empty in the full-patch entries
};

// The catalogue. Owned by one holder, never copied. Entries of m_DiffList keep their
// addresses for the catalogue's lifetime, so FindNextDiffPatch's result stays valid.
class CPatchVerInfo {
  public:
    CPatchVerInfo();
    CPatchVerInfo(const CPatchVerInfo&) = delete;
    CPatchVerInfo& operator=(const CPatchVerInfo&) = delete;

    // The first entry of m_DiffList, in list order, that is newer than m_ClientVer and
    // has not been recorded as applied; null when there is none. Changes nothing.
    //
    // The recorded entries are left out because recording does not always make the
    // installed version reach the entry's: components its text lacks keep their installed
    // values, so "1.0" recorded over 1.0.-1 leaves 1.0.-1, and the entry (1.0.0) would
    // be newer again, for ever. Left out, the chain goes on with the next newer entry, as
    // a fresh start from the rewritten version file ("1.0", read as 1.0.0) would. In
    // every other case a recorded entry is never newer again, so nothing else changes.
    const SPatchEntry* FindNextDiffPatch() const;

    // Records that `entry` has been applied: the client date becomes the entry's date,
    // then m_ClientVer is parsed again from the entry's version text (so components the
    // text lacks keep their installed values), and the entry is not offered again.
    void RecordAppliedPatch(const SPatchEntry& entry);

    std::u16string m_strCurVerFile;  // where the installed version file was read from
    std::u16string m_strClientDate;  // "0000" until read
    SPatchVersion m_LauncherVer;     // "0.0.0" until read
    SPatchVersion m_ClientVer;       // "0.0.0" until read
    SPatchEntry m_LauncherFull;
    std::vector<std::unique_ptr<SPatchEntry>> m_DiffList;  // list order; never null
    SPatchEntry m_ClientFull;  // its version is the baseline for manual patching

  private:
    std::vector<const SPatchEntry*> m_AppliedList;  // recorded entries, in record order
};

}  // namespace lumvex
