// Frame-path figures of the box, each against its budget:
//  - reload_items over a library of N items (default 5,000) against `ls -l` of the same
//    folder: at most 3× and at most 25 ms, since it blocks a frame;
//  - one update with the panel closed (median over a minute of frames at the idle pace):
//    at most 0.3 ms;
//  - one tile paint at scale 2 (84 × 80 pixels): at most 0.5 ms;
//  - a headless panel frame over the library, list and grid, idle and scrolling: at most
//    2 ms; the first frame with 300 new extensions (it only asks for their icons) and the
//    frames until their icons are shown, the lookups on the loader's thread: at most 150 ms
//    each;
//  - opening the panel (the open call and its first update, the listing read on its
//    worker) beside the same open reading the listings on the UI thread: at most 100 ms;
//  - the longest update while the panel stays open SECS seconds of real time (default
//    30), with the 2 s re-reads on the worker: at most 50 ms.
// Prints one line per figure and exits 1 when a budget is missed.
// Usage: box_bench [items=5000]
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/update.hpp"
#include "ddesk/file_icon.hpp"
#include "ddesk/icon_loader.hpp"
#include "dtest/headless.hpp"
#include "dtest/temp_dir.hpp"
#include "look/palette.hpp"
#include "support/fake_box_port.hpp"
#include "tile/tile_paint.hpp"
#include "ui/view/file_icons.hpp"
#include "ui/view/panel_frame.hpp"

namespace fs = std::filesystem;
using namespace doz::box;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// This thread's CPU time: on a loaded machine the wall time of a frame also holds the
// time other programs had the core, which the frame did not cause.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

template <class Fn>
double median_ms(int runs, Fn fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        fn();
        t.push_back(ms_since(t0));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Up to `n` extensions of as many different types of the shared MIME database (simple
// "*.ext" globs, none of `taken`), then made-up ones ("x000", ...) for the rest.
std::vector<std::string> new_type_extensions(size_t n, const std::vector<std::string>& taken) {
    std::vector<std::string> out;
    std::set<std::string> types, seen(taken.begin(), taken.end());
    std::ifstream globs("/usr/share/mime/globs2");
    std::string line;
    while (out.size() < n && std::getline(globs, line)) {
        const size_t a = line.find(':'), b = line.find(":*.", a + 1);
        if (line.starts_with('#') || a == std::string::npos || b == std::string::npos)
            continue;
        const std::string type = line.substr(a + 1, b - a - 1), ext = line.substr(b + 3);
        if (ext.empty() || !std::all_of(ext.begin(), ext.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            }))
            continue;
        if (types.insert(type).second && seen.insert(ext).second)
            out.push_back(ext);
    }
    for (int i = 0; out.size() < n; ++i)
        if (seen.insert(fmt::format("x{:03}", i)).second)
            out.push_back(fmt::format("x{:03}", i));
    return out;
}

bool report(const char* what, double ms, double budget_ms, const std::string& beside = {}) {
    const bool ok = ms <= budget_ms;
    std::printf("%-34s %8.3f ms  (budget %.3f ms)%s%s  %s\n", what, ms, budget_ms,
                beside.empty() ? "" : "  ", beside.c_str(), ok ? "ok" : "OVER");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 5000;
    const dtest::TempDir tmp("box_bench");
    const fs::path& dir = tmp.path();
    const fs::path data = dir / "appdata" / "doz";
    const fs::path lib = dir / "lib";
    const fs::path desk = dir / "Desktop";
    setenv("LOCALAPPDATA", (dir / "appdata").c_str(), 1);
    fs::create_directories(data);
    fs::create_directories(lib);
    fs::create_directories(desk);
    const std::vector<std::string> exts = {"txt", "png", "pdf", "docx",
                                           "zip", "mp3", "cpp", "xlsx"};
    for (int i = 0; i < items; ++i)
        std::ofstream(lib / fmt::format("item_{:05}.{}", i, exts[i % 8])) << "payload " << i;
    for (int i = 0; i < 20; ++i)
        std::ofstream(desk / fmt::format("desk_{:02}.txt", i)) << i;

    dad::OrganizerConfig cfg = dad::OrganizerConfig::defaults();
    cfg.normalize();
    ItemModel model(dad::Organizer{std::move(cfg), lib, desk, {}});
    test::FakeBoxPort port;
    BoxEnv env{data, 0, [] { return std::optional<float>(); }, [](std::string_view) {}};
    BoxApp app(port, std::move(env), std::move(model));
    bool ok = true;

    // Warm the page cache and the allocator the way a running box has them.
    app.reload_items();
    const std::string ls = fmt::format("ls -l '{}' >/dev/null", lib.string());
    (void)std::system(ls.c_str());
    const double reload = median_ms(15, [&] { app.reload_items(); });
    const double ls_ms = median_ms(15, [&] { (void)std::system(ls.c_str()); });
    ok &= report(fmt::format("reload_items ({} items)", app.model.library_items->size()).c_str(),
                 reload, std::min(25.0, 3 * ls_ms), fmt::format("ls -l {:.3f} ms", ls_ms));

    // A minute of closed-panel frames at the idle pace, periodic work included.
    std::vector<double> frames;
    for (int i = 0; i < 300; ++i) {
        port.now_ms += 200;
        port.unix_now_ms += 200;
        auto t0 = Clock::now();
        box_update(app, {});
        frames.push_back(ms_since(t0));
    }
    std::sort(frames.begin(), frames.end());
    ok &= report(
        "update, panel closed (median)", frames[frames.size() / 2], 0.3,
        fmt::format("p90 {:.3f} ms, max {:.3f} ms", frames[frames.size() * 9 / 10], frames.back()));

    // Opening: the UI thread's part, from the click to the first update with the panel.
    {
        std::vector<double> open_ms, before_ms, open_cpu;
        for (int round = 0; round < 5; ++round) {
            app.close_panel();
            box_update(app, {});
            auto t0 = Clock::now();
            const double c0 = thread_cpu_ms();
            app.open_panel(true);
            box_update(app, {});
            open_ms.push_back(ms_since(t0));
            open_cpu.push_back(thread_cpu_ms() - c0);
            while (app.workers.listing.busy()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                box_update(app, {});
            }
            // The same open with the read on this thread, as before the worker.
            app.close_panel();
            box_update(app, {});
            t0 = Clock::now();
            app.open_panel(true);
            app.model.reload_items();
            box_update(app, {});
            before_ms.push_back(ms_since(t0));
            while (app.workers.listing.busy()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                box_update(app, {});
            }
        }
        std::sort(open_ms.begin(), open_ms.end());
        std::sort(before_ms.begin(), before_ms.end());
        ok &= report("open panel to first update (max)", open_ms.back(), 100.0,
                     fmt::format("median {:.3f} ms, CPU max {:.3f} ms; reading on the UI "
                                 "thread: median {:.3f} ms, max {:.3f} ms",
                                 open_ms[open_ms.size() / 2],
                                 *std::max_element(open_cpu.begin(), open_cpu.end()),
                                 before_ms[before_ms.size() / 2], before_ms.back()));
    }
    // Open for SECS seconds of real time, a frame every 16 ms as while the pointer moves.
    {
        const int secs = std::getenv("SECS") ? std::atoi(std::getenv("SECS")) : 30;
        std::vector<double> open_frames, open_frames_cpu;
        size_t swaps = 0;
        uint64_t generation = app.model.listing_generation;
        const auto end = Clock::now() + std::chrono::seconds(secs);
        auto last = Clock::now();
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            const auto now = Clock::now();
            const int64_t step =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
            last = now;
            port.now_ms += step;
            port.unix_now_ms += step;
            auto t0 = Clock::now();
            const double c0 = thread_cpu_ms();
            box_update(app, {});
            open_frames.push_back(ms_since(t0));
            open_frames_cpu.push_back(thread_cpu_ms() - c0);
            if (app.model.listing_generation != generation) {
                generation = app.model.listing_generation;
                ++swaps;
            }
        }
        std::sort(open_frames.begin(), open_frames.end());
        std::sort(open_frames_cpu.begin(), open_frames_cpu.end());
        ok &= report(
            fmt::format("update, panel open {} s (max)", secs).c_str(), open_frames.back(), 50.0,
            fmt::format("median {:.3f} ms, p99 {:.3f} ms, CPU max {:.3f} ms over {} updates, "
                        "{} listings swapped in (reading on the UI thread: {:.3f} ms each)",
                        open_frames[open_frames.size() / 2],
                        open_frames[open_frames.size() * 99 / 100], open_frames_cpu.back(),
                        open_frames.size(), swaps, reload));
        app.close_panel();
        box_update(app, {});
    }

    const BoxPalette pal = light_palette();
    const double paint = median_ms(200, [&] {
        auto b = paint_tile(84, 80, 2.0f, true, false, pal);
        if (b.bgra.empty())
            std::abort();
    });
    ok &= report("tile paint, scale 2 (84 x 80)", paint, 0.5);

    // Headless panel frames: the whole view over the library's rows.
    {
        dgui::FontOptions fonts;
        fonts.text = panel_view_texts();
        dtest::Headless h({480, 520}, fonts);
        auto view_frame = [&] {
            h.frame([&](const dgui::FrameInput& in) {
                PanelView v = app.panel_view();
                v.palette = &pal;
                v.panel_rect = {0, 0, 480, 520};
                v.pointer = dgui::Vec2{200, 300};
                PanelFrame f{in, std::nullopt};
                draw_box_panel(v, f);
            });
        };
        h.move_mouse({200, 300});
        app.model.set_page(Page::all());
        for (auto mode : {dad::ViewMode::list, dad::ViewMode::grid}) {
            app.model.config().view_mode = mode;
            const char* name = mode == dad::ViewMode::list ? "list" : "grid";
            app.panel.scroll = 0;
            view_frame();
            ok &= report(fmt::format("panel frame, {} idle", name).c_str(),
                         median_ms(100, view_frame), 2.0);
            ok &= report(fmt::format("panel frame, {} scrolling", name).c_str(),
                         median_ms(100,
                                   [&] {
                                       h.wheel({0, -1});
                                       view_frame();
                                   }),
                         2.0);
        }

        // 300 files of 300 new extensions, found by a search, every one of them a row of
        // one frame: a panel tall enough for all 300 rows. The extensions are those of 300
        // different types of the shared MIME database where it has that many, so each
        // lookup is a new type whose picture the theme gives from disk. The lookups run on
        // the app's icon loader with the real icon source; each frame follows once the
        // loader has answered what the last one asked (the window's wake-up), makes textures
        // of what came (no GL upload under the headless harness) and asks for the keys still
        // missing, until every key has been settled once; the cache empties on the way, at
        // 192 keys. Timed: the first frame,
        // which only asks, and the frames and time until the icons are shown. The lookups
        // are counted, so a frame that drew fewer rows shows.
        const std::vector<std::string> fresh = new_type_extensions(300, exts);
        for (size_t i = 0; i < fresh.size(); ++i)
            std::ofstream(lib / fmt::format("new_{:03}.{}", i, fresh[i])) << i;
        app.reload_items();
        app.model.search = "new_";
        app.model.refresh_visible();
        app.model.config().view_mode = dad::ViewMode::list;
        app.panel.scroll = 0;
        app.icons.cache.clear();
        std::set<std::string> looked_up;  // written on the loader's thread
        size_t found = 0;
        app.icons.loader =
            dgui::IconLoader("zaz-box-icons", [&](const std::string& path, bool is_folder) {
                looked_up.insert(fs::path(path).extension().string());
                auto icon = dgui::file_icon(path, is_folder);
                found += icon != nullptr;
                return icon;
            });
        const float tall_h = 300 * 34 + 200;
        dgui::FontOptions tall_fonts;
        tall_fonts.text = panel_view_texts();
        dtest::Headless tall({480, tall_h}, tall_fonts);
        std::set<std::string> settled;
        auto tall_frame = [&] {
            tall.frame([&](const dgui::FrameInput& in) {
                PanelView v = app.panel_view();
                v.palette = &pal;
                v.panel_rect = {0, 0, 480, tall_h};
                PanelFrame f{in, std::nullopt};
                draw_box_panel(v, f);
            });
            for (const auto& [key, tex] : app.icons.cache)
                if (key != "<dir>")
                    settled.insert(key);
        };
        auto t0 = Clock::now();
        tall_frame();
        const double first = ms_since(t0);
        int frames_to_icons = 1;
        while (settled.size() < fresh.size() && app.icons.loader.pending() &&
               frames_to_icons < 1000) {
            app.icons.loader.wait_idle(std::chrono::seconds(30));
            tall_frame();
            ++frames_to_icons;
        }
        const double shown = ms_since(t0);
        // The loader's thread is joined here, so its counts are whole.
        app.icons.loader = dgui::IconLoader("zaz-box-icons");
        ok &= report("first frame, 300 new extensions", first, 150.0,
                     fmt::format("{} rows, asking only", app.model.visible.size()));
        ok &= report("300 new extensions' icons shown", shown, 150.0,
                     fmt::format("{} frames, {} distinct icon keys looked up, {} pictures",
                                 frames_to_icons, looked_up.size(), found));
        if (looked_up.size() < 300 || settled.size() < 300) {
            std::printf("  only %zu of the 300 new keys were looked up, %zu shown\n",
                        looked_up.size(), settled.size());
            ok = false;
        }
    }

    std::error_code ec;
    fs::remove_all(dir, ec);
    return ok ? 0 : 1;
}
