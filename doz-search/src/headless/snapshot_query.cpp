// The headless name search over the snapshot file: threads read, check and match stretches
// of the record area side by side, and one pass joins them along the length chain.
//
// Index of sections:
//   [SECTION] Sizes and records
//   [SECTION] Stretch results
//   [SECTION] Room and windows
//   [SECTION] The scan
//   [SECTION] Entry points
#include "headless/snapshot_query.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <ranges>
#include <string_view>
#include <unordered_set>

#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"
#include "index/search_index.hpp"
#include "index/snapshot.hpp"
#include "index/utf8_check.hpp"
#include "sys/file_meta.hpp"
#include "sys/stacked_threads.hpp"
#include "sys/stream_file.hpp"
#include "sys/zeroed_pages.hpp"

namespace doz::search {

namespace {

// [SECTION] Sizes and records

// The record area is cut into stretches of this many bytes, each read, checked and
// matched by one thread on its own. A stretch's records are those starting inside it, so
// its window reaches one longest record past its end. A stretch of this size keeps each
// thread's read buffer in its core's cache and its pages few, so that a dozen threads
// hold less than a few did with twice the size, while the reads stay few enough that
// their calls cost less than the checks of what they bring.
constexpr size_t kDefaultStretchBytes = 64 << 10;
constexpr size_t kRecordMax = 4 + size_t{kSnapshotMaxPathBytes};
// Every query reads and checks the whole file, and the copies out of the page cache are
// most of its work, so each thread more up to about this many still shortens it.
constexpr unsigned kMaxThreads = 16;
// A thread more for each of these bytes of the file: a thread's start costs about as much as
// reading and checking a few stretches, so a small snapshot is read by fewer threads.
constexpr uint64_t kBytesPerThread = uint64_t{1} << 20;
constexpr uint64_t kNone = ~uint64_t{0};
// Records a guessed start must lead through before the stretch is read from it.
constexpr int kChainProbe = 8;
// What is read past a stretch's end at first: the record that crosses it is most often
// short.
constexpr size_t kTailBytes = 4096;

bool length_ok(uint32_t len) {
    return len >= 1 && len <= kSnapshotMaxPathBytes;
}

// Walks the records from p while they start before `stop` and lie whole in the first
// `have` bytes: each start is put in `room` at `count`, and its length field overwritten
// by ASCII bytes. Returns where the walk stopped. On its own, the walk keeps its place in a
// register: each record's length waits on the one before.
size_t walk_records(char* w, size_t p, size_t stop, size_t have, uint32_t* room, size_t& count) {
    size_t n = count;
    while (p < stop && p + 4 <= have) {
        const uint32_t len = snapshot_u32(w + p);
        if (!length_ok(len) || p + 4 + len > have)
            break;
        room[n++] = static_cast<uint32_t>(p);
        std::memset(w + p, 0, 4);
        p += 4 + size_t{len};
    }
    count = n;
    return p;
}

// [SECTION] Stretch results

struct StretchHit {
    uint64_t record = 0;  // index inside the stretch
    uint64_t end = 0;     // file offset just past the record
    uint32_t from = 0;    // the path's bytes in its stretch's text
    uint32_t len = 0;
};

// The matching paths of one stretch; made only for a stretch that has any.
struct StretchHits {
    std::vector<StretchHit> list;  // distinct matching paths in record order, at most the cap
    std::string text;              // their paths back to back: one allocation, not one each

    std::string_view path(const StretchHit& h) const { return {text.data() + h.from, h.len}; }
};

// What one stretch gave, read from `start`. Only the records of the whole file's length
// chain count: a stretch read from a guessed start that the chain does not pass through
// is read again.
struct Stretch {
    uint64_t start = kNone;   // file offset of its first record; kNone: none found
    uint64_t end = 0;         // the first record start at or past the stretch's end
    uint64_t records = 0;     // records read and checked from start
    uint64_t cut_at = kNone;  // the record at which the time budget ended the matching
    // The record from which matching was left out, because an earlier stretch already held
    // a full set of hits; kNone when every record was matched.
    uint64_t unmatched_from = kNone;
    std::unique_ptr<StretchHits> hits;  // null: none
    bool refused = false;               // the record after those is refused or cut short
};

// One result for each stretch, made by the thread that takes the stretch. The memory is
// only reserved here, so that its pages are first touched by the threads side by side,
// not one after another before they start.
class StretchTable {
  public:
    explicit StretchTable(size_t n) : slots_(std::allocator<Stretch>().allocate(n)), size_(n) {}
    StretchTable(const StretchTable&) = delete;
    StretchTable& operator=(const StretchTable&) = delete;
    ~StretchTable() {
        std::destroy_n(slots_, made_);
        std::allocator<Stretch>().deallocate(slots_, size_);
    }

    size_t size() const { return size_; }
    // Stretch k, made now by the one thread that took it.
    Stretch& make(size_t k) { return *std::construct_at(slots_ + k); }
    // Once the threads have ended: every stretch below `taken` was made.
    void made_below(size_t taken) { made_ = std::max(made_, std::min(taken, size_)); }
    // Stretch k after the threads, made now if no thread took it.
    Stretch& operator[](size_t k) {
        for (; made_ <= k; ++made_)
            std::construct_at(slots_ + made_);
        return slots_[k];
    }

  private:
    Stretch* slots_;
    size_t size_;
    size_t made_ = 0;
};

// [SECTION] Room and windows

// Where the records of the stretch being read start, in room made for the most a stretch
// can hold (a record takes at least five bytes).
class StartList {
  public:
    explicit StartList(uint32_t* room) : room_(room) {}
    void push_back(uint32_t v) { room_[n_++] = v; }
    void resize(size_t n) { n_ = n; }
    uint32_t* room() const { return room_; }
    size_t size() const { return n_; }
    uint32_t front() const { return room_[0]; }
    const uint32_t* data() const { return room_; }
    uint32_t operator[](size_t i) const { return room_[i]; }

  private:
    uint32_t* room_;
    size_t n_ = 0;
};

// The pages of the last scan's room, kept for the process's next scan and never given
// back: the system takes them back at exit for nothing, while unmapping them at the end
// of a scan flushes the address cache of every core its threads ran on, which on a
// virtual machine took longer than all the rest of a query's end.
std::atomic<sys::ZeroedPages*> spare_room{nullptr};

std::unique_ptr<sys::ZeroedPages> take_room(size_t bytes) {
    std::unique_ptr<sys::ZeroedPages> spare(spare_room.exchange(nullptr));
    if (spare && spare->size() >= bytes)
        return spare;
    return std::make_unique<sys::ZeroedPages>(bytes, sys::ZeroedPages::Pages::small);
}

void keep_room(std::unique_ptr<sys::ZeroedPages> pages) {
    // Of two scans at once, the room of the one that ends last is kept.
    std::unique_ptr<sys::ZeroedPages> old(spare_room.exchange(pages.release()));
}

// Room for each thread's window and record starts, in one mapping taken straight from the
// system: no thread sets up a heap of its own for it, and it is kept once the threads
// have ended, not given back by each thread as it ends.
class WindowRoom {
  public:
    WindowRoom(size_t stretch_bytes, unsigned threads)
        : window_bytes_(stretch_bytes + kRecordMax),
          starts_at_(round_up(window_bytes_)),
          slot_bytes_(round_up(starts_at_ + (stretch_bytes / 5 + 2) * sizeof(uint32_t))),
          pages_(take_room(slot_bytes_ * threads)) {}
    WindowRoom(const WindowRoom&) = delete;
    WindowRoom& operator=(const WindowRoom&) = delete;
    ~WindowRoom() { keep_room(std::move(pages_)); }

    size_t window_bytes() const { return window_bytes_; }
    char* window(unsigned t) const { return static_cast<char*>(pages_->data()) + slot_bytes_ * t; }
    uint32_t* starts(unsigned t) const {
        return reinterpret_cast<uint32_t*>(window(t) + starts_at_);
    }
    // Backs the bytes of slot t's window and starts that a stretch most often uses.
    void touch(unsigned t, size_t window_bytes, size_t starts) const {
        pages_->touch_now(slot_bytes_ * t, window_bytes);
        pages_->touch_now(slot_bytes_ * t + starts_at_, starts * sizeof(uint32_t));
    }

  private:
    static size_t round_up(size_t n) { return (n + 4095) & ~size_t{4095}; }

    size_t window_bytes_;
    size_t starts_at_;
    size_t slot_bytes_;
    std::unique_ptr<sys::ZeroedPages> pages_;
};

// One thread's copy of a stretch's window, in its slot of the room, so its pages are
// touched once. The pages a stretch most often uses are backed at once by the thread
// itself, in one call that costs a fraction of what a fault for each would. The window's
// tail past the stretch is read only when a record reaches into it.
class Window {
  public:
    Window(const sys::InFile& file, const WindowRoom& room, unsigned slot, size_t stretch_bytes)
        : file_(file),
          buf_(room.window(slot)),
          cap_(room.window_bytes()),
          starts_(room.starts(slot)) {
        const uint64_t records =
            file.size() - std::min<uint64_t>(file.size(), kSnapshotHeaderBytes);
        const auto most = static_cast<size_t>(std::min<uint64_t>(records, stretch_bytes));
        // The starts of records of about 48 bytes and more.
        room.touch(slot, most + kTailBytes, most / 48);
    }

    // Reads `first` of the `total` bytes at `offset`; nullptr when the file cannot be read.
    char* load(uint64_t offset, size_t first, size_t total) {
        offset_ = offset;
        total_ = std::min(total, cap_);
        have_ = 0;
        if (!file_.read_at(offset, buf_, std::min(first, total_)))
            return nullptr;
        have_ = std::min(first, total_);
        return buf_;
    }
    size_t have() const { return have_; }
    StartList& starts() { return starts_; }
    // Reads the rest of the window; false when there is none or it cannot be read.
    bool extend() {
        if (have_ == total_ || !file_.read_at(offset_ + have_, buf_ + have_, total_ - have_))
            return false;
        have_ = total_;
        return true;
    }

  private:
    const sys::InFile& file_;
    char* buf_;
    size_t cap_;
    StartList starts_;
    uint64_t offset_ = 0;
    size_t total_ = 0;
    size_t have_ = 0;
};

// [SECTION] The scan

class Scan {
  public:
    Scan(const SearchRequest& request, const sys::InFile& file, uint64_t count, unsigned threads,
         size_t stretch_bytes)
        : request_(request),
          file_(file),
          count_(count),
          threads_(threads),
          stretch_bytes_(stretch_bytes),
          blank_(trim_white_space(request.query).empty()),
          query_(parse_query(request.query, request.match_case)),
          matcher_(query_),
          cap_(std::max<uint64_t>(request.max_results, 1)),
          budget_ms_(request.time_budget_ms),
          room_(stretch_bytes, threads),
          stretches_(static_cast<size_t>((file.size() - kSnapshotHeaderBytes + stretch_bytes - 1) /
                                         stretch_bytes)),
          done_hits_(stretches_.size(), kNotRead) {}

    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;
    // A stretch taken by a thread was made at once, even when the scan ended in an error.
    ~Scan() {
        workers_.reset();  // a scan left unfinished stops its threads here
        stretches_.made_below(next_.load());
    }

    // Starts the threads besides the caller's on the stretches.
    void start() {
        scan_start_ms_ = os::monotonic_millis();
        if (threads_ <= 1)
            return;
        // Every stretch is read from a guessed first record at once; the joining pass in
        // finish() follows the length chain through them. A thread that cannot start leaves
        // its stretches to the others.
        workers_.emplace(threads_ - 1,
                         [this](unsigned t, const std::stop_token& stop) { work(t, stop); });
    }

    // The matching from here on stops after this many milliseconds of the scan.
    void set_time_budget(uint64_t ms) { budget_ms_.store(ms, std::memory_order_relaxed); }

    // Takes the caller's part of the stretches and joins them; false when the file is
    // refused.
    bool finish() {
        // The calling thread's window serves its stretches and then the joining pass.
        Window window(file_, room_, 0, stretch_bytes_);
        if (threads_ > 1) {
            work(window, {});
            workers_->join();
        }
        stretches_.made_below(next_.load());
        return join(window);
    }

    // The hits of the whole file in record order, as the single scan would give them.
    SnapshotQueryResult result() const {
        SnapshotQueryResult out;
        if (blank_)
            return out;
        std::unordered_set<std::string_view> emitted;
        for (std::string_view text : rows_) {
            if (!emitted.insert(text).second)
                continue;
            out.hits.push_back(name_row(query_, text, path_name(text)));
            if (out.hits.size() >= cap_) {
                out.partial = true;
                return out;
            }
        }
        out.partial = cut_;
        return out;
    }

  private:
    uint64_t stretch_begin(size_t k) const { return kSnapshotHeaderBytes + k * stretch_bytes_; }
    uint64_t stretch_end(size_t k) const {
        return std::min<uint64_t>(stretch_begin(k) + stretch_bytes_, file_.size());
    }

    void work(unsigned slot, const std::stop_token& stop) {
        Window window(file_, room_, slot, stretch_bytes_);
        work(window, stop);
    }
    void work(Window& window, const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            const size_t k = next_.fetch_add(1);
            if (k >= stretches_.size())
                return;
            Stretch& s = stretches_.make(k);
            read_stretch(k, k == 0 ? kSnapshotHeaderBytes : kNone, window, s, true);
            count_toward_cap(k, s.hits ? s.hits->list.size() : 0);
        }
    }

    // Thinly spread hits never fill one stretch, so the cap is also known reached once
    // the stretches from the first on, all read, hold that many between them; later
    // stretches then need not match. A count from a guessed start off the chain, or one
    // with a path twice, can only make the join read a skipped stretch again.
    void count_toward_cap(size_t k, size_t hits) {
        std::lock_guard lock(frontier_mu_);
        done_hits_[k] = static_cast<uint32_t>(std::min<size_t>(hits, kNotRead - 1));
        for (; frontier_ < done_hits_.size() && done_hits_[frontier_] != kNotRead; ++frontier_) {
            hits_below_frontier_ += done_hits_[frontier_];
            if (hits_below_frontier_ >= cap_) {
                size_t full = first_full_.load(std::memory_order_relaxed);
                while (frontier_ < full && !first_full_.compare_exchange_weak(full, frontier_)) {
                }
                frontier_ = done_hits_.size();  // nothing more to learn
                return;
            }
        }
    }

    // Follows the length chain from the header through the stretches, reading again
    // each one whose guessed start the chain does not pass through, and gathers the rows.
    bool join(Window& window) {
        uint64_t pos = kSnapshotHeaderBytes, r = 0;
        bool matching = !blank_;
        std::unordered_set<std::string_view> emitted;
        const std::vector<StretchHit> none;
        for (size_t k = 0; k < stretches_.size() && r < count_; ++k) {
            if (pos >= stretch_end(k))
                continue;  // inside a record that started before this stretch
            Stretch& s = stretches_[k];
            // A stretch left partly unmatched is read again in full while the rows so far
            // fall short of the cap: the full stretch that let it skip was read from a
            // start off the chain.
            const bool rows_short = matching && emitted.size() < cap_;
            if (s.start != pos || (rows_short && s.unmatched_from != kNone)) {
                s = Stretch();
                // Once the rows are full, a stretch is read only for its chain.
                read_stretch(k, pos, window, s, false, rows_short);
            }
            const uint64_t wanted = count_ - r;
            if (s.refused && s.records < wanted)
                return false;
            const uint64_t taken = std::min(s.records, wanted);
            for (const StretchHit& h : s.hits ? s.hits->list : none) {
                if (!matching || h.record >= taken)
                    break;
                // The index keeps no path past its arena's limit.
                if (h.end - kSnapshotHeaderBytes - 4 * (r + h.record + 1) > kArenaLimit) {
                    matching = false;
                    break;
                }
                if (emitted.insert(s.hits->path(h)).second)
                    rows_.push_back(s.hits->path(h));
            }
            if (matching && s.cut_at < taken) {
                matching = false;
                cut_ = true;
            }
            r += taken;
            pos = s.end;
        }
        return r == count_;
    }

    // A record start in the first bytes of the window's n bytes read so far (all of it
    // when `whole`) from which the chain leads through a few records, past `stop` or past
    // what was read; kNone when there is none.
    static uint64_t guess_start(const char* w, size_t n, bool whole, size_t stop) {
        auto chain_from = [&](size_t q) {
            size_t p = q;
            for (int i = 0; i < kChainProbe && p < stop; ++i) {
                if (p + 4 > n)
                    return !whole || p == n;
                const uint32_t len = snapshot_u32(w + p);
                if (!length_ok(len))
                    return false;
                if (p + 4 + len > n)
                    return !whole;
                p += 4 + size_t{len};
            }
            return true;
        };
        const size_t last = std::min(stop, kRecordMax);
        for (size_t q = 0; q < last && q + 4 <= n; ++q) {
            if (!chain_from(q))
                continue;
            // One byte before a short record, the previous path's last byte and the
            // record's length read as a length of a few thousand, which can jump onto a
            // later record start and pass the probe. The true start's next byte cannot
            // pass: its length would end in the path's first byte, and paths hold no NUL.
            if (q + 1 < last && q + 5 <= n && chain_from(q + 1))
                continue;
            return q;
        }
        return kNone;
    }

    // Reads, checks and matches the records starting in stretch k, the first at `start`
    // (kNone: at a guessed start). With `may_skip`, matching is left out once an earlier
    // stretch holds the cap's number of distinct hits, since the rows stop before this one.
    void read_stretch(size_t k, uint64_t start, Window& window, Stretch& s, bool may_skip,
                      bool match = true) {
        const uint64_t lo = start == kNone ? stretch_begin(k) : start;
        const uint64_t hi = stretch_end(k);
        const uint64_t wend = std::min<uint64_t>(hi + kRecordMax, file_.size());
        const size_t n = static_cast<size_t>(wend - lo);
        const size_t stop = static_cast<size_t>(hi - lo);
        char* w = window.load(lo, std::min(n, stop + kTailBytes), n);
        if (!w) {
            s.start = start == kNone ? kNone : lo;
            s.refused = true;
            return;
        }
        size_t have = window.have();
        size_t p = 0;
        if (start == kNone) {
            const uint64_t q = guess_start(w, have, have == n, stop);
            if (q == kNone)
                return;
            p = static_cast<size_t>(q);
        }
        s.start = lo + p;
        bool matching = !blank_ && match;
        auto earlier_full = [&] {
            return may_skip && first_full_.load(std::memory_order_relaxed) < k;
        };
        if (matching && earlier_full()) {
            matching = false;
            s.unmatched_from = 0;
        }
        // The paths seen so far, as views into the window; their nodes come from the
        // stack while they are few.
        std::array<std::byte, 8192> seen_room;
        std::pmr::monotonic_buffer_resource seen_pool(seen_room.data(), seen_room.size());
        std::pmr::unordered_set<std::string_view> seen(&seen_pool);
        // The records are walked through their lengths first, each length field
        // overwritten by ASCII bytes as it is passed. Their texts are then checked in one
        // pass (so the window's bytes are read as the texts alone), and the first text
        // that fails is sought only when the pass finds one.
        StartList& starts = window.starts();
        size_t count = 0;
        for (;;) {
            p = walk_records(w, p, stop, have, starts.room(), count);
            if (p >= stop)
                break;
            // The record at p is not whole in what was read, or its length is wrong.
            if ((p + 4 > have || p + 4 + snapshot_u32(w + p) > have) && window.extend()) {
                have = window.have();
                continue;
            }
            s.refused = true;  // cut short, or a wrong length
            break;
        }
        starts.resize(count);
        if (count > 0) {
            const size_t from = size_t{starts.front()} + 4;
            if (!utf8_texts_valid(w + from, p - from)) {
                for (size_t i = 0; i < starts.size(); ++i) {
                    const size_t a = size_t{starts[i]} + 4;
                    const size_t b = i + 1 < starts.size() ? starts[i + 1] : p;
                    if (!utf8_text_valid(w + a, b - a)) {
                        p = starts[i];
                        starts.resize(i);
                        s.refused = true;
                        break;
                    }
                }
            }
        }
        const uint64_t j = starts.size();
        starts.push_back(static_cast<uint32_t>(p));  // record i ends where i + 1 starts
        const uint32_t* at = starts.data();
        // The lead needle is sought through the bytes read at once; a record is tested
        // only when its text holds the next place the needle occurs. Places from
        // next_lead on are not looked at yet.
        const Needle* lead = matcher_.lead();
        const size_t m = lead ? lead->size() : 0;
        size_t next_lead = 0;
        for (uint64_t record = 0; matching && record < j; ++record) {
            const size_t from = size_t{at[record]} + 4;
            const size_t end = at[record + 1];
            const size_t len = end - from;
            const char* text = w + from;
            if (record % 4096 == 0) {
                if (os::millis_since(scan_start_ms_) >=
                    budget_ms_.load(std::memory_order_relaxed)) {
                    s.cut_at = record;
                    break;
                }
                if (earlier_full()) {
                    s.unmatched_from = record;
                    break;
                }
            }
            if (lead) {
                if (next_lead < from) {
                    const size_t found = lead->find(w + from, have - from);
                    next_lead = found != std::string_view::npos ? from + found
                                : have + 1 >= m                 ? have + 1 - m
                                                                : 0;
                }
                if (next_lead + m > end) {
                    // The records up to the one that can hold that place are passed at once,
                    // stopping at the next 4096th for the checks above: those that end
                    // before it and start at or before it, a leading run, so it is halved.
                    const uint64_t last = std::min<uint64_t>(j, (record / 4096 + 1) * 4096);
                    const uint64_t r = *std::ranges::partition_point(
                        std::views::iota(record + 1, last), [&](uint64_t q) {
                            return at[q + 1] < next_lead + m && size_t{at[q]} + 4 <= next_lead;
                        });
                    record = r - 1;
                    continue;
                }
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
            if (!s.hits)
                s.hits = std::make_unique<StretchHits>();
            s.hits->list.push_back({record, lo + end, static_cast<uint32_t>(s.hits->text.size()),
                                    static_cast<uint32_t>(len)});
            s.hits->text.append(path);
            if (s.hits->list.size() >= cap_) {
                size_t full = first_full_.load(std::memory_order_relaxed);
                while (k < full && !first_full_.compare_exchange_weak(full, k)) {
                }
                break;
            }
        }
        s.records = j;
        s.end = lo + p;
    }

    const SearchRequest& request_;
    const sys::InFile& file_;
    uint64_t count_;
    unsigned threads_;
    uint64_t stretch_bytes_;
    bool blank_;
    ParsedQuery query_;
    NameMatcher matcher_;
    uint64_t cap_;
    std::atomic<uint64_t> budget_ms_;
    WindowRoom room_;         // the threads' windows, kept for the next scan once they have ended
    StretchTable stretches_;  // stretch k is written by the one thread that took it
    std::atomic<size_t> next_{0};
    // The lowest stretch whose hits reached the cap: later stretches need not match.
    std::atomic<size_t> first_full_{~size_t{0}};
    static constexpr uint32_t kNotRead = ~uint32_t{0};
    std::mutex frontier_mu_;
    std::vector<uint32_t>
        done_hits_;        // hits of each stretch read, kNotRead before; guarded by frontier_mu_
    size_t frontier_ = 0;  // guarded by frontier_mu_
    uint64_t hits_below_frontier_ = 0;    // guarded by frontier_mu_
    int64_t scan_start_ms_ = 0;           // on the monotonic clock
    std::vector<std::string_view> rows_;  // matching paths of the chain in record order
    bool cut_ = false;
    std::optional<sys::StackedThreads> workers_;  // last: they end before what they read goes
};

unsigned default_threads(uint64_t file_bytes) {
    const unsigned cores = std::clamp(sys::logical_processors(), 1u, kMaxThreads);
    return static_cast<unsigned>(std::clamp<uint64_t>(file_bytes / kBytesPerThread, 1, cores));
}

}  // namespace

// [SECTION] Entry points

struct StartedSnapshotSearch::Running {
    Running(const SearchRequest& r, sys::InFile f, uint64_t header_signature, uint64_t records,
            unsigned threads, size_t stretch_bytes, int64_t at_ms)
        : request(r), file(std::move(f)), signature(header_signature), started_ms(at_ms) {
        scan.emplace(request, file, records, threads, stretch_bytes);
    }

    SearchRequest request;
    sys::InFile file;
    uint64_t signature;
    int64_t started_ms;        // on the monotonic clock
    std::optional<Scan> scan;  // last: its threads read the members above
};

StartedSnapshotSearch::StartedSnapshotSearch(std::unique_ptr<Running> running)
    : running_(std::move(running)) {}
StartedSnapshotSearch::StartedSnapshotSearch(StartedSnapshotSearch&&) noexcept = default;
StartedSnapshotSearch::~StartedSnapshotSearch() = default;

std::optional<StartedSnapshotSearch> start_snapshot_search(const SearchRequest& request,
                                                           const std::filesystem::path& path,
                                                           unsigned threads, size_t stretch_bytes) {
    const int64_t started_ms = os::monotonic_millis();
    // A FIFO or device at the path is refused here, without waiting.
    auto file = sys::InFile::open(path);
    if (!file)
        return std::nullopt;
    char head[kSnapshotHeaderBytes];
    if (file->size() < sizeof head || !file->read_at(0, head, sizeof head))
        return std::nullopt;
    // The signature is the caller's to check, in finish(); the rest of the header is
    // checked now.
    const uint64_t signature = snapshot_header_signature(head);
    auto header = check_snapshot_header(head, file->size(), signature);
    if (!header)
        return std::nullopt;
    const uint64_t size = file->size();
    auto running = std::make_unique<StartedSnapshotSearch::Running>(
        request, std::move(*file), signature, header->count,
        threads ? threads : default_threads(size),
        stretch_bytes ? stretch_bytes : kDefaultStretchBytes, started_ms);
    running->scan->start();
    return StartedSnapshotSearch(std::move(running));
}

std::optional<SnapshotQueryResult> StartedSnapshotSearch::finish(uint64_t expected_signature,
                                                                 uint64_t time_budget_ms) && {
    std::unique_ptr<Running> running = std::move(running_);
    if (running->signature != expected_signature)
        return std::nullopt;  // the threads are stopped as `running` goes
    Scan& scan = *running->scan;
    scan.set_time_budget(time_budget_ms);
    if (!scan.finish())
        return std::nullopt;
    SnapshotQueryResult result = scan.result();
    result.elapsed_ms = trim_white_space(running->request.query).empty()
                            ? 0
                            : os::millis_since(running->started_ms);
    return result;
}

std::optional<SnapshotQueryResult> search_snapshot(const SearchRequest& request,
                                                   const std::filesystem::path& path,
                                                   uint64_t expected_signature, unsigned threads,
                                                   size_t stretch_bytes) {
    auto started = start_snapshot_search(request, path, threads, stretch_bytes);
    if (!started)
        return std::nullopt;
    return std::move(*started).finish(expected_signature, request.time_budget_ms);
}

}  // namespace doz::search
