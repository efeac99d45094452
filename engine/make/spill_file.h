// A payload's bytes kept on disk instead of in memory until the patch file is written:
// a temporary file with no name, in the output file's folder. Internal to the make
// library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "io/io.h"

namespace lumvex::make {

class SpillFile {
  public:
    // A new, empty file in `folder` (not empty: "." for the current one) that no name
    // leads to (io::OpenUnnamedTemporary). Its blocks are freed when it goes. nullopt with a
    // message naming the folder in `*error`.
    static std::optional<SpillFile> Create(const std::filesystem::path& folder, std::string* error);

    // Adds `bytes` at the end; false (errno set) when they cannot be written.
    bool Append(std::span<const uint8_t> bytes);

    uint64_t size() const { return size_; }

    // Hands the content to `piece` from the start, a bounded buffer at a time; false
    // (errno set) when it cannot be read, or when `piece` says stop.
    bool ReadBack(const std::function<bool(std::span<const uint8_t>)>& piece) const;

  private:
    explicit SpillFile(io::UniqueFd fd) : fd_(std::move(fd)) {}

    io::UniqueFd fd_;
    uint64_t size_ = 0;
};

}  // namespace lumvex::make
