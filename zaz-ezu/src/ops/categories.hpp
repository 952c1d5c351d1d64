#pragma once
// Creating a category from the new-category dialog: the category goes into
// organizer.toml under its lock, then the box takes the file back and opens the new
// category's page.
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

}  // namespace doz::box
