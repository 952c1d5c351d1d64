#pragma once
// The clipboard list's filter over its items. Stateless; any thread.

#include <string_view>
#include <vector>

#include "records/clip.hpp"

namespace doz::dozada {

// The items whose lower-cased text or note holds `query` (already trimmed and lower-cased
// by the caller), in list order; an empty query keeps every item.
std::vector<const ClipItem*> matches_query(const std::vector<ClipItem>& items,
                                           std::string_view query);

}  // namespace doz::dozada
