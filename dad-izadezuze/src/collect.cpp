/*
 * Moves a list of paths into the library as one batch and then clears the configuration records of
 * the items that arrived. A first pass checks and moves each path, finishing the batch reveals
 * which waiting copies failed, and only then do the records change. The remaining functions word
 * the skip message and edit or query the records, which are keyed by path_key. Changes stay in the
 * Organizer's memory; nothing here saves them.
 */
#include "dad/collect.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "dad/move.hpp"
#include "dad/paths.hpp"
#include "doz/config_store.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/os/shell_notify.hpp"
#include "doz/utf8.hpp"
#include "lossy_path.hpp"

namespace dad {
namespace fs = std::filesystem;

uint64_t collect_into_library(Organizer& organizer, const std::vector<fs::path>& paths,
                              doz::os::DirSyncBatch* folders, std::vector<CollectSkip>* skipped) {
    // The skips of the batch's end come after the others; they are put in order below.
    std::vector<std::pair<std::size_t, CollectSkip>> skips;
    auto skip = [&](std::size_t at, const fs::path& path, const std::string& reason) {
        if (skipped)
            skips.emplace_back(at, CollectSkip{path, reason});
    };
    // The records change only for items whose move held when the batch ended.
    std::vector<std::pair<fs::path, fs::path>> collected;  // (given, in the library)
    MoveBatch batch;
    std::map<fs::path, std::size_t> copied_at;  // a waiting copy's destination -> its path
    for (std::size_t at = 0; at < paths.size(); ++at) {
        const fs::path path = normalize_path(paths[at]);
        // A refused or failed path is reported and passed over; the rest of the list still runs.
        if (auto reason = check_movable(path, organizer.library, organizer.desktop, batch)) {
            doz::write_stderr(
                fmt::format("[dad-izadezuze] 拒绝收纳 {}: {}\n", lossy(path), *reason));
            skip(at, path, *reason);
            continue;
        }
        // Another spelling of a path in the library (a linked folder above it) is there too.
        if (path_starts_with(path, organizer.library) ||
            lies_within(path, organizer.library, batch)) {
            // Equal paths mark an item that was not moved; the record pass relies on this.
            collected.emplace_back(path, path);
            continue;
        }
        // A higher count after move_item means this item's copy waits for finish(), where it can
        // still fail.
        const std::size_t waiting = batch.waiting();
        auto moved = move_item(path, organizer.library, batch);
        if (!moved) {
            doz::write_stderr(fmt::format("[dad-izadezuze] 收纳 {} 失败: {}\n", lossy(path),
                                          moved.error().message()));
            skip(at, path, moved.error().message());
            continue;
        }
        if (skipped && batch.waiting() > waiting)
            copied_at.emplace(*moved, at);
        collected.emplace_back(path, *moved);
        if (path_starts_with(path, organizer.desktop))
            notify_dir_changed(organizer.desktop);
    }
    std::vector<fs::path> failed_copies;
    for (const MoveBatch::Failure& f : batch.finish(folders)) {
        doz::write_stderr(
            fmt::format("[dad-izadezuze] 收纳 {} 失败: {}\n", lossy(f.source), f.error.message()));
        // Kept even when the caller wants no skips, because the record pass must leave these items
        // out.
        failed_copies.push_back(f.destination);
        if (auto it = copied_at.find(f.destination); it != copied_at.end())
            skip(it->second, normalize_path(f.source), f.error.message());
    }
    if (skipped) {
        // If path 0 fails in finish() and path 2 was refused in the loop, the list holds 2, 0 and
        // is sorted to 0, 2.
        std::stable_sort(skips.begin(), skips.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Appends, so entries the caller already had stay in front.
        for (auto& [at, s] : skips)
            skipped->push_back(std::move(s));
    }
    uint64_t counted = 0;
    for (const auto& [given, in_library] : collected) {
        // An item already in the library counts even if its path equals a failed destination.
        if (given != in_library && std::find(failed_copies.begin(), failed_copies.end(),
                                             in_library) != failed_copies.end())
            continue;
        // Records left under this library path, say a hidden mark from an earlier item of the same
        // name, must not apply to the new arrival. Items that were already inside lose theirs too.
        const std::string key = path_key(in_library);
        organizer.config.overrides.erase(key);
        organizer.config.excluded.erase(key);
        organizer.config.hidden.erase(key);
        ++counted;
    }
    return counted;
}

std::string skipped_note(const std::vector<CollectSkip>& skipped) {
    if (skipped.empty())
        return {};
    const CollectSkip& first = skipped.front();
    // A path such as "/" has no filename, so the whole path is shown instead.
    const std::string name = lossy(first.path.has_filename() ? first.path.filename() : first.path);
    if (skipped.size() == 1)
        return fmt::format("「{}」未收纳：{}", name, first.reason);
    // The number includes the named item: three skips give the first name and 3.
    return fmt::format("「{}」等 {} 项未收纳：{}", name, skipped.size(), first.reason);
}

void assign_category_override(OrganizerConfig& config, const fs::path& item,
                              std::string_view category_key) {
    // The exclusion is lifted even when the category key is unknown; in that case an existing
    // override stays as it was.
    const std::string key = path_key(item);
    config.excluded.erase(key);
    if (has_category(config.categories, category_key))
        config.overrides[key] = std::string(category_key);
}

bool has_override(const std::map<std::string, std::string>& overrides, const fs::path& item) {
    return overrides.contains(path_key(item));
}

void notify_dir_changed(const fs::path& dir) {
    doz::os::notify_dir_changed(dir);
}

}  // namespace dad
