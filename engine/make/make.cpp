#include "engine/make/make.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine/delta/delta.h"
#include "engine/delta/encode.h"
#include "engine/format/hash.h"
#include "engine/format/patch_file.h"
#include "io/durable_file.h"
#include "io/io.h"

namespace lumvex::make {
namespace {

namespace fs = std::filesystem;
using format::FileContent;
using format::Operation;
using format::OperationKind;

struct FileInfo {
    bool executable = false;
    FileContent content;
};

struct Tree {
    fs::path root;
    std::map<std::string, FileInfo> files;  // by relative path
    std::set<std::string> folders;
};

bool ScanTree(const std::string& dir, const MakeOptions& options, Tree* tree, std::string* error) {
    tree->root = dir;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(tree->root, ec))) {
        *error = dir + ": not a folder";
        return false;
    }
    fs::recursive_directory_iterator it(tree->root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path relative_path = it->path().lexically_relative(tree->root);
        const std::string relative = relative_path.generic_string();
        const fs::file_status status = it->symlink_status(ec);
        if (ec) {
            break;
        }
        if (options.leave_out &&
            options.leave_out(relative, it->path(), fs::is_directory(status))) {
            if (fs::is_directory(status)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!format::IsSafeRelativePath(relative) || format::IsEngineName(relative)) {
            *error = it->path().string() + ": a patch cannot hold this name";
            return false;
        }
        if (fs::is_symlink(status)) {
            *error =
                it->path().string() + ": is a symbolic link; patches hold files and folders only";
            return false;
        }
        if (fs::is_directory(status)) {
            tree->folders.insert(relative);
        } else if (fs::is_regular_file(status)) {
            const bool executable =
                (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            tree->files[relative] = {executable, {}};
        } else {
            *error =
                it->path().string() + ": is a special file; patches hold files and folders only";
            return false;
        }
    }
    if (ec) {
        *error = dir + ": cannot be read (" + ec.message() + ")";
        return false;
    }
    return true;
}

// A whole file mapped for reading.
struct MappedFile {
    fs::path path;
    io::Mapping mapping;
    std::span<const uint8_t> bytes() const { return mapping.bytes(); }

    // False with `*error` when the file shrank or failed under the mapping, so that
    // what was read from it is worthless.
    bool ReadWhole(std::string* error) const {
        if (mapping.damaged()) {
            *error = path.string() + ": changed or could not be read while it was read";
            return false;
        }
        return true;
    }
};

std::optional<MappedFile> MapFile(const fs::path& path, std::string* error) {
    auto file = io::OpenReadable(path, O_NOFOLLOW);
    if (!file) {
        *error = path.string() + ": cannot be read (" + io::ErrorText(errno) + ")";
        return std::nullopt;
    }
    auto mapping = io::Mapping::ForReading(file->fd.get(), file->size());
    if (!mapping) {
        *error = path.string() + ": cannot be read (" + io::ErrorText(errno) + ")";
        return std::nullopt;
    }
    return MappedFile{path, std::move(*mapping)};
}

// Runs `job(i)` for i in [0, count) on `threads` workers, reporting progress on the
// calling thread; stops early when a job fails, and returns the first error.
bool RunParallel(size_t count, unsigned threads,
                 const std::function<bool(size_t, std::string*)>& job,
                 const std::function<void(size_t, size_t)>& on_progress, std::string* error) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::string first_error;
    bool out_of_memory = false;
    const auto worker = [&] {
        while (!failed) {
            const size_t i = next++;
            if (i >= count) {
                break;
            }
            std::string job_error;
            bool ok = false;
            try {
                ok = job(i, &job_error);
            } catch (const std::bad_alloc&) {
                job_error = "out of memory";
                std::lock_guard lock(mutex);
                out_of_memory = true;
            }
            std::lock_guard lock(mutex);
            if (!ok && !failed.exchange(true)) {
                first_error = job_error;
            }
            ++finished;
            changed.notify_all();
        }
    };
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < std::max(1u, threads); ++t) {
        workers.emplace_back(worker);
    }
    {
        std::unique_lock lock(mutex);
        while (finished < count && !failed) {
            changed.wait_for(lock, std::chrono::milliseconds(200));
            if (on_progress) {
                lock.unlock();
                on_progress(finished, count);
                lock.lock();
            }
        }
    }
    workers.clear();
    if (out_of_memory) {
        throw std::bad_alloc();
    }
    if (failed) {
        *error = first_error;
        return false;
    }
    if (on_progress) {
        on_progress(count, count);
    }
    return true;
}

bool HashTree(Tree& tree, unsigned threads, std::string* error) {
    std::vector<std::pair<const std::string, FileInfo>*> files;
    for (auto& item : tree.files) {
        files.push_back(&item);
    }
    return RunParallel(
        files.size(), threads,
        [&](size_t i, std::string* job_error) {
            auto mapped = MapFile(tree.root / files[i]->first, job_error);
            if (!mapped) {
                return false;
            }
            files[i]->second.content = {mapped->bytes().size(), format::HashBytes(mapped->bytes())};
            return mapped->ReadWhole(job_error);
        },
        nullptr, error);
}

// One file to encode: its operation (payload still empty) and where its data lives.
struct ContentJob {
    Operation op;
    fs::path new_file;
    std::optional<fs::path> base_file;
    std::vector<uint8_t> payload;
};

// Strong zstd levels search slowly (a few MiB a second from level 19 on), which costs
// minutes on large files, where the suffix-array method is usually far ahead anyway. So
// the level asked for applies to jobs of up to kStrongLevelBytes (base plus new file);
// larger jobs get at most kMediumLevel, and those above kMediumLevelBytes at most
// kFastLevel. The level depends only on the sizes, so the patch still depends only on the
// trees and the options.
constexpr uint64_t kStrongLevelBytes = uint64_t{4} << 20;
constexpr uint64_t kMediumLevelBytes = uint64_t{64} << 20;
constexpr int kMediumLevel = 9;
constexpr int kFastLevel = 3;

int ZstdLevelFor(int asked, uint64_t job_bytes) {
    if (job_bytes <= kStrongLevelBytes) {
        return asked;
    }
    return std::min(asked, job_bytes <= kMediumLevelBytes ? kMediumLevel : kFastLevel);
}

// The methods that start from a base come first; a method without one (the whole content
// compressed) is tried only when none of them could take the file: with the same level,
// a prefix delta is never meaningfully larger than the content compressed alone.
std::vector<const delta::Method*> MethodsToTry(bool has_base, bool exact_copy) {
    std::vector<const delta::Method*> based;
    std::vector<const delta::Method*> standalone;
    for (const delta::Method& method : delta::Methods()) {
        if (method.uses_base && has_base) {
            based.push_back(&method);
        } else if (!method.uses_base && !exact_copy) {
            standalone.push_back(&method);
        }
    }
    based.insert(based.end(), standalone.begin(), standalone.end());
    return based;
}

bool Encode(ContentJob& job, int level, std::string* error) {
    auto new_data = MapFile(job.new_file, error);
    if (!new_data) {
        return false;
    }
    std::optional<MappedFile> base;
    if (job.base_file) {
        base = MapFile(*job.base_file, error);
        if (!base) {
            return false;
        }
    }
    const std::span<const uint8_t> base_bytes = base ? base->bytes() : std::span<const uint8_t>();
    // For an exact copy nothing beats a delta.
    const bool exact_copy = job.base_file && job.op.base.hash == job.op.target.hash &&
                            job.op.base.size == job.op.target.size;
    const delta::EncodeOptions options{
        ZstdLevelFor(level, base_bytes.size() + new_data->bytes().size())};
    const delta::Method* best_method = nullptr;
    std::vector<uint8_t> best;
    for (const delta::Method* method : MethodsToTry(base.has_value(), exact_copy)) {
        if (!method->uses_base && best_method != nullptr) {
            break;  // a method with a base took the file
        }
        auto payload = delta::Encode(method->id, base_bytes, new_data->bytes(), options);
        if (!new_data->ReadWhole(error) || (base && !base->ReadWhole(error))) {
            return false;
        }
        if (payload && (best_method == nullptr || payload->size() < best.size())) {
            best = std::move(*payload);
            best_method = method;
        }
    }
    if (best_method == nullptr) {
        *error = job.new_file.string() + ": no delta method can encode this file";
        return false;
    }
    job.op.method = static_cast<uint8_t>(best_method->id);
    if (!best_method->uses_base) {
        job.op.base_path.clear();
        job.op.base = {};
        if (job.op.kind == OperationKind::kReplaceByDelta) {
            job.op.kind = OperationKind::kReplaceByFull;
        }
    }
    job.op.payload_size = best.size();
    job.payload = std::move(best);
    return true;
}

// The jobs' indices by decreasing size of base plus new file, in path order among equals.
std::vector<size_t> LargestFirst(const std::vector<ContentJob>& jobs) {
    std::vector<size_t> order(jobs.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    const auto job_bytes = [&jobs](size_t i) {
        return jobs[i].op.target.size + jobs[i].op.base.size;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return job_bytes(a) > job_bytes(b); });
    return order;
}

Operation FolderOperation(OperationKind kind, const std::string& path) {
    Operation op;
    op.kind = kind;
    op.path = path;
    return op;
}

// Plans the operations: content jobs for new and changed files, plain operations for
// deletes and folders.
void Plan(const Tree& old_tree, const Tree& new_tree, std::vector<ContentJob>* jobs,
          std::vector<Operation>* plain, MakeSummary* summary) {
    // The first old path (in path order) holding each content, for moves and copies.
    std::map<std::pair<uint64_t, std::pair<uint64_t, uint64_t>>, const std::string*> by_content;
    for (const auto& [path, info] : old_tree.files) {
        by_content.emplace(
            std::make_pair(info.content.size,
                           std::make_pair(info.content.hash.low, info.content.hash.high)),
            &path);
    }
    for (const auto& [path, info] : new_tree.files) {
        const auto old_it = old_tree.files.find(path);
        if (old_it != old_tree.files.end() && old_it->second.content == info.content &&
            old_it->second.executable == info.executable) {
            ++summary->unchanged_files;
            continue;
        }
        ContentJob job;
        job.op.path = path;
        job.op.executable = info.executable;
        job.op.target = info.content;
        job.new_file = new_tree.root / path;
        const std::string* base_path = nullptr;
        if (old_it != old_tree.files.end()) {
            job.op.kind = OperationKind::kReplaceByDelta;
            job.op.source = old_it->second.content;
            base_path = &old_it->first;
        } else {
            job.op.kind = OperationKind::kAddFile;
        }
        const auto same = by_content.find(std::make_pair(
            info.content.size, std::make_pair(info.content.hash.low, info.content.hash.high)));
        if (same != by_content.end() &&
            (base_path == nullptr || old_it->second.content != info.content)) {
            base_path = same->second;
        }
        if (base_path != nullptr) {
            job.op.base_path = *base_path;
            job.op.base = old_tree.files.at(*base_path).content;
            job.base_file = old_tree.root / *base_path;
        }
        jobs->push_back(std::move(job));
    }
    for (const auto& [path, info] : old_tree.files) {
        if (!new_tree.files.contains(path)) {
            Operation op;
            op.kind = OperationKind::kDeleteFile;
            op.path = path;
            op.source = info.content;
            plain->push_back(std::move(op));
        }
    }
    for (const std::string& folder : new_tree.folders) {
        if (!old_tree.folders.contains(folder)) {
            plain->push_back(FolderOperation(OperationKind::kMakeFolder, folder));
        }
    }
    for (const std::string& folder : old_tree.folders) {
        if (!new_tree.folders.contains(folder)) {
            plain->push_back(FolderOperation(OperationKind::kRemoveFolder, folder));
        }
    }
}

bool WritePatchFile(const std::string& out_file, const std::vector<uint8_t>& head,
                    const std::vector<std::span<const uint8_t>>& payloads, std::string* error) {
    std::vector<std::span<const uint8_t>> pieces;
    pieces.reserve(payloads.size() + 1);
    pieces.emplace_back(head);
    pieces.insert(pieces.end(), payloads.begin(), payloads.end());
    io::ReplaceOptions options;
    options.mode = 0644;
    if (!io::ReplaceFileDurably(out_file, pieces, options)) {
        *error = out_file + ": cannot be written (" + io::ErrorText(errno) + ")";
        return false;
    }
    return true;
}

}  // namespace

bool MakePatch(const std::string& old_dir, const std::string& new_dir, const std::string& out_file,
               const MakeOptions& options, MakeSummary* summary, std::string* error) {
    const unsigned threads =
        options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    Tree old_tree;
    Tree new_tree;
    if (!ScanTree(old_dir, options, &old_tree, error) ||
        !ScanTree(new_dir, options, &new_tree, error) || !HashTree(old_tree, threads, error) ||
        !HashTree(new_tree, threads, error)) {
        return false;
    }
    *summary = {};
    std::vector<ContentJob> jobs;
    std::vector<Operation> operations;
    Plan(old_tree, new_tree, &jobs, &operations, summary);

    // The largest files start first, so that no long job is left to run alone at the end.
    const std::vector<size_t> order = LargestFirst(jobs);
    if (!RunParallel(
            jobs.size(), threads,
            [&](size_t i, std::string* job_error) {
                return Encode(jobs[order[i]], options.level, job_error);
            },
            options.on_progress, error)) {
        return false;
    }

    // One fixed order, whatever the timing: by path, a folder's removal before a file
    // that takes its place and a file's removal before a folder that takes its place.
    std::vector<std::pair<Operation, const std::vector<uint8_t>*>> ordered;
    for (ContentJob& job : jobs) {
        ordered.emplace_back(std::move(job.op), &job.payload);
    }
    for (Operation& op : operations) {
        ordered.emplace_back(std::move(op), nullptr);
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first.path, a.first.kind) < std::tie(b.first.path, b.first.kind);
    });
    std::vector<Operation> manifest;
    std::vector<std::span<const uint8_t>> payloads;
    format::Hasher payload_hasher;
    uint64_t payload_size = 0;
    for (auto& [op, payload] : ordered) {
        if (payload != nullptr) {
            payloads.emplace_back(*payload);
            payload_hasher.Update(*payload);
            payload_size += payload->size();
        }
        manifest.push_back(std::move(op));
    }
    const std::vector<uint8_t> head =
        format::EncodeHead(manifest, payload_size, payload_hasher.Digest());
    if (!WritePatchFile(out_file, head, payloads, error)) {
        return false;
    }
    summary->operations = manifest.size();
    summary->patch_size = head.size() + payload_size;
    return true;
}

}  // namespace lumvex::make
