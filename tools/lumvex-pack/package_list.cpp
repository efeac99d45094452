/*
 * Renders a package's patch list as indented UTF-8 XML in memory and builds the names of patch
 * files. The rendering derives both full-patch names from the list's versions, but takes each
 * differential entry's file name as the entry gives it, in list order. A libxml2 writer fills a
 * buffer that must outlive it, and the text is copied out after the writer is gone.
 */
#include "tools/lumvex-pack/package_list.h"

#include <libxml/xmlwriter.h>

#include <memory>

namespace lumvex::pack {
namespace {

struct BufferDeleter {
    void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
};
struct WriterDeleter {
    void operator()(xmlTextWriterPtr writer) const { xmlFreeTextWriter(writer); }
};

// Changes the pointer type only and converts nothing, so the text must already be UTF-8.
const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// One <Data .../> element with the given attributes, in order.
void WriteData(xmlTextWriterPtr writer,
               std::initializer_list<std::pair<const char*, const std::string*>> attributes) {
    xmlTextWriterStartElement(writer, X("Data"));
    for (const auto& [name, value] : attributes) {
        xmlTextWriterWriteAttribute(writer, X(name), X(value->c_str()));
    }
    xmlTextWriterEndElement(writer);
}

}  // namespace

std::string ClientFullPatchName(const std::string& version) {
    return "client_" + version + "_full.lvp";
}
std::string LauncherFullPatchName(const std::string& version) {
    return "launcher_" + version + "_full.lvp";
}
std::string DiffPatchName(const std::string& version) {
    return "client_" + version + ".lvp";
}

std::string RenderPackageList(const PackageList& list) {
    const std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
    {
        // The inner scope frees the writer, which flushes and closes its output, before the buffer
        // is read below. The writer does not own the buffer.
        const std::unique_ptr<xmlTextWriter, WriterDeleter> writer(
            xmlNewTextWriterMemory(buffer.get(), 0));
        xmlTextWriter* const w = writer.get();
        xmlTextWriterSetIndent(w, 1);
        xmlTextWriterSetIndentString(w, X("  "));
        xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr);
        xmlTextWriterStartElement(w, X("PatchList"));
        // Held in locals because WriteData takes pointers to strings, which must stay valid during
        // the call.
        const std::string client_full = ClientFullPatchName(list.baseline);
        const std::string launcher_full = LauncherFullPatchName(list.launcher);
        xmlTextWriterStartElement(w, X("ClientFullRtPatch"));
        WriteData(w, {{"Ver", &list.baseline}, {"PatchFile", &client_full}});
        xmlTextWriterEndElement(w);
        xmlTextWriterStartElement(w, X("LauncherFullRtPatch"));
        WriteData(w, {{"Ver", &list.launcher}, {"PatchFile", &launcher_full}});
        xmlTextWriterEndElement(w);
        // Opened outside the loop, so a list without diffs still has this element.
        xmlTextWriterStartElement(w, X("ClientDiffRtPatch"));
        for (const PackageList::Diff& diff : list.diffs) {
            WriteData(
                w, {{"Ver", &diff.version}, {"PatchFile", &diff.patch_file}, {"Date", &diff.date}});
        }
        xmlTextWriterEndDocument(w);  // closes every open element
    }
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace lumvex::pack
