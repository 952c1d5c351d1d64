// Fuzzes the search_index.bin reader: any file is refused or gives an index, and an index
// written back and read again holds the same live paths in the same order. The signature
// the reader expects is the one the input carries, so inputs get past the header.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "index/snapshot.hpp"

namespace {
namespace fs = std::filesystem;

// A folder of this run's own, in memory where there is one, removed at exit.
struct WorkDir {
    fs::path path;
    WorkDir() {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = base / ("doz-fuzz-snapshot-" + std::to_string(std::random_device()()));
        fs::create_directories(path);
    }
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& work_dir() {
    static const WorkDir dir;
    return dir.path;
}

std::vector<std::string> live_paths(const doz::search::SearchIndex& index) {
    std::vector<std::string> out;
    auto entries = index.entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].deleted)
            out.emplace_back(index.entry_path(i));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t signature = 0;
    for (size_t i = 0; i < 8 && 20 + i < size; ++i)
        signature |= uint64_t{data[20 + i]} << (8 * i);

    const fs::path in = work_dir() / "in.bin";
    std::ofstream(in, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    auto loaded = doz::search::read_snapshot(in, signature);
    if (!loaded)
        return 0;
    const std::vector<std::string> paths = live_paths(loaded->index);
    if (paths.size() != loaded->live)
        std::abort();

    const fs::path out = work_dir() / "out.bin";
    if (!doz::search::write_snapshot(loaded->index, out, signature)) {
        std::fprintf(stderr, "fuzz_snapshot: a loaded index does not write\n");
        std::abort();
    }
    auto again = doz::search::read_snapshot(out, signature);
    if (!again || live_paths(again->index) != paths) {
        std::fprintf(stderr, "fuzz_snapshot: the written snapshot reads differently\n");
        std::abort();
    }
    return 0;
}
