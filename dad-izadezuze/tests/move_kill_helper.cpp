// A program that moves items across volumes, for the tests that kill it midway.
//   collect <desktop> <library> <item>...: collects the items into the library.
//   putback <desktop> <item>...: moves the items onto the desktop, as the box puts back.
//   sweep <folder>...: removes the leftovers of killed moves and prints how many.
#include <cstdio>
#include <string>
#include <vector>

#include "dad/collect.hpp"
#include "dad/move.hpp"
#include "dad/organizer.hpp"
#include "doz/os/fs_ops.hpp"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string cmd = argv[1];
    if (cmd == "collect" && argc >= 4) {
        dad::Organizer org{dad::OrganizerConfig{}, argv[3], argv[2], {}};
        std::vector<std::filesystem::path> items(argv + 4, argv + argc);
        std::printf("collected %llu\n",
                    static_cast<unsigned long long>(dad::collect_into_library(org, items)));
        return 0;
    }
    if (cmd == "putback") {
        doz::os::DirSyncBatch synced;
        int failed = 0;
        for (int i = 3; i < argc; ++i)
            if (!dad::move_item(argv[i], argv[2], &synced))
                ++failed;
        std::printf("failed %d\n", failed);
        return 0;
    }
    if (cmd == "sweep") {
        std::size_t removed = 0;
        for (int i = 2; i < argc; ++i)
            removed += dad::sweep_move_leftovers(argv[i]);
        std::printf("swept %zu\n", removed);
        return 0;
    }
    return 2;
}
