#include "engine/apply/stage_solid_group.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/apply/stage_solid_in_place.h"
#include "engine/apply/staged_content.h"
#include "engine/delta/delta.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

using format::Operation;

constexpr uint64_t kCopyPiece = uint64_t{1} << 20;

// A file of the staging folder that is removed when its owner goes.
class TemporaryFile {
  public:
    TemporaryFile(int folder, const char* name) : folder_(folder), name_(name) {}
    // Closed before it is removed: Windows would keep the name of a file removed while
    // open until its handle goes.
    ~TemporaryFile() {
        if (fd_.valid()) {
            const int saved = errno;
            fd_.Reset();
            io::Unlinkat(folder_, name_, false);
            errno = saved;
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes the file, `size` bytes long with its blocks reserved; false with errno set.
    bool Create(uint64_t size) {
        fd_ = io::UniqueFd(io::OpenatCreating(
            folder_, name_, io::kOpenRead | io::kOpenWrite | io::kOpenCreateNew, 0600));
        return fd_.valid() && io::Allocate(fd_.get(), size) == 0;
    }

    int fd() const { return fd_.get(); }

  private:
    int folder_;
    const char* name_;
    io::UniqueFd fd_;
};

enum class Copied { kAll, kSourceEnded, kReadFailed, kWriteFailed };

// Copies `length` bytes of `from` at `from_at` to `to` at `to_at`, within the file system
// where it can (copy_file_range), else through a small buffer. errno is set unless kAll.
Copied CopyRange(int from, uint64_t from_at, int to, uint64_t to_at, uint64_t length) {
    bool in_kernel = true;
    std::vector<uint8_t> buffer;
    while (length > 0) {
        const size_t piece = static_cast<size_t>(std::min(length, kCopyPiece));
        int64_t done = 0;
        if (in_kernel) {
            uint64_t in = from_at;
            uint64_t out = to_at;
            done = io::CopyFileRange(from, &in, to, &out, piece);
            if (done < 0 && errno != EINTR) {
                in_kernel = false;  // not here, or failed: the buffer tells which side
                continue;
            }
        } else {
            buffer.resize(piece);
            done = io::ReadAt(from, buffer.data(), piece, from_at);
            if (done < 0) {
                return Copied::kReadFailed;
            }
            if (done > 0 && (io::SeekTo(to, to_at) != 0 ||
                             io::WriteAll(to, buffer.data(), static_cast<size_t>(done)) != 0)) {
                return Copied::kWriteFailed;
            }
        }
        if (done < 0) {
            continue;  // interrupted
        }
        if (done == 0) {
            errno = EIO;
            return Copied::kSourceEnded;
        }
        from_at += static_cast<uint64_t>(done);
        to_at += static_cast<uint64_t>(done);
        length -= static_cast<uint64_t>(done);
    }
    return Copied::kAll;
}

class GroupStager {
  public:
    GroupStager(const OpenPatch& open_patch, const SolidGroup& group,
                const std::vector<OpInspection>& inspections, const io::Root& root,
                const StagingFolder& staging, Progress& progress)
        : open_patch_(open_patch),
          ops_(open_patch.patch.operations),
          group_(group),
          inspections_(inspections),
          root_(root),
          staging_(staging),
          progress_(progress),
          reference_(staging.fd(), kSolidReferenceName),
          content_(staging.fd(), kSolidContentName) {}

    std::optional<Halt> Run() {
        const Operation& first = ops_[group_.members.front()];
        if (!reference_.Create(group_.reference_size) || !content_.Create(group_.content_size)) {
            return Halt::WriteFailed(first.path, "write the new file");
        }
        if (auto halt = CopyBases()) {
            return halt;
        }
        if (auto halt = Decode()) {
            return halt;
        }
        uint64_t offset = 0;
        for (const size_t i : group_.members) {
            if (inspections_[i].state == OpState::kNeeded) {
                if (auto halt = StageMember(i, offset)) {
                    return halt;
                }
            }
            offset += ops_[i].target.size;
        }
        return std::nullopt;
    }

  private:
    // The reference: every piece's file, one after another.
    std::optional<Halt> CopyBases() {
        uint64_t at = 0;
        for (const size_t i : group_.pieces) {
            const Operation& op = ops_[i];
            ReferenceFile base;
            if (auto halt = OpenReferenceFile(root_, op, &base)) {
                return halt;
            }
            switch (CopyRange(base.file.fd.get(), 0, reference_.fd(), at, base.size)) {
                case Copied::kAll:
                    break;
                case Copied::kSourceEnded:
                case Copied::kReadFailed:
                    return BaseChanged(base.path);
                case Copied::kWriteFailed:
                    return Halt::WriteFailed(op.path, "write the new file");
            }
            at += base.size;
            if (!progress_.Advance(0)) {
                return Halt::Cancelled();
            }
        }
        return std::nullopt;
    }

    // The members' new contents, from the group's payload against the reference; the
    // progress moves by the decoding units of the members still to do.
    std::optional<Halt> Decode() {
        const Operation& first = ops_[group_.members.front()];
        auto reference = io::Mapping::ForReading(reference_.fd(), group_.reference_size);
        auto content = io::Mapping::ForWriting(content_.fd(), group_.content_size);
        if (!reference || !content) {
            return Halt::WriteFailed(first.path, "write the new file");
        }
        if (group_.reference_size <= kPopulateWholeInput) {
            reference->Populate(0, group_.reference_size, false);
        }
        GroupProgress group_progress(group_, group_.NeededSize(ops_, inspections_), progress_);
        PopulateAhead ahead(*content);
        const auto tick = [&](uint64_t written) {
            ahead.Reached(written);
            return group_progress.Reached(written);
        };
        tick(0);
        const delta::Method* method = delta::FindMethod(first.method);
        const delta::DecodeStatus status = method->decode(
            reference->bytes(), open_patch_.Payload(first), content->writable(), tick);
        // The reference is a copy in the staging folder: damage to it is a failed write.
        if (auto halt = DecodeHalt(status, open_patch_, reference->damaged() || content->damaged(),
                                   first.path)) {
            return halt;
        }
        content_bytes_ = std::move(*content);
        if (!group_progress.Finish()) {
            return Halt::Cancelled();
        }
        return std::nullopt;
    }

    // Member `index`'s staged file, from `offset` of the decoded content.
    std::optional<Halt> StageMember(size_t index, uint64_t offset) {
        const Operation& op = ops_[index];
        format::Hash128 hash;
        HashMappingInPieces(
            content_bytes_, offset, op.target.size, [](uint64_t) { return true; }, &hash);
        if (content_bytes_.damaged()) {
            errno = EIO;
            return Halt::WriteFailed(op.path, "write the new file");
        }
        if (hash != op.target.hash) {
            return WrongContent(op, root_, group_.Inputs(ops_));
        }
        io::UniqueFd fd(io::OpenatCreating(staging_.fd(), StagedName(index).c_str(),
                                           io::kOpenRead | io::kOpenWrite | io::kOpenCreateNew,
                                           0600));
        if (!fd.valid() || io::Allocate(fd.get(), op.target.size) != 0 ||
            CopyRange(content_.fd(), offset, fd.get(), 0, op.target.size) != Copied::kAll) {
            return Halt::WriteFailed(op.path, "write the new file");
        }
        // Errors show up again, and are reported, at the fsync that follows.
        io::StartWriteback(fd.get(), 0, op.target.size);
        if (io::Fchmod(fd.get(), NewFileMode(op, inspections_[index].found_mode)) != 0) {
            return Halt::WriteFailed(op.path, "write the new file");
        }
        return std::nullopt;
    }

    const OpenPatch& open_patch_;
    const std::vector<Operation>& ops_;
    const SolidGroup& group_;
    const std::vector<OpInspection>& inspections_;
    const io::Root& root_;
    const StagingFolder& staging_;
    Progress& progress_;
    TemporaryFile reference_;
    TemporaryFile content_;
    io::Mapping content_bytes_;
};

}  // namespace

std::optional<Halt> OpenReferenceFile(const io::Root& root, const Operation& op,
                                      ReferenceFile* out) {
    const format::ReferencePiece piece = *format::ReferencePieceOf(op);
    out->path = std::string(piece.path);
    out->size = piece.content.size;
    auto file = root.OpenReadable(out->path);
    if (!file) {
        // Inspection looked only at the bases of members still to do.
        return Halt::Failed(NoticeKind::kInstallation, io::CannotText(out->path, "be read", errno),
                            Outcome::kInstallationMismatch);
    }
    if (file->size() != out->size) {
        return BaseChanged(out->path);
    }
    out->file = std::move(*file);
    return std::nullopt;
}

SolidGroup SolidGroup::Of(const format::Patch& patch) {
    SolidGroup group;
    for (size_t i = 0; i < patch.operations.size(); ++i) {
        const Operation& op = patch.operations[i];
        if (!format::InSolidGroup(op)) {
            continue;
        }
        if (format::HasTarget(op.kind)) {
            group.members.push_back(i);
            group.content_size += op.target.size;
        }
        if (const auto piece = format::ReferencePieceOf(op)) {
            group.pieces.push_back(i);
            group.reference_size += piece->content.size;
        }
    }
    return group;
}

bool SolidGroup::Has(size_t index) const {
    return std::binary_search(members.begin(), members.end(), index);
}

bool SolidGroup::Needed(const std::vector<OpInspection>& inspections) const {
    return std::any_of(members.begin(), members.end(), [&inspections](size_t i) {
        return inspections[i].state == OpState::kNeeded;
    });
}

uint64_t SolidGroup::NeededSize(const std::vector<Operation>& ops,
                                const std::vector<OpInspection>& inspections) const {
    uint64_t size = 0;
    for (const size_t i : members) {
        size += inspections[i].state == OpState::kNeeded ? ops[i].target.size : 0;
    }
    return size;
}

std::vector<format::ReferencePiece> SolidGroup::Inputs(const std::vector<Operation>& ops) const {
    std::vector<format::ReferencePiece> inputs;
    for (const size_t index : pieces) {
        inputs.push_back(*format::ReferencePieceOf(ops[index]));
    }
    return inputs;
}

bool GroupProgress::Reached(uint64_t written) {
    // Both at most 2 GiB (the format's bound), so the product cannot overflow.
    const uint64_t due = std::min(written, group_.content_size) * units_ /
                         std::max<uint64_t>(group_.content_size, 1);
    const uint64_t step = due - std::min(due, reported_);
    reported_ = std::max(reported_, due);
    return progress_.Advance(step);
}

std::optional<Halt> StageSolidGroup(const OpenPatch& open_patch, const SolidGroup& group,
                                    const std::vector<OpInspection>& inspections,
                                    const io::Root& root, const StagingFolder& staging,
                                    Progress& progress) {
    const delta::PiecesDecoder decoder = delta::SolidPiecesDecoder(
        open_patch.Payload(open_patch.patch.operations[group.members.front()]));
    if (decoder != nullptr && FitsInPlace(group, inspections)) {
        return StageSolidGroupInPlace(open_patch, decoder, group, inspections, root, staging,
                                      progress);
    }
    return GroupStager(open_patch, group, inspections, root, staging, progress).Run();
}

}  // namespace lumvex::apply
