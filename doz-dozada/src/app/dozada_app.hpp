#pragma once
// DozadaApp: the island's application state, in the owned parts of island_state.hpp
// (IslandParts, the stored settings and records among them), and the frame logic that ties
// them together: the frame steps before and after the drawing (app/frame.cpp), the periodic
// tick (app/tick.cpp), the worker drains (app/drains.cpp) and the organize job start
// (app/organize.cpp). The drawing lives in the ui module: it reads the parts it draws,
// edits the panel's own inputs and reports clicks and input.
//
// Threads: the GUI thread only. Workers reach the app through the channels and the
// mutex-guarded records it holds the other ends of.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/island_state.hpp"
#include "ddesk/desktop_windows.hpp"
#include "records/app_state.hpp"
#include "settings/config.hpp"
#include "window/capsule_view.hpp"
#include "window/geometry.hpp"
#include "window/island_port.hpp"

namespace doz::dozada {

inline constexpr const char* kIslandTitle = "zudor";

// Starts hearing of changes to a few files of one folder (FileHearing).
using FileHearingStarter = std::function<std::unique_ptr<FileHearing>(
    const std::filesystem::path& dir, std::vector<std::string> names,
    std::function<void()> changed)>;

// What the app is built with; the defaults are the running system.
struct DozadaAppDeps {
    std::function<Instant()> now = [] { return SteadyClock::now(); };
    std::function<SystemTime()> wall_now = [] { return std::chrono::system_clock::now(); };
    DozadaPaths paths = dozada_paths();
    std::filesystem::path show_signal = dozada_data_dir() / "dozada_show";
    // The desktop's dark preference: asked once at start (may block briefly), then polled.
    // Unset: light.
    std::function<std::optional<bool>()> read_prefers_dark;
    std::function<bool()> system_prefers_dark;
    // Returns unused memory to the system; unset: the allocator's trim.
    std::function<void()> trim_working_set;
    // The metrics, library and apps threads; false starts none of them, and leaves the
    // starters below that are unset doing nothing (tests put their own channel ends in).
    bool start_workers = true;
    std::function<InboxListeners(const DozadaConfig&)> start_inbox;
    std::function<std::optional<ApiServer>(bool enabled, uint16_t port)> start_api;
    std::function<std::optional<MediaWorker>(bool enabled)> start_media;
    std::function<Status(Sender<OrganizeOutcome>, std::vector<std::filesystem::path>, bool)>
        start_organize;
    // The desktop the window passes and actions work on; unset: the display's own when
    // `start_workers`, else none (the passes then leave the window alone).
    std::function<std::unique_ptr<dgui::DesktopWindows>()> desktop;
    // The show signal and dozada.toml are looked at when this hears of a change, else on
    // their timers (also when it gives nothing). Unset: the OS layer's folder watch.
    FileHearingStarter watch_files;
};

// The resize grip as the drawing saw it, once the capsule face took its clicks.
struct GripInput {
    bool exists = false;
    bool hovered = false;
    bool dragging = false;  // held with the primary button
    dgui::Vec2 delta;       // pointer movement of this frame, points
    bool released = false;  // the drag ended in this frame
};

struct FrameEnd {
    bool pointer_inside = false;  // the pointer is over the window
    bool escape_pressed = false;
    GripInput grip;
};

// What begin_frame gives the drawing.
struct FramePlan {
    bool draw = false;  // false while parked: nothing is drawn
    DozadaGeometry geometry;
    CapsuleView capsule;
};

class DozadaApp : public IslandParts {
  public:
    // The start of the island in its fixed order; never fails (a worker that cannot start
    // leaves its part empty).
    static std::unique_ptr<DozadaApp> create(DozadaConfig config, IslandPort& port,
                                             DozadaAppDeps deps = {});
    ~DozadaApp();
    DozadaApp(const DozadaApp&) = delete;
    DozadaApp& operator=(const DozadaApp&) = delete;

    // The frame before the drawing: window adoption, scale and monitor, the tick, drops,
    // animation, then parking or placement with the capsule view. `drops` are this
    // frame's dropped entries in order.
    FramePlan begin_frame(const std::vector<std::string>& drops);
    // The capsule face's clicks, right after it is drawn.
    void apply_capsule_clicks(bool capsule_clicked, bool close_clicked);
    // The frame after the drawing: pointer, grip, window guard, focus loss, Escape, next
    // redraw. Returns whether the grip shows the diagonal resize pointer this frame.
    bool end_frame(const FrameEnd& end);
    // The shell's exit: the records are written once more (the settings are not).
    void on_exit();

    // The periodic tick (every frame), and its worker drains alone.
    void tick();
    void drain_worker_channels();
    // Expand or collapse with their saves, focus command and redraw.
    void set_expanded(bool want);
    void collapse();
    // Hands `paths` to a move job; its one outcome comes back through organize_rx.
    void start_organize_job(std::vector<std::filesystem::path> paths, bool from_clipboard);

    // The records' deferred save at the app's clock (app/record_saves.hpp).
    void save_records();
    std::optional<Instant> save_due_at() const;
    // Where the window and its parts sit in the current state.
    DozadaGeometry geometry() const;

    Instant now() const { return deps_.now(); }
    SystemTime wall_now() const { return deps_.wall_now(); }
    IslandPort& port() { return port_; }

  private:
    DozadaApp(IslandPort& port, DozadaAppDeps deps);
    // The tick's settings reload and show signal, each on its own period.
    void reload_settings();
    void poll_show_signal();
    void mark_save_due();
    // The status line at the app's clock.
    void set_status(std::string text);
    GeometryInput geometry_input() const;
    // The capsule's inputs of this moment.
    CapsuleView capsule_view();
    // The library and apps threads.
    void start_workers();
    void redraw() { port_.request_redraw_after(0); }
    int next_redraw_ms() const;
    // The nearest deadline of the timers that decide something, in ms from now.
    std::optional<int> next_timer_ms() const;
    // Puts the wake hook on the channels held now (new ones come with new jobs).
    void attach_wakers();
    // The wake hooks and the folder watch, at the start.
    void start_hearing();
    void save_all();
    // begin_frame's steps, in order. follow_window_scale: the window's scale and home
    // monitor, and the drawing scale after them.
    void follow_window_scale();
    // The file-drag hover and this frame's drops, handed to one move job.
    void take_drops(const std::vector<std::string>& drops);
    // The expansion animation's steps due by now.
    void step_animation();
    // Parked: the off-monitor rect and the slow redraw; nothing is drawn.
    void hold_parked_window();
    // Shown: the window rect and the capsule view for the drawing.
    FramePlan place_window();
    // end_frame's steps, in order. follow_grip returns whether the resize pointer shows.
    void track_pointer(bool inside);
    bool follow_grip(const GripInput& grip);
    void collapse_on_focus_loss();
    // The gated half's pieces that later passes fill.
    void adopt_window();
    void guard_window();
    void take_clipboard_captures();
    void poll_quick_search();
    void run_reminder_pass();
    void check_fullscreen();
    // The drains, in the tick's order.
    void drain_api();
    void drain_media();
    void drain_library();
    void drain_organizer();
    void drain_apps();
    void drain_inbox();
    void drain_dispatch();
    // Findings about the data folder (app/trust_status.hpp) into the status line.
    void drain_trust_statuses();
    // The every-call half's own steps.
    void expire_status_each_second();
    void poll_theme();
    void auto_collapse();
    void trim_after_collapse();

    IslandPort& port_;
    DozadaAppDeps deps_;
};

// Today's local date "YYYY-MM-DD".
std::string local_date_text(const LocalTime& t);

// The show signal's number: blanks trimmed, an optional "+", then digits only, fitting
// 64 bits; nullopt otherwise.
std::optional<uint64_t> parse_show_signal(std::string_view text);

// The local path a dropped entry names: absolute paths only (other addresses and empty
// entries have none).
std::optional<std::filesystem::path> dropped_path(std::string_view entry);

// The organizer outcome's status line.
std::string organize_status_text(const OrganizeOutcome& outcome);

}  // namespace doz::dozada
