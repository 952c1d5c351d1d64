// The dock rules and the tile's place on each screen edge: which dock window is the
// taskbar and on what edge it lies, whether it hides itself from what it does, the tile
// in it and the panel on the screen side of the tile, and the floating tile without one.

#include <gtest/gtest.h>

#include <vector>

#include "layout/dock.hpp"
#include "layout/geometry.hpp"

namespace doz::box {
namespace {

const dgui::IRect kScreen{0, 0, 1920, 1080};

dgui::Struts strut_at(DockEdge e, int px) {
    dgui::Struts s;
    (e == DockEdge::bottom ? s.bottom
     : e == DockEdge::top  ? s.top
     : e == DockEdge::left ? s.left
                           : s.right) = px;
    return s;
}

TEST(DockEdges, EdgeOfEachDockAndTheOneChosen) {
    struct Case {
        const char* name;
        dgui::IRect frame;
        std::optional<dgui::Struts> struts;
        std::optional<DockEdge> edge;
    };
    const Case cases[] = {
        {"bottom, reserving",
         {0, 1040, 1920, 40},
         strut_at(DockEdge::bottom, 40),
         DockEdge::bottom},
        {"bottom, hidden to 2 px",
         {0, 1078, 1920, 2},
         strut_at(DockEdge::bottom, 2),
         DockEdge::bottom},
        {"bottom, half as wide, no strut", {480, 1040, 960, 40}, std::nullopt, DockEdge::bottom},
        {"top", {0, 0, 1920, 40}, strut_at(DockEdge::top, 40), DockEdge::top},
        {"top, hidden", {0, 0, 1920, 2}, std::nullopt, DockEdge::top},
        {"left, full height, reserving",
         {0, 0, 40, 1080},
         strut_at(DockEdge::left, 40),
         DockEdge::left},
        {"left, full height, no strut", {0, 0, 40, 1080}, std::nullopt, DockEdge::left},
        {"right", {1880, 0, 40, 1080}, std::nullopt, DockEdge::right},
        {"right, hidden", {1918, 0, 2, 1080}, strut_at(DockEdge::right, 2), DockEdge::right},
        {"a dock app in the middle", {800, 500, 64, 64}, std::nullopt, std::nullopt},
        {"no area", {0, 1080, 1920, 0}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dock_edge({1, c.frame, c.struts}, kScreen), c.edge);
    }

    const DockWindow left{1, {0, 0, 40, 1080}, std::nullopt};
    const DockWindow top{2, {0, 0, 1920, 30}, std::nullopt};
    const DockWindow short_bottom{3, {0, 1040, 400, 40}, std::nullopt};
    const DockWindow long_bottom{4, {0, 1040, 1920, 40}, std::nullopt};
    const DockWindow right{5, {1880, 0, 40, 1080}, std::nullopt};
    const DockWindow app{6, {800, 500, 64, 64}, std::nullopt};
    struct Choice {
        std::vector<DockWindow> docks;
        std::optional<size_t> chosen;
    };
    const Choice choices[] = {
        {{left, top, short_bottom, long_bottom}, 3},  // the bottom first, the longest there
        {{right, top}, 1},
        {{right, left}, 1},
        {{app}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : choices)
        EXPECT_EQ(choose_dock(c.docks, kScreen), c.chosen) << c.docks.size();
}

// Looks at a dock in order; whether it counts as hiding itself after each.
TEST(DockEdges, AutoHideIsLearntFromWhatTheDockDoes) {
    struct Look {
        uint64_t id;
        DockEdge edge;
        dgui::IRect frame;
        int strut;
        bool autohides;
    };
    const dgui::IRect shown{0, 1040, 1920, 40}, hidden{0, 1078, 1920, 2};
    struct Case {
        const char* name;
        std::vector<Look> looks;
    };
    const Case cases[] = {
        {"fixed",
         {{1, DockEdge::bottom, shown, 40, false}, {1, DockEdge::bottom, shown, 40, false}}},
        // Its strut is its height while shown: only its hiding tells, and it stays told.
        {"follow_size",
         {{1, DockEdge::bottom, shown, 40, false},
          {1, DockEdge::bottom, hidden, 2, true},
          {1, DockEdge::bottom, shown, 40, true}}},
        {"follow_size, first seen hidden", {{1, DockEdge::bottom, hidden, 2, true}}},
        {"minimum", {{1, DockEdge::bottom, shown, 2, true}}},
        {"a dock that reserves nothing", {{1, DockEdge::bottom, shown, 0, true}}},
        {"sliding off the top",
         {{1, DockEdge::top, {0, 0, 1920, 40}, 40, false},
          {1, DockEdge::top, {0, -20, 1920, 40}, 40, true}}},
        {"another window starts afresh",
         {{1, DockEdge::bottom, hidden, 2, true}, {2, DockEdge::bottom, shown, 40, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DockHistory h;
        for (size_t i = 0; i < c.looks.size(); ++i) {
            const Look& l = c.looks[i];
            h.see(l.id, l.edge, l.frame, l.strut, kScreen);
            EXPECT_EQ(h.autohides(), l.autohides) << "look " << i;
        }
    }
}

// A 40 px dock on each edge of a 1920 x 1080 screen at scale 1, button size 44, no slot,
// and a 480 x 520 panel following the tile; the floating tile in a full-screen work area.
TEST(DockEdges, TileInTheDockAndThePanelOnTheScreenSide) {
    struct Case {
        const char* name;
        dgui::Rect bar;
        DockEdge edge;
        dgui::Rect tile, panel;
    };
    const Case cases[] = {
        // 240 points before the far end, as without a notify area: 1680 - 42 - 4.
        {"bottom",
         {0, 1040, 1920, 1080},
         DockEdge::bottom,
         {1634, 1040, 1676, 1080},
         {1415, 512, 1895, 1032}},
        {"top: the panel below",
         {0, 0, 1920, 40},
         DockEdge::top,
         {1634, 0, 1676, 40},
         {1415, 48, 1895, 568}},
        // Turned: 40 wide, 42 high, 840 - 42 - 4 down the dock; the panel beside it,
        // centred on it as far as the screen allows.
        {"left: the panel right of it",
         {0, 0, 40, 1080},
         DockEdge::left,
         {0, 794, 40, 836},
         {48, 555, 528, 1075}},
        {"right: the panel left of it",
         {1880, 0, 1920, 1080},
         DockEdge::right,
         {1880, 794, 1920, 836},
         {1392, 555, 1872, 1075}},
    };
    const dgui::Size size{480, 520};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const float thick = edge_horizontal(c.edge) ? c.bar.height() : c.bar.width();
        const TileAnchor a = anchor_tile({c.bar, std::nullopt, thick}, 1, 44, std::nullopt, c.edge);
        EXPECT_EQ(a.tile, c.tile);
        EXPECT_EQ(panel_rect(1920, 1080, size, std::nullopt, false, std::nullopt, a.tile, c.edge),
                  c.panel);
    }

    // A slot counts along a side dock too: 300 down it.
    SlotInfo slot;
    slot.left = 300;
    slot.limit = 700;
    EXPECT_EQ(anchor_tile({{0, 0, 40, 1080}, std::nullopt, 40}, 1, 44, slot, DockEdge::left).tile,
              (dgui::Rect{0, 304, 40, 346}));
    // One past the dock's end (a slot measured along a wide bottom bar) keeps the tile in it.
    slot.left = 1200;
    slot.limit = 1500;
    EXPECT_EQ(anchor_tile({{0, 0, 40, 1080}, std::nullopt, 40}, 1, 44, slot, DockEdge::left).tile,
              (dgui::Rect{0, 1034, 40, 1076}));
    // A top panel that would run off the screen's bottom is kept 4 points inside it.
    EXPECT_EQ(panel_rect(1920, 700, size, std::nullopt, false, std::nullopt, {100, 160, 142, 200},
                         DockEdge::top)
                  .y0,
              176);

    // Floating: 44 x 44 for the button size, 4 points in from the work area's corner; the
    // panel above it, ending 4 points before the screen's right edge.
    const dgui::Rect tile = floating_tile({0, 0, 1920, 1040}, 44);
    EXPECT_EQ(tile, (dgui::Rect{1872, 992, 1916, 1036}));
    EXPECT_EQ(panel_rect(1920, 1080, size, std::nullopt, false, std::nullopt, tile),
              (dgui::Rect{1436, 464, 1916, 984}));
    EXPECT_EQ(floating_tile({0, 0, 1920, 1080}, 80), (dgui::Rect{1872, 1016, 1916, 1076}))
        << "the size limits hold";
}

}  // namespace
}  // namespace doz::box
