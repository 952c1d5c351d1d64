/*
 * Runs the box's user interface. run_box_ui creates the shell and blocks in its loop; on each
 * frame BoxWindow turns the shell's input into a BoxFrameInput and calls box_update, which reaches
 * the desktop, the panel, the tile and the drag ghost through ShellBoxPort. Tile events take
 * another way: they set flags in the shared tile state and wake the shell, so a new frame runs.
 * The hooks are installed before the app is built, and the port is declared before the app that
 * refers to it. Most desktop helpers are optional, and methods that need a missing one return an
 * empty answer.
 */
#include "ui/box_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/box_app.hpp"
#include "app/update.hpp"
#include "ddesk/desktop.hpp"
#include "ddesk/desktop_windows.hpp"
#include "ddesk/global_input.hpp"
#include "ddesk/input_watch.hpp"
#include "ddesk/overlay_window.hpp"
#include "ddesk/theme.hpp"
#include "ddesk/xdnd_source.hpp"
#include "dgui/text_widgets.hpp"
#include "dgui/window.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/file_watch.hpp"
#include "doz/os/folders.hpp"
#include "doz/os/process.hpp"
#include "doz/os/working_set.hpp"
#include "doz/thread.hpp"
#include "host/host_files.hpp"
#include "layout/dock.hpp"
#include "tile/follower.hpp"
#include "tile/keeper.hpp"
#include "tile/tile_shared.hpp"
#include "ui/drag_ghost_paint.hpp"
#include "ui/view/panel_frame.hpp"

namespace doz::box {

namespace {

constexpr const char* kPanelTitle = "rariv";
constexpr const char* kTileTitle = "RAZ udadi";
constexpr const char* kTileClass = "DOZ.BoxTile";
constexpr size_t kTreatedWindowsMax = 32;
// What the taskbar search reads of the windows.
constexpr dgui::WindowFacts kDockFacts{dgui::WindowFact::place, dgui::WindowFact::type,
                                       dgui::WindowFact::struts};

// The tile window for the owner hook, which may run on the follower's thread.
std::atomic<dgui::OverlayWindow*> g_tile{nullptr};

// There is one tile, found through g_tile, so the id is not needed. Does nothing before the first
// tile is made and after the port has gone; dock 0 takes the owner away.
void set_owner_on_tile(uint64_t tile, uint64_t dock) {
    (void)tile;
    if (auto* t = g_tile.load())
        t->set_owner(dock);
}

// A plain function rather than a capturing lambda, because the redraw hook is a bare function
// pointer.
void wake_shell() {
    dgui::Shell::wake();
}

// Does no work of its own beyond setting flags in the shared state and asking for a frame.
void on_tile_event(const dgui::OverlayEvent& e) {
    TileShared& s = tile_shared();
    switch (e.kind) {
        case dgui::OverlayEventKind::pointer_enter:
            // The exchange returns the old value, so a repeated enter without a leave between asks
            // for no second frame.
            if (!s.tile_hover_flag.exchange(true))
                redraw_from_thread();
            break;
        case dgui::OverlayEventKind::pointer_leave:
            s.tile_hover_flag.store(false);
            redraw_from_thread();
            break;
        // A click counts at the release; presses have no case here. Another button sets no flag,
        // though it still runs a frame.
        case dgui::OverlayEventKind::button_release:
            if (e.button == dgui::MouseButton::primary)
                s.tile_clicked.store(true);
            else if (e.button == dgui::MouseButton::secondary)
                s.tile_right_clicked.store(true);
            redraw_from_thread();
            break;
    }
}

// The app's way to the desktop. It owns the tile window, the ghost window, the input helpers and
// both tile threads, and borrows the shell, which must outlive it.
class ShellBoxPort : public BoxPort {
  public:
    explicit ShellBoxPort(dgui::Shell& s) : s_(s) {
        // Without either the box still runs: no dock (a floating tile), or no polled pointer.
        if (auto d = dgui::DesktopWindows::create())
            desk_ = std::move(*d);
        else
            box_trace("desktop windows failed: " + d.error().message());
        if (auto g = dgui::GlobalInput::create())
            input_ = std::move(*g);
        else
            box_trace("global input failed: " + g.error().message());
        // An open panel runs a frame when the desktop's input changes; without the
        // watch it polls on every active frame's time.
        if (auto w = dgui::InputWatch::create(wake_shell))
            input_watch_ = std::move(*w);
        else
            box_trace("input watch failed: " + w.error().message());
    }
    // A destructor's body runs before the members are destroyed, so g_tile is null before tile_
    // is.
    ~ShellBoxPort() override { g_tile.store(nullptr); }

    int64_t steady_ms() override { return os::monotonic_millis(); }
    int64_t unix_ms() override { return os::unix_millis(); }

    uint64_t panel_native_id() override { return s_.native_id(); }
    // Records the panel as treated, so prepare_own_windows leaves it alone. Returns true even
    // without desk_ or when the state change fails: a panel listed in the taskbar still works.
    bool prepare_panel_window() override {
        if (desk_)
            (void)desk_->change_states(
                s_.native_id(), {dgui::WmState::skip_taskbar, dgui::WmState::skip_pager}, {});
        treated_.push_back(s_.native_id());
        return true;
    }
    // Keeps this process's later windows out of the taskbar and pager, asking once for each id and
    // remembering it in treated_.
    void prepare_own_windows() override {
        if (!desk_)
            return;
        for (uint64_t id : dgui::own_windows()) {
            if (std::find(treated_.begin(), treated_.end(), id) != treated_.end())
                continue;
            // Ids of closed windows are never taken out singly, so the whole list is dropped at
            // 32. Windows still open are then treated once more on a later call, with the same
            // states.
            if (treated_.size() >= kTreatedWindowsMax)
                treated_.clear();
            // Recorded before the tile test, so the tile too is passed over by the search next
            // time.
            treated_.push_back(id);
            if (tile_ && id == tile_->native_id())
                continue;  // unmanaged: no window manager states
            (void)desk_->change_states(id, {dgui::WmState::skip_taskbar, dgui::WmState::skip_pager},
                                       {});
        }
    }
    // Window and system DPI are both the desktop's (Xft.dpi).
    float window_dpi() override {
        // A scale of 1 stands for 96 dpi, so 1.25 gives 120. The result is 0 when the monitor is
        // unknown.
        auto m = s_.monitor_of_window();
        return m ? m->scale * 96.0f : 0.0f;
    }
    float system_dpi() override { return window_dpi(); }
    float points_per_pixel() override { return s_.scale(); }
    void set_points_per_pixel(float scale) override { s_.set_points_per_pixel(scale); }
    dgui::IRect primary_screen_px() override { return s_.primary_screen(); }
    void place_panel(const dgui::IRect& m) override { s_.place(m); }
    void park_panel() override { s_.park(); }
    std::optional<dgui::IRect> panel_rect_px() override { return s_.window_rect(); }
    void raise_panel() override { s_.raise(); }
    std::optional<WindowAtPoint> window_at(dgui::IPoint p) override {
        if (!desk_)
            return std::nullopt;
        auto hit = desk_->topmost_at(p);
        // No window there and a failed query both give nullopt.
        if (!hit || !*hit)
            return std::nullopt;
        const auto own = dgui::own_windows();
        const bool mine = (*hit)->pid == os::current_pid() ||
                          std::find(own.begin(), own.end(), (*hit)->id) != own.end();
        return WindowAtPoint{(*hit)->id, (*hit)->pid, mine};
    }
    void request_redraw_after(int ms) override { s_.request_redraw_after(ms); }
    void draw_panel(PanelView& v) override;
    // This frame's events, set by the window before the update.
    const dgui::FrameInput* frame_input = nullptr;

    // Finds the dock, records what this look saw of it and returns the facts for the layout. It
    // also has side effects: it refreshes last_dock_, which tile_own_to_taskbar reads, and may
    // move the tile into or out of the dock's window.
    std::optional<DockFacts> taskbar() override {
        if (!desk_)
            return std::nullopt;
        const dgui::IRect screen = primary_screen_px();
        auto as_dock = [](const dgui::WindowInfo& w) {
            return DockWindow{w.id, w.frame, w.struts};
        };
        std::optional<DockWindow> dock;
        std::optional<DockEdge> edge;
        // The remembered dock is used again only while it is still a viewable dock with a
        // recognisable edge. Otherwise edge stays empty and the full search below runs.
        if (dock_id_ != 0) {
            auto info = desk_->info(dock_id_, kDockFacts);
            if (info && info->type == dgui::WindowType::dock && info->viewable) {
                dock = as_dock(*info);
                edge = dock_edge(*dock, screen);
            }
        }
        if (!edge) {
            // Forgotten before the search, so when that fails no later call makes the old dock the
            // tile's owner.
            dock_id_ = 0;
            last_dock_.reset();
            auto all = desk_->windows(kDockFacts);
            if (!all)
                return std::nullopt;
            std::vector<DockWindow> docks;
            for (const auto& w : *all) {
                if (w.type == dgui::WindowType::dock && w.viewable)
                    docks.push_back(as_dock(w));
            }
            const auto best = choose_dock(docks, screen);
            if (!best)
                return std::nullopt;
            dock = docks[*best];
            edge = dock_edge(*dock, screen);
            dock_id_ = dock->id;
        }
        const auto& r = dock->frame;
        // Each look goes into the history first, because autohides() below answers from what the
        // history has seen.
        history_.see(dock->id, *edge, r, dock_strut(dock->struts, *edge), screen);
        DockFacts f;
        // Turns position and size into edges: x 0, y 1040, 1920 × 40 becomes 0, 1040, 1920, 1080.
        f.pixels.bar = {float(r.x), float(r.y), float(r.x + r.w), float(r.y + r.h)};
        f.pixels.inner_h = float(dock_thickness(r, *edge));
        f.edge = *edge;
        f.autohides = history_.autohides();
        f.id = dock->id;
        const bool away = dock_away(r, *edge, screen);
        last_dock_ = OwnerDock{dock->id, away};
        hold_tile_in_dock(f, away);
        return f;
    }
    std::optional<dgui::IRect> work_area_px() override {
        const dgui::IRect screen = primary_screen_px();
        // Asks at the middle of the primary screen, so the answer is for that screen wherever the
        // panel is: (960, 540) on a 1920 × 1080 screen at the origin.
        return s_.work_area_near({screen.x + screen.w / 2, screen.y + screen.h / 2});
    }
    bool foreign_drag() override {
        if (!input_)
            return false;
        auto owned = input_->foreign_drag();
        // A failed query counts as no drag.
        return owned && *owned;
    }
    // When the pointer cannot be read the result is a default PolledInput, so callers have to test
    // pointer_px before they use it.
    PolledInput poll_input() override {
        PolledInput p;
        if (!input_)
            return p;
        auto st = input_->query();
        if (!st) {
            // This may fail on every poll, so it is traced once in the port's lifetime and not
            // each time.
            if (!input_failed_traced_)
                box_trace("global input failed: " + st.error().message());
            input_failed_traced_ = true;
            return p;
        }
        p.pointer_px = st->pointer;
        p.primary = st->primary;
        p.escape = st->escape;
        p.ctrl = st->ctrl;
        p.shift = st->shift;
        return p;
    }
    std::function<void()> waker() override { return wake_shell; }
    bool hear_desktop_input(bool on) override {
        // The return value tells the caller whether input changes will wake it or it has to poll.
        if (!input_watch_)
            return false;
        input_watch_->set_listening(on);
        return true;
    }
    bool dark_theme() override { return dgui::system_prefers_dark(); }
    bool desktop_blurs_behind() override { return s_.desktop_blurs_behind(); }
    void set_clipboard(const std::string& text) override { s_.set_clipboard(text); }

    // A window that went with the dock it sat in counts as gone, to be made again.
    bool tile_exists() override { return tile_ != nullptr && !tile_->gone(); }
    // Makes the tile window and publishes it to the shared state. Also used to replace one that is
    // gone, so what was recorded about the earlier window is reset here.
    bool tile_create() override {
        dgui::OverlayOptions o;
        o.rect = {0, 0, 10, 10};
        o.title = kTileTitle;
        o.wm_instance = kTileClass;
        o.wm_class = kTileClass;
        o.hand_cursor = true;
        o.on_event = on_tile_event;
        auto t = dgui::OverlayWindow::create(std::move(o));
        if (!t)
            return false;
        tile_ = std::move(*t);
        // A new window starts at the top level, whatever held the one before it.
        tile_parent_ = 0;
        const uint64_t id = tile_->native_id();
        // Registered as one of ours, so lookups by window id do not take the tile for another
        // program's window.
        dgui::add_own_window(id);
        g_tile.store(tile_.get());
        TileShared& s = tile_shared();
        s.tile_id.store(id);
        // The new window has no owner yet. With the old dock's id left here, the owner call below
        // would find it equal to the current dock and return without setting anything.
        s.tile_owner.store(0);
        s.tile_parent.store(0);
        tile_own_to_taskbar();
        // The keeper reads the tile's id from the shared state, so one thread serves later tiles
        // as well and is not started again.
        if (!s.keeper_started.exchange(true)) {
            if (auto w = start_tile_keeper(s))
                keeper_ = std::move(*w);
        }
        return true;
    }
    void tile_place(const dgui::IRect& r) override {
        if (tile_)
            tile_->place(r);
    }
    void tile_show() override {
        if (tile_)
            tile_->show();
    }
    void tile_hide() override {
        if (tile_)
            tile_->hide();
    }
    void tile_paint(const TileBitmap& b) override {
        if (tile_)
            tile_->paint(b.bgra, b.w, b.h);
    }
    // Does nothing until taskbar() has found a dock.
    void tile_own_to_taskbar() override {
        // The full name is needed: the bare one would find this method, which hides the function
        // of the same name.
        if (tile_ && last_dock_)
            doz::box::tile_own_to_taskbar(tile_->native_id(), &*last_dock_);
    }
    void start_tile_threads() override {
        if (started_)
            return;
        // Set before the attempt, so there is one attempt, whether it succeeds or not.
        started_ = true;
        if (auto w = start_tile_follower(tile_shared()))
            follower_ = std::move(*w);
    }

    // The ghost stands at the cursor; it is shown from its second frame on, once it has
    // been moved there.
    void show_drag_ghost(const DragGhostRef& ghost, const BoxPalette& palette) override {
        // Tells end_frame that the ghost was wanted in this frame, even if a step below gives up
        // early.
        ghost_asked_ = true;
        if (!ghost_win_) {
            // The callback draws later, from ghost_frame_ and ghost_palette_, which is why those
            // are members and are refreshed on each call.
            auto c = s_.create_companion("rariv-ghost", [this](const dgui::CompanionFrame& f) {
                dgui::DrawListPainter painter(ImGui::GetBackgroundDrawList());
                paint_drag_ghost(painter, ghost_frame_, ghost_palette_, f.size.x, f.size.y);
            });
            if (!c)
                return;
            ghost_win_ = std::move(*c);
        }
        ghost_palette_ = palette;
        ghost_frame_ = next_ghost_frame(*ghost);
        // Without a pointer the ghost is neither moved nor shown in this frame.
        const auto pointer = poll_input().pointer_px;
        if (!pointer)
            return;
        const float scale = std::max(s_.scale(), 1.0f);
        const dgui::Vec2 at = ghost_position(pointer->x, pointer->y, scale);
        // ghost_position's result is multiplied by the scale to get pixels, and so is the fixed
        // size: 100.4 at scale 1.5 is 150.6, rounded to 151.
        const dgui::IRect r{int(std::lround(at.x * scale)), int(std::lround(at.y * scale)),
                            int(std::lround(kGhostWidth * scale)),
                            int(std::lround(kGhostHeight * scale))};
        // next_ghost_frame decides the visibility, so the early frames prepare the window without
        // showing it.
        if (ghost_frame_.visible)
            ghost_win_->show(r);
    }
    bool takes_file_drops(uint64_t window, dgui::IPoint at_px) override {
        // Calling drop_sender() creates the sender on first use, and sender_ is non-null past this
        // line.
        if (!desk_ || !drop_sender())
            return false;
        auto info = desk_->info(window, dgui::WindowFact::type);
        // The desktop's own window is refused here, before it is asked whether it takes drops.
        if (!info || info->type == dgui::WindowType::desktop)
            return false;
        return sender_->takes_drops(window, at_px);
    }
    bool send_file_drop(uint64_t window, dgui::IPoint at_px, const Paths& paths) override {
        if (!drop_sender())
            return false;
        std::vector<std::string> bytes;
        bytes.reserve(paths.size());
        for (const auto& p : paths)
            bytes.push_back(p.native());
        return sender_->send(window, at_px, std::move(bytes));
    }
    std::optional<dgui::DropOutcome> file_drop_outcome() override {
        // Asks only a sender that already exists; looking for an outcome creates none.
        return sender_ ? sender_->take() : std::nullopt;
    }

    // After each frame: a frame that did not show the ghost closes it.
    void end_frame() {
        // show_drag_ghost sets the flag during the frame and this clears it for the next, so one
        // frame without the call is enough to close the window.
        if (!ghost_asked_ && ghost_win_)
            ghost_win_.reset();
        ghost_asked_ = false;
    }

  private:
    // Made at the first drag out onto another window; null when the display refused.
    dgui::DropSender* drop_sender() {
        // A failure is remembered, so a display that refused is not asked again on each pointer
        // move and the trace stays at one entry.
        if (!sender_ && !sender_failed_) {
            if (auto s = dgui::DropSender::create(wake_shell)) {
                sender_ = std::move(*s);
            } else {
                sender_failed_ = true;
                box_trace("drop sender failed: " + s.error().message());
            }
        }
        return sender_.get();
    }

    // A dock that hides itself hides when the pointer leaves its window: the tile sits
    // inside that window as a child, so the pointer on the tile keeps the dock shown, as
    // on a taskbar the tile is part of. The tile goes in only while the dock shows, where
    // its place on the screen is the one inside the dock.
    void hold_tile_in_dock(const DockFacts& dock, bool away) {
        if (!tile_ || tile_->gone())
            return;
        uint64_t parent = tile_parent_;
        // Three cases: a dock that does not hide itself holds no tile, one that hides and is
        // showing takes it in, and one that is hidden changes nothing. A tile outside therefore
        // waits until the dock next shows, and a tile inside goes away with it.
        if (!dock.autohides)
            parent = 0;
        else if (!away)
            parent = dock.id;
        // This runs with each successful taskbar look, so the window is touched only when its
        // parent really changes.
        if (parent == tile_parent_)
            return;
        tile_->embed(parent);
        tile_parent_ = parent;
        // The shared copy is for the tile threads, which have no access to the member.
        tile_shared().tile_parent.store(parent);
    }

    dgui::Shell& s_;
    std::unique_ptr<dgui::DesktopWindows> desk_;
    std::unique_ptr<dgui::GlobalInput> input_;
    std::unique_ptr<dgui::OverlayWindow> tile_;
    // Ids whose window manager states were already asked for, at most kTreatedWindowsMax of them.
    std::vector<uint64_t> treated_;
    uint64_t dock_id_ = 0;
    DockHistory history_;
    // The dock as the last look found it; empty when that look found none.
    std::optional<OwnerDock> last_dock_;
    uint64_t tile_parent_ = 0;  // the dock window holding the tile; 0 none
    std::unique_ptr<dgui::Companion> ghost_win_;
    GhostFrame ghost_frame_;
    BoxPalette ghost_palette_;
    bool ghost_asked_ = false;
    bool started_ = false;
    bool input_failed_traced_ = false;
    // Declared after tile_, so on destruction these handles are dropped first, before the window
    // their threads work on.
    Worker keeper_, follower_;
    std::unique_ptr<dgui::InputWatch> input_watch_;
    std::unique_ptr<dgui::DropSender> sender_;
    bool sender_failed_ = false;
};

// The panel view inside a full-window toolkit panel; its cursor request goes to the shell.
void ShellBoxPort::draw_panel(PanelView& v) {
    // Lays one borderless toolkit window over the whole shell window and has draw_box_panel fill
    // it.
    ImGuiIO& io = ImGui::GetIO();
    // A window the placement has just resized keeps its old size in this frame's
    // viewport. The toolkit would clip the panel to it and, in the next frame, find no
    // panel under the pointer: the first click into a panel just opened would be lost.
    // This frame's viewport takes the new size; the next frame's comes from the window.
    const ImVec2 size(std::max(io.DisplaySize.x, v.panel_rect.x1),
                      std::max(io.DisplaySize.y, v.panel_rect.y1));
    ImGuiViewport* vp = ImGui::GetMainViewport();
    // Both sizes are set because the toolkit keeps the full area and the work area apart. If the
    // window still reports 52 × 50 and the panel reaches to x 300, the width used is 300.
    vp->Size = vp->WorkSize = size;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    // Begin reads these styles, so they are pushed before it; popping them straight after keeps
    // the zero padding away from child windows.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##box", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(2);
    // An empty input for a draw with no frame input set, so the panel code need not test for null.
    static const dgui::FrameInput kNoInput;
    PanelFrame f{frame_input ? *frame_input : kNoInput, std::nullopt};
    draw_box_panel(v, f);
    // Filled in by the panel while it draws, so it can be read only after that call.
    if (f.cursor)
        s_.set_cursor(*f.cursor);
    // A caret blinks in the edit that holds the keyboard.
    if (auto blink = dgui::caret_blink_due_ms())
        s_.request_redraw_after(*blink);
    ImGui::End();
}

// Translates the keys the box knows, with Ctrl as the only modifier carried over. Both Enter keys
// become one. An unknown key keeps BoxKey's default code and is still passed on.
BoxKey key_of(const dgui::KeyEvent& e) {
    BoxKey k;
    k.ctrl = e.mods.ctrl;
    switch (e.key) {
        case dgui::Key::escape:
            k.code = BoxKey::Code::escape;
            break;
        case dgui::Key::a:
            k.code = BoxKey::Code::a;
            break;
        case dgui::Key::c:
            k.code = BoxKey::Code::c;
            break;
        case dgui::Key::f:
            k.code = BoxKey::Code::f;
            break;
        case dgui::Key::up:
            k.code = BoxKey::Code::up;
            break;
        case dgui::Key::down:
            k.code = BoxKey::Code::down;
            break;
        case dgui::Key::enter:
        case dgui::Key::keypad_enter:
            k.code = BoxKey::Code::enter;
            break;
        case dgui::Key::del:
            k.code = BoxKey::Code::del;
            break;
        case dgui::Key::f2:
            k.code = BoxKey::Code::f2;
            break;
        default:
            break;
    }
    return k;
}

// The shell's app object. It lives through the loop, translates each frame's input for box_update
// and stops the UI when a frame throws.
class BoxWindow : public dgui::App {
  public:
    BoxWindow(dgui::Shell& shell, bool (*close_requested)())
        : port_(shell), close_requested_(close_requested) {
        if (!shell.fonts().has_cjk())
            std::fputs("[zaz-ezu] no system CJK font found; Chinese labels will show as boxes\n",
                       stderr);
        // Installed before the app exists, so the hooks are in place by the time it can make a
        // tile.
        set_tile_owner_hook(set_owner_on_tile);
        set_redraw_hook(wake_shell);
        BoxEnv env;
        env.data_dir = os::data_dir();
        env.process_start_unix_ms = process_start_ms();
        env.trim_memory = doz::os::trim_working_set;
        // Copied now because env is moved into the app on the next line, while the file watch
        // below still needs the folder.
        const std::filesystem::path data_dir = env.data_dir;
        app_ = std::make_unique<BoxApp>(port_, std::move(env));
        // The show signal is looked at by every frame and the slot file on its timer once
        // it changed: a change of either runs a frame.
        auto slot_news = app_->timers.slot_news;
        if (auto w = os::FileWatch::create(
                data_dir, {std::string(kShowFile), std::string(kSlotFile)}, [slot_news] {
                    // The callback captures slot_news and not this object. The flag is stored
                    // before the wake, so the frame it causes finds it set.
                    slot_news->store(true);
                    wake_shell();
                })) {
            show_watch_ = std::move(*w);
            // Set only when the watch works, so the app can tell whether it will hear of changes.
            app_->timers.slot_heard = true;
        }
    }

    // The start time reaches the constructor through this static: run_box_ui writes it before the
    // shell is created.
    static int64_t& process_start_ms() {
        static int64_t ms = 0;
        return ms;
    }

    void frame(dgui::Shell& shell, const dgui::Frame& f) override {
        // Asked at the start of each frame, before any work, so a close request skips the update.
        if (close_requested_ && close_requested_()) {
            shell.request_close();
            return;
        }
        // Frames may still arrive between a failure and the end of the loop; the app's state is
        // unknown by then, so they do nothing.
        if (failed_)
            return;
        BoxFrameInput in;
        for (const auto& e : f.input.key_presses())
            in.keys.push_back(key_of(e));
        in.files_hovered = f.drag_over.has_value();
        in.input_queued = f.input_queued;
        for (const auto& ev : f.input.events) {
            if (const auto* d = std::get_if<dgui::DropEvent>(&ev)) {
                // The bytes are passed on as UTF-8 through u8string, so the path does not depend
                // on the locale.
                for (const auto& p : d->paths)
                    in.dropped.emplace_back(std::u8string(p.begin(), p.end()));
            } else if (const auto* b = std::get_if<dgui::MouseButtonEvent>(&ev);
                       b && b->button == dgui::MouseButton::primary) {
                // How old the button event is by the time this frame handles it: an event at
                // 12.034 s in a frame at 12.050 s is 16 ms old. The lower limit of 0 covers an
                // event stamped later than the frame.
                const double age = std::max(f.time_secs - b->time_secs, 0.0);
                in.primary =
                    WindowButton{b->pressed, b->pos.x, b->pos.y, int64_t(std::llround(age * 1000))};
            }
        }
        // Borrowed from this frame, and read by draw_panel during box_update. It must be set anew
        // before each update.
        port_.frame_input = &f.input;
        try {
            box_update(*app_, in);
            // Comes after the update, since only then is it known whether the ghost was asked for.
            port_.end_frame();
            trim_after_font_swap(shell);
        } catch (const std::exception& e) {
            panic(shell, e.what());
        } catch (...) {
            panic(shell, "unknown exception");
        }
    }

    void on_exit(dgui::Shell& shell) override {
        (void)shell;
        if (app_)
            app_->on_exit();
    }

  private:
    // A fresh atlas taken over left the old one's glyphs and its uploaded pixels free in
    // the heap.
    void trim_after_font_swap(dgui::Shell& shell) {
        const int swaps = shell.fonts().stats().swaps;
        // The counter is compared with the one last seen, so memory is trimmed once for a swap and
        // not on each frame.
        if (swaps == font_swaps_)
            return;
        font_swaps_ = swaps;
        app_->trim_memory();
    }

    // A failure escaping a frame ends the UI like a panic: reported, then the loop ends.
    void panic(dgui::Shell& shell, const char* what) {
        report_panic(what);
        failed_ = true;
        // Only asks for the end of the loop, which is why failed_ is set first.
        shell.request_close();
    }

    // Declared before app_, which keeps a reference to it: members are destroyed in reverse order,
    // so the app goes first.
    ShellBoxPort port_;
    std::unique_ptr<BoxApp> app_;
    std::unique_ptr<os::FileWatch> show_watch_;
    bool (*close_requested_)() = nullptr;
    bool failed_ = false;
    int font_swaps_ = 0;
};

// Goes into the font options as the text whose characters the fonts must hold. A fixed label drawn
// in one of the sizes without the common set needs its characters here or in panel_view_texts().
std::string fixed_texts() {
    return "rariv 已复制路径 已回到任务栏按钮上方 新增个文件，已放到「最近」排序方式 更多操作 显示 "
           "已移到其他窗口项 对方窗口复制了，原项目保留 没有接收这些回应拖放完成上一次还结束未移动 "
           "桌面 全部 最近 其它 文件夹 • " +
           panel_view_texts();
}

}  // namespace

// Returns when the loop has ended, or at once when the window cannot be made. close_requested may
// be null; otherwise each frame calls it.
void run_box_ui(int64_t process_start_unix_ms, bool (*close_requested)()) {
    BoxWindow::process_start_ms() = process_start_unix_ms;
    dgui::WindowOptions o;
    o.title = kPanelTitle;
    o.app_name = kPanelTitle;
    o.inner_size = {52, 50};
    o.min_size = dgui::Vec2{44, 42};
    o.decorated = false;
    o.transparent = true;
    o.resizable = true;
    o.taskbar = false;
    o.always_on_top = true;
    o.file_drag_hover = true;
    // Parked until the update places it: parking is an unmap here.
    o.visible = false;
    // The window icon is the same picture the tile draws, copied because the options own their
    // pixels.
    const auto& icon = box_icon_rgba();
    o.icon_width = o.icon_height = kIconSide;
    o.icon_rgba.assign(icon.begin(), icon.end());

    dgui::FontOptions fonts;
    fonts.sizes = {12.5f, 9.5f, 11.0f, 15.0f};
    fonts.text = fixed_texts();
    fonts.common_cjk = true;
    // Names, tabs and edits draw at 12.5 and 11; the other sizes show only the fixed texts,
    // sizes and extensions, whose common set would be most of the atlas.
    fonts.common_cjk_sizes = {12.5f, 11.0f};
    fonts.seen_file = dgui::seen_glyphs_file();
    auto shell = dgui::Shell::create(o, std::move(fonts));
    if (!shell) {
        const std::string msg = shell.error().message();
        // Reported twice, since a start from the desktop may have no terminal to show the first
        // message.
        std::fprintf(stderr, "[zaz-ezu] window failed: %s\n", msg.c_str());
        box_trace("window shell failed: " + msg);
        return;
    }
    (*shell)->run([close_requested](dgui::Shell& s) {
        return std::make_unique<BoxWindow>(s, close_requested);
    });
}

}  // namespace doz::box
