#pragma once
// Categories of the organizer: a key, the label the user sees and the extensions the
// category claims. The organizer keeps two keys for itself: "folder" (folders; never
// claims extensions) and "other" (files nobody claims; last after normalisation).
//
// Plain values; every function may be called from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dad {

inline constexpr std::string_view kFolderKey = "folder";
inline constexpr std::string_view kOtherKey = "other";

struct Category {
    std::string key;                // compared byte for byte, case-sensitive
    std::string label;              // shown to the user
    std::vector<std::string> exts;  // without the leading dot, in the order given

    // The record's constructor: copies `key` and `label` unchanged and each extension
    // with its ASCII letters lowered. Nothing is trimmed, no dot removed, no entry dropped.
    static Category make(std::string key, std::string label, std::vector<std::string> exts);

    friend bool operator==(const Category&, const Category&) = default;
};

// The seven built-in categories, "folder" first and "other" last. A fresh list per call.
std::vector<Category> builtin_categories();

// The first category whose key equals `key` byte for byte; nullopt when none does.
std::optional<Category> find_category(const std::vector<Category>& categories,
                                      std::string_view key);

// Whether some category has exactly this key (the same lookup without the copy).
bool has_category(const std::vector<Category>& categories, std::string_view key);

}  // namespace dad
