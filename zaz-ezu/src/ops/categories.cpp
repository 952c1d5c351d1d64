#include "ops/categories.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dad/config.hpp"
#include "doz/utf8.hpp"

namespace doz::box {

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

}  // namespace doz::box
