// File-system access for everything above io: owned descriptors, opening, what a file is,
// reading at an offset, locks, memory mappings, paths resolved strictly beneath an
// installation folder, and the texts of file-system errors. The same on every platform:
// only io's sources differ (io/posix, io/win32). Every call that changes the file system
// goes through the table of syscalls.h, so tests can make any of them fail.
//
// Failures are reported as errno values on every platform (io maps the system's own
// errors onto them), with a few values of io's own below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumvex::io {

// Owns one descriptor and closes it when it goes. On POSIX the number is the system's
// file descriptor; elsewhere a number io gives to one of the system's handles. Only io's
// functions take these numbers.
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
    // Closes the descriptor now and reports how that went: 0, or -1 with errno set (a
    // write the system had put off may fail only here). Invalid afterwards either way.
    int Close();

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

    // Takes the pages that lie wholly inside [offset, offset + length) out of the
    // process's view, for a stretch it is done with: what was written through them stays
    // in the file (and its cache), and a later access maps them in again. Pages written
    // back while still mapped must first be made read-only in the view, at the cost of a
    // call to every processor the process ran on; pages let go need none. A hint: a
    // system without it keeps them mapped. Clipped to the mapping.
    void LetGo(uint64_t offset, uint64_t length) const;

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
// The errno value for a file another program holds open in a way that shuts us out (a
// sharing violation; Windows only).
inline constexpr int kInUseByAnotherProgram = 0x10002;
// The errno value for a record the engine wrote and reads back (a journal's) that is cut
// short or fails its checksum.
inline constexpr int kDamagedRecord = 0x10003;

// Permission bits (07777), as the system gives and takes them. Where a system has no
// such bits, io makes them up from what it has (see FileInfo::mode).
using Mode = uint32_t;
// The owner's permissions to write and to run a file.
inline constexpr Mode kOwnerWrite = 0200;
inline constexpr Mode kOwnerExecute = 0100;

// What an open is for: kOpenRead, kOpenWrite or both, or kOpenLocate; kOpenCreateNew,
// kOpenFolder and kOpenFollowLink may be added. Unless kOpenFollowLink says otherwise, an
// open never follows a symbolic link in the last component of its path; it is never
// inherited by child processes and never blocks (on a FIFO or a device); the opens of
// Root follow no link in any component, whatever the flags.
using OpenFlags = unsigned;
inline constexpr OpenFlags kOpenRead = 1u << 0;
inline constexpr OpenFlags kOpenWrite = 1u << 1;
// Makes the file, which must not be there yet (EEXIST when the name is taken).
inline constexpr OpenFlags kOpenCreateNew = 1u << 2;
// Only a folder opens (ENOTDIR otherwise): to list it, flush it, lock it or work in it
// (the "at" functions).
inline constexpr OpenFlags kOpenFolder = 1u << 3;
// Opens the entry itself, whatever kind it is (a link included), only to ask what it is
// (Stat) or, for a folder, to work in it; neither reading nor writing.
inline constexpr OpenFlags kOpenLocate = 1u << 4;
// Follows a symbolic link in the last component, as a path a user named is expected to
// (a patch file, a program beside the installation); Root's opens ignore it.
inline constexpr OpenFlags kOpenFollowLink = 1u << 5;
// Shares the open file with no other open while it is held (Windows: share mode 0): no
// other program can read, write, rename or remove the file meanwhile, nor open it at
// all, and an open while another program holds the file fails as in use
// (kInUseByAnotherProgram). POSIX has no such mode; there it changes nothing.
inline constexpr OpenFlags kOpenExclusive = 1u << 6;

// As the folder argument of the functions that take a folder and a name ("at"
// functions): the name is a path, absolute or from the current folder.
inline constexpr int kCurrentFolder = -100;

// Opens `path` (absolute, or from the current folder); with kOpenCreateNew the new file
// gets `mode` and the open is the table's creating open (syscalls.h). An invalid
// descriptor with errno set on failure.
UniqueFd Open(const std::string& path, OpenFlags flags, Mode mode = 0600);
// Opens `name` in the folder `dir` (or kCurrentFolder) as Open does.
UniqueFd OpenAt(int dir, const char* name, OpenFlags flags, Mode mode = 0600);
// A new file for reading and writing in `folder` that no name leads to and that goes,
// blocks and all, when its descriptor is closed (made with a name and unlinked at once
// where the file system cannot make it nameless). Invalid with errno set on failure.
UniqueFd OpenUnnamedTemporary(const std::string& folder);
// Another descriptor of the same open file (sharing its offset), not inherited by
// children either. Invalid with errno set on failure.
UniqueFd Duplicate(int fd);
// How many descriptors this process may hold open at once (RLIMIT_NOFILE's soft limit);
// nullopt when there is no limit or the system does not say.
std::optional<uint64_t> DescriptorLimit();

// What kind of entry a file-system entry is; kOther for a device or anything else the
// system has that is none of these (kFifo and kSocket only where the system has them).
enum class FileKind : uint8_t { kFile, kFolder, kLink, kOther, kFifo, kSocket };

// What identifies a file and its content without reading it: which inode it is, and
// its size and times. A file replaced, truncated, grown or written to since has
// another identity (short of a write within the same clock tick that keeps its size).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;

    // The same inode holding the same content; its change time may differ (a rename
    // moves it on).
    bool SameContentAs(const FileIdentity& other) const;
};

// What the system says of an entry.
struct FileInfo {
    FileKind kind = FileKind::kOther;
    // Permission bits. Where the system has none (Windows): 0444 for a read-only file,
    // else 0666; 0777 for a folder.
    Mode mode = 0;
    uint64_t links = 1;  // how many names the file has (hard links)
    FileIdentity identity;
    uint64_t size() const { return identity.size; }
};

// What the open descriptor `fd` is (fstat). nullopt with errno set on failure.
std::optional<FileInfo> Stat(int fd);
// What the entry `name` of the folder `dir` (or kCurrentFolder) is, never following a
// link: a link is reported as kLink (fstatat with AT_SYMLINK_NOFOLLOW). nullopt with
// errno set (ENOENT when nothing is there).
std::optional<FileInfo> StatAt(int dir, const char* name);

// A regular file open for reading, and what the system said of it once it was open.
struct ReadableFile {
    UniqueFd fd;
    FileInfo info;
    uint64_t size() const { return info.size(); }
};

// Whether an open of a path a user named follows a link in its last component.
enum class LastLink { kFollow, kRefuse };

// Opens `path` (absolute, or relative to the current folder) for reading without
// blocking (as a FIFO or a device would block the open or every read), following a link
// in its last component unless told not to, and keeps it only when it is a regular file.
// nullopt with errno set (kNotRegularFile for anything but a regular file, ELOOP for a
// refused link).
std::optional<ReadableFile> OpenReadable(const std::string& path,
                                         LastLink last_link = LastLink::kFollow);

// Reads up to `size` bytes of `fd` at `offset`, leaving the file's offset as it was
// (pread; interrupted calls are made again). How many bytes were read, 0 at the end of
// the file, or -1 with errno set.
int64_t ReadAt(int fd, void* data, size_t size, uint64_t offset);

// Moves the offset of `fd` where the next Write (syscalls.h) goes to `offset`. 0, or -1
// with errno set.
int SeekTo(int fd, uint64_t offset);

// Takes an exclusive lock on the open file `fd` without waiting, held until every
// descriptor of that open file is closed (flock with LOCK_EX | LOCK_NB where the system
// has it). 0, or -1 with errno set: EWOULDBLOCK when another open file holds the lock.
int TryLockExclusive(int fd);

// A folder under which relative paths are resolved without ever leaving it and without
// following any symbolic link, in any component (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS; where the kernel lacks openat2, a walk that opens one component
// at a time with O_NOFOLLOW gives the same guarantee).
//
// Other platforms keep the same guarantee their own way (see their io sources).
//
// Paths given to it must already be safe relative paths (format::IsSafeRelativePath).
// Failures return an invalid descriptor with errno set; ELOOP means a symbolic link was
// met, ENOENT that something is missing, ENOTDIR that a component is not a folder.
class Root {
  public:
    // Opens the folder `path`; nullopt with errno set when it is not an open-able folder.
    static std::optional<Root> Open(const std::string& path);

    int fd() const { return fd_.get(); }

    // Opens `relative` beneath the root for `flags` (see OpenFlags). With kOpenCreateNew
    // the new file gets `mode` and the open is the table's creating open (syscalls.h).
    UniqueFd OpenBeneath(std::string_view relative, OpenFlags flags, Mode mode = 0600) const;

    // OpenReadable beneath the root (never following a link).
    std::optional<ReadableFile> OpenReadable(std::string_view relative) const;

    // Opens the folder `relative` beneath the root as kOpenRead | kOpenFolder, to list or
    // flush it; for "" the root itself, as a descriptor of its own.
    UniqueFd OpenFolder(std::string_view relative) const;

    // Opens the folder that holds `relative` (the root itself for a one-component path)
    // as kOpenLocate | kOpenFolder, to work in it, and stores the last component in
    // `*leaf`.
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
