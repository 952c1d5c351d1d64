/*
 * Works out from plain rectangles and struts which dock lies on which screen edge and how much of
 * it is visible. choose_dock asks dock_edge about each window and ranks the answers, while
 * dock_thickness and dock_on_screen measure a frame against a given edge. DockHistory::see
 * compares those measurements over successive looks, so it must be fed repeatedly to notice a dock
 * that shrinks or slides away.
 */
#include "layout/dock.hpp"

#include <algorithm>

namespace doz::box {

namespace {

// Whether the rectangle reaches the screen edge (1 pixel short still counts) and still
// overlaps the screen across it.
bool touches(const dgui::IRect& r, DockEdge e, const dgui::IRect& s) {
    // On a screen 1080 high, a bar whose bottom is at 1079 touches; one slid down to y = 1080 no
    // longer does.
    switch (e) {
        case DockEdge::bottom:
            return r.bottom() >= s.bottom() - 1 && r.y < s.bottom();
        case DockEdge::top:
            return r.y <= s.y + 1 && r.bottom() > s.y;
        case DockEdge::left:
            return r.x <= s.x + 1 && r.right() > s.x;
        case DockEdge::right:
            return r.right() >= s.right() - 1 && r.x < s.right();
    }
    return false;
}

int edge_rank(DockEdge e) {
    // The enum's order is the preference choose_dock uses, so reordering DockEdge changes which
    // dock wins.
    return int(e);  // bottom, top, left, right
}

}  // namespace

std::optional<DockEdge> dock_edge(const DockWindow& dock, const dgui::IRect& screen) {
    const dgui::IRect& r = dock.frame;
    if (r.w <= 0 || r.h <= 0)
        return std::nullopt;
    std::optional<DockEdge> along;
    for (DockEdge e : {DockEdge::bottom, DockEdge::top, DockEdge::left, DockEdge::right}) {
        if (!touches(r, e, screen))
            continue;
        // Reserved space settles it at once, even if an earlier edge already matched by shape.
        if (dock_strut(dock.struts, e) > 0)
            return e;
        // A 60×1080 dock at the left touches top and bottom as well, but is taller than wide, so
        // only the left edge matches. A square counts as horizontal.
        if (!along && edge_horizontal(e) == (r.w >= r.h))
            along = e;
    }
    return along;
}

int dock_strut(const std::optional<dgui::Struts>& struts, DockEdge edge) {
    if (!struts)
        return 0;
    switch (edge) {
        case DockEdge::bottom:
            return struts->bottom;
        case DockEdge::top:
            return struts->top;
        case DockEdge::left:
            return struts->left;
        case DockEdge::right:
            return struts->right;
    }
    return 0;
}

std::optional<size_t> choose_dock(std::span<const DockWindow> docks, const dgui::IRect& screen) {
    std::optional<size_t> best;
    int best_rank = 0, best_len = 0;
    for (size_t i = 0; i < docks.size(); ++i) {
        const auto e = dock_edge(docks[i], screen);
        if (!e)
            continue;
        const int rank = edge_rank(*e);
        const int len = edge_horizontal(*e) ? docks[i].frame.w : docks[i].frame.h;
        // On equal rank and length the earlier dock stays chosen.
        if (!best || rank < best_rank || (rank == best_rank && len > best_len)) {
            best = i;
            best_rank = rank;
            best_len = len;
        }
    }
    return best;
}

int dock_thickness(const dgui::IRect& frame, DockEdge edge) {
    return edge_horizontal(edge) ? frame.h : frame.w;
}

int dock_on_screen(const dgui::IRect& r, DockEdge edge, const dgui::IRect& s) {
    int shows = 0;
    switch (edge) {
        case DockEdge::bottom:
            shows = s.bottom() - r.y;
            break;
        case DockEdge::top:
            shows = r.bottom() - s.y;
            break;
        case DockEdge::left:
            shows = r.right() - s.x;
            break;
        case DockEdge::right:
            shows = s.right() - r.x;
            break;
    }
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
    return std::clamp(shows, 0, std::max(dock_thickness(r, edge), 0));
}

void DockHistory::see(uint64_t id, DockEdge edge, const dgui::IRect& frame, int strut_px,
                      const dgui::IRect& screen) {
    if (id != id_) {
        id_ = id;
        thickest_ = 0;
        seen_hidden_ = false;
    }
    const int thick = dock_thickness(frame, edge);
    const int shows = dock_on_screen(frame, edge, screen);
    // Updated before the comparison, so a dock that grows is not taken for one that shrank. After
    // 40 pixels, showing 38 is still tolerated and 37 marks it as hiding.
    thickest_ = std::max(thickest_, thick);
    if (shows < kDockAwayPx || shows < thickest_ - 2)
        seen_hidden_ = true;
    // Judged anew at each look, unlike seen_hidden_; a dock without a strut passes 0 and counts as
    // short.
    strut_short_ = strut_px < thick;
}

}  // namespace doz::box
