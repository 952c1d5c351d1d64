#include "headless/snapshot_query.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "doz/utf8.hpp"
#include "index/search_index.hpp"
#include "index/snapshot.hpp"
#include "sys/file_meta.hpp"
#include "sys/stream_file.hpp"

namespace doz::search {

namespace {

using Clock = std::chrono::steady_clock;

// The reading pass reads the file in steps of this size into one reused buffer; each
// step's whole records are a chunk, which the checking threads read again on their own
// as soon as it is cut (the reading pass never waits for them). A buffer also has room
// for the record cut by the previous step's end.
constexpr size_t kBlockBytes = 512 * 1024;
constexpr size_t kSlotBytes = kBlockBytes + 4 + kSnapshotMaxPathBytes;
constexpr unsigned kMaxThreads = 4;
constexpr uint64_t kDone = uint64_t{1} << 63;

uint64_t ms_since(Clock::time_point t) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct Chunk {
    uint64_t offset = 0;    // file offset of its first record
    size_t bytes = 0;       // length of its records
    uint64_t first = 0;     // index of its first record
    uint64_t count = 0;     // records in it
    uint64_t eligible = 0;  // its leading records that still fit an index's arena
    // Results: distinct matching paths in record order, at most the cap (copied, since
    // buffers are reused).
    std::vector<std::string> hits;
    bool cut = false;  // the time budget ended the matching inside it
};

class Scan {
  public:
    Scan(const SearchRequest& request, sys::InFile& file, uint64_t count, unsigned threads)
        : request_(request),
          file_(file),
          count_(count),
          threads_(threads),
          blank_(trim_white_space(request.query).empty()),
          query_(parse_query(request.query, request.match_case)),
          matcher_(query_),
          cap_(std::max<uint64_t>(request.max_results, 1)),
          slot_bytes_(static_cast<size_t>(std::min<uint64_t>(file.size(), kSlotBytes))),
          // Sized to the file, not zero-filled.
          buffer_(new char[std::max<size_t>(slot_bytes_, 1)]),
          // Every chunk but the last holds at least kBlockBytes of records.
          chunks_(static_cast<size_t>(file.size() / kBlockBytes) + 2) {}

    // Runs the scan; false when a record is refused or the file is cut short.
    bool run() {
        scan_start_ = Clock::now();
        if (threads_ <= 1)
            return walk(true);
        // The chunks are checked again from the file, each thread with its own buffer;
        // the calling thread joins them with the reading pass's buffer once it is done.
        std::vector<std::jthread> workers;
        workers.reserve(threads_ - 1);
        for (unsigned t = 1; t < threads_; ++t) {
            // A thread that cannot start leaves its chunks to the others.
            try {
                workers.emplace_back([this] {
                    std::unique_ptr<char[]> own(new char[std::max<size_t>(slot_bytes_, 1)]);
                    work(own.get());
                });
            } catch (const std::system_error&) {
                break;
            }
        }
        if (!walk(false))
            failed_.store(true);
        published_.store(cut_ | kDone, std::memory_order_release);
        published_.notify_all();
        if (!failed_.load())
            work(buffer_.get());
        workers.clear();
        return !failed_.load();
    }

    // The hits of the whole file in record order, as the single scan would give them.
    SnapshotQueryResult result() const {
        SnapshotQueryResult out;
        if (blank_)
            return out;
        std::unordered_set<std::string_view> emitted;
        bool complete = true;
        for (size_t i = 0; i < cut_ && complete; ++i) {
            const Chunk& c = chunks_[i];
            for (const std::string& text : c.hits) {
                if (!emitted.insert(text).second)
                    continue;
                out.hits.push_back(name_row(query_, text, path_name(text)));
                if (out.hits.size() >= cap_) {
                    complete = false;
                    break;
                }
            }
            if (c.cut)
                complete = false;
        }
        out.partial = !complete;
        return out;
    }

  private:
    // Reads the records after the header step by step, following the length chain and
    // cutting chunks; the cut record at a step's end moves to the front of the buffer.
    // With `check_now` each chunk is checked while it is in the buffer.
    bool walk(bool check_now) {
        uint64_t arena = 0, r = 0;
        uint64_t offset = kSnapshotHeaderBytes;  // file offset of buffer_[0]
        size_t carry = 0;
        bool eof = false;
        char* buf = buffer_.get();
        while (r < count_) {
            size_t have = carry;
            while (!eof && have < slot_bytes_) {
                auto got = file_.read(buf + have, slot_bytes_ - have);
                if (!got)
                    return false;
                if (*got == 0)
                    eof = true;
                have += *got;
            }
            if (cut_ == chunks_.size())
                return false;  // cannot happen: see the size of chunks_
            Chunk& c = chunks_[cut_];
            c.offset = offset;
            c.first = r;
            size_t p = 0;
            while (r < count_ && have - p >= 4) {
                const uint32_t len = snapshot_u32(buf + p);
                if (len < 1 || len > kSnapshotMaxPathBytes)
                    return false;
                if (have - p - 4 < len)
                    break;
                arena += len;
                if (arena <= kArenaLimit)
                    ++c.eligible;
                p += 4 + size_t{len};
                ++r;
            }
            c.count = r - c.first;
            if (c.count == 0)
                return false;  // cut short: the buffer always has room for a whole record
            c.bytes = p;
            ++cut_;
            if (check_now) {
                if (!check(c, buf))
                    return false;
            } else {
                published_.store(cut_, std::memory_order_release);
                published_.notify_all();
            }
            carry = have - p;
            std::memmove(buf, buf + p, carry);
            offset += p;
        }
        return true;
    }

    void work(char* buf) {
        for (;;) {
            const uint64_t i = next_.fetch_add(1);
            for (;;) {
                uint64_t n = published_.load(std::memory_order_acquire);
                if (i < (n & ~kDone))
                    break;
                if (n & kDone)
                    return;
                published_.wait(n);
            }
            if (failed_.load(std::memory_order_relaxed))
                return;
            Chunk& c = chunks_[i];
            if (!file_.read_at(c.offset, buf, c.bytes) || !check(c, buf)) {
                failed_.store(true);
                return;
            }
        }
    }

    // Checks every record of the chunk (its bytes at `p`) and matches those the query
    // still needs; false when a record is refused.
    bool check(Chunk& c, const char* p) {
        bool matching = !blank_;
        std::unordered_set<std::string_view> seen;
        for (uint64_t k = 0; k < c.count; ++k) {
            const uint32_t len = snapshot_u32(p);
            const char* text = p + 4;
            p = text + len;
            if (!snapshot_text_valid(text, len))
                return false;
            if (!matching)
                continue;
            if (k >= c.eligible) {
                matching = false;  // beyond what an index can hold
                continue;
            }
            if ((c.first + k) % 4096 == 0 && ms_since(scan_start_) >= request_.time_budget_ms) {
                c.cut = true;
                matching = false;
                continue;
            }
            std::string_view path(text, len);
            const void* slash = ::memrchr(text, '/', len);
            std::string_view name =
                slash ? path.substr(static_cast<size_t>(static_cast<const char*>(slash) - text) + 1)
                      : path;
            if (!matcher_.name_passes(name) || !matcher_.path_passes(path))
                continue;
            if (!seen.insert(path).second)
                continue;
            c.hits.emplace_back(path);
            if (c.hits.size() >= cap_)
                matching = false;
        }
        return true;
    }

    const SearchRequest& request_;
    sys::InFile& file_;
    uint64_t count_;
    unsigned threads_;
    bool blank_;
    ParsedQuery query_;
    NameMatcher matcher_;
    uint64_t cap_;
    size_t slot_bytes_;
    std::unique_ptr<char[]> buffer_;
    std::vector<Chunk> chunks_;  // the first cut_ are cut; each is written before it is published
    size_t cut_ = 0;             // the reading thread's own count
    Clock::time_point scan_start_;
    std::atomic<uint64_t> published_{0};  // chunks the checking threads may take, kDone at the end
    std::atomic<uint64_t> next_{0};
    std::atomic<bool> failed_{false};
};

unsigned default_threads() {
    unsigned cores = sys::logical_processors();
    return std::clamp(cores, 1u, kMaxThreads);
}

}  // namespace

std::optional<SnapshotQueryResult> search_snapshot(const SearchRequest& request,
                                                   const std::filesystem::path& path,
                                                   uint64_t expected_signature, unsigned threads) {
    const auto started = Clock::now();
    // A FIFO or device at the path is refused here, without waiting.
    auto file = sys::InFile::open(path);
    if (!file)
        return std::nullopt;
    char head[kSnapshotHeaderBytes];
    size_t have = 0;
    while (have < sizeof head) {
        auto got = file->read(head + have, sizeof head - have);
        if (!got || *got == 0)
            return std::nullopt;
        have += *got;
    }
    auto header = check_snapshot_header(head, file->size(), expected_signature);
    if (!header)
        return std::nullopt;

    Scan scan(request, *file, header->count, threads ? threads : default_threads());
    if (!scan.run())
        return std::nullopt;
    SnapshotQueryResult result = scan.result();
    result.elapsed_ms = trim_white_space(request.query).empty() ? 0 : ms_since(started);
    return result;
}

}  // namespace doz::search
