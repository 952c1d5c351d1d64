/*
 * Runs one frame of the island and wraps it as the shell's application object. A frame takes a
 * plan from the app, draws the body, the panel and the face in that order into one ImGui window
 * over the whole content, then feeds clicks, panel actions, grip and keyboard back to the app.
 * Panel actions are collected while drawing and applied only once panel and face are done, so what
 * is being drawn does not change halfway. IslandApp lends the frame to its port for the length of
 * the call and lets two start callbacks share one set of look-ups.
 */
#include "ui/island_app.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/frame.hpp"
#include "app/panel_view.hpp"
#include "ddesk/theme.hpp"
#include "dgui/text_widgets.hpp"
#include "notify/listeners.hpp"
#include "settings/credentials.hpp"
#include "ui/capsule_face.hpp"
#include "ui/panel/panel_frame.hpp"
#include "ui/shell_port.hpp"
#include "ui/widgets/painter.hpp"

namespace doz::dozada {

namespace {

// Paths keep the order of the events and of the paths within each; two drops of 2 and 1 paths give
// 3 entries, and a frame without drops an empty list.
std::vector<std::string> dropped_entries(const dgui::FrameInput& input) {
    std::vector<std::string> entries;
    for (const dgui::InputEvent& ev : input.events) {
        if (const auto* drop = std::get_if<dgui::DropEvent>(&ev))
            entries.insert(entries.end(), drop->paths.begin(), drop->paths.end());
    }
    return entries;
}

// The island's body behind the panel: the window's rounded shape and its outline.
void draw_body(Painter& painter, const DozadaApp& app, const DozadaGeometry& g, dgui::Vec2 size) {
    // Dividing by the scale turns the corner radius into points: 36 at scale 2 gives 18. A scale
    // below 1 counts as 1, which also keeps a zero out of the divisions.
    const float s = std::max(g.scale, 1.0f);
    const float radius = float(g.corner_radius) / s;
    const float inset = 1.5f / s;
    Rect body{inset, inset, size.x - inset, size.y - inset};
    painter.rect_filled(body, radius, app.window.palette.bg);
    // The outline runs half a point inside the fill, and its radius shrinks by the same half so
    // that both curves share their corner centres.
    painter.rect(body.inset(0.5f, 0.5f, 0.5f, 0.5f), std::max(radius - 0.5f, 1.0f),
                 app.window.palette.outline, 1.0f);
}

// The panel, from its rectangle moved down by (1 - t) x 6 points while it slides in.
void draw_panel(DozadaApp& app, const DozadaGeometry& g, Painter& painter,
                const dgui::FrameInput& input, PanelActions& actions) {
    // A copy, so the slide does not move the geometry's own rectangle, from which the grip is
    // placed. At expand_t 0.25 the panel sits 4.5 points low, at 1 exactly in place.
    Rect r = g.panel_rect;
    const float dy = (1.0f - std::clamp(app.window.expand_t, 0.0f, 1.0f)) * 6.0f;
    r.y0 += dy;
    r.y1 += dy;
    // Thumbnails decoded since the last frame become textures before anything is drawn.
    app.clip_tab.thumbs.take_ready(app.port());
    PanelView view = build_panel_view(app, panel_facts(app));
    PanelUi ui{painter, ImGui::GetWindowDrawList(), input};
    draw_dozada_panel(ui, r, view, app.window.palette, actions);
    if (ui.wants_redraw)
        app.port().request_redraw_after(0);
    // A caret blinks in the edit that holds the keyboard.
    if (auto blink = dgui::caret_blink_due_ms())
        app.port().request_redraw_after(*blink);
    // A thumbnail still being decoded is looked for again shortly.
    if (app.clip_tab.thumbs.pending())
        app.port().request_redraw_after(50);
}

// Lays an invisible square button over the panel's lower right corner and reads the drag from its
// state. The button stays active when the pointer outruns the square, so a fast drag goes on. The
// delta is this frame's movement alone and is set only while dragging; released holds for the one
// frame in which the button stops being active.
GripInput sense_grip(const Rect& panel) {
    GripInput grip;
    grip.exists = true;
    ImGui::SetCursorScreenPos(ImVec2(panel.x1 - kGripSize, panel.y1 - kGripSize));
    ImGui::InvisibleButton("##island-grip", ImVec2(kGripSize, kGripSize));
    grip.hovered = ImGui::IsItemHovered();
    grip.dragging = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    if (grip.dragging) {
        ImVec2 d = ImGui::GetIO().MouseDelta;
        grip.delta = {d.x, d.y};
    }
    grip.released = ImGui::IsItemDeactivated();
    return grip;
}

}  // namespace

IslandFrameOut run_island_frame(DozadaApp& app, const dgui::FrameInput& input, dgui::Vec2 size,
                                const ActionServices& services) {
    IslandFrameOut out;
    // Drops are handed over before the plan is looked at, so they reach the app even in a frame
    // that draws nothing. Such a frame returns with both flags false and never gets to end_frame.
    FramePlan plan = app.begin_frame(dropped_entries(input));
    if (!plan.draw)
        return out;
    out.drawn = true;
    const DozadaGeometry& g = plan.geometry;

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(size.x, size.y));
    // Without padding, border and rounding, ImGui's window covers the content exactly and its
    // coordinates are points from the top-left corner.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin("##island", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings);
    // Begin has taken the values by now; popping here keeps them from tooltips and child windows.
    // The count must match the pushes above.
    ImGui::PopStyleVar(3);
    DrawListPainter painter(ImGui::GetWindowDrawList());

    // Body and panel start at different thresholds: at expand_t 0.008 the body is already drawn
    // and the panel not yet.
    if (app.window.expand_t > 0.005f)
        draw_body(painter, app, g, size);
    PanelActions actions;
    if (app.window.expand_t > 0.01f && g.has_panel)
        draw_panel(app, g, painter, input, actions);
    CapsuleClicks clicks =
        draw_capsule_face(painter, plan.capsule, app.window.palette, g,
                          {app.window.expand_t, app.stored.config.behavior.opacity});
    // The face's clicks take effect before the panel's queued actions, so an action applied below
    // sees the state after a collapse or expansion.
    app.apply_capsule_clicks(clicks.capsule, clicks.close);
    // The app's own action services once it holds them; else the caller's.
    const ActionServices* own = app.workers.action_services.get();
    for (const PanelAction& a : actions)
        apply_action(app, a, own ? *own : services);
    // The grip is an ImGui item and so has to be submitted before End. Without a panel it keeps
    // its default values.
    FrameEnd end;
    if (g.has_panel)
        end.grip = sense_grip(g.panel_rect);
    ImGui::End();

    const ImGuiIO& io = ImGui::GetIO();
    // ImGui reports an invalid position when there is no pointer, hence the first test. The right
    // and lower edges are outside: at width 400, x = 399.5 counts and x = 400 does not.
    end.pointer_inside = ImGui::IsMousePosValid() && io.MousePos.x >= 0 && io.MousePos.y >= 0 &&
                         io.MousePos.x < size.x && io.MousePos.y < size.y;
    end.escape_pressed = input.pressed(dgui::Key::escape);
    out.resize_cursor = app.end_frame(end);
    return out;
}

namespace {

// The start's answers, each handed out once; a later read asks again.
class AnswersOnce {
  public:
    explicit AnswersOnce(doz::Ahead<StartAnswers> ahead) : ahead_(std::move(ahead)) {}

    std::optional<bool> prefers_dark() {
        // The flag is tested first, so the start's answer is used at most once. An answer without
        // a value counts as given too and is returned as it is; the direct read follows only on
        // the next call.
        if (!dark_given_ && settle()) {
            dark_given_ = true;
            return answers_->prefers_dark;
        }
        return dgui::read_prefers_dark();
    }
    std::optional<std::string> imap_password() {
        if (!password_given_ && settle()) {
            password_given_ = true;
            // Moving leaves the stored password in an unspecified state; the flag set above keeps
            // it from being read again.
            return std::move(answers_->imap_password);
        }
        return read_credential("imap_password");
    }

  private:
    // Takes the result on the first call, whichever of the two answers asks, and keeps it for the
    // other. False means there was no look-up to take from, and the callers then read directly.
    bool settle() {
        if (!answers_ && ahead_.pending())
            answers_ = ahead_.take();
        return answers_.has_value();
    }

    doz::Ahead<StartAnswers> ahead_;
    std::optional<StartAnswers> answers_;
    bool dark_given_ = false, password_given_ = false;
};

class IslandApp final : public dgui::App {
  public:
    IslandApp(dgui::Shell& shell, DozadaConfig config, IslandLookups lookups,
              bool (*end_requested)())
        : port_(shell), end_requested_(end_requested) {
        DozadaAppDeps deps;
        // Both callbacks hold this object through the shared pointer, so one look-up serves both
        // and lives as long as either of them.
        auto once = std::make_shared<AnswersOnce>(std::move(lookups.answers));
        deps.read_prefers_dark = [once] { return once->prefers_dark(); };
        deps.system_prefers_dark = dgui::system_prefers_dark;
        // The password is fetched when the listeners start, not here: the first start uses the
        // looked-up one, a later start reads it anew.
        deps.start_inbox = [once](const DozadaConfig& c) {
            return start_inbox_listeners(c, once->imap_password());
        };
        app_ = DozadaApp::create(std::move(config), port_, std::move(deps));
    }

    void frame(dgui::Shell& shell, const dgui::Frame& f) override {
        if (end_requested_ && end_requested_()) {
            shell.request_close();
            return;
        }
        // The frame belongs to the caller, so the port holds its address only during this call; it
        // is cleared below before returning.
        port_.set_frame(&f);
        IslandFrameOut out = run_island_frame(*app_, f.input, f.size);
        if (out.resize_cursor)
            shell.set_cursor(dgui::PointerShape::resize_nwse);
        port_.set_frame(nullptr);
    }

    void on_exit(dgui::Shell&) override { app_->on_exit(); }

  private:
    // Declared before app_, so it is built before the app that is given it and destroyed after it.
    ShellPort port_;
    bool (*end_requested_)() = nullptr;
    std::unique_ptr<DozadaApp> app_;
};

}  // namespace

IslandLookups start_island_lookups() {
    IslandLookups l;
    l.answers = doz::Ahead<StartAnswers>("doz-island-ask", [] {
        StartAnswers a;
        a.prefers_dark = dgui::read_prefers_dark();
        a.imap_password = read_credential("imap_password");
        return a;
    });
    return l;
}

std::unique_ptr<dgui::App> make_island_app(dgui::Shell& shell, DozadaConfig config,
                                           IslandLookups lookups, bool (*end_requested)()) {
    // The look-ups move in while their thread may still be running; the result is taken at the
    // first read.
    return std::make_unique<IslandApp>(shell, std::move(config), std::move(lookups), end_requested);
}

}  // namespace doz::dozada
