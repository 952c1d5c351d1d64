// Item operation figures of the box, measured in one run against the shell tools doing
// the same work on the same item sets:
//  - collecting N desktop files into the library against `mv` (one file system, and
//    across file systems when a tmpfs can be mounted: the copy path);
//  - deleting N items to the trash against `gio trash`;
//  - putting N items back on the desktop against `mv`;
//  - an uncontended option save (median of 51 saves a round), beside the durable replace
//    of the same bytes alone;
//  - frames: the longest frame of the app (over the fake window) while it collects all N
//    desktop items and puts them back, a frame every 16 ms until each has ended, beside the
//    same operation on the frame's thread.
// Each round runs ours and the tool's command back to back on fresh item sets, the one
// that goes first alternating between rounds, so both see the same machine load; the
// figures are medians over the rounds, and the load average is printed beside them.
// The compared operations run on the calling thread; the app runs collect and put back on
// a worker, whose frames the last figure gives.
// Usage: box_ops_bench [items=1000] [rounds=9] [collect|across|delete|putback|save|frames ...]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/update.hpp"
#include "dad/config.hpp"
#include "doz/config_store.hpp"
#include "model/item_model.hpp"
#include "ops/item_ops.hpp"
#include "ops/put_back.hpp"
#include "options/box_options_store.hpp"
#include "support/fake_box_port.hpp"

namespace fs = std::filesystem;
using namespace doz::box;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void fill(const fs::path& dir, int n, const std::string& prefix) {
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i)
        std::ofstream(dir / fmt::format("{}{:04}.txt", prefix, i)) << "payload " << i;
    // The new files go to disk now: the first folder flush of a timed operation would
    // otherwise write them, and with them whatever else the machine has waiting, which
    // the tool that flushes nothing never pays.
    ::sync();
}

std::vector<fs::path> listed(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs a shell command line and returns its wall time.
double timed_shell(const std::string& cmd) {
    auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    return ms_since(t0);
}

ItemModel make_model(const fs::path& lib, const fs::path& desk) {
    auto cfg = dad::OrganizerConfig::defaults();
    cfg.normalize();
    return ItemModel(dad::Organizer{std::move(cfg), lib, desk, {}});
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Figures {
    std::vector<double> ms;
    double median() const {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double min() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Beside the ratio of the medians, the median of each round's own ratio: the two runs of a
// round see nearly the same load, so it moves less with the machine; its spread (lowest
// and highest round) shows how far one round can be trusted.
void report(const char* what, const Figures& ours, const Figures& tool, const char* tool_name,
            double limit) {
    Figures ratios;
    for (size_t i = 0; i < ours.ms.size() && i < tool.ms.size(); ++i)
        ratios.ms.push_back(ours.ms[i] / tool.ms[i]);
    std::printf(
        "%-30s box %8.1f ms (%7.1f-%7.1f)   %-9s %8.1f ms (%7.1f-%7.1f)   ratio %5.2f "
        "(target <= %.1f)   round ratios %5.2f (%4.2f-%4.2f)   load %s\n",
        what, ours.median(), ours.min(), ours.max(), tool_name, tool.median(), tool.min(),
        tool.max(), ours.median() / tool.median(), limit, ratios.median(), ratios.min(),
        ratios.max(), load_average().c_str());
}

// One round of a comparison: `ours` and `tool` each time themselves on their own fresh
// item set; the order alternates with the round.
void interleaved(int round, Figures& ours_ms, Figures& tool_ms, const std::function<double()>& ours,
                 const std::function<double()>& tool) {
    if (round % 2 == 0) {
        ours_ms.ms.push_back(ours());
        tool_ms.ms.push_back(tool());
    } else {
        tool_ms.ms.push_back(tool());
        ours_ms.ms.push_back(ours());
    }
}

// The app's frames while `action` runs: the frame that asks for it, then a frame every
// 16 ms until the batch has ended. The longest one and the time to the end.
struct FrameRun {
    double longest = 0;
    double total = 0;
};
FrameRun frames_while(BoxApp& app, test::FakeBoxPort& port, BoxAction action) {
    FrameRun run;
    const auto t0 = Clock::now();
    auto frame = [&](const std::function<void()>& before) {
        port.now_ms += 16;
        const auto f0 = Clock::now();
        before();
        box_update(app, {});
        run.longest = std::max(run.longest, ms_since(f0));
    };
    frame([&] { app.apply_action(std::move(action)); });
    while (app.workers.batch.busy()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        frame([] {});
    }
    run.total = ms_since(t0);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    auto wanted = [&](const char* phase) {
        if (argc <= 3)
            return true;
        for (int i = 3; i < argc; ++i)
            if (std::strcmp(argv[i], phase) == 0)
                return true;
        return false;
    };
    const fs::path root = fs::temp_directory_path() / fmt::format("box-ops-bench-{}", ::getpid());
    fs::remove_all(root);
    const fs::path home = root / "home";
    fs::create_directories(home / ".local" / "share");
    fs::create_directories(root / "appdata" / "doz");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("LOCALAPPDATA", (root / "appdata").c_str(), 1);
    (void)dad::OrganizerConfig::defaults().save_locked();
    std::printf("items: %d, rounds: %d, load average before: %s\n", n, rounds,
                load_average().c_str());
    int set = 0;  // a fresh folder name per item set
    auto fresh = [&](const fs::path& base) { return base / fmt::format("s{}", set++); };

    // Collect, one file system.
    if (wanted("collect")) {
        Figures ours, mv;
        for (int r = 0; r < rounds; ++r) {
            interleaved(
                r, ours, mv,
                [&] {
                    const fs::path s = fresh(root / "c");
                    fill(s / "Desktop", n, "c");
                    fs::create_directories(s / "library");
                    auto model = make_model(s / "library", s / "Desktop");
                    auto t0 = Clock::now();
                    collect_paths(model, listed(s / "Desktop"));
                    return ms_since(t0);
                },
                [&] {
                    const fs::path s = fresh(root / "c");
                    fill(s / "Desktop", n, "c");
                    fs::create_directories(s / "library");
                    return timed_shell(fmt::format("mv '{}'/* '{}'/", (s / "Desktop").string(),
                                                   (s / "library").string()));
                });
        }
        report("collect, one file system", ours, mv, "mv", 1.5);
    }
    // Collect across file systems: the desktop on a tmpfs of its own (mounting needs root;
    // skipped otherwise).
    const fs::path shm = root / "tmpfs";
    fs::create_directories(shm);
    if (wanted("across") &&
        std::system(
            fmt::format("mount -t tmpfs box-ops-bench '{}' 2>/dev/null", shm.string()).c_str()) ==
            0) {
        Figures ours, mv;
        for (int r = 0; r < rounds; ++r) {
            interleaved(
                r, ours, mv,
                [&] {
                    const fs::path desk = fresh(shm), lib = fresh(root / "x");
                    fill(desk, n, "x");
                    fs::create_directories(lib);
                    auto model = make_model(lib, desk);
                    auto t0 = Clock::now();
                    collect_paths(model, listed(desk));
                    return ms_since(t0);
                },
                [&] {
                    const fs::path desk = fresh(shm), lib = fresh(root / "x");
                    fill(desk, n, "x");
                    fs::create_directories(lib);
                    return timed_shell(fmt::format("mv '{}'/* '{}'/", desk.string(), lib.string()));
                });
        }
        report("collect, across file systems", ours, mv, "mv", 1.5);
        (void)std::system(fmt::format("umount '{}'", shm.string()).c_str());
    } else if (wanted("across")) {
        std::printf("collect, across file systems: skipped (no tmpfs mount permitted)\n");
    }
    // Delete to the trash.
    if (wanted("delete")) {
        Figures ours, gio;
        for (int r = 0; r < rounds; ++r) {
            interleaved(
                r, ours, gio,
                [&] {
                    const fs::path s = fresh(root / "d");
                    fill(s / "library", n, "d");
                    fs::create_directories(s / "Desktop");
                    auto model = make_model(s / "library", s / "Desktop");
                    auto t0 = Clock::now();
                    delete_items(model, ItemShell::system(), listed(s / "library"));
                    return ms_since(t0);
                },
                [&] {
                    const fs::path s = fresh(root / "d");
                    fill(s, n, "e");
                    return timed_shell(fmt::format("cd '{}' && gio trash -- *", s.string()));
                });
        }
        report("delete to the trash", ours, gio, "gio trash", 2.0);
    }
    // Put back on the desktop.
    if (wanted("putback")) {
        Figures ours, mv;
        for (int r = 0; r < rounds; ++r) {
            interleaved(
                r, ours, mv,
                [&] {
                    const fs::path s = fresh(root / "p");
                    fill(s / "library", n, "p");
                    fs::create_directories(s / "Desktop");
                    auto model = make_model(s / "library", s / "Desktop");
                    auto [tx, rx] = doz::make_unbounded_channel<PutBackRequest>();
                    ItemOutcome out;
                    auto t0 = Clock::now();
                    put_back_on_desktop(model, listed(s / "library"), std::pair{100.0, 100.0}, 1.5,
                                        tx, out);
                    return ms_since(t0);
                },
                [&] {
                    const fs::path s = fresh(root / "p");
                    fill(s / "library", n, "p");
                    fs::create_directories(s / "Desktop");
                    return timed_shell(fmt::format("mv '{}'/* '{}'/", (s / "library").string(),
                                                   (s / "Desktop").string()));
                });
        }
        report("put back on the desktop", ours, mv, "mv", 3.0);
    }
    // Uncontended option save.
    if (wanted("save")) {
        const fs::path lib = root / "s" / "library", desk = root / "s" / "Desktop";
        fs::create_directories(lib);
        fs::create_directories(desk);
        auto model = make_model(lib, desk);
        BoxOptionsBase base{model.config()};
        // Beside each save, the durable replace alone of the same bytes (temporary file,
        // flush, rename, folder flush): the floor the machine's disk sets for the save.
        const fs::path floor = root / "floor" / "organizer.toml";
        Figures times, replace;
        for (int i = 0; i < 51 * rounds; ++i) {
            model.config().show_time = !model.config().show_time;
            auto t0 = Clock::now();
            (void)save_box_options(model, base);
            times.ms.push_back(ms_since(t0));
            const std::string bytes = model.config().to_toml().value_or("");
            t0 = Clock::now();
            (void)doz::atomic_write(floor, bytes);
            replace.ms.push_back(ms_since(t0));
        }
        std::printf(
            "%-30s median %.2f ms, min %.2f ms, max %.2f ms (target <= 5 ms)   UI stall "
            "%.2f ms\n",
            "save_box_options", times.median(), times.min(), times.max(), times.median());
        std::printf("%-30s median %.2f ms, min %.2f ms, max %.2f ms\n",
                    "  its durable replace alone", replace.median(), replace.min(), replace.max());
    }
    // The app's frames while it collects N items and puts them back.
    if (wanted("frames")) {
        Figures collect_frame, collect_total, back_frame, back_total, here;
        for (int r = 0; r < rounds; ++r) {
            const fs::path s = fresh(root / "f");
            fill(s / "Desktop", n, "f");
            fs::create_directories(s / "library");
            test::FakeBoxPort port;
            BoxEnv env{root / "appdata" / "doz", 0, [] { return std::optional<float>(); },
                       [](std::string_view) {}};
            BoxApp app(port, std::move(env), make_model(s / "library", s / "Desktop"));
            app.open_panel(true);
            box_update(app, {});
            while (app.workers.listing.busy()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                box_update(app, {});
            }
            FrameRun c = frames_while(app, port, act::ConfirmCollect{listed(s / "Desktop")});
            collect_frame.ms.push_back(c.longest);
            collect_total.ms.push_back(c.total);
            FrameRun b = frames_while(app, port,
                                      act::PutBackAt{dgui::Vec2{100, 100}, listed(s / "library")});
            back_frame.ms.push_back(b.longest);
            back_total.ms.push_back(b.total);
            // The same collect on the frame's thread, as one frame.
            auto t0 = Clock::now();
            (void)confirm_collect(app.model, listed(s / "Desktop"));
            here.ms.push_back(ms_since(t0));
        }
        std::printf("%-30s longest frame %.1f ms (max %.1f), done in %.1f ms   load %s\n",
                    "frames, collect", collect_frame.median(), collect_frame.max(),
                    collect_total.median(), load_average().c_str());
        std::printf("%-30s longest frame %.1f ms (max %.1f), done in %.1f ms   load %s\n",
                    "frames, put back", back_frame.median(), back_frame.max(), back_total.median(),
                    load_average().c_str());
        std::printf("%-30s one frame %.1f ms (max %.1f)\n", "  collect on the frame's thread",
                    here.median(), here.max());
    }
    std::printf("load average after: %s\n", load_average().c_str());
    fs::remove_all(root);
    return 0;
}
