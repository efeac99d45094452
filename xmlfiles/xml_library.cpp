#include "xmlfiles/xml_library.h"

#include <libxml/xmlerror.h>

#include <mutex>

#include "xmlfiles/big5_handler_win32.h"

namespace lumvex::xml {
namespace {

void IgnoreError(void*, xmlErrorPtr) {}
void IgnoreGenericError(void*, const char*, ...) {}

// No document of ours needs anything from outside itself: refuse every external DTD
// and entity, whatever the parser options say.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

}  // namespace

void EnsureInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        RegisterBig5Handler();
        xmlSetExternalEntityLoader(RefuseExternalEntity);
    });
    // Error handlers are per thread in libxml2.
    thread_local bool handlers_set = false;
    if (!handlers_set) {
        xmlSetStructuredErrorFunc(nullptr, IgnoreError);
        xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
        handlers_set = true;
    }
}

}  // namespace lumvex::xml
