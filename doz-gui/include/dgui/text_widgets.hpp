#pragma once
// Text widgets over the toolkit that note every text they show, so that its glyphs get
// baked: a frameless single-line edit. GUI thread, inside a frame. (Tooltips: dgui/layer.hpp.)

#include <optional>
#include <string>
#include <string_view>

#include "ddesk/color.hpp"
#include "ddesk/geometry.hpp"
#include "dgui/fonts.hpp"

namespace dgui {

struct LineEditStyle {
    float em = 13;
    FontFamily family = FontFamily::sans;
    Vec2 margin{4, 2};  // between the box and the text, in points
    Color text = Color::rgb(0, 0, 0);
    Color hint = Color::rgb(128, 128, 128);
    Color selection = Color::rgba(0, 120, 215, 90);
};

struct LineEditResult {
    bool changed = false;      // `text` was edited this frame
    bool deactivated = false;  // the edit lost the keyboard this frame (click away, Enter, Tab)
    bool focused = false;      // the edit has the keyboard after this frame
    bool submitted = false;    // Enter pressed in the edit
};

// A single-line edit without frame or background, filling `box` (top-left at box.x0,y0;
// the text vertically centred). `id` is unique within the window. With `take_focus` the
// edit takes the keyboard this frame (the caret goes to the end).
LineEditResult line_edit(const char* id, Rect box, std::string& text, std::string_view hint,
                         const LineEditStyle& style = {}, bool take_focus = false);

// After Enter, which gives up the keyboard: the edit drawn last takes it back on the next
// frame, caret at the end. Called in the same frame as that edit, so that characters typed
// straight after Enter reach it.
void refocus_last_edit();

// The toolkit drops the characters of the frame in which an edit takes the keyboard by
// request (take_focus, refocus_last_edit). True while such a request has yet to land: the
// shell then hands out no characters, which wait for the edit. Counts one frame a call;
// the shell calls it once before each frame.
bool characters_wait_for_focus();

// The toolkit's caret blink: shown for this long of every cycle.
inline constexpr float kCaretShownSecs = 0.8f;
inline constexpr float kCaretCycleSecs = 1.2f;
// While a text edit holds the keyboard, the milliseconds until its caret next shows or
// hides (a frame then draws it); nullopt while none does. Inside or after a frame.
std::optional<int> caret_blink_due_ms();

}  // namespace dgui
