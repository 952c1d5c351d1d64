/*
 * Orders library entries, filters them by search words and writes byte counts as short text. The
 * sorts fold the names up front, stably sort a vector of indices and then move the entries into
 * place, while the pairwise comparers fold both names on each call; the two share their ordering
 * functions and so agree. Directories go first in both orders, whatever the direction. A search
 * splits the query with query_words and passes the result to name_matches, which expects words
 * lowered in that way.
 */
#include "dad/order.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <type_traits>

#include <fmt/format.h>

#include "ascii.hpp"
#include "doz/utf8.hpp"

namespace dad {

namespace {

std::string folded(const LibraryEntry& e) {
    return doz::to_lower_unicode(e.name);
}

// -1, 0 or 1 by the sort key alone, folded names breaking ties.
int compare_keys(const LibraryEntry& a, const std::string& fa, const LibraryEntry& b,
                 const std::string& fb, SortBy sort_by) {
    auto three_way = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    int c = 0;
    switch (sort_by) {
        case SortBy::name:
            break;
        case SortBy::size:
            c = three_way(a.size, b.size);
            break;
        case SortBy::modified:
            c = three_way(a.modified, b.modified);
            break;
        case SortBy::type:
            c = three_way(a.ext, b.ext);
            break;
    }
    // Sorting by name leaves c at 0, so the folded names decide there as they do for equal sizes.
    if (c == 0)
        c = three_way(fa, fb);
    return c;
}

bool before_listing(const LibraryEntry& a, const std::string& fa, const LibraryEntry& b,
                    const std::string& fb) {
    if (a.is_dir != b.is_dir)
        return a.is_dir;
    return fa < fb;
}

bool before_user(const LibraryEntry& a, const std::string& fa, const LibraryEntry& b,
                 const std::string& fb, SortBy sort_by, bool sort_desc) {
    // Tested ahead of the direction, so a descending sort still puts directories first.
    if (a.is_dir != b.is_dir)
        return a.is_dir;
    int c = compare_keys(a, fa, b, fb, sort_by);
    // Descending asks for c > 0 instead of negating the ascending answer: equal entries must
    // compare false both ways for std::stable_sort. The name tie-break turns round too.
    return sort_desc ? c > 0 : c < 0;
}

// The stable order of `entries` (values or pointers to them), every name folded once.
template <class Entry, class Before>
std::vector<size_t> folded_order(const std::vector<Entry>& entries, Before before) {
    auto at = [&](size_t i) -> const LibraryEntry& {
        if constexpr (std::is_pointer_v<Entry>)
            return *entries[i];
        else
            return entries[i];
    };
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        keys.push_back(folded(at(i)));
    // order[k] is the index of the entry that belongs at place k: the names "b", "A", "c" give 1,
    // 0, 2.
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t i, size_t j) { return before(at(i), keys[i], at(j), keys[j]); });
    return order;
}

template <class Entry, class Before>
void sort_folded(std::vector<Entry>& entries, Before before) {
    const std::vector<size_t> order = folded_order(entries, before);
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    // The order is complete and holds each index once, so no entry is read after it was moved
    // from.
    for (size_t i : order)
        sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

// Exact decimal rounding, an exact binary tie going to the even digit; independent of
// the process locale.
std::string fixed(double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero; r.ptr marks the end of the digits.
    return std::string(buf, r.ptr);
}

}  // namespace

bool compare_listing(const LibraryEntry& a, const LibraryEntry& b) {
    return before_listing(a, folded(a), b, folded(b));
}

bool compare_entries(const LibraryEntry& a, const LibraryEntry& b, SortBy sort_by, bool sort_desc) {
    return before_user(a, folded(a), b, folded(b), sort_by, sort_desc);
}

void sort_listing(std::vector<LibraryEntry>& entries) {
    sort_folded(entries, before_listing);
}

void sort_entries(std::vector<LibraryEntry>& entries, SortBy sort_by, bool sort_desc) {
    sort_folded(entries, [&](const LibraryEntry& a, const std::string& fa, const LibraryEntry& b,
                             const std::string& fb) {
        return before_user(a, fa, b, fb, sort_by, sort_desc);
    });
}

void sort_entries(std::vector<const LibraryEntry*>& entries, SortBy sort_by, bool sort_desc) {
    sort_folded(entries, [&](const LibraryEntry& a, const std::string& fa, const LibraryEntry& b,
                             const std::string& fb) {
        return before_user(a, fa, b, fb, sort_by, sort_desc);
    });
}

std::vector<std::string> query_words(std::string_view text) {
    std::vector<std::string> words;
    std::string cur;
    for (auto it = doz::Utf8Chars(text).begin(); it != doz::Utf8Chars(text).end(); ++it) {
        if (doz::is_white_space(*it)) {
            if (!cur.empty())
                words.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is emptied before the next word.
            cur.clear();
            continue;
        }
        cur += ascii_lower_copy(text.substr(it.offset(), it.length()));
    }
    // The last word has no white space after it to push it.
    if (!cur.empty())
        words.push_back(std::move(cur));
    return words;
}

bool name_matches(const LibraryEntry& entry, const std::vector<std::string>& words) {
    if (words.empty())
        return true;
    const std::string hay =
        fmt::format("{} {} {}", ascii_lower_copy(entry.name), entry.ext,
                    ascii_lower_copy(doz::decode_utf8_lossy(entry.path.native())));
    // All words must occur, in any order and in any of the three fields.
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& w) { return hay.find(w) != std::string::npos; });
}

// The unit is chosen before rounding, so 1048575 gives "1024 KB". 2560 is 2.5 KB, a tie, and gives
// "2 KB"; 1572864 gives "1.5 MB".
std::string human_size(uint64_t n) {
    if (n < 1024)
        return fmt::format("{} B", n);
    const double v = double(n);
    if (n < 1048576)
        return fixed(v / 1024.0, 0) + " KB";
    if (n < 1073741824)
        return fixed(v / 1048576.0, 1) + " MB";
    return fixed(v / 1073741824.0, 2) + " GB";
}

}  // namespace dad
