// The process's environment variables, as UTF-8 on every platform.
#pragma once

#include <optional>
#include <string>

namespace lumvex::io {

// The value of the environment variable `name` (ASCII) in UTF-8; nullopt when it is not
// set (or, on Windows, cannot be read).
std::optional<std::string> EnvironmentVariable(const char* name);

}  // namespace lumvex::io
