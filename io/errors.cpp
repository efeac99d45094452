// The texts of file-system errors.
#include <cerrno>
#include <system_error>

#include "io/io.h"

namespace lumvex::io {
namespace {

// The values io sets whose text Windows' C library lacks ("Unknown error"), worded as
// glibc words them.
constexpr struct {
    int error;
    const char* text;
} kTextsSomeSystemsLack[] = {
    {ELOOP, "Too many levels of symbolic links"},
    {EWOULDBLOCK, "Resource temporarily unavailable"},
    {EOPNOTSUPP, "Operation not supported"},
};

}  // namespace

std::string ErrorText(int error_number) {
    if (error_number == kNotRegularFile) {
        return "not a regular file";
    }
    if (error_number == kChangedWhileRead) {
        return "it changed or failed while it was being read";
    }
    if (error_number == kInUseByAnotherProgram) {
        return "it is in use by another program";
    }
    if (error_number == kDamagedRecord) {
        return "the record kept to undo it is damaged or cut short";
    }
    for (const auto& [error, text] : kTextsSomeSystemsLack) {
        if (error == error_number) {
            return text;
        }
    }
    // The system's own text (strerror's).
    return std::generic_category().message(error_number);
}

namespace {

std::string Cannot(std::string_view what, std::string_view reason) {
    std::string text = "cannot ";
    text.append(what).append(" (").append(reason).append(")");
    return text;
}

std::string Cannot(std::string_view path, std::string_view what, std::string_view reason) {
    std::string text(path);
    return text.append(": ").append(Cannot(what, reason));
}

}  // namespace

std::string CannotText(std::string_view what, int error_number) {
    return Cannot(what, ErrorText(error_number));
}

std::string CannotText(std::string_view what, const std::error_code& error) {
    return Cannot(what, error.message());
}

std::string CannotText(std::string_view path, std::string_view what, int error_number) {
    return Cannot(path, what, ErrorText(error_number));
}

std::string CannotText(std::string_view path, std::string_view what, const std::error_code& error) {
    return Cannot(path, what, error.message());
}

}  // namespace lumvex::io
