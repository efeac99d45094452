#include "engine/apply/journal.h"

#include <cerrno>

#include "engine/bytes/bytes.h"
#include "engine/format/hash.h"
#include "engine/format/patch_file.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

constexpr char kMagic[8] = {'L', 'V', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHashSize = 16;
// A journal holds at most two steps per operation of a manifest of at most 16 MiB.
constexpr uint64_t kMaxJournalSize = 64u << 20;

// The journal's texts: a 4-byte length, then the bytes.
void WriteText(bytes::ByteWriter& out, const std::string& text) {
    out.U32(static_cast<uint32_t>(text.size()));
    out.Bytes(text);
}
std::string ReadText(bytes::ByteReader& in) {
    return in.Text(in.U32());
}

std::span<const uint8_t> MagicBytes() {
    return {reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic};
}

bool IsDigits(std::string_view text) {
    return !text.empty() && text.size() <= 12 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A name the staging folder holds that a step names: "n<index>" for a new file,
// "o<index>" for an original moved aside, "u<index>" for the old bytes of a file
// rewritten in place.
bool IsStagedName(std::string_view name, std::string_view prefixes) {
    return name.size() >= 2 && prefixes.find(name[0]) != std::string_view::npos &&
           IsDigits(name.substr(1));
}

bool IsStagingName(std::string_view name) {
    return name.starts_with(kStagingPrefix) && name.size() > sizeof kStagingPrefix - 1 &&
           format::IsSafeRelativePath(name) && name.find('/') == std::string_view::npos;
}

bool IsValidStep(const CommitStep& step) {
    if (!format::IsSafeRelativePath(step.path) || format::IsEngineName(step.path) ||
        step.mode > 07777) {
        return false;
    }
    switch (step.kind) {
        case StepKind::kBackupFile:
        case StepKind::kInstallFile:
            return IsStagedName(step.staged, "no");
        case StepKind::kRewriteInPlace:
            return IsStagedName(step.staged, "u");
        case StepKind::kRemoveFolder:
        case StepKind::kMakeFolder:
            return step.staged.empty();
    }
    return false;
}

bool FlushFolder(const io::Root& root, std::string* error) {
    if (io::Fsync(root.fd()) != 0) {
        *error = io::CannotText("flush the installation folder", errno);
        return false;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> EncodeJournal(const Journal& journal) {
    bytes::ByteWriter writer;
    writer.Bytes(MagicBytes());
    writer.U16(kVersion);
    writer.U8(static_cast<uint8_t>(journal.state));
    writer.U8(0);
    WriteText(writer, journal.staging_name);
    writer.U32(static_cast<uint32_t>(journal.steps.size()));
    for (const CommitStep& step : journal.steps) {
        writer.U8(static_cast<uint8_t>(step.kind));
        writer.U32(static_cast<uint32_t>(step.mode));
        WriteText(writer, step.path);
        WriteText(writer, step.staged);
    }
    format::WriteHash(writer, format::HashBytes(writer.bytes()));
    return writer.Take();
}

std::optional<Journal> DecodeJournal(std::span<const uint8_t> bytes) {
    if (bytes.size() < sizeof kMagic + kHashSize) {
        return std::nullopt;
    }
    const auto body = bytes.first(bytes.size() - kHashSize);
    bytes::ByteReader hash_reader(bytes.last(kHashSize));
    if (format::HashBytes(body) != format::ReadHash(hash_reader)) {
        return std::nullopt;
    }
    bytes::ByteReader reader(body);
    Journal journal;
    reader.Expect(MagicBytes());
    const uint64_t version = reader.U16();
    const uint64_t state = reader.U8();
    const uint64_t reserved = reader.U8();
    journal.staging_name = ReadText(reader);
    const uint64_t count = reader.U32();
    if (reader.failed() || version != kVersion || reserved != 0 ||
        state < static_cast<uint8_t>(JournalState::kPrepared) ||
        state > static_cast<uint8_t>(JournalState::kUndone) ||
        !IsStagingName(journal.staging_name) || count > body.size()) {
        return std::nullopt;
    }
    journal.state = static_cast<JournalState>(state);
    for (uint64_t i = 0; i < count && !reader.failed(); ++i) {
        CommitStep step;
        step.kind = static_cast<StepKind>(reader.U8());
        step.mode = static_cast<io::Mode>(reader.U32());
        step.path = ReadText(reader);
        step.staged = ReadText(reader);
        if (reader.failed() || !IsValidStep(step)) {
            return std::nullopt;
        }
        journal.steps.push_back(std::move(step));
    }
    if (!reader.at_end()) {
        return std::nullopt;
    }
    return journal;
}

// The journal must be complete on disk before the name kJournalName can refer to it,
// and the name must be on disk before the caller goes on to change the installation:
// so the content is flushed before the rename, and the folder after it. A crash before
// the rename leaves only the temporary file (or no journal at all), which recovery
// treats as "nothing was changed" and removes.
bool WriteJournal(const io::Root& root, const Journal& journal, std::string* error) {
    const std::vector<uint8_t> bytes = EncodeJournal(journal);
    // A fresh file, never one found there: a planted link must not be written through.
    if (io::StatAt(root.fd(), kJournalTempName) &&
        io::Unlinkat(root.fd(), kJournalTempName, false) != 0) {
        *error = io::CannotText(kJournalTempName, "replace", errno);
        return false;
    }
    io::UniqueFd fd(
        io::OpenatCreating(root.fd(), kJournalTempName, io::kOpenWrite | io::kOpenCreateNew, 0600));
    const bool written = fd.valid() && io::WriteAll(fd.get(), bytes.data(), bytes.size()) == 0 &&
                         io::Fsync(fd.get()) == 0;
    if (!written || io::Renameat(root.fd(), kJournalTempName, root.fd(), kJournalName) != 0) {
        const int saved = errno;
        if (fd.valid()) {
            fd.Reset();  // closed first, or Windows keeps its name until it is
            io::Unlinkat(root.fd(), kJournalTempName, false);
        }
        *error = io::CannotText(kJournalName, "write the commit journal", saved);
        return false;
    }
    return FlushFolder(root, error);
}

JournalRead ReadJournal(const io::Root& root, Journal* journal, std::string* error) {
    io::UniqueFd fd = io::OpenAt(root.fd(), kJournalName, io::kOpenRead);
    if (!fd.valid() && errno == ENOENT) {
        return JournalRead::kAbsent;
    }
    const std::optional<io::FileInfo> info = fd.valid() ? io::Stat(fd.get()) : std::nullopt;
    if (!info) {
        *error = io::CannotText(kJournalName, "read the commit journal", errno);
        return JournalRead::kDamaged;
    }
    if (info->kind != io::FileKind::kFile || info->size() > kMaxJournalSize) {
        *error = std::string(kJournalName) + ": the commit journal is damaged";
        return JournalRead::kDamaged;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(info->size()));
    size_t got = 0;
    while (got < bytes.size()) {
        const int64_t n = io::ReadAt(fd.get(), bytes.data() + got, bytes.size() - got, got);
        if (n <= 0) {
            *error = io::CannotText(kJournalName, "read the commit journal", n < 0 ? errno : EIO);
            return JournalRead::kDamaged;
        }
        got += static_cast<size_t>(n);
    }
    auto decoded = DecodeJournal(bytes);
    if (!decoded) {
        *error = std::string(kJournalName) + ": the commit journal is damaged";
        return JournalRead::kDamaged;
    }
    *journal = std::move(*decoded);
    return JournalRead::kRead;
}

bool RemoveJournal(const io::Root& root, std::string* error) {
    if (io::Unlinkat(root.fd(), kJournalName, false) != 0 && errno != ENOENT) {
        *error = io::CannotText(kJournalName, "remove the commit journal", errno);
        return false;
    }
    return true;
}

bool ForgetJournal(const io::Root& root, std::string* error) {
    return RemoveJournal(root, error) && FlushFolder(root, error);
}

}  // namespace lumvex::apply
