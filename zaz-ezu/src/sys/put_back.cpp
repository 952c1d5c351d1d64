#include "sys/put_back.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "dad/collect.hpp"
#include "dad/move.hpp"
#include "dad/paths.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/thread.hpp"
#include "doz/utf8.hpp"
#include "ops/item_ops.hpp"

namespace fs = std::filesystem;

namespace doz::box {

namespace {

constexpr int kSearches = 10;

std::string put_back_text(const fs::path& p) {
    const std::u8string u = p.u8string();
    return doz::decode_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(u.data()), u.size()));
}

void make_visible(const fs::path& p) {
    if (doz::os::is_hidden(p))
        (void)doz::os::set_hidden(p, false);
}

int32_t saturate_i32(double v) {
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);  // halves away from zero
    if (r >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (r <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(r);
}

class NoDesktopViews final : public DesktopViewSource {
  public:
    std::unique_ptr<DesktopView> acquire() override { return nullptr; }
};

}  // namespace

std::shared_ptr<DesktopViewSource> DesktopViewSource::system() {
    return std::make_shared<NoDesktopViews>();
}

bool position_desktop_item(DesktopView& view, const fs::path& path, int32_t x, int32_t y,
                           const DeskSleepFn& sleep) {
    // A name that is not UTF-8 has no letter case to fold: only its own bytes match, so
    // a look-alike icon is never the one moved.
    const bool text = doz::is_valid_utf8(path.native());
    const std::string target = text ? doz::to_lower_unicode(path.native()) : path.native();
    auto matches = [&](const std::string& name) {
        return text ? doz::to_lower_unicode(name) == target : name == target;
    };
    std::optional<std::size_t> found;
    for (int attempt = 1; attempt <= kSearches && !found; ++attempt) {
        if (auto count = view.item_count()) {
            for (std::size_t i = 0; i < *count; ++i) {
                auto name = view.item_path(i);
                if (name && matches(*name)) {
                    found = i;
                    break;
                }
            }
        }
        if (!found)
            sleep(std::chrono::milliseconds(attempt <= 4 ? 10 : 25));
    }
    if (!found)
        return false;
    const dgui::IPoint origin = view.origin().value_or(dgui::IPoint{});
    dgui::IPoint half{50, 50};
    if (auto s = view.spacing(); s && s->x >= 1 && s->y >= 1)
        half = {s->x / 2, s->y / 2};
    const int64_t px = int64_t(x) - origin.x - half.x;
    const int64_t py = int64_t(y) - origin.y - half.y;
    return view.place(*found, {int32_t(std::clamp<int64_t>(px, 0, INT32_MAX)),
                               int32_t(std::clamp<int64_t>(py, 0, INT32_MAX))});
}

void desk_place_worker(doz::Receiver<PutBackRequest> requests,
                       std::shared_ptr<DesktopViewSource> source, DeskSleepFn sleep) {
    std::unique_ptr<DesktopView> view;  // kept between requests, replaced after a failure
    while (auto request = requests.recv()) {
        const auto* placement = std::get_if<PutBackPlace>(&*request);
        if (!placement) {
            if (!view)
                view = source->acquire();
            continue;
        }
        const fs::path& path = placement->path;
        std::optional<dgui::IPoint> at;
        if (placement->at)
            at = dgui::IPoint{placement->at->first, placement->at->second};
        make_visible(path);
        if (path.has_parent_path())
            dad::notify_dir_changed(path.parent_path());
        if (!at)
            continue;
        if (!view)
            view = source->acquire();
        if (view && position_desktop_item(*view, path, at->x, at->y, sleep))
            continue;
        // The desktop may have restarted since the view was taken: one more try with a
        // fresh view, whose outcome is final.
        view.reset();
        view = source->acquire();
        if (view)
            (void)position_desktop_item(*view, path, at->x, at->y, sleep);
    }
}

doz::Result<doz::Sender<PutBackRequest>> start_desk_place_worker(
    std::shared_ptr<DesktopViewSource> source) {
    // Unbounded: the UI thread must never wait for the desktop; a put-back sends one
    // request per item and nothing else.
    auto [tx, rx] = doz::make_unbounded_channel<PutBackRequest>();
    auto body = [rx = std::make_shared<doz::Receiver<PutBackRequest>>(std::move(rx)),
                 source = std::move(source)]() mutable {
        desk_place_worker(std::move(*rx), std::move(source),
                          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    };
    if (auto st = doz::spawn_named("rud-uriz-adazu", std::move(body)); !st)
        return doz::fail(doz::ErrorKind::other, "rud-uriz-adazu thread");
    return std::move(tx);
}

dgui::IPoint to_screen_pixels(double x, double y, double scale) {
    return {saturate_i32(x * scale), saturate_i32(y * scale)};
}

std::vector<fs::path> put_back_on_desktop(ItemModel& model, const std::vector<fs::path>& paths,
                                          std::optional<std::pair<double, double>> at, double scale,
                                          doz::Sender<PutBackRequest>& desk_place_tx,
                                          ItemOutcome& outcome) {
    dad::Organizer& org = model.org;
    // One batch reads the library, the desktop and the system folders once for all the
    // items, and flushes the folders once at its end.
    dad::MoveBatch batch;
    std::vector<std::pair<fs::path, fs::path>> moved_items;  // (source, on the desktop)
    for (const auto& p : paths) {
        const fs::path src = dad::normalize_path(p);
        if (auto refusal = dad::check_movable(src, org.library, org.desktop, batch)) {
            std::fputs(
                fmt::format("[dad-izadezuze] 拒绝放回桌面 {}: {}\n", put_back_text(src), *refusal)
                    .c_str(),
                stderr);
            continue;
        }
        fs::path final_path = src;
        if (!dad::paths_equal(src.parent_path(), org.desktop)) {
            auto moved = dad::move_item(src, org.desktop, batch);
            if (!moved) {
                std::fputs(fmt::format("[dad-izadezuze] 移回桌面 {} 失败: {}\n", put_back_text(src),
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
    for (const dad::MoveBatch::Failure& f : batch.finish()) {
        std::fputs(fmt::format("[dad-izadezuze] 移回桌面 {} 失败: {}\n", put_back_text(f.source),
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
        for (const auto& key : {dad::path_key(src), dad::path_key(final_path)}) {
            org.config.overrides.erase(key);
            org.config.hidden.erase(key);
            org.config.excluded.erase(key);
        }
        finals.push_back(std::move(final_path));
    }

    if (!finals.empty()) {
        dad::notify_dir_changed(org.desktop);
        const doz::Status saved = org.config.persist();
        model.reload_items();
        outcome.toast = with_records_note(fmt::format("已放回桌面 {} 项", finals.size()), saved);
    } else if (!paths.empty()) {
        outcome.toast = "未能放回桌面：文件可能正在使用中";
    }

    if (at && !finals.empty()) {
        const dgui::IPoint px = to_screen_pixels(at->first, at->second, scale);
        for (const auto& f : finals)
            (void)desk_place_tx.send(PutBackPlace{f, std::pair{px.x, px.y}});
    }
    return finals;
}

}  // namespace doz::box
