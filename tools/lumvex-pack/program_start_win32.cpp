#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>
#include <optional>

#include "text/utf.h"
#include "tools/lumvex-pack/program_start.h"

namespace lumvex::pack {
namespace {

struct LocalFreeDeleter {
    void operator()(wchar_t** p) const { LocalFree(p); }
};

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreeDeleter> wide(
        CommandLineToArgvW(GetCommandLineW(), &count));
    if (!wide) {
        return std::vector<std::string>(argv, argv + argc);  // the system's own, at worst
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        const std::wstring_view argument(wide.get()[i]);
        // wchar_t is UTF-16 on Windows.
        const std::u16string_view utf16(reinterpret_cast<const char16_t*>(argument.data()),
                                        argument.size());
        // An unpaired surrogate (a name only Windows can hold) keeps the ANSI form, which
        // then names no file and is reported as such.
        std::optional<std::string> utf8 = text::ToUtf8(utf16);
        arguments.push_back(utf8 ? std::move(*utf8) : std::string(i < argc ? argv[i] : ""));
    }
    return arguments;
}

void UseUtf8Console() {
    SetConsoleOutputCP(CP_UTF8);
}

}  // namespace lumvex::pack
