// For bench/island_idle.sh: gives the search window beside the island an index of just
// the files named, as a fresh snapshot for the search.toml in the data folder, so that it
// starts idle instead of walking the machine.
//
//   island_search_snapshot FILE...

#include <cstdio>

#include "index/scope.hpp"
#include "index/search_index.hpp"
#include "index/snapshot.hpp"
#include "settings/search_config.hpp"

using namespace doz::search;

int main(int argc, char** argv) {
    SearchIndex index;
    for (int i = 1; i < argc; ++i)
        index.insert(argv[i]);
    SearchConfig cfg = load_search_config();
    auto written = write_snapshot(index, snapshot_path(), scope_signature(cfg, list_drives()));
    if (!written) {
        std::fprintf(stderr, "island_search_snapshot: %s\n", written.error().message().c_str());
        return 1;
    }
    return 0;
}
