// Measures what the engine promises but tests do not time: the longest gap between two
// callbacks, the heap in use while applying, the time from a cancel to the call's return,
// and the apply time, on a generated installation with one large file.
//
//   lumvex-apply-bench [SIZE_MIB]    (default 512; the temporary folder needs ~4x that)
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/lumvex_engine.h"
#include "engine/make/make.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The measurements of one apply run. Construction starts the gap clock, so a fresh Watch belongs
// right before the call it measures; cancel_at at SIZE_MAX means the run is not cancelled.
struct Watch {
    Clock::time_point last = Clock::now();
    double widest_gap_ms = 0;
    size_t widest_gap_call = 0;
    uint32_t widest_gap_id = 0;
    size_t peak_heap = 0;
    size_t calls = 0;
    size_t cancel_at = SIZE_MAX;
    Clock::time_point cancelled_at;
};
Watch g_watch;

// glibc counts blocks it maps separately in hblkhd and not in uordblks, so large buffers would be
// missed without the sum.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The callback given to the engine: a non-null return lets the apply continue, null cancels it.
// Gaps run from one entry to the next, so the time spent in here counts towards the following gap.
void* OnCall(uint32_t id, void* param) {
    // Static, so the returned pointer stays valid after the callback ends.
    static char go_on[] = "";
    const auto now = Clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - g_watch.last).count();
    if (gap > g_watch.widest_gap_ms) {
        g_watch.widest_gap_ms = gap;
        g_watch.widest_gap_call = g_watch.calls;
        g_watch.widest_gap_id = id;
    }
    g_watch.last = now;
    g_watch.peak_heap = std::max(g_watch.peak_heap, HeapInUse());
    if (id >= 1 && id <= 4) {
        std::fprintf(stderr, "notice: %s\n", static_cast<const char*>(param));
    }
    // Compares the count before raising it, so calls are numbered from 0 and cancel_at = 3000
    // stops at the 3001st.
    if (g_watch.calls++ == g_watch.cancel_at) {
        g_watch.cancelled_at = now;
        return nullptr;
    }
    return go_on;
}

// The fixed seed makes each run generate the same bytes. Blocks are 2^17 words of 8 bytes, 1 MiB,
// and the last write is cut to the size still due.
void WriteRandom(const fs::path& path, size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block(1 << 17);
    for (size_t done = 0; done < size; done += block.size() * 8) {
        for (auto& word : block) {
            word = random();
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min(size - done, block.size() * 8)));
    }
}

// Copies `from` to `to`, changing a few bytes every `stride` bytes.
void WriteEdited(const fs::path& from, const fs::path& to, size_t stride) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buffer(stride);
    // A short last read sets the stream's fail state but still delivers bytes; the gcount test
    // lets that tail be copied too.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        // Changes one byte per chunk, the first. XOR with a nonzero value always alters it, so a
        // 512 MiB file with a 1 MiB stride differs in 512 bytes.
        buffer[0] ^= 0x5a;
        out.write(buffer.data(), in.gcount());
    }
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::stoul(argv[1]) : 512;
    std::string pattern = (fs::temp_directory_path() / "lumvex-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this
    // call.
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path dir = pattern;
    fs::create_directories(dir / "old");
    fs::create_directories(dir / "new");
    WriteRandom(dir / "old" / "big.pak", mib << 20, 1);
    WriteEdited(dir / "old" / "big.pak", dir / "new" / "big.pak", 1 << 20);
    WriteRandom(dir / "new" / "added.bin", 8 << 20, 2);

    lumvex::make::MakeOptions options;
    options.level = 1;
    lumvex::make::MakeSummary summary;
    std::string error;
    auto start = Clock::now();
    if (!lumvex::make::MakePatch((dir / "old").string(), (dir / "new").string(),
                                 (dir / "p.lvp").string(), options, &summary, &error)) {
        std::fprintf(stderr, "make failed: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "tree: %zu MiB file edited every MiB, 8 MiB file added; patch %llu bytes, "
        "made in %.2f s\n",
        mib, static_cast<unsigned long long>(summary.patch_size), Seconds(start));

    const std::string command_line =
        "\"" + (dir / "p.lvp").string() + "\" \"" + (dir / "old").string() + "\" -i";
    // A cancel halfway first (the tree stays old), then the full apply.
    g_watch = Watch();
    // The run has to make more than 3000 callbacks for the cancel to be sent.
    g_watch.cancel_at = 3000;
    const int32_t cancelled = LumvexApplyPatch(command_line.c_str(), OnCall, 1);
    std::printf(
        "cancel at call 3000: result %d, returned %.1f ms after the cancel\n", cancelled,
        std::chrono::duration<double, std::milli>(Clock::now() - g_watch.cancelled_at).count());

    // The baseline for the peak, taken after the cancelled run so that heap still held from it is
    // not charged to the full apply.
    const size_t heap_before = HeapInUse();
    // Resetting also puts cancel_at back to SIZE_MAX, so this run goes through to the end.
    g_watch = Watch();
    start = Clock::now();
    const int32_t result = LumvexApplyPatch(command_line.c_str(), OnCall, 1);
    // Subtracting the smaller of peak and baseline keeps the unsigned difference from wrapping: a
    // peak below the baseline prints as 0.
    std::printf(
        "apply: result %d in %.2f s, %zu callbacks, widest gap %.1f ms (before call %zu, "
        "id %u), peak heap %.1f MiB above the %.1f MiB in use before\n",
        result, Seconds(start), g_watch.calls, g_watch.widest_gap_ms, g_watch.widest_gap_call,
        g_watch.widest_gap_id,
        (g_watch.peak_heap - std::min(g_watch.peak_heap, heap_before)) / 1048576.0,
        heap_before / 1048576.0);
    fs::remove_all(dir);
    // Success needs both outcomes: the full apply returned 0 and the earlier run reported its
    // cancel. The timings do not affect the exit status.
    return result == 0 && cancelled == LUMVEX_RESULT_CANCELLED ? 0 : 1;
}
