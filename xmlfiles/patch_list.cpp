#include <array>

#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

constexpr int32_t kVersionCapacity = 4096;
constexpr int32_t kFileNameCapacity = 4096;
constexpr int32_t kDateCapacity = 128;

// Reads Ver and PatchFile of one full-patch element into `entry`, in place. The date
// of a full-patch entry is never read and stays as it was.
bool ReadFullPatch(const CVelXMLDoc& doc, const char16_t* path, SPatchEntry& entry,
                   const std::u16string& prefix) {
    const xmlNode* node = doc.SelectSingleNode(path);
    std::array<char16_t, kVersionCapacity> version{};
    std::array<char16_t, kFileNameCapacity> file_name{};
    if (node == nullptr ||
        !CVelXMLDoc::GetAttributeValue(node, u"Ver", version.data(), kVersionCapacity) ||
        !CVelXMLDoc::GetAttributeValue(node, u"PatchFile", file_name.data(), kFileNameCapacity)) {
        return false;
    }
    ParseVersionString(entry.ver, version.data());
    entry.strFileName = file_name.data();
    entry.strPatchPath = prefix + u"/" + entry.strFileName;
    return true;
}

}  // namespace

bool LoadPatchVerList(CPatchVerInfo& info, const std::u16string& listPath,
                      const std::u16string& patchFolderPrefix) {
    CVelXMLDoc doc;
    if (!doc.Create() || !doc.Load(listPath.c_str())) {
        return false;
    }

    const auto diff_nodes = doc.SelectNodes(u"/PatchList/ClientDiffRtPatch/Data");
    if (!diff_nodes) {
        return false;
    }
    std::array<char16_t, kVersionCapacity> version{};
    std::array<char16_t, kFileNameCapacity> file_name{};
    std::array<char16_t, kDateCapacity> date{};
    for (int32_t i = 0; i < diff_nodes->GetLength(); ++i) {
        const xmlNode* node = diff_nodes->GetItem(i);
        if (!CVelXMLDoc::GetAttributeValue(node, u"Ver", version.data(), kVersionCapacity) ||
            !CVelXMLDoc::GetAttributeValue(node, u"PatchFile", file_name.data(),
                                           kFileNameCapacity) ||
            !CVelXMLDoc::GetAttributeValue(node, u"Date", date.data(), kDateCapacity)) {
            return false;
        }
        // The entry is made only once all three attributes are in hand, so a failing
        // element never leaves a partial entry behind.
        auto entry = std::make_unique<SPatchEntry>();
        ParseVersionString(entry->ver, version.data());
        entry->strFileName = file_name.data();
        entry->strPatchPath = patchFolderPrefix + u"/" + entry->strFileName;
        entry->strDate = date.data();
        info.m_DiffList.push_back(std::move(entry));
    }

    return ReadFullPatch(doc, u"/PatchList/ClientFullRtPatch/Data", info.m_ClientFull,
                         patchFolderPrefix) &&
           ReadFullPatch(doc, u"/PatchList/LauncherFullRtPatch/Data", info.m_LauncherFull,
                         patchFolderPrefix);
}

}  // namespace lumvex
