#include "io/environment.h"

#include <windows.h>

#include <string>

#include "io/win32/paths.h"

namespace lumvex::io {

std::optional<std::string> EnvironmentVariable(const char* name) {
    const auto wide_name = win32::Widen(name);
    if (!wide_name) {
        return std::nullopt;
    }
    std::wstring value(64, L'\0');
    for (;;) {
        // The size asked for counts the terminating zero; what fits is returned without it.
        const DWORD length = GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();  // set, and empty
        }
        if (length < value.size()) {
            value.resize(length);
            return win32::Narrow(value);
        }
        value.resize(length);
    }
}

}  // namespace lumvex::io
