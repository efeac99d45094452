#include "engine/apply/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/format/hash.h"
#include "engine/format/patch_file.h"

namespace lumvex::apply {
namespace {

constexpr char kMagic[8] = {'L', 'V', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHashSize = 16;
// A journal holds at most two steps per operation of a manifest of at most 16 MiB.
constexpr uint64_t kMaxJournalSize = 64u << 20;

class Writer {
  public:
    void Bytes(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        out_.insert(out_.end(), p, p + size);
    }
    void Number(uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    void Text(const std::string& text) {
        Number(text.size(), 4);
        Bytes(text.data(), text.size());
    }
    std::vector<uint8_t> Finish() {
        const format::Hash128 hash = format::HashBytes(out_);
        Number(hash.low, 8);
        Number(hash.high, 8);
        return std::move(out_);
    }

  private:
    std::vector<uint8_t> out_;
};

// Reads fields front to back; a read past the end fails the reader and yields zeros.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    bool at_end() const { return pos_ == bytes_.size(); }

    bool Skip(const void* expected, size_t size) {
        if (!Need(size) || std::memcmp(bytes_.data() + pos_, expected, size) != 0) {
            ok_ = false;
            return false;
        }
        pos_ += size;
        return true;
    }
    uint64_t Number(int size) {
        if (!Need(static_cast<uint64_t>(size))) {
            return 0;
        }
        uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i) {
            value = (value << 8) | bytes_[pos_ + static_cast<size_t>(i)];
        }
        pos_ += static_cast<size_t>(size);
        return value;
    }
    std::string Text() {
        const uint64_t size = Number(4);
        if (!Need(size)) {
            return {};
        }
        std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), size);
        pos_ += size;
        return text;
    }

  private:
    bool Need(uint64_t size) {
        ok_ = ok_ && size <= bytes_.size() - pos_;
        return ok_;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

bool IsDigits(std::string_view text) {
    return !text.empty() && text.size() <= 12 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A name the staging folder can hold: "n<index>" for a new file, "o<index>" for an
// original moved aside.
bool IsStagedName(std::string_view name) {
    return name.size() >= 2 && (name[0] == 'n' || name[0] == 'o') && IsDigits(name.substr(1));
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
            return IsStagedName(step.staged);
        case StepKind::kRemoveFolder:
        case StepKind::kMakeFolder:
            return step.staged.empty();
    }
    return false;
}

bool FlushFolder(const io::Root& root, std::string* error) {
    if (io::Calls().fsync(root.fd()) != 0) {
        *error = io::CannotText("flush the installation folder", errno);
        return false;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> EncodeJournal(const Journal& journal) {
    Writer writer;
    writer.Bytes(kMagic, sizeof kMagic);
    writer.Number(kVersion, 2);
    writer.Number(static_cast<uint8_t>(journal.state), 1);
    writer.Number(0, 1);
    writer.Text(journal.staging_name);
    writer.Number(journal.steps.size(), 4);
    for (const CommitStep& step : journal.steps) {
        writer.Number(static_cast<uint8_t>(step.kind), 1);
        writer.Number(step.mode, 4);
        writer.Text(step.path);
        writer.Text(step.staged);
    }
    return writer.Finish();
}

std::optional<Journal> DecodeJournal(std::span<const uint8_t> bytes) {
    if (bytes.size() < sizeof kMagic + kHashSize) {
        return std::nullopt;
    }
    const auto body = bytes.first(bytes.size() - kHashSize);
    Reader hash_reader(bytes.last(kHashSize));
    const format::Hash128 stored{hash_reader.Number(8), hash_reader.Number(8)};
    if (format::HashBytes(body) != stored) {
        return std::nullopt;
    }
    Reader reader(body);
    Journal journal;
    reader.Skip(kMagic, sizeof kMagic);
    const uint64_t version = reader.Number(2);
    const uint64_t state = reader.Number(1);
    const uint64_t reserved = reader.Number(1);
    journal.staging_name = reader.Text();
    const uint64_t count = reader.Number(4);
    if (!reader.ok() || version != kVersion || reserved != 0 ||
        state < static_cast<uint8_t>(JournalState::kPrepared) ||
        state > static_cast<uint8_t>(JournalState::kUndone) ||
        !IsStagingName(journal.staging_name) || count > body.size()) {
        return std::nullopt;
    }
    journal.state = static_cast<JournalState>(state);
    for (uint64_t i = 0; i < count && reader.ok(); ++i) {
        CommitStep step;
        step.kind = static_cast<StepKind>(reader.Number(1));
        step.mode = static_cast<mode_t>(reader.Number(4));
        step.path = reader.Text();
        step.staged = reader.Text();
        if (!reader.ok() || !IsValidStep(step)) {
            return std::nullopt;
        }
        journal.steps.push_back(std::move(step));
    }
    if (!reader.ok() || !reader.at_end()) {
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
    const io::FileSystemCalls& calls = io::Calls();
    const std::vector<uint8_t> bytes = EncodeJournal(journal);
    // A fresh file, never one found there: a planted link must not be written through.
    struct stat info;
    if (fstatat(root.fd(), kJournalTempName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        calls.unlinkat(root.fd(), kJournalTempName, 0) != 0) {
        *error = io::CannotText(kJournalTempName, "replace", errno);
        return false;
    }
    io::UniqueFd fd(openat(root.fd(), kJournalTempName,
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool written = fd.valid() && calls.write_all(fd.get(), bytes.data(), bytes.size()) == 0 &&
                         calls.fsync(fd.get()) == 0;
    if (!written || calls.renameat(root.fd(), kJournalTempName, root.fd(), kJournalName) != 0) {
        const int saved = errno;
        if (fd.valid()) {
            unlinkat(root.fd(), kJournalTempName, 0);
        }
        *error = io::CannotText(kJournalName, "write the commit journal", saved);
        return false;
    }
    return FlushFolder(root, error);
}

JournalRead ReadJournal(const io::Root& root, Journal* journal, std::string* error) {
    io::UniqueFd fd(
        openat(root.fd(), kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT) {
        return JournalRead::kAbsent;
    }
    struct stat info;
    if (!fd.valid() || fstat(fd.get(), &info) != 0) {
        *error = io::CannotText(kJournalName, "read the commit journal", errno);
        return JournalRead::kDamaged;
    }
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxJournalSize) {
        *error = std::string(kJournalName) + ": the commit journal is damaged";
        return JournalRead::kDamaged;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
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
    if (io::Calls().unlinkat(root.fd(), kJournalName, 0) != 0 && errno != ENOENT) {
        *error = io::CannotText(kJournalName, "remove the commit journal", errno);
        return false;
    }
    return FlushFolder(root, error);
}

}  // namespace lumvex::apply
