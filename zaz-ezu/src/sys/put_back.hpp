#pragma once
// Putting library items back on the desktop: the move on the UI thread, and the
// desk-place worker "rud-uriz-adazu" that afterwards places each icon at the drop point
// through the desktop's icon view.
//
// `DesktopView` is that view (one acquired instance; `DesktopViewSource` acquires them).
// No Linux desktop manager lets another program place an icon, so the system source
// gives no view and the icons stay where the desktop puts them; the worker's retries
// and refetching are the same for any view and are driven by fakes in tests.
//
// Threads: put_back_on_desktop on the UI thread (the owner of the ItemModel); the
// worker owns its receiver and every view it acquires; senders may be used anywhere.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/box_types.hpp"
#include "dgui/geometry.hpp"
#include "doz/channel.hpp"
#include "doz/error.hpp"
#include "model/item_model.hpp"
#include "ops/item_outcome.hpp"

namespace doz::box {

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

// Moves the items into the desktop folder (an item already there stays), makes them
// visible and drops their records; then notifies, persists, reloads and sets the
// message; with `at` (logical points), sends one placement per item at that point. The
// final paths come back in order; `outcome` gets the message.
std::vector<std::filesystem::path> put_back_on_desktop(
    ItemModel& model, const std::vector<std::filesystem::path>& paths,
    std::optional<std::pair<double, double>> at, double scale,
    doz::Sender<PutBackRequest>& desk_place_tx, ItemOutcome& outcome);

}  // namespace doz::box
