#pragma once
// The island's vector pictograms, drawn from fixed fractions of their side length. Same
// arguments, same shapes, every frame. GUI thread.

#include <cstdint>
#include <optional>

#include "inbox/inbox.hpp"
#include "ui/widgets/painter.hpp"

namespace doz::dozada {

enum class IconKind : uint8_t {
    Close = 0,
    Pin,
    Plus,
    Trash,
    Check,
    Sun,
    Clock,
    Clipboard,
    Tray,
    Gauge,
    Bell,
    Copy,
    Document,
    Bubble,
    Bubbles,
    Briefcase,
    Envelope,
    Pulse,
    Previous,
    Play,
    Pause,
    Next,
    SaveToBox,
};

// Adds the icon centred on (cx, cy) with side `s`. Every stroke uses `width` and every
// stroke and fill `color`; `backdrop` is read only by Bubbles, which fills its front bubble
// with it to hide the back one.
void paint_icon(Painter& painter, float cx, float cy, float s, IconKind kind, Color color,
                float width, std::optional<Color> backdrop = std::nullopt);

// The icon of a message source's status pill.
IconKind icon_for_source(InboxSource source);

}  // namespace doz::dozada
