#include "dad/collect.hpp"

#include <algorithm>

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
                              doz::os::DirSyncBatch* folders) {
    // The records change only for items whose move held when the batch ended.
    std::vector<std::pair<fs::path, fs::path>> collected;  // (given, in the library)
    MoveBatch batch;
    for (const fs::path& given : paths) {
        const fs::path path = normalize_path(given);
        if (auto reason = check_movable(path, organizer.library, organizer.desktop, batch)) {
            doz::write_stderr(
                fmt::format("[dad-izadezuze] 拒绝收纳 {}: {}\n", lossy(path), *reason));
            continue;
        }
        // Another spelling of a path in the library (a linked folder above it) is there too.
        if (path_starts_with(path, organizer.library) ||
            lies_within(path, organizer.library, batch)) {
            collected.emplace_back(path, path);
            continue;
        }
        auto moved = move_item(path, organizer.library, batch);
        if (!moved) {
            doz::write_stderr(fmt::format("[dad-izadezuze] 收纳 {} 失败: {}\n", lossy(path),
                                          moved.error().message()));
            continue;
        }
        collected.emplace_back(path, *moved);
        if (path_starts_with(path, organizer.desktop))
            notify_dir_changed(organizer.desktop);
    }
    std::vector<fs::path> failed_copies;
    for (const MoveBatch::Failure& f : batch.finish(folders)) {
        doz::write_stderr(
            fmt::format("[dad-izadezuze] 收纳 {} 失败: {}\n", lossy(f.source), f.error.message()));
        failed_copies.push_back(f.destination);
    }
    uint64_t counted = 0;
    for (const auto& [given, in_library] : collected) {
        if (given != in_library && std::find(failed_copies.begin(), failed_copies.end(),
                                             in_library) != failed_copies.end())
            continue;
        const std::string key = path_key(in_library);
        organizer.config.overrides.erase(key);
        organizer.config.excluded.erase(key);
        organizer.config.hidden.erase(key);
        ++counted;
    }
    return counted;
}

void assign_category_override(OrganizerConfig& config, const fs::path& item,
                              std::string_view category_key) {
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
