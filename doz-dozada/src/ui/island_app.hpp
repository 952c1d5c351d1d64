#pragma once
// The island's window program: one frame is the app's steps before the drawing, one
// full-window ImGui window with the body shape, the panel, the capsule face and the
// resize grip, and the app's steps after it.
//
// Threads: the GUI thread only.

#include <memory>
#include <optional>
#include <string>

#include "app/apply_action.hpp"
#include "app/dozada_app.hpp"
#include "ddesk/input.hpp"
#include "dgui/window.hpp"
#include "doz/ahead.hpp"

namespace doz::dozada {

struct IslandFrameOut {
    bool drawn = false;          // false while parked
    bool resize_cursor = false;  // the grip wants the diagonal resize pointer
};

// One frame inside an open ImGui frame (the shell's or the headless harness's). `size` is
// the window content in points. The panel's actions are carried out over the app's own
// services, or `services` while the app has none.
IslandFrameOut run_island_frame(DozadaApp& app, const dgui::FrameInput& input, dgui::Vec2 size,
                                const ActionServices& services = {});

// The start's look-ups that wait on other programs (the desktop's dark preference and the
// mail password, each a bus call), begun before the window is made so that they overlap
// its set-up. One thread makes both in turn: GLib's type system can deadlock when two
// threads set up its bus types at once. The app takes each once; later reads ask again.
struct StartAnswers {
    std::optional<bool> prefers_dark;
    std::optional<std::string> imap_password;
};
struct IslandLookups {
    doz::Ahead<StartAnswers> answers;
};
IslandLookups start_island_lookups();

// The shell's application object: builds DozadaApp from `config` over the shell, with the
// look-ups begun before. Once `end_requested` (when given) says so, a frame closes the
// window, so the island ends through its exit as when it is quit.
std::unique_ptr<dgui::App> make_island_app(dgui::Shell& shell, DozadaConfig config,
                                           IslandLookups lookups,
                                           bool (*end_requested)() = nullptr);

}  // namespace doz::dozada
