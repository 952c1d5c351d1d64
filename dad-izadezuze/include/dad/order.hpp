#pragma once
// Ordering of entries, the search words of the box's search field, size texts and the
// clock. Pure functions without state; any thread.
//
// Names are compared case-folded: lowered with full Unicode lower-casing, then byte by
// byte as UTF-8. The sorts fold every name once, not per comparison.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dad/config.hpp"
#include "dad/entry.hpp"

namespace dad {

// Listing order: folders first, then by case-folded name.
bool compare_listing(const LibraryEntry& a, const LibraryEntry& b);

// The user's order: folders first in both directions, then by `sort_by` with the
// case-folded name breaking ties; `sort_desc` reverses everything after the folder rule.
bool compare_entries(const LibraryEntry& a, const LibraryEntry& b, SortBy sort_by, bool sort_desc);

// Stable sorts under the two orders.
void sort_listing(std::vector<LibraryEntry>& entries);
void sort_entries(std::vector<LibraryEntry>& entries, SortBy sort_by, bool sort_desc);
// The same order over entries held elsewhere.
void sort_entries(std::vector<const LibraryEntry*>& entries, SortBy sort_by, bool sort_desc);

// The text split at Unicode white space, empty pieces dropped, ASCII letters lowered.
std::vector<std::string> query_words(std::string_view text);

// Whether every word occurs in "{name} {ext} {path}" (name and path ASCII-lowered).
// No words match every entry.
bool name_matches(const LibraryEntry& entry, const std::vector<std::string>& words);

// "{} B", "{:.0} KB", "{:.1} MB" or "{:.2} GB" (1024-based; the unit chosen before
// rounding; exact ties round to the even digit).
std::string human_size(uint64_t bytes);

}  // namespace dad
