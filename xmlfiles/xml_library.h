// Process-wide libxml2 set-up shared by the readers and the writer.
#pragma once

#include <libxml/parser.h>

#include <memory>

namespace lumvex::xml {

// Initialises libxml2 once per process and, on the calling thread, routes every error
// report to nothing, so that parsing hostile input never prints.
void EnsureInitialised();

struct XmlFree {
    void operator()(void* p) const { xmlFree(p); }
};
// A string libxml2 allocated and the caller must free.
using XmlString = std::unique_ptr<xmlChar, XmlFree>;

}  // namespace lumvex::xml
