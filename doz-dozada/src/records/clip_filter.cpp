/*
 * Selects entries by substring and returns pointers into the caller's vector, so the result holds
 * only until that vector is changed or destroyed.
 */
#include "records/clip_filter.hpp"

#include "doz/utf8.hpp"

namespace doz::dozada {

std::vector<const ClipItem*> matches_query(const std::vector<ClipItem>& items,
                                           std::string_view query) {
    std::vector<const ClipItem*> out;
    for (const ClipItem& item : items) {
        if (query.empty() || to_lower_unicode(item.text).find(query) != std::string::npos ||
            to_lower_unicode(item.note).find(query) != std::string::npos)
            out.push_back(&item);
    }
    return out;
}

}  // namespace doz::dozada
