/*
 * Moves items back into the desktop folder and clears the records kept for them. put_back_files
 * does the disk and record work over the organizer it is given, and returns a BatchEnd whose
 * callback later builds the toast and queues the desktop placements. put_back_on_desktop runs both
 * halves at once through run_batch_here and hands back the final paths. Items fail one at a time,
 * so one that is refused or cannot be moved is logged to stderr and the rest go on.
 */
#include "ops/put_back.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "dad/collect.hpp"
#include "dad/move.hpp"
#include "dad/paths.hpp"
#include "ops/item_ops.hpp"

namespace fs = std::filesystem;

namespace doz::box {

std::vector<fs::path> put_back_on_desktop(ItemModel& model, const std::vector<fs::path>& paths,
                                          std::optional<std::pair<double, double>> at, double scale,
                                          doz::Sender<PutBackRequest>& desk_place_tx,
                                          ItemOutcome& outcome) {
    // Shared ownership, because the ending is a stored callback that fills this list after
    // put_back_files has returned.
    auto finals = std::make_shared<std::vector<fs::path>>();
    outcome = run_batch_here(model, [&](dad::Organizer& org) {
        return put_back_files(org, paths, at, scale, desk_place_tx, finals);
    });
    return std::move(*finals);
}

BatchEnd put_back_files(dad::Organizer& org, const std::vector<fs::path>& paths,
                        std::optional<std::pair<double, double>> at, double scale,
                        doz::Sender<PutBackRequest>& desk_place_tx,
                        std::shared_ptr<std::vector<fs::path>> finals_out) {
    // One batch reads the library, the desktop and the system folders once for all the
    // items, and flushes the folders once at its end.
    dad::MoveBatch batch;
    std::vector<std::pair<fs::path, fs::path>> moved_items;  // (source, on the desktop)
    for (const auto& p : paths) {
        const fs::path src = dad::normalize_path(p);
        if (auto refusal = dad::check_movable(src, org.library, org.desktop, batch)) {
            std::fputs(fmt::format("[dad-izadezuze] 拒绝放回桌面 {}: {}\n", text_of(src), *refusal)
                           .c_str(),
                       stderr);
            continue;
        }
        fs::path final_path = src;
        // An item already in the desktop folder is not moved, but it still becomes visible, loses
        // its records, counts in the toast and gets a placement.
        if (!dad::paths_equal(src.parent_path(), org.desktop)) {
            auto moved = dad::move_item(src, org.desktop, batch);
            if (!moved) {
                std::fputs(fmt::format("[dad-izadezuze] 移回桌面 {} 失败: {}\n", text_of(src),
                                       moved.error().message())
                               .c_str(),
                           stderr);
                continue;
            }
            final_path = *moved;
        }
        moved_items.emplace_back(src, std::move(final_path));
    }
    // The moves are on disk before the records name their new paths; an item copied from
    // another volume whose move failed at the end stays where it was, and so do its records.
    std::vector<fs::path> failed;
    // Failures that only show at the end of the batch are matched by destination, since
    // moved_items already holds such an item as a success.
    for (const dad::MoveBatch::Failure& f : batch.finish()) {
        std::fputs(fmt::format("[dad-izadezuze] 移回桌面 {} 失败: {}\n", text_of(f.source),
                               f.error.message())
                       .c_str(),
                   stderr);
        failed.push_back(f.destination);
    }
    std::vector<fs::path> finals;
    for (auto& [src, final_path] : moved_items) {
        if (std::find(failed.begin(), failed.end(), final_path) != failed.end())
            continue;
        make_visible(final_path);
        // Both keys are cleared: the records under the old path, and any already stored for the
        // same name on the desktop, which would otherwise apply to the item once it arrives.
        for (const auto& key : {dad::path_key(src), dad::path_key(final_path)}) {
            org.config.overrides.erase(key);
            org.config.hidden.erase(key);
            org.config.excluded.erase(key);
        }
        finals.push_back(std::move(final_path));
    }

    // Nothing reached the desktop, so no records changed: there is no save and no relisting. An
    // empty request ends without a toast, while a request whose items all failed gets one.
    if (finals.empty()) {
        if (finals_out)
            finals_out->clear();
        return BatchEnd{false, [some = !paths.empty()](ItemModel&) {
                            ItemOutcome out;
                            if (some)
                                out.toast = "未能放回桌面：文件可能正在使用中";
                            return out;
                        }};
    }
    dad::notify_dir_changed(org.desktop);
    // A failed save does not undo the moves; its status travels into the ending, where it becomes
    // a note in the toast.
    doz::Status saved = org.config.persist();
    return BatchEnd{true, [finals = std::move(finals), saved = std::move(saved), at, scale,
                           tx = &desk_place_tx, finals_out](ItemModel&) {
                        ItemOutcome out;
                        out.toast = with_records_note(
                            fmt::format("已放回桌面 {} 项", finals.size()), saved);
                        if (at) {
                            // The point is converted once and every item is sent with the same
                            // pixels. A send that fails is ignored and leaves the toast unchanged.
                            const dgui::IPoint px = to_screen_pixels(at->first, at->second, scale);
                            for (const auto& f : finals)
                                (void)tx->send(PutBackPlace{f, std::pair{px.x, px.y}});
                        }
                        if (finals_out)
                            *finals_out = finals;
                        return out;
                    }};
}

}  // namespace doz::box
