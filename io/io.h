// File-system access for the patch engine: owned descriptors, memory mappings, paths
// resolved strictly beneath an installation folder, and the texts of file-system errors.
// Every call that changes the file system goes through the table of syscalls.h, so tests
// can make any of them fail.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumvex::io {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int Release();
    void Reset();

  private:
    int fd_ = -1;
};

// A shared mapping of a whole file, unmapped when it goes. An empty file has an empty
// mapping (no system mapping is made for it).
class Mapping {
  public:
    Mapping() = default;
    ~Mapping();
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // Maps `size` bytes of `fd` read-only; nullopt (errno set) on failure.
    static std::optional<Mapping> ForReading(int fd, uint64_t size);
    // Maps `size` bytes of `fd` for writing; the file must already be that long and its
    // blocks reserved (see io::Allocate in syscalls.h), or a full disk shows up as a
    // signal instead of an error.
    static std::optional<Mapping> ForWriting(int fd, uint64_t size);

    std::span<const uint8_t> bytes() const { return {data_, size_}; }
    std::span<uint8_t> writable() const { return {data_, size_}; }

    // True once a page of the mapping could not be read or written since it was made:
    // the file shrank under it (another program truncated or rewrote it) or the disk
    // failed. The access did not kill the process (bus_guard.h) but saw zeros, so
    // whatever was read or written through the mapping must be thrown away.
    bool damaged() const;

    // Maps in the pages of [offset, offset + length) now, in one call, instead of one
    // fault at a time as they are touched (for writing: ready to be written). A hint:
    // failures (an older kernel) are ignored. Clipped to the mapping.
    void Populate(uint64_t offset, uint64_t length, bool for_writing) const;

  private:
    static std::optional<Mapping> Map(int fd, uint64_t size, bool writable);
    void Unmap();

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    int guard_ = -1;  // the bus_guard slot of the range
};

// The errno value io functions set when a file is there but is not a regular file (a
// FIFO, a device, a socket, a folder); ErrorText describes it.
inline constexpr int kNotRegularFile = 0x10000;
// The errno value for a file that shrank or failed under a mapping while it was read
// (Mapping::damaged).
inline constexpr int kChangedWhileRead = 0x10001;

// What identifies a file and its content without reading it: which inode it is, and
// its size and times. A file replaced, truncated, grown or written to since has
// another identity (short of a write within the same clock tick that keeps its size).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;

    static FileIdentity Of(const struct stat& info);
    // The same inode holding the same content; its change time may differ (a rename
    // moves it on).
    bool SameContentAs(const FileIdentity& other) const;
};

// A regular file open for reading, and what fstat said of it once it was open.
struct ReadableFile {
    UniqueFd fd;
    struct stat info {};
    uint64_t size() const { return static_cast<uint64_t>(info.st_size); }
};

// Opens `path` (absolute, or relative to the current folder) for reading without
// blocking, as a FIFO or a device would block the open or every read, and keeps it
// only when it is a regular file. `flags` may add O_NOFOLLOW. nullopt with errno set
// (kNotRegularFile for anything but a regular file).
std::optional<ReadableFile> OpenReadable(const std::string& path, int flags = 0);

// A folder under which relative paths are resolved without ever leaving it and without
// following any symbolic link, in any component (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS; where the kernel lacks openat2, a walk that opens one component
// at a time with O_NOFOLLOW gives the same guarantee).
//
// Paths given to it must already be safe relative paths (format::IsSafeRelativePath).
// Failures return an invalid descriptor with errno set; ELOOP means a symbolic link was
// met, ENOENT that something is missing, ENOTDIR that a component is not a folder.
class Root {
  public:
    // Opens the folder `path`; nullopt with errno set when it is not an open-able folder.
    static std::optional<Root> Open(const std::string& path);

    int fd() const { return fd_.get(); }

    // Opens `relative` beneath the root with open(2) `flags` (O_CLOEXEC is added). With
    // O_CREAT the open is the system-call table's "openat" (syscalls.h).
    UniqueFd OpenBeneath(std::string_view relative, int flags, mode_t mode = 0) const;

    // OpenReadable beneath the root (never following a link).
    std::optional<ReadableFile> OpenReadable(std::string_view relative) const;

    // Opens the folder that holds `relative` (the root itself for a one-component path)
    // and stores the last component in `*leaf`.
    UniqueFd OpenParent(std::string_view relative, std::string* leaf) const;

  private:
    explicit Root(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Makes Root use the component walk even where openat2 exists. Tests only.
void UseComponentWalkForTesting(bool enabled);

// The names in the folder open as `dir_fd` (from its start, without "." and ".."); the
// descriptor itself is left as it was. nullopt (errno set) when it cannot be listed.
std::optional<std::vector<std::string>> ListFolder(int dir_fd);

// The file-system error text for `error_number`.
std::string ErrorText(int error_number);

// Every message about something the program could not do to a file or folder has one
// shape, "<path>: cannot <what> (<reason>)", or without the path where the sentence
// names its object itself: "cannot <what> (<reason>)". The reason is ErrorText of an
// errno value, or the message of a std::error_code.
std::string CannotText(std::string_view what, int error_number);
std::string CannotText(std::string_view what, const std::error_code& error);
std::string CannotText(std::string_view path, std::string_view what, int error_number);
std::string CannotText(std::string_view path, std::string_view what, const std::error_code& error);

}  // namespace lumvex::io
