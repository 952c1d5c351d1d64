/*
 * Edits the category list on disk and brings the model into line with it. Creation works on a
 * fresh load and reaches the model through a reload of the options. Reordering goes the other way:
 * the model changes first, then write_order applies the same key order to the file's list and
 * hands that list back. Both the model's list and the file's pass through reorder_categories, so
 * the two follow one rule.
 */
#include "ops/categories.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dad/config.hpp"
#include "doz/config_store.hpp"
#include "doz/utf8.hpp"

namespace doz::box {

namespace {

// Lays the file's own category list out in the new order under its lock; the model's
// list then becomes the file's. Without the lock the memory order stays as it is.
void write_order(ItemModel& model, const std::vector<std::string>& keys) {
    const auto path = dad::organizer_toml_path();
    auto lock = lock_config(path);
    if (!lock)
        return;
    dad::OrganizerConfig file = dad::OrganizerConfig::load();
    // The keys come from the model, but the list being sorted is the file's: a category the model
    // does not know keeps its place among the rest, and a key the file no longer has is skipped.
    file.categories = reorder_categories(file.categories, keys);
    if (!file.save())
        return;
    model.config().categories = file.categories;
}

}  // namespace

std::string new_category_key(const std::vector<dad::Category>& categories, uint64_t now_ms) {
    // The clock alone can repeat a key; a taken one would be renamed by normalize while
    // the page opened the old category.
    for (uint64_t n = now_ms % 100000;; ++n) {
        std::string key = fmt::format("cat{}", n);
        if (std::none_of(categories.begin(), categories.end(),
                         [&](const dad::Category& c) { return c.key == key; }))
            return key;
    }
}

ItemOutcome create_category(ItemModel& model, BoxOptionsBase& base, std::string_view name,
                            std::string_view exts, uint64_t now_ms) {
    ItemOutcome out;
    const std::string label(doz::trim_white_space(name));
    if (label.empty()) {
        out.toast = "分类名称不能为空";
        return out;
    }
    dad::OrganizerConfig disk = dad::OrganizerConfig::load();
    dad::Category category;
    category.key = new_category_key(disk.categories, now_ms);
    category.label = label;
    category.exts = split_ext_list(exts);
    // Copied before the category is moved into the list, because the page is set from it at the
    // end.
    const std::string key = category.key;
    disk.categories.push_back(std::move(category));
    disk.normalize();
    if (auto st = disk.save_locked(); !st) {
        out.toast = fmt::format("新建分类失败：{}", st.error().message());
        return out;
    }
    reload_box_options(model, base);
    model.set_page(Page::category(key));
    out.toast = fmt::format("已创建分类「{}」", label);
    return out;
}

std::vector<dad::Category> reorder_categories(const std::vector<dad::Category>& list,
                                              const std::vector<std::string>& keys) {
    // For the list a, other, b, c and the keys c, a, c: c and a are taken out in that order, the
    // second c finds nothing, and the rest gives c, a, other, b. The rotation then yields c, a, b,
    // other.
    std::vector<dad::Category> rest = list, out;
    for (const auto& k : keys) {
        auto it = std::find_if(rest.begin(), rest.end(), [&](const auto& c) { return c.key == k; });
        if (it == rest.end())
            continue;
        out.push_back(std::move(*it));
        rest.erase(it);
    }
    for (auto& c : rest)
        out.push_back(std::move(c));
    auto other =
        std::find_if(out.begin(), out.end(), [](const auto& c) { return c.key == "other"; });
    // The rotation moves "other" to the end and keeps the order of those behind it.
    if (other != out.end())
        std::rotate(other, other + 1, out.end());
    return out;
}

void reorder_box_categories(ItemModel& model, const std::vector<std::string>& keys) {
    // A reference, not a copy: after write_order it shows the file's list if that was saved, so
    // the summaries below are built from what was written.
    auto& cats = model.config().categories;
    std::vector<dad::Category> next = reorder_categories(cats, keys);
    const bool same = std::equal(next.begin(), next.end(), cats.begin(), cats.end(),
                                 [](const auto& a, const auto& b) { return a.key == b.key; });
    if (same)
        return;
    cats = next;
    std::vector<std::string> order;
    for (const auto& c : next)
        order.push_back(c.key);
    write_order(model, order);
    // Taken after the write, so the stamp describes the file as this call left it.
    model.organizer_stamp = organizer_toml_stamp();

    std::vector<dad::CategoryTotal> sums;
    for (const auto& c : cats) {
        auto it = std::find_if(model.category_summaries.begin(), model.category_summaries.end(),
                               [&](const auto& s) { return s.key == c.key; });
        if (it != model.category_summaries.end())
            sums.push_back(*it);
        else
            sums.push_back({c.key, c.label, 0, 0});
    }
    model.category_summaries = std::move(sums);
    model.refresh_visible();
}

}  // namespace doz::box
