#include "index/build.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "doz/os/clock.hpp"
#include "doz/thread.hpp"
#include "doz/utf8.hpp"
#include "sys/file_meta.hpp"
#include "sys/walk.hpp"
#include "trace.hpp"

namespace doz::search {

namespace {

constexpr size_t kBatch = 512;

void send(const MsgSender& tx, SearchMsg msg) {
    if (tx)
        tx(std::move(msg));
}

// What the walker threads share while each collects its own paths: every walker puts
// its batches of 512 into the index itself, under one write hold each, so no single
// thread has to place every path of the walk.
class Collection {
  public:
    Collection(SharedIndex index, Counter progress, uint64_t generation, MsgSender tx)
        : index_(std::move(index)),
          progress_(std::move(progress)),
          generation_(generation),
          tx_(std::move(tx)),
          start_ms_(os::monotonic_millis()) {}

    // Inserts the batch under one write hold and empties it; a poisoned lock keeps it.
    bool insert(PreparedPaths& batch) { return insert_held(index_->write(), batch); }

    // The same when the lock is free now; false, and the batch kept, when it is not.
    bool try_insert(PreparedPaths& batch) {
        auto writer = index_->try_write();
        return writer && insert_held(std::move(*writer), batch);
    }

    void error(std::string_view text) {
        std::lock_guard lock(error_mu_);
        if (errors_++ == 0)
            first_error_ = std::string(text);
    }

    // After the walk: the final count and the first error's trace line.
    uint64_t finish() {
        send(tx_, IndexProgress{false, generation_, progress_->load()});
        std::lock_guard lock(error_mu_);
        if (errors_ > 0)
            search_trace(fmt::format("first walk error: {}", first_error_));
        return errors_;
    }

  private:
    bool insert_held(LockedIndex::Writer writer, PreparedPaths& batch) {
        const size_t n = batch.size();
        {
            const LockedIndex::Writer held = std::move(writer);
            if (held.poisoned())
                return false;
            held->insert_prepared(batch);
        }
        batch.clear();
        const uint64_t count = progress_->fetch_add(n) + n;
        // At most one progress message per 500 ms, whichever walker's batch ends it.
        const int64_t now = ms_since_start();
        int64_t last = last_progress_ms_.load();
        if (now - last >= 500 && last_progress_ms_.compare_exchange_strong(last, now))
            send(tx_, IndexProgress{true, generation_, count});
        return true;
    }

    int64_t ms_since_start() const { return static_cast<int64_t>(os::millis_since(start_ms_)); }

    SharedIndex index_;
    Counter progress_;
    uint64_t generation_;
    MsgSender tx_;
    int64_t start_ms_;  // on the monotonic clock
    std::atomic<int64_t> last_progress_ms_{0};
    std::mutex error_mu_;
    uint64_t errors_ = 0;      // guarded by error_mu_
    std::string first_error_;  // guarded by error_mu_
};

// Full batches a walker keeps while another thread holds the index's lock, before it
// waits for the lock: on a busy machine the holder may be off the processor for a while,
// and the walker can go on walking meanwhile.
constexpr size_t kBacklog = 8;

// One walker thread's part: its batches, and what it worked out for the folder whose
// items it is reporting (their leading bytes are the same, so they are checked and
// hashed once per folder, not once per item).
struct alignas(64) WalkerPart {
    PreparedPaths batch;
    std::vector<PreparedPaths> full;   // in the order they filled
    std::vector<PreparedPaths> spare;  // emptied, for their buffers

    // Hands the full batches in, in order, as far as the lock lets it without waiting
    // (or waiting, once the backlog is long); a refused one and those after it stay.
    void hand_in(Collection& collection, bool wait) {
        size_t done = 0;
        for (; done < full.size(); ++done) {
            const bool urgent = wait || full.size() - done >= kBacklog;
            if (!(urgent ? collection.insert(full[done]) : collection.try_insert(full[done])))
                break;
        }
        for (size_t i = 0; i < done; ++i)
            spare.push_back(std::move(full[i]));
        full.erase(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(done));
    }
    void batch_full(Collection& collection) {
        full.push_back(std::move(batch));
        if (!spare.empty()) {
            batch = std::move(spare.back());
            spare.pop_back();
        } else {
            batch = PreparedPaths();
        }
        hand_in(collection, false);
    }

    std::string decoded;
    std::string prefix;
    bool prefix_valid = false;
    uint64_t prefix_hash = 0;
    ExcludeMatcher::Carry carry;
};

// Most names are ASCII, which is valid UTF-8 without decoding a character.
bool valid_utf8_name(std::string_view name) {
    const char* p = name.data();
    size_t n = name.size();
    uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        high |= w;
    }
    for (; n > 0; ++p, --n)
        high |= static_cast<unsigned char>(*p);
    return (high & 0x8080808080808080ull) == 0 || is_valid_utf8(name);
}

}  // namespace

int walker_thread_count() {
    unsigned n = sys::logical_processors();
    if (n == 0)
        return 4;
    return static_cast<int>(std::clamp(n, 2u, 8u));
}

IndexHandle IndexHandle::make(MsgSender tx) {
    IndexHandle h;
    h.tx = std::move(tx);
    auto now = Clock::now();
    h.last_save_check = now;
    h.last_save = now.time_since_epoch() >= std::chrono::seconds(3600)
                      ? now - std::chrono::seconds(3600)
                      : now;
    h.index = make_shared_index();
    h.building = make_flag();
    h.progress = make_counter();
    h.stop = make_flag();
    h.generation = make_counter(0);
    h.dirty = make_flag();
    h.saving = make_flag();
    h.builds = std::make_shared<BuildThreads>();
    return h;
}

BuildThreads::~BuildThreads() {
    for (auto& run : runs_)
        run.stop->store(true);
    for (auto& run : runs_)
        run.thread.join();
}

void BuildThreads::start(Flag stop, std::function<void()> body) {
    std::erase_if(runs_, [](Run& run) {
        if (!run.done->load())
            return false;
        run.thread.join();
        return true;
    });
    Flag done = make_flag();
    auto thread = spawn_joinable("", [body = std::move(body), done] {
        body();
        done->store(true);
    });
    if (thread)
        runs_.push_back(Run{std::move(stop), std::move(done), std::move(*thread)});
}

void start_full_rebuild(IndexHandle& handle, const SearchConfig& settings) {
    handle.stop->store(true);
    uint64_t g = handle.next_generation++;
    handle.generation->store(g);
    handle.index = make_shared_index();
    handle.building = make_flag();
    handle.progress = make_counter();
    handle.stop = make_flag();
    handle.drives = handle.drive_lister ? handle.drive_lister() : list_drives();
    handle.signature = scope_signature(settings, handle.drives);
    handle.refresh_secs = uint64_t{std::max<uint32_t>(settings.index.refresh_minutes, 1)} * 60;
    handle.dirty->store(false);

    if (!handle.builds)
        handle.builds = std::make_shared<BuildThreads>();
    handle.builds->start(handle.stop, [settings, drives = handle.drives, building = handle.building,
                                       index = handle.index, progress = handle.progress,
                                       stop = handle.stop, g, tx = handle.tx] {
        index_build_thread(settings, drives, ComputerScope{}, building, index, progress, stop, g,
                           tx);
    });
    if (handle.start_watcher)
        handle.start_watcher(WatchStart{handle.index, handle.drives, settings, handle.tx,
                                        handle.generation, g, handle.dirty, nullptr});
}

void index_build_thread(SearchConfig settings, std::vector<DriveInfo> drives, SearchScope scope,
                        Flag building, SharedIndex index, Counter progress, Flag stop,
                        uint64_t generation, MsgSender tx) {
    const int64_t start_ms = os::monotonic_millis();
    building->store(true);
    std::vector<std::string> roots = scope_roots(scope, settings.scope.custom_roots, drives);
    if (roots.empty()) {
        building->store(false);
        return;
    }
    const int threads = walker_thread_count();
    Collection collection(index, progress, generation, tx);
    std::vector<WalkerPart> parts(static_cast<size_t>(threads));
    const ExcludeMatcher exclude(settings.scope.exclude);
    const bool include_hidden = settings.scope.include_hidden;
    sys::WalkOptions options{roots, settings.scope.follow_links, threads};
    sys::walk(
        options, [&](int t, const sys::WalkItem* item, std::string_view error) -> sys::WalkStep {
            if (stop->load())
                return sys::WalkStep::Quit;
            if (!item) {
                collection.error(error);
                return sys::WalkStep::Continue;
            }
            WalkerPart& part = parts[static_cast<size_t>(t)];
            std::string_view text = item->path;
            const size_t at = item->name_at;
            // With the folder's bytes valid, the path is valid when its name is: the
            // separator between them is a whole character.
            bool fast = false;
            if (at > 0 && at <= text.size()) {
                const std::string_view prefix = text.substr(0, at);
                if (prefix != part.prefix) {
                    part.prefix.assign(prefix);
                    part.prefix_valid = is_valid_utf8(prefix);
                    part.prefix_hash = fnv1a64(prefix);
                    part.carry = exclude.carry(prefix.substr(0, std::min(item->parent_len, at)));
                }
                fast = part.prefix_valid && valid_utf8_name(text.substr(at));
            }
            bool excluded;
            if (fast) {
                excluded = exclude.matches_after(text, item->parent_len, part.carry);
            } else if (is_valid_utf8(text)) {
                // The folder holding it was tested with the same leading bytes.
                excluded = exclude.matches_past(text, item->parent_len);
            } else {
                part.decoded = decode_utf8_lossy(item->path);
                text = part.decoded;
                excluded = exclude.matches(text);
            }
            if (excluded)
                return sys::WalkStep::Skip;
            if (item->kind == sys::WalkKind::folder)
                return sys::WalkStep::Continue;
            if (!include_hidden && item->hidden)
                return sys::WalkStep::Continue;
            const std::string_view name = fast ? text.substr(at) : path_name(text);
            const uint64_t hash = fast ? fnv1a64(name, part.prefix_hash) : fnv1a64(text);
            part.batch.add(text, hash, static_cast<uint32_t>(name.size()), name_ext_hash(name));
            if (part.batch.size() == kBatch)
                part.batch_full(collection);
            return sys::WalkStep::Continue;
        });
    // What each walker had not yet handed in.
    for (WalkerPart& part : parts) {
        part.hand_in(collection, true);
        if (part.full.empty() && part.batch.size() != 0)
            collection.insert(part.batch);
    }
    const uint64_t walk_errors = collection.finish();
    building->store(false);
    uint64_t entries = 0;
    {
        auto reader = index->read();
        if (!reader.poisoned())
            entries = reader->live();
    }
    uint64_t ms = os::millis_since(start_ms);
    search_trace(
        fmt::format("index ready: {} entries, {} walk errors, {} ms", entries, walk_errors, ms));
    send(tx, IndexReady{false, generation, entries, walk_errors, ms});
}

}  // namespace doz::search
