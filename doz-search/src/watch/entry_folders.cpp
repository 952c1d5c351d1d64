/*
 * Turns entry paths into counts per ancestor folder. Adding and looking up must hash a folder the
 * same way, without its trailing slash, or lookups would miss the counts.
 */
#include "watch/entry_folders.hpp"

namespace doz::search {

void EntryFolders::catch_up(const SearchIndex& index) {
    const auto entries = index.entries();
    // Entries arrive grouped by folder: a run of one folder is added once.
    std::string_view run_folder;
    int64_t run = 0;
    for (; seen_ < entries.size(); ++seen_) {
        if (entries[seen_].deleted)
            continue;
        std::string_view path = index.entry_path(seen_);
        size_t last = path.rfind('/');
        if (last == std::string_view::npos)
            continue;
        std::string_view folder = path.substr(0, last + 1);
        if (run > 0 && folder == run_folder) {
            ++run;
            continue;
        }
        // Closes the previous run. For /a/x, /a/y and /b/z this adds nothing, then 2 to /a/; the
        // call after the loop adds the last run, 1 to /b/.
        add(run_folder, run);
        run_folder = folder;
        run = 1;
    }
    add(run_folder, run);
}

void EntryFolders::removed(std::string_view path) {
    size_t last = path.rfind('/');
    if (last != std::string_view::npos)
        add(path.substr(0, last + 1), -1);
}

bool EntryFolders::may_hold(std::string_view dir) const {
    // The root "/" becomes empty, the same key that `add` makes at a path's leading slash.
    while (!dir.empty() && dir.back() == '/')
        dir.remove_suffix(1);
    auto it = counts_.find(fnv1a64(dir));
    return it != counts_.end() && it->second > 0;
}

void EntryFolders::add(std::string_view folder_slash, int64_t n) {
    if (n == 0)
        return;
    // Every prefix that ends before a '/' is a folder holding the entries.
    uint64_t h = kFnvOffset64;
    size_t from = 0;
    for (size_t i = 0; i < folder_slash.size(); ++i) {
        if (folder_slash[i] != '/')
            continue;
        // Continues the hash from the last slash, so each byte is read once: "/a/b/" counts for
        // "", "/a" and "/a/b".
        h = fnv1a64(folder_slash.substr(from, i - from), h);
        counts_[h] += n;
        from = i;
    }
}

}  // namespace doz::search
