#include "content/content_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "content/content_pattern.hpp"
#include "content/encoding.hpp"
#include "content/gb18030_decoder.hpp"
#include "doz/os/clock.hpp"
#include "doz/thread.hpp"
#include "sys/file_meta.hpp"
#include "sys/gb18030_iconv.hpp"
#include "sys/scan_file.hpp"
#include "trace.hpp"

namespace doz::search {

namespace {

// A body that throws ends its own thread with a panic line, never the process.
std::thread start_guarded(std::function<void()> body) {
    return std::thread([body = std::move(body)] {
        try {
            body();
        } catch (const std::exception& e) {
            report_panic(e.what());
        } catch (...) {
            report_panic("unknown exception");
        }
    });
}

bool has_non_ascii(const std::vector<std::string>& terms) {
    return std::any_of(terms.begin(), terms.end(), [](const std::string& t) {
        return std::any_of(t.begin(), t.end(),
                           [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    });
}

bool budget_spent(int64_t started_ms, uint64_t budget_ms) {
    int64_t elapsed = os::monotonic_millis() - started_ms;
    return elapsed >= 0 && static_cast<uint64_t>(elapsed) >= budget_ms;
}

bool holds_replacement(std::string_view text) {
    return text.find("\xEF\xBF\xBD") != std::string_view::npos;
}

// The GB18030 bytes of the terms' longest ideograph run, when they decode back to it;
// none leaves the second pass to every file without first-pass hits.
std::optional<std::string> gb18030_probe(const std::vector<std::string>& terms) {
    std::string text = gb18030_probe_text(terms);
    if (text.empty()) {
        return std::nullopt;
    }
    auto bytes = sys::gb18030_encode(text);
    auto decoder = Gb18030Decoder::create();
    if (!bytes || bytes->empty() || !decoder) {
        return std::nullopt;
    }
    std::string back;
    decoder->decode(*bytes, true, back);
    if (back != text) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

unsigned content_worker_count(unsigned processors) {
    if (processors == 0) {
        return 4;
    }
    return std::clamp(processors, 2u, 4u);
}

namespace content {

void content_worker_thread(ContentJob job) {
    ContentTally& tally = *job.tally;
    std::optional<std::string_view> label;
    if (job.encoding_label) {
        label = *job.encoding_label;
    }
    auto first = build_content_matcher(job.pattern, job.case_sensitive, label);
    if (!first) {
        return;
    }
    // Only a literal with non-ASCII bytes can differ between UTF-8 and GB18030 text, so
    // only such terms make the second searcher.
    std::optional<ContentSearcher> second;
    if (job.auto_encoding && has_non_ascii(job.terms)) {
        second = build_content_matcher(job.pattern, job.case_sensitive, "gb18030");
    }
    const bool second_pass = second.has_value();
    // A pattern made from the first plain term: every accepted line holds that term,
    // which is found far faster than the regex engine finds the pattern.
    if (job.regexes.empty() && !job.terms.empty() && !holds_replacement(job.terms.front())) {
        const bool whole = job.pattern == escape_content_literal(job.terms.front());
        first->set_literal(job.terms.front(), !job.case_sensitive, whole);
        if (second) {
            second->set_literal(job.terms.front(), !job.case_sensitive, whole);
        }
    }
    // A GB18030 text that holds the terms holds the probe's bytes; the first pass looks
    // for them in the raw bytes it reads, and only a file that has them is decoded again.
    // The second pass decodes only the lines that hold those bytes.
    std::optional<std::string> probe;
    if (second_pass) {
        probe = gb18030_probe(job.terms);
        if (probe) {
            first->set_raw_probe(*probe);
            second->set_gb18030_line_filter(*probe);
        }
    }

    // A file's hits are gathered in room this thread reuses for every file, which stays in
    // its cache, and copied in one go into a batch for the forwarder. Filled line by line,
    // a batch the forwarder gave back cost a cache miss at each of its cache lines.
    FileHits file_hits;
    // An emptied batch whose room the next file with hits fills.
    HitBatch spare;
    for (;;) {
        const std::string* path = job.paths->take();
        if (path == nullptr) {
            return;
        }
        if (job.query_generation->load() != job.query_id || tally.stop.load() ||
            budget_spent(job.started_ms, job.time_budget_ms)) {
            tally.stop.store(true);
            tally.abandoned.store(true);
            const size_t at = job.paths->index_of(path);
            size_t first = tally.first_abandoned.load();
            while (at < first && !tally.first_abandoned.compare_exchange_weak(first, at)) {
            }
            return;
        }

        // One open gives the metadata and the file to scan; only a file that cannot be
        // opened has its metadata read by path, to tell a skipped file from a failed one.
        std::optional<uint64_t> size;
        std::optional<uint64_t> mtime;
        bool skip = true;
        std::optional<sys::OpenedScanFile> opened;
        if (auto o = sys::ScanFile::open_with_meta(*path)) {
            size = o->meta.size_bytes;
            mtime = o->meta.mtime_secs;
            skip = o->meta.size_bytes > job.max_file_bytes;
            if (o->regular) {
                opened.emplace(std::move(*o));
            }
        } else if (auto meta = sys::stat_path(*path)) {
            size = meta->size_bytes;
            mtime = meta->mtime_secs;
            skip = meta->size_bytes > job.max_file_bytes;
        }

        file_hits.hits.clear();
        if (!skip) {
            // What could not be opened as a regular file goes the way of a path, which
            // fails to open it as before.
            bool read_whole =
                opened ? search_open_file(*first, opened->file, *path, file_hits, job.terms,
                                          job.regexes, job.case_sensitive, size, mtime)
                       : search_file_content(*first, *path, file_hits, job.terms, job.regexes,
                                             job.case_sensitive, size, mtime);
            if (!read_whole) {
                tally.failed.fetch_add(1);
            }
            if (second_pass && file_hits.hits.lines.empty() &&
                (!probe || !read_whole || first->raw_probe_seen())) {
                // A file the first pass read whole is not read again.
                if (auto bytes = first->whole_read(); bytes && read_whole) {
                    search_read_bytes(*second, *bytes, *path, file_hits, job.terms, job.regexes,
                                      job.case_sensitive, size, mtime);
                } else if (opened && opened->file.rewind()) {
                    search_open_file(*second, opened->file, *path, file_hits, job.terms,
                                     job.regexes, job.case_sensitive, size, mtime);
                } else {
                    search_file_content(*second, *path, file_hits, job.terms, job.regexes,
                                        job.case_sensitive, size, mtime);
                }
            }
        }
        opened.reset();  // closed before the hits wait for room in the channel

        const std::vector<LineHit>& hits = file_hits.hits.lines;
        // The whole file's hits are claimed in one step while they fit under the cap, so
        // that workers do not trade the counter's cache line once per hit; near the cap
        // they are claimed one by one as before.
        size_t kept = 0;
        uint64_t before = tally.claimed.load(std::memory_order_relaxed);
        while (!hits.empty() && before + hits.size() <= job.max_hits &&
               !tally.claimed.compare_exchange_weak(before, before + hits.size())) {
        }
        if (before + hits.size() <= job.max_hits) {
            kept = hits.size();
        }
        for (; kept < hits.size(); ++kept) {
            if (tally.claimed.fetch_add(1) >= job.max_hits) {
                tally.truncated.store(true);
                tally.stop.store(true);
                break;
            }
        }
        if (kept > 0) {
            HitBatch batch = std::move(spare);
            file_hits.hits.copy_first(kept, batch);
            if (!job.hits_out.send(std::move(batch), &spare)) {
                return;
            }
        }

        uint64_t scanned = tally.scanned.fetch_add(1) + 1;
        if (scanned % 64 == 0) {
            std::string line = fmt::format("content scanned {} files", scanned);
            if (job.trace) {
                job.trace->line(line);
            } else {
                search_trace(line);
            }
        }
    }
}

bool feeding_cut(const PathFeed& feed, const ContentTally& tally) {
    const size_t first = tally.first_abandoned.load();
    if (first == SIZE_MAX) {
        return feed.untaken();
    }
    return feed.paths.size() - first > kPathsAhead;
}

void hit_forwarder_thread(HitReceiver hits, MsgSender tx, uint64_t query_id) {
    std::vector<SearchHit> pending;
    pending.reserve(256);
    uint64_t last_send_ms = os::unix_millis_or_zero();
    // The batches made into hits go back to the workers, whose next files reuse their room.
    std::vector<HitBatch> spent;
    bool sent = false;
    for (;;) {
        HitReceiver::Taken taken =
            hits.take(pending.size(), last_send_ms + 32, sent, std::move(spent));
        // Hit by hit, so batches leave at the same points as when hits came singly; the
        // hits taken together arrived by one time, so the clock is read once.
        const uint64_t now_ms = os::unix_millis_or_zero();
        for (const HitBatch& batch : taken.batches) {
            // The file's hits take their texts from one buffer. It is made here rather
            // than on the worker, which is the busier thread, and whose heap would take
            // back every buffer freed where the hits end up.
            FileHitMaker make(batch);
            for (size_t i = 0; i < batch.lines.size(); ++i) {
                make.append(i, pending);
                if (hits_flush_due(pending.size(), last_send_ms, now_ms)) {
                    sent = flush_hits(query_id, pending, tx, last_send_ms, now_ms) || sent;
                }
            }
        }
        if (taken.senders_gone) {
            if (!pending.empty()) {
                SearchMsg last{Hits{query_id, std::move(pending)}};
                tx(std::move(last));
                if (auto* left = std::get_if<Hits>(&last)) {
                    drop_hits(left->hits);
                }
            }
            return;
        }
        if (taken.batches.empty() && !pending.empty()) {
            sent = flush_hits(query_id, pending, tx, last_send_ms, now_ms) || sent;
        }
        spent = std::move(taken.batches);
    }
}

}  // namespace content

ContentTallies run_content_search(ContentJob&& job) {
    const SearchRequest& req = job.request;
    EncodingChoice encoding = choose_encoding(req.encoding);
    std::string pattern = content_pattern(job.query);
    unsigned workers = content_worker_count(sys::logical_processors());

    auto tally = std::make_shared<content::ContentTally>();
    auto trace = std::make_shared<TraceLog>();
    auto [hit_tx, hit_rx] = content::make_hit_queue(kHitBatchCapacity);
    auto feed = std::make_shared<content::PathFeed>();
    // Checked once here; each worker checks again before every path it takes.
    const bool live = job.candidates.empty() || (job.generation->load() == req.query_id &&
                                                 !budget_spent(job.start_ms, req.time_budget_ms));
    if (live) {
        feed->paths = std::move(job.candidates);
    }

    std::vector<std::thread> threads;
    std::thread forwarder;
    bool started = true;
    try {
        forwarder = start_guarded([rx = std::make_shared<content::HitReceiver>(std::move(hit_rx)),
                                   tx = job.tx, id = req.query_id]() mutable {
            content::hit_forwarder_thread(std::move(*rx), tx, id);
        });
        for (unsigned i = 0; i < workers; ++i) {
            content::ContentJob wj{feed,
                                   hit_tx,
                                   pattern,
                                   job.query.terms,
                                   job.query.regexes,
                                   encoding.first_pass_label,
                                   encoding.auto_encoding,
                                   job.query.case_sensitive,
                                   req.max_file_bytes,
                                   req.time_budget_ms,
                                   std::max<uint64_t>(req.max_results, 1),
                                   req.query_id,
                                   job.generation,
                                   job.start_ms,
                                   tally,
                                   trace};
            threads.push_back(start_guarded(
                [wj = std::move(wj)]() mutable { content::content_worker_thread(std::move(wj)); }));
        }
    } catch (const std::system_error&) {
        // The run needs all of its threads: without them it searches nothing.
        started = false;
        tally->stop.store(true);
    }
    // From here the workers hold the only hit senders, so the forwarder ends once
    // every worker has gone.
    { auto drop = std::move(hit_tx); }

    for (std::thread& t : threads) {
        t.join();
    }
    // Paths never handed out: the run stopped (cap, cancel, budget) before it reached
    // them, or its workers could not search at all.
    const bool stopped_early = !started || !live || content::feeding_cut(*feed, *tally);
    if (forwarder.joinable()) {
        forwarder.join();
    }

    ContentTallies out;
    out.processed = tally->scanned.load();
    out.hits = tally->claimed.load();
    out.failed = tally->failed.load();
    out.stopped_early = stopped_early;
    out.truncated = tally->truncated.load();
    return out;
}

}  // namespace doz::search
