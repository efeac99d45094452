#include "xmlfiles/element_path.h"

#include <string>
#include <utility>

namespace lumvex::xml {
namespace {

// True when `step` is a qualified name as XML writes one ("Data", "x:Data"): a name
// without a colon, or two such names joined by one colon.
bool IsQualifiedName(std::string_view step) {
    const std::string terminated(step);
    return step.find('\0') == std::string_view::npos &&
           xmlValidateQName(reinterpret_cast<const xmlChar*>(terminated.c_str()), 0) == 0;
}

// The steps of `path`, or nullopt when it is not an absolute element path.
std::optional<std::vector<std::string_view>> SplitSteps(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::vector<std::string_view> steps;
    size_t begin = 1;
    for (;;) {
        const size_t end = path.find('/', begin);
        const std::string_view step = path.substr(begin, end - begin);
        if (!IsQualifiedName(step)) {
            return std::nullopt;
        }
        steps.push_back(step);
        if (end == std::string_view::npos) {
            return steps;
        }
        begin = end + 1;
    }
}

std::string_view View(const xmlChar* text) {
    return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}

// True when `element` is written with the qualified name `name`: its prefix, if it has
// one, a colon and its local name.
bool HasQualifiedName(const xmlNode& element, std::string_view name) {
    const std::string_view local = View(element.name);
    const std::string_view prefix = element.ns != nullptr ? View(element.ns->prefix) : "";
    if (prefix.empty()) {
        return name == local;
    }
    return name.size() == prefix.size() + 1 + local.size() && name.starts_with(prefix) &&
           name[prefix.size()] == ':' && name.ends_with(local);
}

// Appends to `out` the element children named `name` among the siblings from `first`
// on, in their order.
void AppendChildElements(xmlNodePtr first, std::string_view name, std::vector<xmlNodePtr>& out) {
    for (xmlNodePtr child = first; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && HasQualifiedName(*child, name)) {
            out.push_back(child);
        }
    }
}

}  // namespace

std::optional<std::vector<xmlNodePtr>> SelectElementPath(const xmlDoc& doc, std::string_view path) {
    const auto steps = SplitSteps(path);
    if (!steps) {
        return std::nullopt;
    }
    // Each step's elements are the children of the previous step's, taken parent by
    // parent in document order: as no element has two parents, they stay in document
    // order and none comes twice.
    std::vector<xmlNodePtr> selected;
    AppendChildElements(doc.children, steps->front(), selected);
    for (auto step = steps->begin() + 1; step != steps->end() && !selected.empty(); ++step) {
        std::vector<xmlNodePtr> next;
        for (const xmlNodePtr parent : selected) {
            AppendChildElements(parent->children, *step, next);
        }
        selected = std::move(next);
    }
    return selected;
}

}  // namespace lumvex::xml
