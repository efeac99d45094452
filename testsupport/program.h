// Made-up executables, for the tests of delta methods that must follow code as a linker
// moves it: runs of instruction-like bytes, each followed by a four-byte little-endian
// absolute address of some place in the file. Test-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumvex::testing {

struct Program {
    static constexpr uint32_t kBase = 0x400000;  // the address of the file's first byte
    std::string bytes;
    std::vector<size_t> address_at;  // where the addresses are
};

// A program of about `size` bytes, the same for the same seed.
Program MakeProgram(size_t size, uint32_t seed);

// The program with `removed` bytes at `at` replaced by `inserted`, and every address of
// `at` or beyond moved along by the difference, as a linker would have it.
std::string Relinked(const Program& program, size_t at, size_t removed, std::string_view inserted);

}  // namespace lumvex::testing
