#pragma once
// Creating a category from the new-category dialog and reordering the categories from
// the tab strip. Both write organizer.toml under its lock over the file's own list, so
// categories another program added meanwhile stay; the box then takes the file's list.
//
// Threads: the UI thread (the owner of the ItemModel).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dad/category.hpp"
#include "model/item_model.hpp"
#include "ops/item_ops.hpp"
#include "options/box_options_store.hpp"

namespace doz::box {

// The first "cat{n}" not taken by `categories`, from n = now_ms modulo 100000 upward.
std::string new_category_key(const std::vector<dad::Category>& categories, uint64_t now_ms);

// Adds the category (name trimmed, extensions by split_ext_list) to a fresh load of the
// file and saves it. Success: the options are reloaded, the page becomes the category's
// and the message names it. A refused save keeps the page and says why.
ItemOutcome create_category(ItemModel& model, BoxOptionsBase& base, std::string_view name,
                            std::string_view exts, uint64_t now_ms);

// The categories in the order of `keys` (first match of each), the rest after them in
// their order, "other" last.
std::vector<dad::Category> reorder_categories(const std::vector<dad::Category>& list,
                                              const std::vector<std::string>& keys);

// Puts the model's categories in the order of `keys` (as reorder_categories). An order
// that changes nothing writes nothing. Otherwise the model takes the new order at once
// and the file gets it under its lock; a saved file's list then replaces the model's.
// The summaries follow the new order (a new category counts 0) and the rows refresh.
void reorder_box_categories(ItemModel& model, const std::vector<std::string>& keys);

}  // namespace doz::box
