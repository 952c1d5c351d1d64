// zaz-ezu: the desktop file box. One per user: the tile on the taskbar and the panel.

#include <cstdio>
#include <string>
#include <vector>

#include "dgui/end_request.hpp"
#include "dgui/window.hpp"
#include "doz/error.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/data_trust.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "doz/os/named_mutex.hpp"
#include "doz/os/threads.hpp"
#include "doz/os/working_set.hpp"
#include "doz/thread.hpp"
#include "host/host_files.hpp"
#include "ui/box_window.hpp"

namespace {

constexpr const char* kHelpText =
    "zaz-ezu [--help]\n"
    "  (no option) : taskbar tile + file box panel\n"
    "  settings are edited in dez-avav.exe --settings (application page)\n";

void box_panic_log(std::string_view description) {
    std::string line = "[zaz-ezu] PANIC: ";
    line += description;
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    (void)doz::os::append_file(doz::os::data_dir() / "box_panic.log", line);
}

}  // namespace

int main(int argc, char** argv) {
    doz::os::bound_allocator_arenas();
    doz::os::map_large_blocks();
    // Before any thread starts, so that every later thread leaves the end request to us.
    doz::os::on_termination_request(dgui::request_end);
    doz::set_panic_reporter(box_panic_log);
    doz::os::set_trust_sink([](const doz::os::TrustNotice& n) { doz::box::box_trace(n.text()); });
    doz::install_panic_hooks();
    const int64_t start_ms = doz::os::unix_millis();

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kHelpText, stdout);
        return 0;
    }
    auto instance = doz::os::InstanceLock::try_acquire("ROV_EDA_VOZAZIRAD");
    if (!instance && instance.error().kind() == doz::ErrorKind::would_block) {
        std::fputs("[zaz-ezu] already running in this session — exiting\n", stdout);
        return 0;
    }
    // Any other failure to make the lock starts the box without one.
    doz::box::run_box_ui(start_ms, dgui::end_requested);
    return 0;
}
