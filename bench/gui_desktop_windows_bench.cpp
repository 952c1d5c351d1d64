// One desktop-windows pass (the stacking list and every client's facts, or only the facts
// a caller reads), one point walk and one look at the active window, on a private Xvfb
// with its window manager and compositor and ten client windows, as the box's taskbar
// search, the island's source-window search, its z-order guard and its full-screen check
// ask them.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ddesk/desktop_windows.hpp"
#include "dtest/xsession.hpp"

using namespace dgui;
using dtest::TestWindow;
using dtest::XSession;

namespace {

constexpr int kClients = 10;

struct Desktop {
    std::filesystem::path dir;
    std::unique_ptr<XSession> session;
    std::vector<std::unique_ptr<TestWindow>> windows;
    std::unique_ptr<DesktopWindows> desk;

    ~Desktop() {
        desk.reset();
        windows.clear();
        session.reset();
        std::filesystem::remove_all(dir);
    }
};

// The shared desktop, or nullptr with the reason in `error`.
std::unique_ptr<Desktop> open_desktop(const char* name, std::string& error) {
    auto d = std::make_unique<Desktop>();
    d->dir = std::filesystem::temp_directory_path() /
             (std::string("dgui-deskwin-bench-") + name + "-" + std::to_string(getpid()));
    auto session = XSession::start(d->dir);
    if (!session) {
        error = session.error().message();
        return nullptr;
    }
    d->session = std::move(*session);
    setenv("DISPLAY", d->session->display().c_str(), 1);
    for (int i = 0; i < kClients; ++i) {
        auto w = TestWindow::open(*d->session, {.title = "client " + std::to_string(i),
                                                .instance = "client",
                                                .class_name = "Client",
                                                .pid = uint32_t(1000 + i),
                                                .rect = {60 * i, 40 * i, 400, 300}});
        if (!w) {
            error = w.error().message();
            return nullptr;
        }
        d->windows.push_back(std::move(*w));
    }
    auto desk = DesktopWindows::create(d->session->display());
    if (!desk) {
        error = desk.error().message();
        return nullptr;
    }
    d->desk = std::move(*desk);
    return d;
}

void BM_DesktopWindowsPass(benchmark::State& state, WindowFacts want) {
    std::string error;
    auto d = open_desktop("pass", error);
    if (!d) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        auto all = d->desk->windows(want);
        if (!all || all->size() < size_t(kClients)) {
            state.SkipWithError("the pass missed clients");
            break;
        }
        benchmark::DoNotOptimize(*all);
    }
}

void BM_DesktopWindowsTopmostAt(benchmark::State& state) {
    std::string error;
    auto d = open_desktop("point", error);
    if (!d) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        auto hit = d->desk->topmost_at({300, 250});
        if (!hit || !*hit) {
            state.SkipWithError("no window at the point");
            break;
        }
        benchmark::DoNotOptimize(*hit);
    }
}

// The island's full-screen check: the active window and everything about it.
void BM_DesktopWindowsActiveInfo(benchmark::State& state) {
    std::string error;
    auto d = open_desktop("active", error);
    if (!d) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The window manager need not focus a client that maps: one is activated and waited for.
    (void)d->desk->activate(d->windows.back()->id());
    for (int i = 0; i < 400; ++i) {
        auto id = d->desk->active();
        if (id && *id != 0)
            break;
        usleep(25000);
    }
    for (auto _ : state) {
        auto id = d->desk->active();
        if (!id || *id == 0) {
            state.SkipWithError("no active window");
            break;
        }
        auto w = d->desk->info(*id);
        if (!w) {
            state.SkipWithError(w.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(*w);
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_DesktopWindowsPass, all, kAllWindowFacts)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_DesktopWindowsPass, taskbar,
                  WindowFacts{WindowFact::place, WindowFact::type, WindowFact::struts})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_DesktopWindowsPass, source_window,
                  WindowFacts{WindowFact::place, WindowFact::pid, WindowFact::wm_class,
                              WindowFact::title, WindowFact::client_state,
                              WindowFact::transient_for})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK(BM_DesktopWindowsTopmostAt)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DesktopWindowsActiveInfo)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

BENCHMARK_MAIN();
