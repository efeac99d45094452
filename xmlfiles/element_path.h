// Selection of elements by an absolute path of element names, the only query the two
// version files need: "/PatchList/ClientDiffRtPatch/Data" is every Data element child of
// every ClientDiffRtPatch element child of the root element PatchList.
//
// A name is the element's qualified name as the file writes it: <Data xmlns="urn:x"> is
// named "Data", whatever its namespace; <x:Data xmlns:x="urn:x"> is named "x:Data" and
// never matches "Data" (as an attribute written x:Ver is never Ver). Names match exactly,
// case included.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string_view>
#include <vector>

namespace lumvex::xml {

// The elements of `doc` that `path` (UTF-8) reaches from the document: each step, after
// a "/", selects the element children whose name equals it, of every element the
// previous step selected. In document order; empty when nothing matches. Nullopt when
// `path` is not such a path: empty, not starting with "/", an empty step, or a step that
// is not a qualified name (so nothing of a query language: "[", "*", "@", "(", "|", "::",
// "." and the like never select anything).
std::optional<std::vector<xmlNodePtr>> SelectElementPath(const xmlDoc& doc, std::string_view path);

}  // namespace lumvex::xml
