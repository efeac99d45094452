// sadelta_bench: the delta codec alone, on one pair of files.
//
//   sadelta_bench encode OLD NEW PAYLOAD   writes the payload; prints its size, the time
//                                          and the peak memory of encoding
//   sadelta_bench decode OLD PAYLOAD NEW   decodes into a new mapped file beside PAYLOAD,
//                                          checks it equals NEW, prints the time (into the
//                                          new file, then again into its resident pages)
//                                          and the memory of decoding
//
// Output is one line of key=value pairs. Exit status 0 on success, 1 on any failure.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/sadelta/sadelta.h"

namespace {

using Clock = std::chrono::steady_clock;

// A whole file mapped read-only, or (writable) a new file of a given size mapped shared.
class Mapping {
  public:
    static Mapping Read(const char* path) {
        Mapping m;
        m.fd_ = open(path, O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (m.fd_ < 0 || fstat(m.fd_, &st) != 0) {
            return m;
        }
        m.Map(static_cast<size_t>(st.st_size), PROT_READ);
        return m;
    }
    static Mapping Create(const std::string& path, size_t size) {
        Mapping m;
        m.fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m.fd_ < 0 || ftruncate(m.fd_, static_cast<off_t>(size)) != 0) {
            return m;
        }
        m.Map(size, PROT_READ | PROT_WRITE);
        return m;
    }
    Mapping(Mapping&& other) noexcept { *this = std::move(other); }
    Mapping& operator=(Mapping&& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(ok_, other.ok_);
        return *this;
    }
    ~Mapping() {
        if (data_ != nullptr && size_ > 0) {
            munmap(data_, size_);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    bool ok() const { return ok_; }
    std::span<uint8_t> bytes() const { return {static_cast<uint8_t*>(data_), size_}; }

  private:
    Mapping() = default;
    void Map(size_t size, int prot) {
        size_ = size;
        if (size == 0) {
            ok_ = true;
            return;
        }
        data_ = mmap(nullptr, size, prot, MAP_SHARED, fd_, 0);
        if (data_ == MAP_FAILED) {
            data_ = nullptr;
            return;
        }
        ok_ = true;
    }

    int fd_ = -1;
    void* data_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
};

long PeakRssKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Anonymous (not file-backed) resident memory now, from /proc.
long AnonymousKib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

int EncodeCommand(const char* old_path, const char* new_path, const char* payload_path) {
    const Mapping old_file = Mapping::Read(old_path);
    const Mapping new_file = Mapping::Read(new_path);
    if (!old_file.ok() || !new_file.ok()) {
        std::fprintf(stderr, "cannot read the inputs\n");
        return 1;
    }
    const auto start = Clock::now();
    const auto payload = lumvex::sadelta::Encode(old_file.bytes(), new_file.bytes());
    const double seconds = Seconds(start);
    if (!payload) {
        std::fprintf(stderr, "inputs too large for the method\n");
        return 1;
    }
    std::ofstream out(payload_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(payload->data()),
              static_cast<std::streamsize>(payload->size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", payload_path);
        return 1;
    }
    std::printf("payload_bytes=%zu encode_seconds=%.3f encode_peak_rss_kib=%ld\n", payload->size(),
                seconds, PeakRssKib());
    return 0;
}

int DecodeCommand(const char* old_path, const char* payload_path, const char* new_path) {
    const Mapping old_file = Mapping::Read(old_path);
    const Mapping payload = Mapping::Read(payload_path);
    const Mapping expected = Mapping::Read(new_path);
    if (!old_file.ok() || !payload.ok() || !expected.ok()) {
        std::fprintf(stderr, "cannot read the inputs\n");
        return 1;
    }
    const std::string out_path = std::string(payload_path) + ".out";
    Mapping out = Mapping::Create(out_path, expected.bytes().size());
    if (!out.ok()) {
        std::fprintf(stderr, "cannot create %s\n", out_path.c_str());
        return 1;
    }
    long peak_anonymous = AnonymousKib();
    size_t peak_heap = mallinfo2().uordblks + mallinfo2().hblkhd;
    const auto start = Clock::now();
    const auto status =
        lumvex::sadelta::Decode(old_file.bytes(), payload.bytes(), out.bytes(), [&](uint64_t) {
            const struct mallinfo2 m = mallinfo2();
            peak_heap = std::max(peak_heap, m.uordblks + m.hblkhd);
            peak_anonymous = std::max(peak_anonymous, AnonymousKib());
            return true;
        });
    const double seconds = Seconds(start);
    const bool same =
        status == lumvex::sadelta::DecodeStatus::kOk &&
        std::memcmp(out.bytes().data(), expected.bytes().data(), expected.bytes().size()) == 0;
    // Again into the same, now resident, pages: the codec's own speed, without the
    // kernel's cost of creating the output file's pages.
    const auto again = Clock::now();
    lumvex::sadelta::Decode(old_file.bytes(), payload.bytes(), out.bytes(), {});
    const double warm_seconds = Seconds(again);
    unlink(out_path.c_str());
    std::printf(
        "decode_seconds=%.3f decode_warm_seconds=%.3f decode_peak_rss_kib=%ld "
        "decode_peak_anonymous_kib=%ld decode_peak_heap_kib=%zu identical=%s\n",
        seconds, warm_seconds, PeakRssKib(), peak_anonymous, peak_heap >> 10, same ? "yes" : "no");
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "encode") == 0) {
        return EncodeCommand(argv[2], argv[3], argv[4]);
    }
    if (argc == 5 && std::strcmp(argv[1], "decode") == 0) {
        return DecodeCommand(argv[2], argv[3], argv[4]);
    }
    std::fprintf(stderr,
                 "usage: sadelta_bench encode OLD NEW PAYLOAD\n"
                 "       sadelta_bench decode OLD PAYLOAD NEW\n");
    return 1;
}
