// The parts of the desktop-windows layer that every backend shares.

#include "ddesk/desktop_windows.hpp"

namespace dgui {

std::optional<PointHit> topmost_at(const std::vector<WindowInfo>& bottom_to_top, IPoint p) {
    for (auto it = bottom_to_top.rbegin(); it != bottom_to_top.rend(); ++it) {
        if (it->viewable && it->frame.contains(p))
            return PointHit{it->id, it->pid};
    }
    return std::nullopt;
}

}  // namespace dgui
