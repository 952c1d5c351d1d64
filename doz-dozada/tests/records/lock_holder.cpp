// Takes the configuration lock of argv[1], creates argv[2] once it holds it, and lets go
// when argv[3] appears (or after 30 s, so a failed test leaves nothing behind).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "doz/config_store.hpp"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    auto lock = doz::lock_config(argv[1]);
    if (!lock) {
        std::fprintf(stderr, "lock failed: %s\n", lock.error().message().c_str());
        return 1;
    }
    std::ofstream(argv[2]) << "held";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(argv[3]) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}
