// A second process for the organizer tests, working on organizer.toml of the data
// folder its environment names.
//   edit <ms>: under the file's lock, changes panel_width, hotkey and the records and
//              saves, prints "locked", then keeps the lock for <ms> milliseconds.
//   hold <ms>: takes the lock, prints "locked", keeps it for <ms> milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "dad/config.hpp"
#include "doz/config_store.hpp"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string cmd = argv[1];
    const int ms = std::atoi(argv[2]);
    auto lock = doz::lock_config(dad::organizer_toml_path());
    if (!lock) {
        std::printf("error %s\n", lock.error().message().c_str());
        return 1;
    }
    if (cmd == "edit") {
        dad::OrganizerConfig c = dad::OrganizerConfig::load();
        c.panel_width = 777;
        c.hotkey = "Ctrl+K";
        c.hidden = {"/from/helper"};
        if (auto st = c.save(); !st) {
            std::printf("error %s\n", st.error().message().c_str());
            return 1;
        }
    } else if (cmd != "hold") {
        return 2;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}
