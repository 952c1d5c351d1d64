#pragma once
// The desk-place worker "rud-uriz-adazu", which places each icon put back on the desktop
// at the drop point through the desktop's icon view (the move itself is
// ops/put_back.hpp's).
//
// `DesktopView` is that view (one acquired instance; `DesktopViewSource` acquires them).
// No Linux desktop manager lets another program place an icon, so the system source
// gives no view and the icons stay where the desktop puts them; the worker's retries
// and refetching are the same for any view and are driven by fakes in tests.
//
// Threads: the worker owns its receiver and every view it acquires; senders may be used
// anywhere.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ddesk/geometry.hpp"
#include "doz/channel.hpp"
#include "doz/error.hpp"

namespace doz::box {

// Work for the desk-place worker: a warm-up, or one item to place on the desktop.
struct PutBackWarmUp {};
struct PutBackPlace {
    std::filesystem::path path;                     // final path on the desktop
    std::optional<std::pair<int32_t, int32_t>> at;  // physical screen pixels
};
using PutBackRequest = std::variant<PutBackWarmUp, PutBackPlace>;

// The desktop's icon view, as far as placing icons goes.
class DesktopView {
  public:
    virtual ~DesktopView() = default;
    virtual std::optional<std::size_t> item_count() = 0;
    // The item's full path; nullopt when it cannot be read.
    virtual std::optional<std::string> item_path(std::size_t index) = 0;
    // The view window's top-left corner on the screen.
    virtual std::optional<dgui::IPoint> origin() = 0;
    // The icon cell's size.
    virtual std::optional<dgui::IPoint> spacing() = 0;
    // Moves the item's icon so that its cell's top-left corner is at the point, in
    // pixels relative to the view window.
    virtual bool place(std::size_t index, dgui::IPoint at) = 0;
};

class DesktopViewSource {
  public:
    // The desktop's own source: it gives no view (see above).
    static std::shared_ptr<DesktopViewSource> system();
    virtual ~DesktopViewSource() = default;
    // A fresh view; nullptr when there is none.
    virtual std::unique_ptr<DesktopView> acquire() = 0;
};

// Waits between searches of the view; tests count instead of sleeping.
using DeskSleepFn = std::function<void(std::chrono::milliseconds)>;

// Finds the item by its path (Unicode lower-cased on both sides; a path that is not UTF-8
// by its exact bytes) in up to 10 searches,
// 10 ms apart four times and then 25 ms, and places its icon's centre at (x, y) in
// screen pixels: half a cell (50 without spacing) up and left of it, relative to the
// view, negative results taken to 0. False when not found or refused.
bool position_desktop_item(DesktopView& view, const std::filesystem::path& path, int32_t x,
                           int32_t y, const DeskSleepFn& sleep);

// The worker's body: serves requests until every sender is gone. Each placement makes
// the item visible and tells its folder's watchers, then positions it with the cached
// view; a view that fails is dropped, a fresh one is acquired and tried once more.
void desk_place_worker(doz::Receiver<PutBackRequest> requests,
                       std::shared_ptr<DesktopViewSource> source, DeskSleepFn sleep);

// Starts the worker on the thread "rud-uriz-adazu" and returns the sending end.
// Failure: the thread could not be created (start-up fails with "rud-uriz-adazu thread").
doz::Result<doz::Sender<PutBackRequest>> start_desk_place_worker(
    std::shared_ptr<DesktopViewSource> source);

// Screen pixels of a point in logical points: each coordinate times `scale`, rounded
// half away from zero, saturated to i32, NaN giving 0.
dgui::IPoint to_screen_pixels(double x, double y, double scale);

// Clears the item's hidden attribute when it has one.
void make_visible(const std::filesystem::path& p);

}  // namespace doz::box
