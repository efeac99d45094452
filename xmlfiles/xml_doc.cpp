#include <libxml/parser.h>

#include <algorithm>
#include <optional>
#include <string>

#include "io/io.h"
#include "text/utf.h"
#include "xmlfiles/element_path.h"
#include "xmlfiles/xml_library.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

// Version files are a few hundred bytes; anything near this is not one of ours.
constexpr uint64_t kMaxDocumentBytes = 16 * 1024 * 1024;

// The whole content of a regular file, or nullopt when it cannot be read. Opened without
// blocking, so that a FIFO or a device is refused at once instead of hanging the reader.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    const auto file = io::OpenReadable(path);
    if (!file || file->size() > kMaxDocumentBytes) {
        return std::nullopt;
    }
    std::string content(static_cast<size_t>(file->size()), '\0');
    size_t done = 0;
    while (done < content.size()) {
        const int64_t n =
            io::ReadAt(file->fd.get(), content.data() + done, content.size() - done, done);
        if (n <= 0) {
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    return content;
}

struct ParserContextDeleter {
    void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
const xmlChar* AsXmlChars(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

}  // namespace

CXmlNodeList::CXmlNodeList(std::vector<xmlNodePtr> nodes) : m_Nodes(std::move(nodes)) {}

// A loaded document (kMaxDocumentBytes at most) holds far fewer than 2^31 elements.
int32_t CXmlNodeList::GetLength() const {
    return static_cast<int32_t>(m_Nodes.size());
}

xmlNodePtr CXmlNodeList::GetItem(int32_t index) const {
    if (index < 0 || index >= GetLength()) {
        return nullptr;
    }
    return m_Nodes[static_cast<size_t>(index)];
}

CVelXMLDoc::CVelXMLDoc() {
    xml::EnsureInitialised();
}

CVelXMLDoc::~CVelXMLDoc() = default;

bool CVelXMLDoc::Create() {
    if (m_pXMLDoc) {
        return false;
    }
    m_pXMLDoc.reset(xmlNewDoc(BAD_CAST "1.0"));
    m_bLoaded = false;
    return m_pXMLDoc != nullptr;
}

bool CVelXMLDoc::Destroy() {
    m_pXMLDoc.reset();
    m_bLoaded = false;
    return true;
}

bool CVelXMLDoc::Load(const char16_t* path) {
    if (m_bLoaded || !m_pXMLDoc || path == nullptr) {
        return false;
    }
    const auto narrow_path = text::ToUtf8(path);
    if (!narrow_path) {
        return false;
    }
    const auto content = ReadSmallFile(*narrow_path);
    if (!content) {
        return false;
    }
    std::unique_ptr<xmlParserCtxt, ParserContextDeleter> parser(xmlNewParserCtxt());
    if (!parser) {
        return false;
    }
    // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_HUGE: entities are not
    // substituted, no DTD is fetched, and libxml2's expansion limits stay in force.
    constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr parsed =
        xmlCtxtReadMemory(parser.get(), content->data(), static_cast<int>(content->size()), nullptr,
                          nullptr, kOptions);
    if (parsed == nullptr) {
        return false;
    }
    if (!parser->wellFormed) {
        xmlFreeDoc(parsed);
        return false;
    }
    m_pXMLDoc.reset(parsed);
    m_bLoaded = true;
    return true;
}

std::optional<std::vector<xmlNodePtr>> CVelXMLDoc::Select(const char16_t* expression) const {
    if (!m_bLoaded || expression == nullptr) {
        return std::nullopt;
    }
    const auto narrow = text::ToUtf8(expression);
    if (!narrow) {
        return std::nullopt;
    }
    return xml::SelectElementPath(*m_pXMLDoc, *narrow);
}

xmlNodePtr CVelXMLDoc::SelectSingleNode(const char16_t* expression) const {
    const auto selected = Select(expression);
    return selected && !selected->empty() ? selected->front() : nullptr;
}

std::unique_ptr<CXmlNodeList> CVelXMLDoc::SelectNodes(const char16_t* expression) const {
    auto selected = Select(expression);
    if (!selected) {
        return nullptr;
    }
    return std::make_unique<CXmlNodeList>(std::move(*selected));
}

bool CVelXMLDoc::GetAttributeValue(const xmlNode* node, const char16_t* name, char16_t* buffer,
                                   int32_t capacity) {
    if (node == nullptr || name == nullptr || buffer == nullptr || capacity <= 0 ||
        node->type != XML_ELEMENT_NODE) {
        return false;
    }
    const auto narrow_name = text::ToUtf8(name);
    if (!narrow_name) {
        return false;
    }
    // The attribute whose qualified name is exactly `name`: a prefixed attribute such
    // as x:Ver is a different name.
    const xmlAttr* attribute = node->properties;
    while (attribute != nullptr &&
           (attribute->ns != nullptr || xmlStrcmp(attribute->name, AsXmlChars(*narrow_name)))) {
        attribute = attribute->next;
    }
    if (attribute == nullptr) {
        return false;
    }
    const xml::XmlString value(xmlNodeListGetString(node->doc, attribute->children, 1));
    const auto wide = text::ToUtf16(value ? reinterpret_cast<const char*>(value.get()) : "");
    if (!wide || wide->size() >= static_cast<size_t>(capacity)) {
        return false;
    }
    std::copy(wide->begin(), wide->end(), buffer);
    buffer[wide->size()] = u'\0';
    return true;
}

}  // namespace lumvex
