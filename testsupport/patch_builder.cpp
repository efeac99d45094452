/*
 * Builds patch files in memory from operations written by hand. AddFile, ReplaceFull and their
 * siblings each fill one HandMadeOp with its payload and the sizes and hashes of its contents;
 * SolidGroup moves several onto one shared payload. HandMadePatch then joins the payloads in the
 * order of the operations and puts an encoded head before them. ManifestOf takes the manifest back
 * out of such a file, and PatchWithRawManifest wraps manifest bytes the caller supplies, whatever
 * they hold.
 */
#include "testsupport/patch_builder.h"

#define ZSTD_STATIC_LINKING_ONLY  // the magic-less format of the delta payloads
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "engine/bytes/bytes.h"
#include "engine/bytes/zstd_context.h"
#include "engine/delta/delta.h"
#include "engine/delta/encode.h"
#include "engine/format/hash.h"
#include "engine/format/patch_header.h"

namespace lumvex::testing {
namespace {

// A view, not a copy: the text must outlive the span.
std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

HandMadeOp ContentOp(format::OperationKind kind, const std::string& path, uint8_t method,
                     std::string payload) {
    HandMadeOp made;
    made.op.kind = kind;
    made.op.path = path;
    made.op.method = method;
    // The size is read before the payload is moved from on the next line.
    made.op.payload_size = payload.size();
    made.payload = std::move(payload);
    return made;
}

}  // namespace

format::FileContent ContentOf(std::string_view bytes) {
    return {bytes.size(), format::HashBytes(Bytes(bytes))};
}

// An unknown method and one that refuses to encode end alike, in invalid_argument, so a caller
// never gets an empty string for a failure.
std::string EncodePayload(uint8_t method, std::string_view base, std::string_view content) {
    const delta::Method* found = delta::FindMethod(method);
    const auto payload =
        found ? delta::Encode(found->id, Bytes(base), Bytes(content), {3}) : std::nullopt;
    if (!payload) {
        throw std::invalid_argument("method " + std::to_string(method) + " cannot encode");
    }
    return std::string(payload->begin(), payload->end());
}

// Method 1 is encoded against an empty base. Only the target is described, as there is no earlier
// file.
HandMadeOp AddFile(const std::string& path, std::string_view content) {
    HandMadeOp made =
        ContentOp(format::OperationKind::kAddFile, path, 1, EncodePayload(1, {}, content));
    made.op.target = ContentOf(content);
    return made;
}

HandMadeOp ReplaceFull(const std::string& path, std::string_view old_content,
                       std::string_view new_content) {
    HandMadeOp made = ContentOp(format::OperationKind::kReplaceByFull, path, 1,
                                EncodePayload(1, {}, new_content));
    made.op.source = ContentOf(old_content);
    made.op.target = ContentOf(new_content);
    return made;
}

// The payload is encoded against base, not old_content. The two are described separately, as
// source and as base, so the base can be another file than the one replaced.
HandMadeOp ReplaceByDelta(const std::string& path, std::string_view old_content,
                          std::string_view new_content, const std::string& base_path,
                          std::string_view base) {
    HandMadeOp made = ContentOp(format::OperationKind::kReplaceByDelta, path, 2,
                                EncodePayload(2, base, new_content));
    made.op.source = ContentOf(old_content);
    made.op.target = ContentOf(new_content);
    made.op.base_path = base_path;
    made.op.base = ContentOf(base);
    return made;
}

// Encodes contents once against reference and hangs the result on the first operation that has a
// target. For a delete followed by two adds, the first add carries it and the other two stay
// empty. With no target in the list the payload is dropped. The operations' targets are not
// compared with contents, so the caller keeps them in step.
std::vector<HandMadeOp> SolidGroup(std::vector<HandMadeOp> ops, std::string_view reference,
                                   std::string_view contents, uint8_t inner) {
    constexpr uint8_t kSolid = static_cast<uint8_t>(delta::MethodId::kSolid);
    const auto payload = delta::Encode(delta::MethodId::kSolid, Bytes(reference), Bytes(contents),
                                       {3, static_cast<delta::MethodId>(inner)});
    if (!payload) {
        throw std::invalid_argument("inner method " + std::to_string(inner) + " cannot encode");
    }
    for (HandMadeOp& made : ops) {
        made.op.method = kSolid;
        // Operations from AddFile and the like arrive with payloads of their own, which the shared
        // one replaces.
        made.payload.clear();
        made.op.payload_size = 0;
    }
    const auto first_member = std::find_if(ops.begin(), ops.end(), [](const HandMadeOp& made) {
        return format::HasTarget(made.op.kind);
    });
    if (first_member != ops.end()) {
        first_member->payload = std::string(payload->begin(), payload->end());
        first_member->op.payload_size = first_member->payload.size();
    }
    return ops;
}

// Has no payload; the old content is described as the source and the target is left at its
// default.
HandMadeOp DeleteFile(const std::string& path, std::string_view old_content) {
    HandMadeOp made;
    made.op.kind = format::OperationKind::kDeleteFile;
    made.op.path = path;
    made.op.source = ContentOf(old_content);
    return made;
}

HandMadeOp MakeFolder(const std::string& path) {
    HandMadeOp made;
    made.op.kind = format::OperationKind::kMakeFolder;
    made.op.path = path;
    return made;
}

HandMadeOp RemoveFolder(const std::string& path) {
    HandMadeOp made;
    made.op.kind = format::OperationKind::kRemoveFolder;
    made.op.path = path;
    return made;
}

// Names a file and describes its content as the source, with neither target nor payload.
HandMadeOp Reference(const std::string& path, std::string_view content) {
    HandMadeOp made;
    made.op.kind = format::OperationKind::kReference;
    made.op.path = path;
    made.op.source = ContentOf(content);
    return made;
}

// Compresses the zeros as a stream, in pieces of at most 1 MiB, so a huge zero_bytes never needs
// that much memory; only the compressed result grows.
std::string ZeroRunPayload(uint8_t method, std::string_view base, uint64_t zero_bytes) {
    const bytes::ZstdCompressor cctx = bytes::NewZstdCompressor();
    ZSTD_CCtx* c = cctx.get();
    // The parameters must be set before the first compress call starts the frame. Leaving out the
    // content size means that the frame does not state how much it expands to. For method 2 the
    // prefix is borrowed, not copied, so base must stay alive until the frame ends.
    if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_format, ZSTD_f_zstd1_magicless)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0)) ||
        (method == 2 && ZSTD_isError(ZSTD_CCtx_refPrefix(c, base.data(), base.size())))) {
        throw std::logic_error("cannot set up the compressor");
    }
    const std::string zeros(1 << 20, '\0');
    std::string payload;
    std::string out(ZSTD_CStreamOutSize(), '\0');
    // The end is tested after a piece is written, so zero_bytes of 0 still makes one pass and
    // gives a complete empty frame. For 2.5 MiB the pieces are 1, 1 and 0.5 MiB, and the last one
    // closes the frame.
    for (uint64_t left = zero_bytes;;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        left -= piece;
        const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
        ZSTD_inBuffer in{zeros.data(), piece, 0};
        // Starts nonzero so that a closing piece with no input still enters the loop.
        size_t remaining = 1;
        // A middle piece is done once its input is consumed. The last one goes on until zstd
        // returns 0, meaning that everything is flushed; stopping sooner could cut the frame
        // short.
        while (in.pos < in.size || (mode == ZSTD_e_end && remaining != 0)) {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            remaining = ZSTD_compressStream2(c, &o, &in, mode);
            if (ZSTD_isError(remaining)) {
                throw std::logic_error("cannot compress");
            }
            payload.append(out.data(), o.pos);
        }
        if (left == 0) {
            return payload;
        }
    }
}

// The size and hash given to the head cover the joined payloads, while each operation's own fields
// are passed on as they stand.
std::string HandMadePatch(const std::vector<HandMadeOp>& ops) {
    std::vector<format::Operation> operations;
    std::string payloads;
    for (const HandMadeOp& made : ops) {
        operations.push_back(made.op);
        payloads += made.payload;
    }
    const auto head =
        format::EncodeHead(operations, payloads.size(), format::HashBytes(Bytes(payloads)));
    return std::string(head.begin(), head.end()) + payloads;
}

// Builds the whole file and decompresses what follows the header, so the result is the manifest
// exactly as the encoder wrote it. A length other than the header's throws.
std::string ManifestOf(const std::vector<HandMadeOp>& ops) {
    const std::string file = HandMadePatch(ops);
    const format::PatchHeader header = format::ReadHeader(Bytes(file));
    std::string manifest(header.manifest_size, '\0');
    const size_t got =
        ZSTD_decompress(manifest.data(), manifest.size(), file.data() + format::kHeaderSize,
                        header.manifest_stored_size);
    if (ZSTD_isError(got) || got != manifest.size()) {
        throw std::logic_error("the encoder's manifest does not decompress");
    }
    return manifest;
}

// manifest_size goes into the header as given and may differ from the manifest's real length, so a
// test can state a false one. The stored size and the payload's size and hash are computed from
// the actual bytes.
std::string PatchWithRawManifest(std::string_view manifest, uint64_t manifest_size,
                                 std::string_view payloads) {
    std::string stored(ZSTD_compressBound(manifest.size()), '\0');
    const size_t stored_size =
        ZSTD_compress(stored.data(), stored.size(), manifest.data(), manifest.size(), 3);
    if (ZSTD_isError(stored_size)) {
        throw std::logic_error("cannot compress a manifest");
    }
    // The buffer was sized for the worst case; cut it to what was written, since its size goes
    // into the header next.
    stored.resize(stored_size);
    format::PatchHeader header;
    header.manifest_stored_size = stored.size();
    header.manifest_size = manifest_size;
    header.payload_size = payloads.size();
    header.payload_hash = format::HashBytes(Bytes(payloads));
    std::vector<uint8_t> head(format::kHeaderSize + stored.size());
    std::copy(stored.begin(), stored.end(), head.begin() + format::kHeaderSize);
    format::WriteHeader(header, head);
    // Sealing comes last, once the header and the stored manifest are both in place.
    format::SealHead(head);
    return std::string(head.begin(), head.end()) + std::string(payloads);
}

// Encodes in a writer of its own and appends, so what out already holds is kept.
void AppendVarint(std::string& out, uint64_t value) {
    bytes::ByteWriter varint;
    varint.Varint(value);
    out.append(varint.bytes().begin(), varint.bytes().end());
}

}  // namespace lumvex::testing
