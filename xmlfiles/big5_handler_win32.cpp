// libxml2's encoding handler for Big5, through Windows' code page 950 (see
// big5_handler_win32.h).
//
// libxml2 hands a handler the bytes it has, which may end inside a character; the
// handler converts whole characters only, as many as its output holds, and says how many
// bytes it took (*inlen) and wrote (*outlen). A character it cannot convert ends the call
// with -2 and *inlen at that character: libxml2 then reports input that is not Big5, or,
// writing, puts a character reference (&#...;) in place of a character Big5 lacks.
#include "xmlfiles/big5_handler_win32.h"

#include <libxml/encoding.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumvex::xml {
namespace {

constexpr UINT kBig5CodePage = 950;
constexpr int kFailed = -2;  // libxml2's "the transcoding failed"

// The length of the Big5 character that starts with `lead`: one byte for ASCII, two for a
// lead byte (0x81 to 0xFE).
size_t Big5CharLength(unsigned char lead) {
    return lead >= 0x81 && lead <= 0xFE ? 2 : 1;
}

// The length of the UTF-8 sequence that starts with `lead`, from its lead byte alone (a
// stray continuation byte counts as one, for the conversion to refuse).
size_t Utf8CharLength(unsigned char lead) {
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    return lead >= 0xC0 ? 2 : 1;
}

// `text` in UTF-16, from code page `code_page`; false when it holds a byte sequence the
// code page does not define.
bool ToUtf16(UINT code_page, const unsigned char* text, size_t size, std::wstring& wide) {
    if (size == 0) {
        wide.clear();
        return true;
    }
    const auto* bytes = reinterpret_cast<const char*>(text);
    const int length = static_cast<int>(size);
    const int needed =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, length, nullptr, 0);
    if (needed <= 0) {
        return false;
    }
    wide.resize(static_cast<size_t>(needed));
    return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, length, wide.data(),
                               needed) == needed;
}

// `wide` in code page `code_page`, into `out` (of `capacity` bytes); the number of bytes
// written, or -1 when a character has no exact form there or `out` is too small.
int FromUtf16(UINT code_page, const std::wstring& wide, unsigned char* out, int capacity) {
    if (wide.empty()) {
        return 0;
    }
    BOOL used_default = FALSE;
    // UTF-8 takes neither the flag nor the question; both conversions of ours have every
    // character either exactly or not at all.
    const bool to_utf8 = code_page == CP_UTF8;
    const int written = WideCharToMultiByte(
        code_page, to_utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
        reinterpret_cast<char*>(out), capacity, nullptr, to_utf8 ? nullptr : &used_default);
    return written <= 0 || used_default ? -1 : written;
}

// One way of conversion: the code pages, how long a character is from its first byte,
// and how many times its bytes a character takes at most once converted.
struct Direction {
    UINT from;
    UINT to;
    size_t (*char_length)(unsigned char lead);
    size_t max_growth;
};

// Big5 to UTF-8: every character of code page 950 lies in the Basic Multilingual Plane,
// at most three bytes of UTF-8, the single bytes 0x80 and 0xFF it maps too.
constexpr Direction kFromBig5 = {kBig5CodePage, CP_UTF8, Big5CharLength, 3};
// UTF-8 to Big5: never longer than the UTF-8 it comes from.
constexpr Direction kToBig5 = {CP_UTF8, kBig5CodePage, Utf8CharLength, 1};

// The bytes of the longest run of whole characters at the front of `in` (of `size`
// bytes), `max_chars` at most, whose output surely fits in `room` bytes.
size_t RunThatFits(const Direction& way, const unsigned char* in, size_t size, size_t room,
                   size_t max_chars) {
    size_t run = 0;
    for (size_t chars = 0; chars < max_chars && run < size; ++chars) {
        const size_t length = way.char_length(in[run]);
        if (run + length > size || (run + length) * way.max_growth > room) {
            break;
        }
        run += length;
    }
    return run;
}

// Converts the whole characters at the front of `in` (of `*inlen` bytes) while `out` (of
// `*outlen` bytes) surely holds them; sets *inlen and *outlen to what was taken and
// written. Returns the bytes written, or kFailed at a character that `way.from` does not
// define or `way.to` cannot hold.
int Convert(const Direction& way, unsigned char* out, int* outlen, const unsigned char* in,
            int* inlen) {
    const size_t in_size = static_cast<size_t>(*inlen);
    const size_t out_size = static_cast<size_t>(*outlen);
    size_t taken = 0;
    size_t written = 0;
    std::wstring wide;
    // One call per run of characters; a run that fails is redone one character at a time,
    // to convert those before the one at fault.
    size_t max_chars = SIZE_MAX;
    int status = 0;
    while (taken < in_size) {
        const size_t run =
            RunThatFits(way, in + taken, in_size - taken, out_size - written, max_chars);
        if (run == 0) {
            break;  // a character cut short at the end, or no room left: for the next call
        }
        const int made =
            ToUtf16(way.from, in + taken, run, wide)
                ? FromUtf16(way.to, wide, out + written, static_cast<int>(out_size - written))
                : -1;
        if (made < 0 && max_chars == 1) {
            status = kFailed;
            break;
        }
        if (made < 0) {
            max_chars = 1;
            continue;
        }
        taken += run;
        written += static_cast<size_t>(made);
    }
    *inlen = static_cast<int>(taken);
    *outlen = static_cast<int>(written);
    return status == kFailed ? kFailed : static_cast<int>(written);
}

int Big5ToUtf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    return Convert(kFromBig5, out, outlen, in, inlen);
}

int Utf8ToBig5(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    return Convert(kToBig5, out, outlen, in, inlen);
}

}  // namespace

void RegisterBig5Handler() {
    // libxml2 keeps the handlers (it frees them in xmlCleanupParser) and finds one by its
    // name in capitals, whatever case a document writes.
    for (const char* name : {"BIG5", "CP950"}) {
        xmlNewCharEncodingHandler(name, Big5ToUtf8, Utf8ToBig5);
    }
}

}  // namespace lumvex::xml
