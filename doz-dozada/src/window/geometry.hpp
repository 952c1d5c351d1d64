#pragma once
// Where the island's window goes and how its capsule and panel sit in it, from the monitor,
// the scale, the size settings and the expansion value. Window rectangles are physical
// pixels; capsule and panel rectangles are points relative to the window's top-left corner.
// Pure functions; any thread.

#include <cstdint>

#include "ddesk/geometry.hpp"

namespace doz::dozada {

struct MonitorInfo {
    dgui::IRect monitor_rect;
    dgui::IRect work_rect;
    uint32_t dpi = 96;  // at least 96
};

// What the geometry reads of the application state.
struct GeometryInput {
    dgui::IRect monitor_rect{0, 0, 1920, 1080};
    dgui::IRect work_rect{0, 0, 1920, 1080};
    float scale = 1.0f;
    float expand_t = 0.0f;
    bool expanded = false;
    bool parked = false;
    float capsule_width = 300.0f;  // points, [behavior]
    float capsule_height = 34.0f;
    float panel_width = 388.0f;  // points, [ui]
    float panel_height = 436.0f;
};

struct DozadaGeometry {
    bool has_panel = false;
    dgui::Rect panel_rect;  // all zero without a panel
    dgui::IRect window_rect;
    dgui::Rect capsule_rect;
    float scale = 1.0f;         // at least 1
    int32_t corner_radius = 1;  // physical pixels, at least 1
};

// The smallest window the island shows, in physical pixels; a smaller result is raised to
// it and stays centred on the monitor.
inline constexpr int32_t kMinWindowWidth = 120;
inline constexpr int32_t kMinWindowHeight = 24;
// Where a parked window sits.
inline constexpr int32_t kParkedOrigin = -32000;

using dgui::round_px;

// max(dpi, 96) / 96.
float scale_for_dpi(uint32_t dpi);

DozadaGeometry dozada_geometry(const GeometryInput& in);

// The parked window: the fully expanded size at (-32000, -32000).
dgui::IRect parked_window_rect(GeometryInput in);

// One frame of the expansion animation: a third of the way to the target (1 when expanded
// and not parked, else 0), snapping onto it when closer than 0.008.
float step_expand(float expand_t, bool expanded, bool parked);

}  // namespace doz::dozada
