// One repaint of an 84 x 80 overlay window on a private Xvfb, measured until the display
// server has processed it: the copy into the window's queue, the wake of its event thread,
// the image upload and one round trip. With and without a compositor, since without one
// every repaint also sets the window's shape.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "ddesk/overlay_window.hpp"
#include "dtest/xsession.hpp"

using namespace dgui;
using dtest::Compositor;
using dtest::XSession;

namespace {

// A rounded square on a transparent ground: the outline of a real tile's shape.
std::vector<uint8_t> tile_pixels(int w, int h, uint8_t shade) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int dx = std::max({8 - x, x - (w - 9), 0}), dy = std::max({8 - y, y - (h - 9), 0});
            if (dx * dx + dy * dy > 64)
                continue;
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = shade;
            p[1] = uint8_t(shade / 2);
            p[2] = 40;
            p[3] = 255;
        }
    }
    return px;
}

void BM_OverlayRepaint(benchmark::State& state) {
    const auto compositor = state.range(0) ? Compositor::run : Compositor::none;
    auto dir =
        std::filesystem::temp_directory_path() / ("dgui-overlay-bench-" + std::to_string(getpid()));
    auto session = XSession::start(dir, compositor);
    if (!session) {
        state.SkipWithError(session.error().message().c_str());
        return;
    }
    setenv("DISPLAY", (*session)->display().c_str(), 1);
    OverlayOptions o;
    o.rect = {400, 400, 84, 80};
    o.title = "overlay bench";
    auto w = OverlayWindow::create(o);
    if (!w) {
        state.SkipWithError(w.error().message().c_str());
        return;
    }
    const auto a = tile_pixels(84, 80, 200), b = tile_pixels(84, 80, 90);
    (*w)->paint(a, 84, 80);
    (*w)->show();
    (void)(*w)->sync();
    bool flip = false;
    for (auto _ : state) {
        (*w)->paint(flip ? a : b, 84, 80);
        if (!(*w)->sync()) {
            state.SkipWithError("sync failed");
            break;
        }
        flip = !flip;
    }
    w->reset();
    session->reset();
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_OverlayRepaint)
    ->ArgName("compositor")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

BENCHMARK_MAIN();
