#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "ascii.hpp"
#include "dad/config.hpp"
#include "doz/utf8.hpp"

namespace dad {

namespace {

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

void clean_category(Category& c) {
    const std::string stored_key = c.key;
    if (doz::is_blank(c.label))
        c.label = stored_key;

    if (doz::is_blank(c.key)) {
        c.key = "custom";
    } else {
        std::string kept;
        for (char ch : c.key)
            if (is_key_char(ch))
                kept += ch;
        c.key = kept.empty() ? std::string("custom") : kept;
    }

    std::vector<std::string> exts;
    for (const std::string& e : c.exts) {
        // Trim and strip leading dots until neither changes anything: ". jpg" must
        // become "jpg" now, not one save and reload later.
        std::string_view t = e;
        for (std::string_view before;;) {
            before = t;
            t = doz::trim_white_space(t);
            while (!t.empty() && t.front() == '.')
                t.remove_prefix(1);
            if (t == before)
                break;
        }
        if (t.empty())
            continue;
        exts.push_back(ascii_lower_copy(t));
    }
    c.exts = std::move(exts);
}

void make_keys_unique(std::vector<Category>& cats) {
    std::set<std::string> taken;
    for (Category& c : cats) {
        if (taken.contains(c.key)) {
            for (unsigned n = 2;; ++n) {
                std::string candidate = fmt::format("{}_{}", c.key, n);
                if (!taken.contains(candidate)) {
                    c.key = std::move(candidate);
                    break;
                }
            }
        }
        taken.insert(c.key);
    }
}

template <class T>
T clamp_to(T v, T lo, T hi) {
    return std::clamp(v, lo, hi);
}

}  // namespace

void OrganizerConfig::normalize() {
    // An empty list becomes the built-ins.
    if (categories.empty())
        categories = builtin_categories();

    // Clean each category, then make the keys unique in list order.
    for (Category& c : categories)
        clean_category(c);
    make_keys_unique(categories);

    // "folder" stays where it is without extensions, or comes in front.
    auto folder = std::find_if(categories.begin(), categories.end(),
                               [](const Category& c) { return c.key == kFolderKey; });
    if (folder != categories.end()) {
        folder->exts.clear();
    } else {
        categories.insert(categories.begin(), Category::make("folder", "文件夹", {}));
    }

    // The first "other" moves to the end without extensions, or is appended.
    auto other = std::find_if(categories.begin(), categories.end(),
                              [](const Category& c) { return c.key == kOtherKey; });
    if (other != categories.end()) {
        Category moved = std::move(*other);
        categories.erase(other);
        moved.exts.clear();
        categories.push_back(std::move(moved));
    } else {
        categories.push_back(Category::make("other", "其它", {}));
    }

    // Records that name no category are dropped.
    std::erase_if(overrides, [&](const auto& kv) { return !has_category(categories, kv.second); });
    if (last_tab && !has_category(categories, *last_tab))
        last_tab.reset();

    // Ranges.
    tile_offset = clamp_to<int32_t>(tile_offset, -400, 400);
    acrylic_alpha = clamp_to<uint16_t>(acrylic_alpha, 120, 255);
    panel_width = clamp_to<uint32_t>(panel_width, 320, 900);
    panel_height = clamp_to<uint32_t>(panel_height, 300, 1000);

    // Ignore patterns.
    std::vector<std::string> patterns;
    for (const std::string& p : ignore) {
        std::string_view t = doz::trim_white_space(p);
        if (!t.empty())
            patterns.push_back(ascii_lower_copy(t));
    }
    ignore = std::move(patterns);

    // Library folder and hotkey.
    if (library_root) {
        std::string_view t = doz::trim_white_space(*library_root);
        if (t.empty()) {
            library_root.reset();
        } else {
            library_root = std::string(t);
        }
    }
    std::string_view hk = doz::trim_white_space(hotkey);
    hotkey = hk.empty() ? default_hotkey() : std::string(hk);
}

}  // namespace dad
