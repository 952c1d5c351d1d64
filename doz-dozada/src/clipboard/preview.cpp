/*
 * Builds a clip's one-line label: an image gives its pixel size, while text is flattened on a
 * copy, trimmed, then cut by counting characters rather than bytes.
 */
#include "clipboard/preview.hpp"

#include <fmt/format.h>

#include "doz/utf8.hpp"

namespace doz::dozada {

std::string clip_preview(const ClipItem& item) {
    if (item.kind == ClipKind::image)
        return fmt::format("图片 {}×{}", item.width, item.height);
    std::string flat = item.text;
    for (char& c : flat)
        if (c == '\r' || c == '\n')
            c = ' ';
    std::string_view trimmed = trim_white_space(flat);
    size_t chars = 0;
    for (auto it = Utf8Chars(trimmed).begin(), end = Utf8Chars(trimmed).end(); it != end; ++it) {
        // Tested before counting, so a text of exactly 120 characters comes back whole and only a
        // 121st brings the ellipsis.
        if (chars == kClipPreviewChars)
            return std::string(trimmed.substr(0, it.offset())) + "…";
        ++chars;
    }
    return std::string(trimmed);
}

}  // namespace doz::dozada
