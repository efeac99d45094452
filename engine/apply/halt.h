// How a phase of an apply stops it. Every phase returns std::optional<Halt>: nullopt when
// it did its part and the apply goes on, or the outcome ApplyPatchFile is to return with
// the notice that says why. Only the end of a whole apply reports kApplied, so no phase
// ever holds that value. Internal to the apply library.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/apply/apply.h"
#include "io/io.h"

namespace lumvex::apply {

struct Notice {
    NoticeKind kind;
    std::string text;
};

struct Halt {
    Outcome outcome;
    // What the observer is told; none when it asked to stop, as from then on it is told
    // nothing further.
    std::optional<Notice> notice;

    static Halt Cancelled() { return {Outcome::kCancelled, std::nullopt}; }
    static Halt Failed(NoticeKind kind, std::string text, Outcome outcome) {
        return {outcome, Notice{kind, std::move(text)}};
    }
    // Adds to the notice that what the apply made could not be removed (`error` says what
    // and why); it holds disk space until the next call on the folder removes it.
    Halt& WithLeftover(const std::string& error) {
        if (notice && !error.empty()) {
            notice->text += "; what the patch left could not be removed: " + error +
                            "; the next patch run removes it";
        }
        return *this;
    }
    // A file-system call about `path` failed with errno.
    static Halt WriteFailed(std::string_view path, std::string_view what) {
        return Failed(NoticeKind::kWriteFailure, io::CannotText(path, what, errno),
                      Outcome::kWriteFailed);
    }
};

}  // namespace lumvex::apply
