#include "patching/patching.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

#include "engine/lumvex_engine.h"
#include "text/utf.h"

namespace lumvex {

bool g_bCancelPatch = false;

namespace {

constexpr size_t kNarrowCapacity = 4096;
constexpr size_t kCommandLineCapacity = 1024;

IPatchUi* g_pPatchUi = nullptr;
PatchEntryPoint g_pEntryPoint = &LumvexApplyPatch;

// What the callback hands back to let the engine go on.
constexpr char kContinue[] = "";

using NarrowBuffer = std::array<char, kNarrowCapacity>;

// Converts `wide` to zero-terminated UTF-8 in `buffer`. Fails when the text is not valid
// UTF-16 or does not fit with its terminating zero.
bool ToNarrow(std::u16string_view wide, NarrowBuffer& buffer) {
    const auto narrow = text::ToUtf8(wide);
    if (!narrow || narrow->size() + 1 > buffer.size()) {
        return false;
    }
    narrow->copy(buffer.data(), narrow->size());
    buffer[narrow->size()] = '\0';
    return true;
}

// A double quote would close the quoted argument early and change what the command
// line says, so such a path cannot be passed at all.
bool HasQuote(const NarrowBuffer& buffer) {
    return std::string_view(buffer.data()).find('"') != std::string_view::npos;
}

}  // namespace

void SetPatchUi(IPatchUi* ui) {
    g_pPatchUi = ui;
}

IPatchUi* GetPatchUi() {
    return g_pPatchUi;
}

PatchEntryPoint SetPatchEntryPointForTesting(PatchEntryPoint entryPoint) {
    const PatchEntryPoint previous = g_pEntryPoint;
    g_pEntryPoint = entryPoint;
    return previous;
}

bool ApplyRtPatch(std::u16string installDir, std::u16string patchFile) {
    NarrowBuffer install_narrow;
    NarrowBuffer patch_narrow;
    if (!ToNarrow(installDir, install_narrow) || !ToNarrow(patchFile, patch_narrow) ||
        HasQuote(install_narrow) || HasQuote(patch_narrow)) {
        return false;
    }
    std::array<char, kCommandLineCapacity> command_line;
    const int length = std::snprintf(command_line.data(), command_line.size(), "\"%s\" \"%s\" -i",
                                     patch_narrow.data(), install_narrow.data());
    // A command line that does not fit is never passed on truncated.
    if (length < 0 || static_cast<size_t>(length) >= command_line.size()) {
        return false;
    }
    return g_pEntryPoint(command_line.data(), &RtPatchCallback, 1) == 0;
}

void* RtPatchCallback(uint32_t id, void* param) {
    IPatchUi* ui = g_pPatchUi;
    switch (id) {
        case LUMVEX_ID_NOTICE_PATCH_FILE:
        case LUMVEX_ID_NOTICE_INSTALLATION:
        case LUMVEX_ID_NOTICE_DISK_SPACE:
        case LUMVEX_ID_NOTICE_WRITE:
            if (ui != nullptr) {
                ui->ShowEngineNotification(param != nullptr ? static_cast<const char*>(param) : "");
            }
            break;
        case LUMVEX_ID_STEP_TOTAL:
            if (ui != nullptr && param != nullptr) {
                ui->InitProgress(*static_cast<const int32_t*>(param));
            }
            break;
        case LUMVEX_ID_STEP:
            if (ui != nullptr) {
                ui->StepProgress();
            }
            break;
        default:
            break;
    }
    if (g_bCancelPatch) {
        return nullptr;
    }
    if (ui != nullptr) {
        ui->ProcessPendingEvents();
    }
    return const_cast<char*>(kContinue);
}

}  // namespace lumvex
