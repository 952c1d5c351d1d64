/*
 * Runs one query over the index and sends its results as messages, ending with one SearchDone.
 * search_query_thread parses the request, then either gathers candidate paths for the content_run
 * callback or scans names itself. The name scan is cut into chunks that several threads fill
 * through NameScan, while the calling thread merges them in entry order, builds the rows and
 * flushes them in batches. NameMatcher holds the prepared tests that the threads share read-only.
 * Every index access in both modes happens under the read lock, and SearchDone follows its
 * release, except when the index is poisoned.
 */
#include "query/search.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"
#include "sys/file_meta.hpp"

namespace doz::search {

namespace {

std::string_view valid_or_empty(std::string_view text) {
    return is_valid_utf8(text) ? text : std::string_view();
}

// Compares only what follows the last dot, so "a.tar.gz" has the extension "gz" and ".bashrc" has
// "bashrc". The filter is already lowercase, so only the name's side is folded.
bool ext_passes(const ParsedQuery& q, std::string_view name) {
    if (!q.ext_filter)
        return true;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    std::string_view ext = name.substr(dot + 1);
    if (ext.size() != q.ext_filter->size())
        return false;
    for (size_t i = 0; i < ext.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(ext[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>((*q.ext_filter)[i]))
            return false;
    }
    return true;
}

bool path_filter_passes(const ParsedQuery& q, std::string_view path) {
    return !q.path_filter || contains_folded(path, *q.path_filter);
}

// The scope root a scan tests paths against; nullopt keeps everything.
std::optional<std::string> scope_root(const SearchScope& scope, const std::string& desktop) {
    if (std::holds_alternative<DesktopScope>(scope))
        return desktop;
    if (auto* f = std::get_if<FolderScope>(&scope))
        return f->path;
    return std::nullopt;
}

// The size and time are filled in only when file_meta returns something; without it the row is
// still built. The index passes its text through valid_or_empty first, so `path` and `name` may be
// empty here.
SearchHit build_row_impl(const ParsedQuery& q, std::string_view path, std::string_view name) {
    SearchHit hit;
    hit.score = name_score(q, name, path);
    if (auto meta = sys::file_meta(path)) {
        hit.size = meta->size;
        hit.mtime = meta->mtime_secs;
    }
    hit.path = std::string(path);
    hit.name_key = to_lower_ascii(name);
    size_t slash = path.rfind('/');
    // "/Docs/a.txt" gives "/docs", "/a.txt" gives "/", and "/" itself gives an empty key.
    if (slash != std::string_view::npos) {
        // A file directly under the root has the root as its parent, as content rows say.
        hit.dir_key = slash == 0 ? (path.size() > 1 ? std::string("/") : std::string())
                                 : to_lower_ascii(path.substr(0, slash));
    }
    return hit;
}

void send_done(const MsgSender& tx, bool partial, uint64_t query_id, uint64_t scanned,
               uint64_t hits, uint64_t failed, uint64_t elapsed_ms) {
    if (tx)
        tx(SearchDone{partial, query_id, scanned, hits, failed, elapsed_ms});
}

// The name scan cuts the entries into chunks of this many, a multiple of the 4096 entries
// between two looks at the clock, so each chunk looks where the single scan would.
constexpr size_t kChunkEntries = 8 * 4096;
// Limits only the default; a thread count passed to search_query_thread is not clamped to it.
constexpr unsigned kMaxScanThreads = 4;

// One chunk of the name scan, scanned by one thread. A cache line of its own, so
// threads writing neighbouring chunks do not slow each other.
struct alignas(64) NameChunk {
    size_t begin = 0;
    size_t end = 0;
    std::vector<size_t> hits;          // matching entries in entry order, at most the cap
    std::vector<uint64_t> scanned_at;  // entries scanned in the chunk up to each hit
    uint64_t scanned = 0;              // entries scanned in the chunk
    bool cut = false;                  // stale, out of time or no longer needed inside it
    std::atomic<bool> done{false};     // set last, once the fields above are final
};

// What every scanning thread of one name search reads.
struct NameScan {
    const SearchIndex& ix;
    const NameMatcher& matcher;
    const CategoryTest& category;
    const std::optional<std::string>& root;
    const std::function<bool()>& stale;
    int64_t start_ms = 0;  // on the monotonic clock
    uint64_t budget_ms = 0;
    uint64_t cap = 1;
    std::atomic<bool> stop{false};  // the merged rows are final: chunks still running end

    // Fills one chunk, which must belong to the calling thread alone until `done` is set. Tests
    // run from cheap to costly, and `done` is set on every way out of the loop, because the
    // merging thread may be waiting for it.
    void scan(NameChunk& c) const {
        const std::span<const IndexEntry> entries = ix.entries();
        const size_t end = c.end;
        uint64_t scanned = 0;
        for (size_t i = c.begin; i < end; ++i) {
            // Chunks begin at multiples of 4096, so this check also runs on a chunk's first entry:
            // once the search is stopped, a chunk taken late ends without scanning anything.
            if (i % 4096 == 0 && (stop.load(std::memory_order_relaxed) || stale() ||
                                  os::millis_since(start_ms) >= budget_ms)) {
                c.cut = true;
                break;
            }
            const IndexEntry& e = entries[i];
            if (e.deleted || !category.passes(e.ext_hash))
                continue;
            std::string_view path;
            if (root) {
                // With a scope the path is needed before the name. A path that is not valid UTF-8
                // becomes empty and so falls outside every root except one made only of slashes.
                path = valid_or_empty(ix.entry_path(i));
                if (!path_under(path, *root))
                    continue;
            }
            // Counts live entries of the right category and scope, whether or not their name
            // matches.
            ++scanned;
            // Names are checked before the whole path is: most entries fail here.
            std::string_view name = ix.entry_name(i);
            if (!matcher.name_passes(name))
                continue;
            // Such a name is shown as empty in its row, so the empty name has to pass the query as
            // well as the raw bytes.
            if (!is_valid_utf8(name) && !matcher.name_passes({}))
                continue;
            if (!root)
                path = valid_or_empty(ix.entry_path(i));
            if (!matcher.path_passes(path))
                continue;
            c.hits.push_back(i);
            c.scanned_at.push_back(scanned);
            // `cut` stays false here: the merge reaches the cap at this chunk's last hit or sooner
            // and marks the search incomplete itself.
            if (c.hits.size() >= cap)
                break;  // the cap is reached in this chunk at the latest
        }
        c.scanned = scanned;
        // The release store pairs with the acquire load in the merge loop: a thread that sees
        // `done` also sees the hits and counts written before it.
        c.done.store(true, std::memory_order_release);
        c.done.notify_all();
    }
};

// The lower bound keeps the result at 1 or more, which the `wanted - 1` in search_query_thread
// relies on.
unsigned default_scan_threads() {
    return std::clamp(sys::logical_processors(), 1u, kMaxScanThreads);
}

}  // namespace

// Keeps a pointer to `q`, which must outlive the matcher and stay unchanged.
NameMatcher::NameMatcher(const ParsedQuery& q) : query_(&q) {
    for (const std::string& t : q.terms) {
        if (t.find_first_of("*?") == std::string::npos) {
            terms_.push_back({Needle(t, !q.case_sensitive), std::string()});
            continue;
        }
        // Every literal run of a wildcard occurs in a matching name; the longest one is
        // the cheap test before the whole match. Wildcards ignore ASCII case.
        std::string_view rest = t, longest;
        // For "*foo?ba" the runs are "", "foo" and "ba", and "foo" is kept. A term of wildcards
        // alone leaves an empty needle, which is found in every name.
        while (!rest.empty()) {
            size_t stop = rest.find_first_of("*?");
            std::string_view run = rest.substr(0, stop);
            if (run.size() > longest.size())
                longest = run;
            if (stop == std::string_view::npos)
                break;
            rest.remove_prefix(stop + 1);
        }
        // Folded even in a case-sensitive query, since wildcard_match ignores case and an exact
        // needle would reject names it accepts.
        terms_.push_back({Needle(longest, true), t});
    }
    // The longest needle is likely the rarest: it rejects most names first.
    std::stable_sort(terms_.begin(), terms_.end(), [](const Term& a, const Term& b) {
        return a.needle.size() > b.needle.size();
    });
    if (q.path_filter)
        path_ = Needle(*q.path_filter, true);
}

// A name must pass all the tests, so their order affects only speed: the substring needles come
// first, the regexes last.
bool NameMatcher::name_passes(std::string_view name) const {
    for (const Term& t : terms_)
        if (!t.needle.found_in(name))
            return false;
    if (!ext_passes(*query_, name))
        return false;
    for (const Term& t : terms_)
        if (!t.pattern.empty() && !wildcard_match(name, t.pattern))
            return false;
    for (const auto& re : query_->regexes)
        if (!re2::RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *re))
            return false;
    return true;
}

// The terms are sorted by needle length, so an empty first needle means that all are empty. The
// pointer refers into this matcher. A name without this needle cannot pass.
const Needle* NameMatcher::lead() const {
    if (terms_.empty() || terms_.front().needle.size() == 0)
        return nullptr;
    return &terms_.front().needle;
}

bool NameMatcher::path_passes(std::string_view path) const {
    return !query_->path_filter || path_.found_in(path);
}

SearchHit name_row(const ParsedQuery& q, std::string_view path, std::string_view name) {
    return build_row_impl(q, path, name);
}

// A prefix match, or a query without plain terms, starts from 130, and any other from 100. Every 8
// bytes of name cost 1 and every separator in the path costs 2. For "rep", "report.txt" at
// "/home/a/report.txt" scores 130 - 1 - 6 = 123. The prefix test ignores ASCII case and gives '*'
// and '?' no special meaning.
int32_t name_score(const ParsedQuery& q, std::string_view name, std::string_view path) {
    int32_t base = 130;
    if (const std::string* first = q.first_term()) {
        bool prefix = first->size() <= name.size();
        for (size_t i = 0; prefix && i < first->size(); ++i) {
            unsigned char a = static_cast<unsigned char>(name[i]);
            unsigned char b = static_cast<unsigned char>((*first)[i]);
            if (a >= 'A' && a <= 'Z')
                a = static_cast<unsigned char>(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z')
                b = static_cast<unsigned char>(b - 'A' + 'a');
            prefix = a == b;
        }
        base = prefix ? 130 : 100;
    }
    int32_t seps = 0;
    for (char c : path)
        if (c == '/' || c == '\\')
            ++seps;
    return base - static_cast<int32_t>(name.size() / 8) - 2 * seps;
}

// A root of slashes alone is stripped to nothing and holds every path. Otherwise the match must
// end at a separator, so "/home/ab" is not under "/home/a".
bool path_under(std::string_view path, std::string_view root) {
    while (!root.empty() && root.back() == '/')
        root.remove_suffix(1);
    if (root.empty())
        return true;
    if (path.size() < root.size() || !path.starts_with(root))
        return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

std::string desktop_dir_text() {
    return decode_utf8_lossy(desktop_dir());
}

// Holds hashes, because an index entry is tested by its ext_hash and its name need not be read.
ExtSet content_skip_set() {
    static const char* const kSkip[] = {
        "exe",    "dll",  "sys",  "so",  "dylib", "pdb",   "obj",   "lib", "bin", "zip",  "rar",
        "7z",     "gz",   "bz2",  "xz",  "zst",   "iso",   "cab",   "png", "jpg", "jpeg", "gif",
        "bmp",    "webp", "ico",  "tif", "tiff",  "psd",   "heic",  "pdf", "doc", "docx", "xls",
        "xlsx",   "ppt",  "pptx", "mp3", "wav",   "flac",  "mp4",   "mkv", "avi", "mov",  "wmv",
        "sqlite", "db",   "ttf",  "otf", "woff",  "woff2", "class", "jar", "pyc", "wasm"};
    ExtSet set;
    for (const char* e : kSkip)
        set.insert(ext_hash(e));
    return set;
}

bool flush_hits(uint64_t query_id, std::vector<SearchHit>& pending, const MsgSender& tx,
                uint64_t& last_flush_ms) {
    return flush_hits(query_id, pending, tx, last_flush_ms, os::unix_millis_or_zero());
}

bool flush_hits(uint64_t query_id, std::vector<SearchHit>& pending, const MsgSender& tx,
                uint64_t& last_flush_ms, uint64_t now) {
    if (!hits_flush_due(pending.size(), last_flush_ms, now))
        return false;
    SearchMsg batch{Hits{query_id, std::move(pending)}};
    // The move leaves the vector in an unspecified state, so it is cleared before it collects the
    // next rows.
    pending.clear();
    pending.reserve(256);
    if (tx)
        tx(std::move(batch));
    // The variant still holds a Hits after being moved from, or untouched when there is no sender,
    // so the leftover rows can be reached here.
    if (auto* left = std::get_if<Hits>(&batch))
        drop_hits(left->hits);  // what the receiver did not take
    last_flush_ms = now;
    return true;
}

void drop_hits(std::vector<SearchHit>& hits) {
    SharedTextDrop drop;
    for (SearchHit& hit : hits) {
        drop.add(hit.path);
        drop.add(hit.preview);
        drop.add(hit.name_key);
        drop.add(hit.dir_key);
    }
    hits.clear();
}

void search_query_thread(SearchRequest request, SharedIndex index, QueryGeneration generation,
                         MsgSender tx, ContentRun content_run, unsigned threads) {
    const int64_t started = os::monotonic_millis();
    const uint64_t id = request.query_id;
    if (trim_white_space(request.query).empty()) {
        send_done(tx, false, id, 0, 0, 0, 0);
        return;
    }
    ParsedQuery q = parse_query(request.query, request.match_case);
    // A newer query changes the shared generation, which makes this one stale. Without a
    // generation a search is never stale.
    const std::function<bool()> stale = [&] { return generation && generation->load() != id; };
    CategoryTest category = category_test(request.category);
    std::string desktop =
        std::holds_alternative<DesktopScope>(request.scope) ? desktop_dir_text() : std::string();
    std::optional<std::string> root = scope_root(request.scope, desktop);

    if (request.mode == SearchMode::Content) {
        // With only filters there is no pattern to look for in the files, so the search ends at
        // once and is reported as partial.
        if (q.terms.empty() && q.regexes.empty()) {
            send_done(tx, true, id, 0, 0, 0, os::millis_since(started));
            return;
        }
        const int64_t content_start = os::monotonic_millis();
        ExtSet skip = content_skip_set();
        ContentJob job;
        bool cut_short = false;
        {
            // Candidates are gathered under the read lock, which this block releases before
            // content_run starts its work.
            auto reader = index->read();
            if (reader.poisoned()) {
                send_done(tx, true, id, 0, 0, 0, os::millis_since(started));
                return;
            }
            const SearchIndex& ix = *reader;
            auto entries = ix.entries();
            for (size_t i = 0; i < entries.size(); ++i) {
                if (i % 4096 == 0 &&
                    (stale() || os::millis_since(content_start) >= request.time_budget_ms)) {
                    cut_short = true;
                    break;
                }
                const IndexEntry& e = entries[i];
                if (e.deleted)
                    continue;
                // A hash of 0 is never looked up in the skip set, so these entries go on to the
                // other tests.
                if (e.ext_hash != 0 && skip.contains(e.ext_hash))
                    continue;
                if (!category.passes(e.ext_hash))
                    continue;
                std::string_view path = valid_or_empty(ix.entry_path(i));
                if (root && !path_under(path, *root))
                    continue;
                std::string_view name = valid_or_empty(ix.entry_name(i));
                if (!ext_passes(q, name) || !path_filter_passes(q, path))
                    continue;
                job.candidates.emplace_back(path);
            }
        }
        ContentTallies tallies;
        // Without a callback the tallies keep their initial values and only the completion message
        // is sent.
        if (content_run) {
            job.query = q;
            job.request = request;
            job.start_ms = content_start;
            job.generation = generation;
            job.tx = tx;
            tallies = content_run(std::move(job));
        }
        send_done(tx, cut_short || tallies.stopped_early || tallies.truncated, id,
                  tallies.processed, tallies.hits, tallies.failed, os::millis_since(started));
        return;
    }

    NameMatcher matcher(q);
    const int64_t scan_start = os::monotonic_millis();
    std::vector<SearchHit> pending;
    pending.reserve(256);
    uint64_t last_flush = os::unix_millis_or_zero();
    uint64_t hits = 0, scanned = 0;
    bool complete = true;
    // At least 1, so a max_results of 0 still allows one row.
    const uint64_t cap = std::max<uint64_t>(request.max_results, 1);

    {
        auto reader = index->read();
        if (reader.poisoned()) {
            send_done(tx, true, id, 0, 0, 0, os::millis_since(started));
            return;
        }
        const SearchIndex& ix = *reader;
        const size_t total = ix.entries().size();
        NameScan scan{ix, matcher, category, root, stale, scan_start, request.time_budget_ms, cap};
        // Rounded up: 70000 entries make 3 chunks, the last from 65536 to 70000. The vector is
        // built at its final size because a chunk holds an atomic and cannot be moved.
        std::vector<NameChunk> chunks((total + kChunkEntries - 1) / kChunkEntries);
        for (size_t k = 0; k < chunks.size(); ++k) {
            chunks[k].begin = k * kChunkEntries;
            chunks[k].end = std::min(total, chunks[k].begin + kChunkEntries);
        }
        // The chunks are taken in order by the helpers and by this thread, which also
        // turns them into rows in order, so rows stream as the single scan's would.
        std::atomic<size_t> next{0};
        auto take = [&]() {
            // The atomic increment hands each chunk to exactly one thread, in order.
            const size_t k = next.fetch_add(1);
            if (k >= chunks.size())
                return false;
            scan.scan(chunks[k]);
            return true;
        };
        const unsigned wanted = threads ? threads : default_scan_threads();
        // This thread scans too, so it counts as one of `wanted`, and there are never more threads
        // than chunks.
        const size_t helpers =
            std::min<size_t>(wanted - 1, chunks.size() > 0 ? chunks.size() - 1 : 0);
        std::vector<std::jthread> workers;
        workers.reserve(helpers);
        for (size_t t = 0; t < helpers; ++t) {
            // A helper that cannot start leaves its chunks to the others.
            try {
                // The helpers capture locals by reference, and they are joined before any of those
                // go away.
                workers.emplace_back([&] {
                    while (!scan.stop.load(std::memory_order_relaxed) && take()) {
                    }
                });
            } catch (const std::system_error&) {
                break;
            }
        }

        for (size_t k = 0; k < chunks.size() && complete; ++k) {
            NameChunk& c = chunks[k];
            // Instead of idling, this thread scans further chunks until chunk k is ready. It
            // sleeps only when none are left to take; chunk k is then already in some thread's
            // hands, which will set `done` and wake it.
            while (!c.done.load(std::memory_order_acquire)) {
                if (!take())
                    c.done.wait(false, std::memory_order_acquire);
            }
            for (size_t h = 0; h < c.hits.size(); ++h) {
                const size_t i = c.hits[h];
                std::string_view name = ix.entry_name(i);
                if (!is_valid_utf8(name))
                    name = {};
                pending.push_back(name_row(q, valid_or_empty(ix.entry_path(i)), name));
                flush_hits(id, pending, tx, last_flush);
                if (++hits >= cap) {
                    // Counts the chunk only up to the hit that filled the cap, so the total is
                    // what a single scan would have reported however far the other threads got.
                    scanned += c.scanned_at[h];
                    complete = false;
                    break;
                }
            }
            if (!complete)
                break;
            scanned += c.scanned;
            // Rows found before the cut were sent or queued above, and later chunks are ignored
            // even if finished, so the rows have no gap in entry order.
            if (c.cut)
                complete = false;
        }
        // Set before the join below, so that helpers end at their next check rather than finish
        // their chunks.
        scan.stop.store(true);
        // Destroying a jthread joins it, so after this no helper still reads the index or the
        // chunks.
        workers.clear();
        // Sends the rest whether or not a flush is due, as no later row would trigger one.
        if (!pending.empty()) {
            Hits batch{id, std::move(pending)};
            if (tx)
                tx(std::move(batch));
        }
    }  // the read lock ends before the completion message
    send_done(tx, !complete, id, scanned, hits, 0, os::millis_since(started));
}

}  // namespace doz::search
