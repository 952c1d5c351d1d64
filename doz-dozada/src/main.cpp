// doz-dozada: the island's process entry. Help, the push client and the chime test run
// beside a running island, before the single-instance check; everything else is the
// island itself: one window whose frame loop runs on the main thread.

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api/push_client.hpp"
#include "app/dozada_app.hpp"
#include "app/trust_status.hpp"
#include "dgui/end_request.hpp"
#include "dgui/window.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "doz/os/named_mutex.hpp"
#include "doz/os/threads.hpp"
#include "doz/os/working_set.hpp"
#include "doz/thread.hpp"
#include "log.hpp"
#include "passes/chime_test.hpp"
#include "settings/config.hpp"
#include "ui/island_app.hpp"
#include "ui/island_fonts.hpp"
#include "ui/window_icon.hpp"

namespace {

using namespace doz::dozada;

constexpr std::string_view kUsage =
    "doz-island [--help]\n"
    "  (no option) : the island (normally started by dez-avav)\n"
    "  --push JSON : post one card to the running island's push API\n"
    "  --push-file PATH : same, JSON read from a UTF-8 file (use this from\n"
    "                     PowerShell 5.1 — its native quoting mangles embedded quotes)\n"
    "  --chime-test : play the reminder chime once and report whether Windows accepted it\n"
    "  settings     : edit in dez-avav.exe --settings → zudor\n";

void write_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

int push_file(std::string_view path) {
    auto text = read_push_file(path);
    if (!text) {
        write_err(text.error().text() + "\n");
        return 1;
    }
    return push_client(*text);
}

void report_panic_to_log(std::string_view description) {
    (void)doz::os::append_file(dozada_data_dir() / "dozada_panic.log",
                               fmt::format("[doz-island] PANIC: {}\n", description));
}

// The window off-screen until the first frame places it; the frame logic finds it by
// its title.
dgui::WindowOptions island_window_options() {
    dgui::WindowOptions o;
    o.title = kIslandTitle;
    o.app_name = kIslandTitle;
    o.inner_size = {268, 34};
    o.min_size = dgui::Vec2{120, 24};
    o.position = dgui::IPoint{-32000, -32000};
    o.visible = false;
    o.resizable = false;
    o.transparent = true;
    o.decorated = false;
    o.taskbar = false;
    o.always_on_top = true;
    o.file_drag_hover = true;
    o.min_scale = 1.0f;
    o.icon_width = o.icon_height = kWindowIconSide;
    o.icon_rgba = window_icon_rgba();
    return o;
}

int run_window(DozadaConfig config) {
    IslandLookups lookups = start_island_lookups();
    auto shell = dgui::Shell::create(island_window_options(), island_font_options());
    if (!shell) {
        ::dozada::dozada_log(fmt::format("window shell failed: {}", shell.error().message()));
        return 0;
    }
    if (!(*shell)->fonts().has_cjk())
        ::dozada::dozada_log("no system CJK font found; labels will render as boxes");
    (*shell)->run([&](dgui::Shell& s) {
        return make_island_app(s, std::move(config), std::move(lookups), dgui::end_requested);
    });
    return 0;
}

int run_island() {
    auto instance = doz::os::InstanceLock::try_acquire("DOZ_DOZADA_SINGLETON");
    if (!instance && instance.error().kind() == doz::ErrorKind::would_block) {
        int64_t ms = doz::os::unix_millis();
        std::string stamp = ms >= 0 ? std::to_string(ms) : std::string();
        (void)doz::os::write_durable(dozada_data_dir() / "dozada_show", stamp,
                                     dozada_data_dir() / "dozada_show");
        return 0;
    }
    if (!instance) {
        // Not knowing whether another island runs is no licence to start a second one.
        std::string line =
            fmt::format("single instance check failed: {}", instance.error().message());
        ::dozada::dozada_log(line);
        write_err(line + "\n");
        return 1;
    }
    DozadaConfig config = load_dozada_config();
    if (!config.enabled) {
        ::dozada::dozada_log("disabled in dozada.toml; not creating a window");
        return 0;
    }
    return run_window(std::move(config));
}

}  // namespace

int main(int argc, char** argv) {
    doz::os::bound_allocator_arenas();
    install_trust_sink();
    doz::set_panic_reporter(report_panic_to_log);
    doz::install_panic_hooks();
    std::string_view first = argc > 1 ? argv[1] : "";
    std::string_view second = argc > 2 ? argv[2] : "";
    if (first == "-h" || first == "--help") {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return 0;
    }
    if (first == "--push")
        return push_client(second);
    if (first == "--push-file")
        return push_file(second);
    if (first == "--chime-test")
        return run_chime_test(std::cout);
    // Before the island's first thread, so that every later thread leaves the request to us.
    doz::os::on_termination_request(dgui::request_end);
    // An exception escaping the island is its panic: logged, and the process ends cleanly.
    try {
        return run_island();
    } catch (const std::exception& e) {
        doz::report_panic(e.what());
    } catch (...) {
        doz::report_panic("unknown exception");
    }
    return 0;
}
