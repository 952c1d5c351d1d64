// A second process for the store tests: holds a configuration lock, or writes a file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "doz/config_store.hpp"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    std::string cmd = argv[1];
    std::filesystem::path path = argv[2];
    if (cmd == "hold") {
        int ms = argc > 3 ? std::atoi(argv[3]) : 60000;
        auto lock = doz::lock_config(path);
        if (!lock) {
            std::printf("error %s\n", lock.error().message().c_str());
            return 1;
        }
        std::printf("locked\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    }
    if (cmd == "write2") {
        for (const char* text : {"first", "second"}) {
            if (!doz::atomic_write(path, text))
                return 1;
        }
        return 0;
    }
    if (cmd == "writeloop") {
        // Saves of 1 MiB without end, for a test that kills this process mid-save.
        const std::string texts[] = {std::string(1 << 20, 'a'), std::string(1 << 20, 'b')};
        std::printf("writing\n");
        std::fflush(stdout);
        for (unsigned i = 0;; ++i)
            (void)doz::atomic_write(path, texts[i % 2]);
    }
    return 2;
}
