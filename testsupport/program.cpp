#include "testsupport/program.h"

#include <random>

namespace lumvex::testing {

Program MakeProgram(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Program program;
    while (program.bytes.size() + 20 < size) {
        for (size_t i = 0, run = 4 + rng() % 12; i < run; ++i) {
            program.bytes.push_back(static_cast<char>(0x40 + rng() % 24));
        }
        program.address_at.push_back(program.bytes.size());
        const uint32_t target = Program::kBase + rng() % size;
        for (int k = 0; k < 4; ++k) {
            program.bytes.push_back(static_cast<char>(target >> (8 * k)));
        }
    }
    return program;
}

std::string Relinked(const Program& program, size_t at, size_t removed, std::string_view inserted) {
    std::string out = program.bytes;
    const uint32_t shift = static_cast<uint32_t>(inserted.size() - removed);
    for (size_t pos : program.address_at) {
        uint32_t address = 0;
        for (int k = 0; k < 4; ++k) {
            address |= uint32_t{static_cast<uint8_t>(out[pos + k])} << (8 * k);
        }
        if (address >= Program::kBase + at) {
            address += shift;
        }
        for (int k = 0; k < 4; ++k) {
            out[pos + k] = static_cast<char>(address >> (8 * k));
        }
    }
    out.replace(at, removed, inserted);
    return out;
}

}  // namespace lumvex::testing
