#pragma once
// The capsule face: clock, date, gauges, rates, the unread badge and the live line with
// its pulse, drawn from the frame's CapsuleView. Collapsed it is the whole window; while
// the island expands it slides out to the panel's header row and gains a close button.

#include <string_view>

#include "ui/widgets/painter.hpp"
#include "window/capsule_view.hpp"
#include "window/geometry.hpp"
#include "window/theme.hpp"

namespace doz::dozada {

struct CapsuleFaceState {
    float expand_t = 0;  // the frame's expansion, 0 collapsed .. 1 expanded
    float opacity = 1;   // [behavior] opacity; clamped to 0..1 for the collapsed fill
};

// What the face sensed this frame. The frame update turns them into state: close while
// expanded collapses; the capsule (close not clicked, expand_t < 0.5) collapses when
// expanded and expands otherwise, and unparks in both cases.
struct CapsuleClicks {
    bool capsule = false;
    bool close = false;
};

// Draws the face into the current ImGui window, which covers the whole native window with
// its origin at the window's top-left corner: shapes through `painter`, texts through
// dgui::draw_text into the window's draw list (clock, values and rates in the monospace
// family). The capsule rectangle, window width and pixels per point come from `geometry`.
// GUI thread, between the frame's begin and end.
CapsuleClicks draw_capsule_face(Painter& painter, const CapsuleView& view,
                                const DozadaPalette& palette, const DozadaGeometry& geometry,
                                CapsuleFaceState state);

// The em sizes the face draws at, for the font bake: proportional and monospace.
inline constexpr float kFaceSansSizes[] = {9.0f, 9.5f, 10.5f, 11.0f};
inline constexpr float kFaceMonoSizes[] = {9.0f, 10.0f, 15.64f};
// Everything but ASCII that the face draws of its own: gauge labels, weekdays, the date and
// the rate arrows (the live line's card titles come with the full bake).
inline constexpr std::string_view kFaceTexts = "内存周日一二三四五六月↓↑";

}  // namespace doz::dozada
