/*
 * Offers the patch engine as a single C function. The command line is split into a patch file and
 * an installation folder, which go to ApplyPatchFile with an observer that turns progress and
 * notices into callback calls. The outcome comes back as a plain integer. Parser results and
 * observer live only for the duration of one call.
 */
#include "engine/lumvex_engine.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/apply/apply.h"

namespace lumvex {
namespace {

using apply::NoticeKind;
using apply::Outcome;

// Apply casts an Outcome straight to the returned integer, so renumbering either side has to fail
// the build instead of giving callers a wrong result.
static_assert(static_cast<int32_t>(Outcome::kApplied) == LUMVEX_RESULT_APPLIED);
static_assert(static_cast<int32_t>(Outcome::kBadCommandLine) == LUMVEX_RESULT_BAD_COMMAND_LINE);
static_assert(static_cast<int32_t>(Outcome::kBadPatchFile) == LUMVEX_RESULT_BAD_PATCH_FILE);
static_assert(static_cast<int32_t>(Outcome::kInstallationMismatch) == LUMVEX_RESULT_MISMATCH);
static_assert(static_cast<int32_t>(Outcome::kNotEnoughSpace) == LUMVEX_RESULT_NO_SPACE);
static_assert(static_cast<int32_t>(Outcome::kWriteFailed) == LUMVEX_RESULT_WRITE_FAILED);
static_assert(static_cast<int32_t>(Outcome::kCancelled) == LUMVEX_RESULT_CANCELLED);
static_assert(static_cast<int32_t>(Outcome::kOutOfMemory) == LUMVEX_RESULT_OUT_OF_MEMORY);
static_assert(static_cast<int32_t>(Outcome::kRestoreFailed) == LUMVEX_RESULT_RESTORE_FAILED);
static_assert(static_cast<int32_t>(Outcome::kBusy) == LUMVEX_RESULT_BUSY);
// Notify passes the NoticeKind value on as the callback id, so these must match too.
static_assert(static_cast<uint32_t>(NoticeKind::kPatchFile) == LUMVEX_ID_NOTICE_PATCH_FILE);
static_assert(static_cast<uint32_t>(NoticeKind::kInstallation) == LUMVEX_ID_NOTICE_INSTALLATION);
static_assert(static_cast<uint32_t>(NoticeKind::kDiskSpace) == LUMVEX_ID_NOTICE_DISK_SPACE);
static_assert(static_cast<uint32_t>(NoticeKind::kWriteFailure) == LUMVEX_ID_NOTICE_WRITE);

struct CommandLine {
    std::string patch_file;
    std::string install_dir;
};

// Splits `"<patch file>" "<installation folder>" -i` into its parts; nullopt with the
// reason in `*error` for anything else.
std::optional<CommandLine> ParseCommandLine(std::string_view text, std::string* error) {
    std::vector<std::string> paths;
    std::vector<std::string> options;
    size_t pos = 0;
    while (true) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
            ++pos;
        }
        if (pos == text.size()) {
            break;
        }
        // There is no escape character: the next quote always ends the path, even after a
        // backslash, so a path cannot contain a quote.
        if (text[pos] == '"') {
            const size_t close = text.find('"', pos + 1);
            if (close == std::string_view::npos) {
                *error = "malformed command line: a quote is not closed";
                return std::nullopt;
            }
            if (!options.empty()) {
                *error = "malformed command line: a path after the options";
                return std::nullopt;
            }
            // For `"p" "d" -i` the first pass has pos 0 and close 2, takes the one character
            // between them and resumes at 3, the blank.
            paths.emplace_back(text.substr(pos + 1, close - pos - 1));
            pos = close + 1;
            // Without this check `"a""b"` would pass as two paths.
            if (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') {
                *error = "malformed command line: no blank after a quoted path";
                return std::nullopt;
            }
            continue;
        }
        // With no blank after the word, end is npos; the length end - pos is then still large
        // enough for substr to clamp it to the rest of the text.
        const size_t end = text.find_first_of(" \t", pos);
        const std::string_view word = text.substr(pos, end - pos);
        if (word != "-i") {
            *error = "malformed command line: unknown option or unquoted path \"" +
                     std::string(word) + "\"";
            return std::nullopt;
        }
        options.emplace_back(word);
        pos = end == std::string_view::npos ? text.size() : end;
    }
    // Counts are checked only here, so this also rejects blank text, a repeated -i and an empty
    // path written as "".
    if (paths.size() != 2 || paths[0].empty() || paths[1].empty() || options.size() != 1) {
        *error = "malformed command line: expected \"<patch file>\" \"<installation folder>\" -i";
        return std::nullopt;
    }
    return CommandLine{std::move(paths[0]), std::move(paths[1])};
}

// Forwards the engine's reports to the C callback; a null result means stop.
class CallbackObserver : public apply::Observer {
  public:
    explicit CallbackObserver(LumvexCallback callback) : callback_(callback) {}

    bool Start(int32_t steps) override {
        // The callback receives the address of this local, so the pointer is valid only until it
        // returns.
        int32_t total = steps;
        return Call(LUMVEX_ID_STEP_TOTAL, &total);
    }
    bool Step() override { return Call(LUMVEX_ID_STEP, nullptr); }
    bool Heartbeat() override { return Call(LUMVEX_ID_HEARTBEAT, nullptr); }
    // The callback's answer is dropped here: returning null for a notice does not request a stop,
    // unlike for the progress calls.
    void Notify(NoticeKind kind, const std::string& text) override {
        std::string copy = text;  // the callback gets a text it may keep during the call
        Call(static_cast<uint32_t>(kind), copy.data());
    }

  private:
    bool Call(uint32_t id, void* param) {
        // Without a callback every report counts as "go on", so a patch can be applied with none
        // given.
        return callback_ == nullptr || callback_(id, param) != nullptr;
    }

    LumvexCallback callback_;
};

// A null command line is caught before the conversion to string_view, which would read through the
// pointer. Parse errors are reported under the patch file notice id; the result code tells them
// apart.
int32_t Apply(const char* command_line, LumvexCallback callback) {
    CallbackObserver observer(callback);
    std::string error;
    const auto parsed =
        command_line == nullptr ? std::nullopt : ParseCommandLine(command_line, &error);
    if (!parsed) {
        observer.Notify(NoticeKind::kPatchFile,
                        command_line == nullptr ? "malformed command line: none given" : error);
        return LUMVEX_RESULT_BAD_COMMAND_LINE;
    }
    return static_cast<int32_t>(
        apply::ApplyPatchFile(parsed->patch_file, parsed->install_dir, observer));
}

}  // namespace
}  // namespace lumvex

// The third parameter has no effect.
extern "C" int32_t LumvexApplyPatch(const char* command_line, LumvexCallback callback,
                                    uint32_t /*wait_flag*/) {
    // Covers the parser and the observer's text copies as well as the patching, so running out of
    // memory in any of them becomes a result code.
    try {
        return lumvex::Apply(command_line, callback);
    } catch (const std::bad_alloc&) {
        // Every resource is owned, so the unwinding already undid what was changed.
        return LUMVEX_RESULT_OUT_OF_MEMORY;
    }
}
