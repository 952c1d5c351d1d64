/*
 * Drives the quick search from a regular poll: an edit starts a debounce, then one search runs at
 * a time and answers over its own channel. `pending`, `started_at` and `rx` are set together at
 * the start and cleared when the search ends.
 */
#include "passes/quick_search_poll.hpp"

#include "doz/utf8.hpp"

namespace doz::dozada {

namespace {

// The result of the search in progress; the last message wins.
bool take_search_result(QuickSearch& s) {
    if (!s.rx)
        return false;
    std::optional<SearchOutcome> last;
    while (auto got = s.rx->try_recv())
        last = std::move(got.value);
    if (!last)
        return false;
    s.rx.reset();
    // A result for another query is dropped while `pending` stays set, so the time-out ends that
    // wait.
    if (!s.pending || *s.pending != last->query)
        return false;
    s.pending.reset();
    s.started_at.reset();
    s.last_query = std::move(last->query);
    s.hits = std::move(last->hits);
    s.index_age_secs = last->index_age_secs;
    s.error = std::move(last->error);
    return true;
}

// A late result is no longer listened for.
bool time_out_search(QuickSearch& s, Instant now) {
    // Whole seconds are compared, so the time-out fires one full second after the limit is
    // reached.
    if (!s.started_at || now <= *s.started_at ||
        std::chrono::duration_cast<std::chrono::seconds>(now - *s.started_at).count() <=
            kSearchTimeoutSecs)
        return false;
    if (auto q = std::exchange(s.pending, std::nullopt)) {
        // Recording the query keeps the same text from being searched again at once.
        s.last_query = std::move(*q);
        s.error = "文件检索超时";
    }
    s.started_at.reset();
    s.rx.reset();
    return true;
}

// Debounce and start, one search at a time.
void start_debounced_search(QuickSearch& s, Instant now, const SearchStarter& start) {
    // While a search runs, `edited_at` is kept, so an edit made meanwhile is picked up afterwards.
    if (s.pending || !s.edited_at || now < *s.edited_at || now - *s.edited_at < kSearchDebounce)
        return;
    s.edited_at.reset();
    std::string q(trim_white_space(s.input));
    if (utf8_char_count(q) < 2 || q == s.last_query)
        return;
    s.pending = q;
    s.started_at = now;
    auto [tx, rx] = make_unbounded_channel<SearchOutcome>();
    s.rx = std::move(rx);
    // A worker that cannot start leaves the wait to the time-out.
    (void)start(std::move(tx), std::move(q), kQuickSearchLimit);
}

}  // namespace

bool poll_quick_search(QuickSearch& s, Instant now, const SearchStarter& start) {
    // Results are taken before the time-out is tested, so one that has already arrived is not
    // discarded as late.
    bool changed = take_search_result(s);
    changed = time_out_search(s, now) || changed;
    start_debounced_search(s, now, start);
    return changed;
}

void search_query_edited(QuickSearch& s, Instant now) {
    s.edited_at = now;
    if (utf8_char_count(trim_white_space(s.input)) >= 2)
        return;
    s.hits.clear();
    s.index_age_secs.reset();
    s.error.reset();
    // Forgetting the last query lets the same word be searched again after the box was cleared.
    s.last_query.clear();
    s.pending.reset();
    s.started_at.reset();
    s.rx.reset();
}

}  // namespace doz::dozada
