// The XML document layer and the two version files built on it.
//
//  - CVelXMLDoc: one libxml2 document, loaded from a file or built in memory, with
//    selection by absolute element path (xmlfiles/element_path.h) and bounded attribute
//    reads.
//  - LoadPatchVerList: the package's patch list ("PatchVerList.XML") into a catalogue.
//  - LoadCurPatchVer / SaveCurPatchVer / CCurVerXmlSaver: the installed version file
//    ("CurrentPatchVer.XML"), read at start-up and rewritten after each applied patch.
//
// Paths are UTF-16 and, when relative, resolve against the current folder. Parsing
// never touches the network or any file but the one named: no DTD or external entity
// is loaded, entity expansion is bounded, and libxml2 prints nothing.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"

namespace lumvex {

// The nodes one selection matched, in document order. The nodes belong to their
// document, which must outlive the list.
class CXmlNodeList {
  public:
    explicit CXmlNodeList(std::vector<xmlNodePtr> nodes);
    CXmlNodeList(const CXmlNodeList&) = delete;
    CXmlNodeList& operator=(const CXmlNodeList&) = delete;

    int32_t GetLength() const;
    // The node at a zero-based index; null when the index is out of range.
    xmlNodePtr GetItem(int32_t index) const;

  private:
    std::vector<xmlNodePtr> m_Nodes;
};

// One XML document. States: Empty (no document), Created (an empty document), Loaded
// (a parsed file). Each object serves one read or one write, on one thread.
class CVelXMLDoc {
  public:
    CVelXMLDoc();
    virtual ~CVelXMLDoc();
    CVelXMLDoc(const CVelXMLDoc&) = delete;
    CVelXMLDoc& operator=(const CVelXMLDoc&) = delete;

    // Empty -> Created. False, changing nothing, when a document already exists.
    bool Create();

    // Any state -> Empty. Always true.
    bool Destroy();

    // Created -> Loaded when `path` names a readable, well-formed XML file (the
    // encoding its declaration or byte-order mark names is honoured) within the bounds
    // README.md lists under "The files of a patch package": the file's size, checked
    // here, and libxml2's own limits on nesting, names and values. False from Empty or
    // Loaded (without opening anything) and for a null path; a failed load leaves the
    // object Created, so another path may be tried.
    bool Load(const char16_t* path);

    // The first element, in document order, reached from the root by `expression`, an
    // absolute path of element names as the file writes them, such as "/Version/Client"
    // (xmlfiles/element_path.h); null when nothing matches, before a successful Load,
    // or for a null expression or one that is not such a path. The node belongs to the
    // document.
    xmlNodePtr SelectSingleNode(const char16_t* expression) const;

    // Every element reached by `expression`, in document order: an empty list when
    // nothing matches; null before a successful Load, or for a null expression or one
    // that is not an absolute element path.
    std::unique_ptr<CXmlNodeList> SelectNodes(const char16_t* expression) const;

    // Copies the text of `node`'s attribute named exactly `name` (no namespace prefix)
    // into `buffer`, with its terminating zero, when it is shorter than `capacity`
    // UTF-16 code units. False, leaving the buffer untouched, for a null argument, a
    // capacity of 0 or less, a node without that attribute, or a value of `capacity`
    // code units or more. Works on any node, of this document or another.
    static bool GetAttributeValue(const xmlNode* node, const char16_t* name, char16_t* buffer,
                                  int32_t capacity);

    bool IsLoaded() const { return m_bLoaded; }

  protected:
    struct DocumentDeleter {
        void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
    };
    std::unique_ptr<xmlDoc, DocumentDeleter> m_pXMLDoc;
    bool m_bLoaded = false;

  private:
    // The elements `expression` selects, or nullopt as SelectNodes fails.
    std::optional<std::vector<xmlNodePtr>> Select(const char16_t* expression) const;
};

// The two files' names, written here and nowhere else in the programs: the patch list
// at the top of a patch package folder, the installed version file at the top of a game
// installation.
inline constexpr char kPatchListFileName[] = "PatchVerList.XML";
inline constexpr char kCurVerFileName[] = "CurrentPatchVer.XML";

// Reads the patch list at `listPath` into `info`: every differential patch
// ("/PatchList/ClientDiffRtPatch/Data": Ver, PatchFile, Date) appended to m_DiffList in
// document order, then m_ClientFull and m_LauncherFull from the first Data element under
// ClientFullRtPatch and LauncherFullRtPatch (Ver, PatchFile). Each entry's strPatchPath
// is `patchFolderPrefix` + "/" + PatchFile. Ver and PatchFile may hold 4095 UTF-16 code
// units, Date 127.
//
// False when the file cannot be read, a differential Data element lacks an attribute or
// holds one too long (the entries before it stay appended), or a full-patch element is
// missing or incomplete (the sections read before it stay filled).
bool LoadPatchVerList(CPatchVerInfo& info, const std::u16string& listPath,
                      const std::u16string& patchFolderPrefix);

// Reads the installed version file at `path`: Client "Ver" into m_ClientVer, Client
// "Date" into m_strClientDate, Launcher "Ver" into m_LauncherVer, then records `path` in
// m_strCurVerFile. Values may hold 4095 UTF-16 code units. On failure the fields read
// before the failing step keep their new values; m_LauncherVer and m_strCurVerFile
// change only on success.
bool LoadCurPatchVer(CPatchVerInfo& info, std::u16string path);

// Writes the catalogue's client version text, client date and launcher version text to
// the installed version file at `path` through a CCurVerXmlSaver. The catalogue is not
// changed. True when the new file is in place.
bool SaveCurPatchVer(const CPatchVerInfo& info, std::u16string path);

// Removes what an interrupted SaveCurPatchVer of `path` left beside it: the hidden
// temporary files of a save killed before it replaced the file. Only while no other save
// of `path` can be under way (the run lock, engine/apply/run_lock.h). True when none is
// left.
bool RemoveCurPatchVerLeftovers(const std::u16string& path);

// Writes one installed version file:
//   <?xml version="1.0" encoding = "UTF-8"?>
//   <Version><Client Ver=".." Date=".."/><Launcher Ver=".."/></Version>
// Construction makes an existing file "normal" (owner may write, not hidden);
// destruction marks the file hidden, whatever Save did. Save replaces the file
// atomically: a crash, a full disk or any failure leaves the old file byte for byte.
// The new file is hidden before it takes the name. Only the installation's own entry is
// ever changed: a symbolic link is replaced, never followed, and neither attribute call
// touches a file that shares its inode with another name (xmlfiles/file_attributes.h).
class CCurVerXmlSaver : public CVelXMLDoc {
  public:
    explicit CCurVerXmlSaver(std::u16string path);
    ~CCurVerXmlSaver() override;

    // Builds the document and replaces the file. Serves once: a second call finds the
    // document already created and returns false.
    bool Save(std::u16string clientVer, std::u16string clientDate, std::u16string launcherVer);

  private:
    const std::u16string m_strFilePath;
    xmlNodePtr m_pRootElement = nullptr;  // the "Version" element, owned by the document
};

}  // namespace lumvex
