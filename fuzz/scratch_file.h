// A temporary file that a fuzz target rewrites with each input, for readers that take a
// path rather than bytes. Made once per process and removed when the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumvex::fuzz {

class ScratchFile {
  public:
    // Makes an empty file under the system's temporary folder; aborts when it cannot.
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the file's content with `size` bytes at `data`; aborts on failure.
    void Write(const uint8_t* data, size_t size) const;

    // The file's path as UTF-16 (it is plain ASCII), as the XML readers take it.
    const std::u16string& path() const { return path16_; }

  private:
    std::string path_;
    std::u16string path16_;
};

}  // namespace lumvex::fuzz
