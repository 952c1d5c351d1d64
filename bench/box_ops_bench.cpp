// Item operation figures of the box, measured in one run against the shell tools doing
// the same work on the same item sets:
//  - collecting N desktop files into the library against `mv` (one file system, and
//    across file systems when /dev/shm is another one: the copy path);
//  - deleting N items to the trash against `gio trash`;
//  - putting N items back on the desktop against `mv`;
//  - an uncontended option save (median).
// Every operation runs on the calling thread, as on the UI thread, so its time is also
// the UI thread's stall.
// Usage: box_ops_bench [items=1000]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dad/config.hpp"
#include "desktop/put_back.hpp"
#include "model/item_model.hpp"
#include "ops/item_ops.hpp"
#include "options/box_options_store.hpp"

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
    return ItemModel(dad::Organizer{cfg, lib, desk, {}}, cfg);
}

void report(const char* what, double ours_ms, double tool_ms, const char* tool, double limit) {
    std::printf(
        "%-34s box %8.1f ms   %-10s %8.1f ms   ratio %5.2f (target <= %.1f)   UI stall %8.1f ms\n",
        what, ours_ms, tool, tool_ms, ours_ms / tool_ms, limit, ours_ms);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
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
    std::printf("items: %d\n", n);

    // Collect, one file system.
    {
        const fs::path desk = root / "c1" / "Desktop", lib = root / "c1" / "library";
        fill(desk, n, "c");
        fs::create_directories(lib);
        auto model = make_model(lib, desk);
        auto t0 = Clock::now();
        collect_paths(model, listed(desk));
        const double ours = ms_since(t0);
        const fs::path d2 = root / "c2" / "Desktop", l2 = root / "c2" / "library";
        fill(d2, n, "c");
        fs::create_directories(l2);
        const double mv = timed_shell(fmt::format("mv '{}'/* '{}'/", d2.string(), l2.string()));
        report("collect, one file system", ours, mv, "mv", 3.0);
    }
    // Collect across file systems: the desktop on a tmpfs of its own (mounting needs root;
    // skipped otherwise).
    const fs::path shm = root / "tmpfs";
    fs::create_directories(shm);
    if (std::system(
            fmt::format("mount -t tmpfs box-ops-bench '{}' 2>/dev/null", shm.string()).c_str()) ==
        0) {
        const fs::path desk = shm / "Desktop", d2 = shm / "Desktop2";
        const fs::path lib = root / "x1" / "library", l2 = root / "x2" / "library";
        fill(desk, n, "x");
        fill(d2, n, "x");
        fs::create_directories(lib);
        fs::create_directories(l2);
        auto model = make_model(lib, desk);
        auto t0 = Clock::now();
        collect_paths(model, listed(desk));
        const double ours = ms_since(t0);
        const double mv = timed_shell(fmt::format("mv '{}'/* '{}'/", d2.string(), l2.string()));
        report("collect, across file systems", ours, mv, "mv", 1.5);
        (void)std::system(fmt::format("umount '{}'", shm.string()).c_str());
    } else {
        std::printf("collect, across file systems: skipped (no tmpfs mount permitted)\n");
    }
    // Delete to the trash.
    {
        const fs::path lib = root / "d1" / "library", desk = root / "d1" / "Desktop";
        fill(lib, n, "d");
        fs::create_directories(desk);
        auto model = make_model(lib, desk);
        auto t0 = Clock::now();
        delete_items(model, ItemShell::system(), listed(lib));
        const double ours = ms_since(t0);
        const fs::path l2 = root / "d2";
        fill(l2, n, "e");
        const double gio = timed_shell(fmt::format("cd '{}' && gio trash -- *", l2.string()));
        report("delete to the trash", ours, gio, "gio trash", 2.0);
    }
    // Put back on the desktop.
    {
        const fs::path lib = root / "p1" / "library", desk = root / "p1" / "Desktop";
        fill(lib, n, "p");
        fs::create_directories(desk);
        auto model = make_model(lib, desk);
        auto [tx, rx] = doz::make_unbounded_channel<PutBackRequest>();
        ItemOutcome out;
        auto t0 = Clock::now();
        put_back_on_desktop(model, listed(lib), std::pair{100.0, 100.0}, 1.5, tx, out);
        const double ours = ms_since(t0);
        const fs::path l2 = root / "p2" / "library", d2 = root / "p2" / "Desktop";
        fill(l2, n, "p");
        fs::create_directories(d2);
        const double mv = timed_shell(fmt::format("mv '{}'/* '{}'/", l2.string(), d2.string()));
        report("put back on the desktop", ours, mv, "mv", 3.0);
    }
    // Uncontended option save.
    {
        const fs::path lib = root / "s" / "library", desk = root / "s" / "Desktop";
        fs::create_directories(lib);
        fs::create_directories(desk);
        auto model = make_model(lib, desk);
        BoxOptionsBase base{model.cfg};
        std::vector<double> times;
        for (int i = 0; i < 51; ++i) {
            model.cfg.show_time = !model.cfg.show_time;
            auto t0 = Clock::now();
            (void)save_box_options(model, base);
            times.push_back(ms_since(t0));
        }
        std::sort(times.begin(), times.end());
        std::printf("%-34s median %.2f ms, max %.2f ms (target <= 5 ms)\n", "save_box_options",
                    times[times.size() / 2], times.back());
    }
    fs::remove_all(root);
    return 0;
}
