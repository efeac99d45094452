// What staging a file and staging the solid group share: how a decode into a mapped
// staged file is followed, the mode a new file gets, and how a base that changed under
// the apply or content that comes out wrong stops it.
// Internal to the apply library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/apply/flush_staged_files.h"
#include "engine/apply/halt.h"
#include "engine/apply/open_patch_file.h"
#include "engine/bytes/decoding.h"
#include "engine/format/hash.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {

// A decoder's input (a base, the solid group's reference) of up to this size is read
// from end to end and mapped in at once; a larger one is read by stretches (the
// segmented method), and mapping it all in would only fill memory with pages no segment
// asks for.
inline constexpr uint64_t kPopulateWholeInput = uint64_t{1} << 30;

// Maps in the pages of an output mapping ahead of a decoder that fills it front to back,
// one call per window: a page fault each is slow, more so in a virtual machine.
class PopulateAhead {
  public:
    static constexpr uint64_t kWindow = uint64_t{32} << 20;

    explicit PopulateAhead(const io::Mapping& out) : out_(out) { Reached(0); }

    // The decoder has finished the first `written` bytes.
    void Reached(uint64_t written) {
        const uint64_t size = out_.bytes().size();
        while (populated_ < size && populated_ < written + kWindow) {
            out_.Populate(populated_, kWindow, true);
            populated_ += kWindow;
        }
    }

  private:
    const io::Mapping& out_;
    uint64_t populated_ = 0;
};

// Follows a decoder as it fills a mapped staged file front to back: hashes each piece it
// finishes while the piece is still in the cache, maps in the pages ahead of it in one
// call per window (a page fault each is slow, more so in a virtual machine), and starts
// writing back what is done in large pieces, so dirty pages neither pile up nor cost a
// call per tick. `fd` and `out` must outlive it.
class DecodeFollower {
  public:
    static constexpr uint64_t kWindow = kWritebackPiece;

    DecodeFollower(int fd, const io::Mapping& out) : fd_(fd), out_(out), ahead_(out) {}

    // The decoder has finished the first `written` bytes.
    void Reached(uint64_t written);

    format::Hash128 Digest() const { return hasher_.Digest(); }

  private:
    int fd_;
    const io::Mapping& out_;
    format::Hasher hasher_;
    PopulateAhead ahead_;
    uint64_t hashed_ = 0;
    uint64_t started_ = 0;
};

// The mode of the new file `op` makes: 0644 or 0755 for an added file; for a replaced
// one, `found_mode` (the old file's) with its execute bits set where it is readable, or
// cleared.
io::Mode NewFileMode(const format::Operation& op, io::Mode found_mode);

// The base `base_path` is no longer what inspection found.
Halt BaseChanged(const std::string& base_path);

// How a decode into a staged mapping ended, as a reason to stop, checked in this order:
// cancelled; the patch file changed under its mapping; the output (of `path`) was damaged
// under its mapping; the payload could not be decoded. nullopt when it made its bytes.
std::optional<Halt> DecodeHalt(bytes::DecodeStatus status, const OpenPatch& open_patch,
                               bool output_damaged, const std::string& path);

// The new content of `op` does not hash to its target. Each of `inputs` (the files it was
// made from) is read again: the first that no longer holds what the patch says changed
// while it was read; when every one still does (or there are none), the patch file is at
// fault.
Halt WrongContent(const format::Operation& op, const io::Root& root,
                  const std::vector<format::ReferencePiece>& inputs);

// What `op`'s content is made from when it is not in the solid group: its base, if any.
std::vector<format::ReferencePiece> BaseOf(const format::Operation& op);

}  // namespace lumvex::apply
