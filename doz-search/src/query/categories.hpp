#pragma once
// The seven search categories, taken from the organizer's built-in definitions with
// its media category split into video and audio, and their extension-hash filters.
//
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doz::search {

struct SearchCategory {
    std::vector<std::string> exts;
    std::string key;
    std::string label;
};

// A small set of extension hashes, probed once per index entry during a scan.
class ExtSet {
  public:
    void insert(uint32_t hash);
    bool contains(uint32_t hash) const;
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

  private:
    std::vector<uint32_t> slots_;  // power-of-two size; kFree marks a free slot
    bool has_free_value_ = false;  // the value equal to kFree is stored
    size_t count_ = 0;
    static constexpr uint32_t kFree = 0;
};

// all, image, archive, app, video, audio, other; built afresh per call.
std::vector<SearchCategory> search_categories();

// No set for "", "all" and unknown keys; "other": the union of the named categories;
// otherwise that category's hashes.
std::optional<ExtSet> category_filter(std::string_view key);

// Whether an entry's ext_hash passes the filter of `key` (the "other" set excludes).
struct CategoryTest {
    std::optional<ExtSet> set;
    bool exclude = false;  // true for "other"
    bool passes(uint32_t ext_hash) const {
        if (!set)
            return true;
        return set->contains(ext_hash) != exclude;
    }
};
CategoryTest category_test(std::string_view key);

}  // namespace doz::search
