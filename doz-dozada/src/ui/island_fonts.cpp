/*
 * Gathers the sizes and characters that the face, the panel and its tabs list beside their drawing
 * code into one set of options for the font bake.
 */
#include "ui/island_fonts.hpp"

#include <algorithm>
#include <span>

#include "log.hpp"
#include "ui/capsule_face.hpp"
#include "ui/panel/live_tab.hpp"
#include "ui/panel/media_card.hpp"
#include "ui/panel/panel_frame.hpp"
#include "ui/panel/perf_tab.hpp"
#include "ui/panel/search_tab.hpp"

namespace doz::dozada {

dgui::FontOptions island_font_options() {
    dgui::FontOptions o;
    // The first size is the default font (the panel's body text).
    o.sizes = {12.0f};
    o.sizes.insert(o.sizes.end(), std::begin(kFaceSansSizes), std::end(kFaceSansSizes));
    o.sizes.insert(o.sizes.end(), std::begin(kPanelSansSizes), std::end(kPanelSansSizes));
    o.mono_sizes.assign(std::begin(kFaceMonoSizes), std::end(kFaceMonoSizes));
    o.text = panel_fixed_texts();
    // A tab's size is added only if no equal float is listed yet, so a 12.0f is found as the
    // default and skipped. New sizes go to the end, which leaves the default in first place.
    for (auto sizes :
         {std::span<const float>(kPerfTabSansSizes), std::span<const float>(kLiveTabSansSizes),
          std::span<const float>(kMediaCardSansSizes), std::span<const float>(kSearchTabSansSizes)})
        for (float em : sizes)
            if (std::find(o.sizes.begin(), o.sizes.end(), em) == o.sizes.end())
                o.sizes.push_back(em);
    // Characters are appended to the panel's fixed texts, so a tab that draws a new one has to
    // list it in its own constant.
    for (std::string_view t : {kPerfTabTexts, kLiveTabTexts, kMediaCardTexts, kSearchTabTexts})
        o.text += t;
    o.common_cjk = true;
    o.seen_file = dgui::seen_glyphs_file();
    // The capsule maps with its own glyphs; the panel's follow from the worker.
    o.first_text = kFaceTexts;
    o.log = [](std::string_view line) { ::dozada::dozada_log(line); };
    return o;
}

}  // namespace doz::dozada
