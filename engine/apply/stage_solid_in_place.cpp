#include "engine/apply/stage_solid_in_place.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "engine/apply/staged_content.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

using format::Operation;

// A file of the group's reference, mapped where it lies.
struct MappedBase {
    std::string path;  // beneath the installation root
    io::Mapping bytes;
};

// A member still to do: its staged file, open and mapped, and where its content starts
// in the group's.
struct StagedMember {
    size_t index;
    uint64_t offset;
    io::UniqueFd fd;
    io::Mapping bytes;
};

// Follows the decoder across the staged files in the order it fills them: a member gets
// its DecodeFollower once the decoder is within a window of it (so pages are mapped in
// ahead of it, one file after the other), hears how far into it the decoder got, and is
// left once it is whole (its write-back then started).
class MembersFollower {
  public:
    explicit MembersFollower(const std::vector<StagedMember>& members)
        : members_(members), followers_(members.size()) {}

    // The decoder has finished the first `written` bytes of the group's content.
    void Reached(uint64_t written) {
        for (; started_ < members_.size() &&
               members_[started_].offset < written + DecodeFollower::kWindow;
             ++started_) {
            followers_[started_].emplace(members_[started_].fd.get(), members_[started_].bytes);
        }
        for (; finished_ < started_; ++finished_) {
            const StagedMember& member = members_[finished_];
            const uint64_t size = member.bytes.bytes().size();
            if (written < member.offset + size) {
                if (written > member.offset) {
                    followers_[finished_]->Reached(written - member.offset);
                }
                return;
            }
            followers_[finished_]->Reached(size);
        }
    }

    // The hash of member `k`'s staged file; after Reached(the content's size).
    format::Hash128 Digest(size_t k) const { return followers_[k]->Digest(); }

  private:
    const std::vector<StagedMember>& members_;
    std::vector<std::optional<DecodeFollower>> followers_;
    size_t started_ = 0;   // members with a follower
    size_t finished_ = 0;  // members whole
};

class InPlaceStager {
  public:
    InPlaceStager(const OpenPatch& open_patch, delta::PiecesDecoder decoder,
                  const SolidGroup& group, const std::vector<OpInspection>& inspections,
                  const io::Root& root, const StagingFolder& staging, Progress& progress)
        : open_patch_(open_patch),
          decoder_(decoder),
          ops_(open_patch.patch.operations),
          group_(group),
          inspections_(inspections),
          root_(root),
          staging_(staging),
          progress_(progress) {}

    std::optional<Halt> Run() {
        // The staged files first, as staging by copies makes its temporaries before it
        // reads a base: a base that changes meanwhile stops both the same way.
        if (auto halt = CreateStagedFiles()) {
            return halt;
        }
        if (auto halt = MapBases()) {
            return halt;
        }
        MembersFollower follower(members_);
        if (auto halt = Decode(follower)) {
            return halt;
        }
        for (size_t k = 0; k < members_.size(); ++k) {
            if (auto halt = Finish(members_[k], follower.Digest(k))) {
                return halt;
            }
        }
        return std::nullopt;
    }

  private:
    // The reference: every piece's file (the bases of members done or not, the reference
    // entries' files), mapped in manifest order.
    std::optional<Halt> MapBases() {
        for (const size_t i : group_.pieces) {
            ReferenceFile base;
            if (auto halt = OpenReferenceFile(root_, ops_[i], &base)) {
                return halt;
            }
            auto mapping = io::Mapping::ForReading(base.file.fd.get(), base.size);
            if (!mapping) {
                return Halt::WriteFailed(base.path, "be read");
            }
            if (base.size <= kPopulateWholeInput) {
                mapping->Populate(0, base.size, false);
            }
            reference_.Add(mapping->bytes());
            bases_.push_back({base.path, std::move(*mapping)});
        }
        return progress_.Advance(0) ? std::nullopt : std::optional<Halt>(Halt::Cancelled());
    }

    // The content: a staged file for each member still to do, dropped bytes for the others.
    std::optional<Halt> CreateStagedFiles() {
        uint64_t offset = 0;
        for (const size_t i : group_.members) {
            const Operation& op = ops_[i];
            if (inspections_[i].state != OpState::kNeeded) {
                content_.AddDropped(op.target.size);
                offset += op.target.size;
                continue;
            }
            io::UniqueFd fd(io::OpenatCreating(staging_.fd(), StagedName(i).c_str(),
                                               io::kOpenRead | io::kOpenWrite | io::kOpenCreateNew,
                                               0600));
            if (!fd.valid() || io::Allocate(fd.get(), op.target.size) != 0) {
                return Halt::WriteFailed(op.path, "write the new file");
            }
            auto mapping = io::Mapping::ForWriting(fd.get(), op.target.size);
            if (!mapping) {
                return Halt::WriteFailed(op.path, "write the new file");
            }
            content_.Add(mapping->writable());
            members_.push_back({i, offset, std::move(fd), std::move(*mapping)});
            offset += op.target.size;
        }
        return std::nullopt;
    }

    // The group's content, from its payload against the reference, into the staged files.
    std::optional<Halt> Decode(MembersFollower& follower) {
        const Operation& first = ops_[group_.members.front()];
        GroupProgress group_progress(group_, group_.NeededSize(ops_, inspections_), progress_);
        const auto tick = [&follower, &group_progress](uint64_t written) {
            follower.Reached(written);
            return group_progress.Reached(written);
        };
        tick(0);
        const delta::DecodeStatus status =
            decoder_(reference_, open_patch_.Payload(first), content_, tick);
        if (status != delta::DecodeStatus::kCancelled) {
            for (const MappedBase& base : bases_) {
                if (base.bytes.damaged()) {
                    return BaseChanged(base.path);
                }
            }
        }
        const auto damaged = std::find_if(members_.begin(), members_.end(),
                                          [](const StagedMember& m) { return m.bytes.damaged(); });
        const std::string& path =
            damaged != members_.end() ? ops_[damaged->index].path : first.path;
        if (auto halt = DecodeHalt(status, open_patch_, damaged != members_.end(), path)) {
            return halt;
        }
        follower.Reached(group_.content_size);
        if (!group_progress.Finish()) {
            return Halt::Cancelled();
        }
        return std::nullopt;
    }

    // Checks a member's staged file against its target and gives it its mode.
    std::optional<Halt> Finish(StagedMember& member, const format::Hash128& hash) {
        const Operation& op = ops_[member.index];
        if (hash != op.target.hash) {
            return WrongContent(op, root_, group_.Inputs(ops_));
        }
        member.bytes = io::Mapping();
        if (io::Fchmod(member.fd.get(), NewFileMode(op, inspections_[member.index].found_mode)) !=
            0) {
            return Halt::WriteFailed(op.path, "write the new file");
        }
        member.fd.Reset();
        return std::nullopt;
    }

    const OpenPatch& open_patch_;
    delta::PiecesDecoder decoder_;
    const std::vector<Operation>& ops_;
    const SolidGroup& group_;
    const std::vector<OpInspection>& inspections_;
    const io::Root& root_;
    const StagingFolder& staging_;
    Progress& progress_;
    std::vector<MappedBase> bases_;
    std::vector<StagedMember> members_;
    bytes::ReadPieces reference_;
    bytes::WritePieces content_;
};

}  // namespace

bool FitsInPlace(const SolidGroup& group, const std::vector<OpInspection>& inspections) {
    size_t files = group.pieces.size();
    size_t staged = 0;
    for (const size_t i : group.members) {
        const bool needed = inspections[i].state == OpState::kNeeded;
        files += needed ? 1 : 0;
        staged += needed ? 1 : 0;
    }
    const std::optional<uint64_t> descriptors = io::DescriptorLimit();
    const bool descriptors_fit = !descriptors || staged <= *descriptors / 2;
    return files <= kMostFilesInPlace && descriptors_fit;
}

std::optional<Halt> StageSolidGroupInPlace(const OpenPatch& open_patch,
                                           delta::PiecesDecoder decoder, const SolidGroup& group,
                                           const std::vector<OpInspection>& inspections,
                                           const io::Root& root, const StagingFolder& staging,
                                           Progress& progress) {
    return InPlaceStager(open_patch, decoder, group, inspections, root, staging, progress).Run();
}

}  // namespace lumvex::apply
