#include <libxml/xmlsave.h>

#include <array>
#include <optional>

#include "io/durable_file.h"
#include "text/utf.h"
#include "xmlfiles/file_attributes.h"
#include "xmlfiles/xml_library.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

constexpr int32_t kValueCapacity = 4096;
constexpr char kDeclarationText[] = "version=\"1.0\" encoding = \"UTF-8\"";

// The path as the file system takes it; an unconvertible path names no file.
std::string NarrowPath(const std::u16string& path) {
    return text::ToUtf8(path).value_or(std::string());
}

struct NodeDeleter {
    void operator()(xmlNodePtr node) const { xmlFreeNode(node); }
};
// A node that is not yet part of the document tree, freed unless handed over.
using UnlinkedNode = std::unique_ptr<xmlNode, NodeDeleter>;

// Hands `child` over to `parent`; afterwards the parent's document owns it.
bool Append(xmlNodePtr parent, UnlinkedNode& child) {
    if (xmlAddChild(parent, child.get()) == nullptr) {
        return false;
    }
    child.release();
    return true;
}

bool SetAttribute(xmlNodePtr element, const char* name, const std::u16string& value) {
    const auto narrow = text::ToUtf8(value);
    return narrow && xmlSetProp(element, BAD_CAST name,
                                reinterpret_cast<const xmlChar*>(narrow->c_str())) != nullptr;
}

// The document as UTF-8 text. The "xml" processing instruction at its top is written
// as the declaration, so libxml2 must not add one of its own.
std::optional<std::string> Serialise(xmlDocPtr doc) {
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
    if (!buffer) {
        return std::nullopt;
    }
    xmlSaveCtxtPtr save =
        xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_FORMAT);
    if (save == nullptr) {
        return std::nullopt;
    }
    const bool saved = xmlSaveDoc(save, doc) >= 0;
    if (xmlSaveClose(save) < 0 || !saved) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace

bool LoadCurPatchVer(CPatchVerInfo& info, std::u16string path) {
    CVelXMLDoc doc;
    doc.Create();
    if (!doc.Load(path.c_str())) {
        return false;
    }
    std::array<char16_t, kValueCapacity> value{};

    const xmlNode* client = doc.SelectSingleNode(u"/Version/Client");
    if (client == nullptr ||
        !CVelXMLDoc::GetAttributeValue(client, u"Ver", value.data(), kValueCapacity)) {
        return false;
    }
    ParseVersionString(info.m_ClientVer, value.data());
    if (!CVelXMLDoc::GetAttributeValue(client, u"Date", value.data(), kValueCapacity)) {
        return false;
    }
    info.m_strClientDate = value.data();

    const xmlNode* launcher = doc.SelectSingleNode(u"/Version/Launcher");
    if (launcher == nullptr ||
        !CVelXMLDoc::GetAttributeValue(launcher, u"Ver", value.data(), kValueCapacity)) {
        return false;
    }
    ParseVersionString(info.m_LauncherVer, value.data());
    info.m_strCurVerFile = std::move(path);
    return true;
}

bool SaveCurPatchVer(const CPatchVerInfo& info, std::u16string path) {
    CCurVerXmlSaver saver(std::move(path));
    return saver.Save(info.m_ClientVer.strVer, info.m_strClientDate, info.m_LauncherVer.strVer);
}

bool RemoveCurPatchVerLeftovers(const std::u16string& path) {
    const std::string narrow = NarrowPath(path);
    return !narrow.empty() && io::RemoveReplaceLeftovers(narrow);
}

CCurVerXmlSaver::CCurVerXmlSaver(std::u16string path) : m_strFilePath(std::move(path)) {
    xml::SetFileAttributesNormal(NarrowPath(m_strFilePath));
}

CCurVerXmlSaver::~CCurVerXmlSaver() {
    xml::SetFileAttributesHidden(NarrowPath(m_strFilePath));
}

bool CCurVerXmlSaver::Save(std::u16string clientVer, std::u16string clientDate,
                           std::u16string launcherVer) {
    if (!Create()) {
        return false;
    }
    xmlDocPtr doc = m_pXMLDoc.get();
    UnlinkedNode declaration(xmlNewDocPI(doc, BAD_CAST "xml", BAD_CAST kDeclarationText));
    if (!declaration || !Append(reinterpret_cast<xmlNodePtr>(doc), declaration)) {
        return false;
    }
    UnlinkedNode root(xmlNewDocNode(doc, nullptr, BAD_CAST "Version", nullptr));
    m_pRootElement = root.get();
    UnlinkedNode client(xmlNewDocNode(doc, nullptr, BAD_CAST "Client", nullptr));
    UnlinkedNode launcher(xmlNewDocNode(doc, nullptr, BAD_CAST "Launcher", nullptr));
    const bool built = root && client && launcher && SetAttribute(client.get(), "Ver", clientVer) &&
                       SetAttribute(client.get(), "Date", clientDate) &&
                       SetAttribute(launcher.get(), "Ver", launcherVer) &&
                       Append(root.get(), client) && Append(root.get(), launcher) &&
                       Append(reinterpret_cast<xmlNodePtr>(doc), root);
    if (!built) {
        m_pRootElement = nullptr;
        return false;
    }
    const auto serialised = Serialise(doc);
    const std::string path = NarrowPath(m_strFilePath);
    // The new file is hidden before it takes the name, on its own descriptor.
    io::ReplaceOptions options;
    options.prepare = [](int fd) {
        xml::MarkHidden(fd);
        return true;
    };
    return serialised && !path.empty() && io::ReplaceFileDurably(path, *serialised, options);
}

}  // namespace lumvex
