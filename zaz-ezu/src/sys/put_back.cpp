/*
 * Runs the thread that finishes items put back on the desktop. Requests queue on an unbounded
 * channel; the worker takes them one by one, clears the hidden attribute, announces the folder
 * change and, if a point was given, finds the item in a view and moves its icon there. The view is
 * kept between requests and belongs to the worker alone, so it needs no lock. The system source
 * has no view, so there only the first two steps take effect.
 */
#include "sys/put_back.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "dad/collect.hpp"
#include "dad/paths.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/thread.hpp"
#include "doz/utf8.hpp"

namespace fs = std::filesystem;

namespace doz::box {

namespace {

constexpr int kSearches = 10;

// NaN goes first: it fails both range tests, and casting it to an integer is undefined. For
// example 2.5 gives 3, -2.5 gives -3 and 3e9 gives 2147483647.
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
    // A count that cannot be read makes a search that finds nothing. The wait follows the last
    // miss too, so an item that never shows up costs 4 x 10 + 6 x 25 = 190 ms.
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
    // Worked in 64 bits so that extreme coordinates cannot overflow. With x 500, origin 100 and a
    // cell 90 wide, half is 45 and px is 355; a point left of the view ends at 0.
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
            // A warm-up only fetches the view ahead of time, so that the first placement need not.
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
        // Without a point the item is done here: shown and announced, its position left to the
        // desktop.
        if (!at)
            continue;
        if (!view)
            view = source->acquire();
        if (view && position_desktop_item(*view, path, at->x, at->y, sleep))
            continue;
        // The desktop may have restarted since the view was taken: one more try with a
        // fresh view, whose outcome is final.
        view.reset();
        // The fresh view is kept even if this try fails; the next request starts with it.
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
    // The body moves the receiver and the source out of its captures, so it can run only once.
    auto body = [rx = std::make_shared<doz::Receiver<PutBackRequest>>(std::move(rx)),
                 source = std::move(source)]() mutable {
        desk_place_worker(std::move(*rx), std::move(source),
                          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    };
    if (auto st = doz::spawn_named("rud-uriz-adazu", std::move(body)); !st)
        return doz::fail(doz::ErrorKind::other, "rud-uriz-adazu thread");
    return std::move(tx);
}

void make_visible(const fs::path& p) {
    if (doz::os::is_hidden(p))
        (void)doz::os::set_hidden(p, false);
}

// For example 100.5 at scale 1.5 is 150.75, which gives 151.
dgui::IPoint to_screen_pixels(double x, double y, double scale) {
    return {saturate_i32(x * scale), saturate_i32(y * scale)};
}

}  // namespace doz::box
