#include "ui/island_fonts.hpp"

#include "ui/capsule_face.hpp"
#include "ui/panel/panel_frame.hpp"

namespace doz::dozada {

dgui::FontOptions island_font_options() {
    dgui::FontOptions o;
    // The first size is the default font (the panel's body text).
    o.sizes = {12.0f};
    o.sizes.insert(o.sizes.end(), std::begin(kFaceSansSizes), std::end(kFaceSansSizes));
    o.sizes.insert(o.sizes.end(), std::begin(kPanelSansSizes), std::end(kPanelSansSizes));
    o.mono_sizes.assign(std::begin(kFaceMonoSizes), std::end(kFaceMonoSizes));
    o.text = panel_fixed_texts();
    o.common_cjk = true;
    o.seen_file = dgui::seen_glyphs_file();
    return o;
}

}  // namespace doz::dozada
