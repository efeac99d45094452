#include "patchrun/startup.h"

#include "io/io.h"
#include "patchrun/messages.h"
#include "text/utf.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

// `name` in `folder` ("" for the current folder), as the catalogue's paths take it.
std::u16string InFolder(const std::u16string& folder, const char* name) {
    const std::u16string wide = text::ToUtf16(name).value_or(u"");
    return folder.empty() ? wide : folder + u"/" + wide;
}

// True when `name` in `folder` is a regular file that opens for reading. It is opened
// without blocking and its type checked on the descriptor, so a FIFO or a device in its
// place is refused at once instead of hanging the patcher.
bool Present(const std::u16string& folder, const char* name) {
    const auto path = text::ToUtf8(InFolder(folder, name));
    return path && io::OpenReadable(*path).has_value();
}

}  // namespace

RunPlaces PatcherPlaces() {
    return {u"", u".."};
}

const std::u16string* StartupMessage(StartupStatus status) {
    switch (status) {
        case StartupStatus::kReady:
            return nullptr;
        case StartupStatus::kProgramMissing:
        case StartupStatus::kVersionFileUnreadable:
            return &g_strErrInstallDir;
        case StartupStatus::kPatchListUnreadable:
            return &g_strErrPatchList;
        case StartupStatus::kBelowBaseline:
            return &g_strErrNoManualUpdate;
    }
    return &g_strErrInstallDir;
}

Startup StartUp(const RunPlaces& places, const StartupOptions& options) {
    Startup result;
    if (options.check_programs &&
        (!Present(places.install, kLauncherFileName) || !Present(places.install, kGameFileName))) {
        result.status = StartupStatus::kProgramMissing;
        return result;
    }
    result.catalogue = std::make_unique<CPatchVerInfo>();
    CPatchVerInfo& catalogue = *result.catalogue;
    if (!LoadPatchVerList(catalogue, InFolder(places.package, kPatchListFileName), u"")) {
        result.status = StartupStatus::kPatchListUnreadable;
        return result;
    }
    if (options.installed_version) {
        ParseVersionString(catalogue.m_ClientVer, *options.installed_version);
    } else if (!LoadCurPatchVer(catalogue, InFolder(places.install, kCurVerFileName))) {
        result.status = StartupStatus::kVersionFileUnreadable;
        return result;
    }
    result.status = ReachesBaseline(catalogue.m_ClientVer, catalogue.m_ClientFull.ver)
                        ? StartupStatus::kReady
                        : StartupStatus::kBelowBaseline;
    return result;
}

}  // namespace lumvex
