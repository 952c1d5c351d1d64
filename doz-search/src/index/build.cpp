#include "index/build.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "doz/channel.hpp"
#include "doz/thread.hpp"
#include "doz/utf8.hpp"
#include "sys/file_meta.hpp"
#include "sys/walk.hpp"
#include "trace.hpp"

namespace doz::search {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBatch = 512;

// Walker threads hand paths over in packs, the paths back to back in one buffer: one
// channel operation or one allocation per path costs more than the walk itself, and a
// path freed on another thread than the one that made it costs more again.
struct WalkPaths {
    std::vector<char> bytes;       // moved without moving its buffer
    std::vector<uint32_t> ends;    // where each path ends in bytes
    std::vector<uint64_t> hashes;  // path hashes, computed on the walker threads

    size_t size() const { return ends.size(); }
    std::string_view path(size_t i) const {
        const uint32_t from = i == 0 ? 0 : ends[i - 1];
        return {bytes.data() + from, ends[i] - from};
    }
    void add(std::string_view path, uint64_t hash) {
        bytes.insert(bytes.end(), path.begin(), path.end());
        ends.push_back(static_cast<uint32_t>(bytes.size()));
        hashes.push_back(hash);
    }
};
constexpr size_t kHandOver = 512;
struct WalkError {
    std::string text;
};
using WalkMsg = std::variant<WalkPaths, WalkError>;

uint64_t elapsed_ms(Clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void send(const MsgSender& tx, SearchMsg msg) {
    if (tx)
        tx(std::move(msg));
}

// Inserts the batch under one write hold; a poisoned lock keeps it.
bool insert_batch(const SharedIndex& index, std::vector<std::string_view>& batch,
                  std::vector<uint64_t>& hashes) {
    auto writer = index->write();
    if (writer.poisoned())
        return false;
    // Each insert's table slot is a miss in a table of many megabytes: ask for the slots
    // a few paths ahead.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < std::min(kAhead, batch.size()); ++i)
        writer->prefetch(hashes[i]);
    for (size_t i = 0; i < batch.size(); ++i) {
        if (i + kAhead < batch.size())
            writer->prefetch(hashes[i + kAhead]);
        writer->insert_hashed(batch[i], hashes[i]);
    }
    batch.clear();
    hashes.clear();
    return true;
}

uint64_t walk_collector_thread(doz::Receiver<WalkMsg>& rx, const SharedIndex& index,
                               const Counter& progress, uint64_t generation, const MsgSender& tx) {
    // The batch points into the packs it came from, held until it is inserted.
    std::vector<WalkPaths> held;
    std::vector<std::string_view> batch;
    std::vector<uint64_t> hashes;
    batch.reserve(kBatch);
    hashes.reserve(kBatch);
    std::optional<std::string> first_error;
    uint64_t errors = 0;
    auto last_progress = Clock::now();
    while (auto msg = rx.recv()) {
        if (auto* err = std::get_if<WalkError>(&*msg)) {
            ++errors;
            if (!first_error)
                first_error = std::move(err->text);
            continue;
        }
        // Moving a pack keeps its buffer where it is, so the views stay good.
        WalkPaths got = std::move(std::get<WalkPaths>(*msg));
        for (size_t i = 0; i < got.size(); ++i) {
            batch.push_back(got.path(i));
            hashes.push_back(got.hashes[i]);
            if (batch.size() < kBatch)
                continue;
            size_t n = batch.size();
            if (!insert_batch(index, batch, hashes))
                continue;
            held.clear();
            uint64_t count = progress->fetch_add(n) + n;
            if (Clock::now() - last_progress >= std::chrono::milliseconds(500)) {
                last_progress = Clock::now();
                send(tx, IndexProgress{true, generation, count});
            }
        }
        if (!batch.empty())
            held.push_back(std::move(got));
    }
    size_t n = batch.size();
    if (n > 0 && insert_batch(index, batch, hashes))
        progress->fetch_add(n);
    send(tx, IndexProgress{false, generation, progress->load()});
    if (first_error)
        search_trace(fmt::format("first walk error: {}", *first_error));
    return errors;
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
                                        handle.generation, g, handle.dirty});
}

void index_build_thread(SearchConfig settings, std::vector<DriveInfo> drives, SearchScope scope,
                        Flag building, SharedIndex index, Counter progress, Flag stop,
                        uint64_t generation, MsgSender tx) {
    const auto start = Clock::now();
    building->store(true);
    std::vector<std::string> roots = scope_roots(scope, settings.scope.custom_roots, drives);
    if (roots.empty()) {
        building->store(false);
        return;
    }
    const int threads = walker_thread_count();
    auto [wtx, wrx] = doz::make_channel<WalkMsg>(static_cast<size_t>(threads) * 2);

    uint64_t walk_errors = 0;
    std::thread collector([&, rx = std::move(wrx)]() mutable {
        walk_errors = walk_collector_thread(rx, index, progress, generation, tx);
    });

    {
        // One sender per walker thread, so each send takes only the channel's own lock.
        std::vector<doz::Sender<WalkMsg>> senders(static_cast<size_t>(threads), wtx);
        std::vector<WalkPaths> pending(static_cast<size_t>(threads));
        { auto drop = std::move(wtx); }
        std::vector<std::string> decoded(static_cast<size_t>(threads));
        const ExcludeMatcher exclude(settings.scope.exclude);
        const bool include_hidden = settings.scope.include_hidden;
        sys::WalkOptions options{roots, settings.scope.follow_links, threads};
        sys::walk(options,
                  [&](int t, const sys::WalkItem* item, std::string_view error) -> sys::WalkStep {
                      if (stop->load())
                          return sys::WalkStep::Quit;
                      doz::Sender<WalkMsg>& out = senders[static_cast<size_t>(t)];
                      if (!item) {
                          out.send(WalkError{std::string(error)});
                          return sys::WalkStep::Continue;
                      }
                      std::string_view text = item->path;
                      bool excluded;
                      if (is_valid_utf8(text)) {
                          // The folder holding it was tested with the same leading bytes.
                          excluded = exclude.matches_past(text, item->parent_len);
                      } else {
                          std::string& mine = decoded[static_cast<size_t>(t)];
                          mine = decode_utf8_lossy(item->path);
                          text = mine;
                          excluded = exclude.matches(text);
                      }
                      if (excluded)
                          return sys::WalkStep::Skip;
                      if (item->kind == sys::WalkKind::folder)
                          return sys::WalkStep::Continue;
                      if (!include_hidden && item->hidden)
                          return sys::WalkStep::Continue;
                      WalkPaths& mine = pending[static_cast<size_t>(t)];
                      mine.add(text, fnv1a64(text));
                      if (mine.size() >= kHandOver) {
                          const size_t bytes = mine.bytes.size();
                          out.send(std::move(mine));
                          mine = WalkPaths();
                          mine.bytes.reserve(bytes + bytes / 4);
                          mine.ends.reserve(kHandOver);
                          mine.hashes.reserve(kHandOver);
                      }
                      return sys::WalkStep::Continue;
                  });
        for (size_t t = 0; t < pending.size(); ++t)
            if (pending[t].size() != 0)
                senders[t].send(std::move(pending[t]));
    }
    collector.join();
    building->store(false);
    uint64_t entries = 0;
    {
        auto reader = index->read();
        if (!reader.poisoned())
            entries = reader->live();
    }
    uint64_t ms = elapsed_ms(start);
    search_trace(
        fmt::format("index ready: {} entries, {} walk errors, {} ms", entries, walk_errors, ms));
    send(tx, IndexReady{false, generation, entries, walk_errors, ms});
}

}  // namespace doz::search
