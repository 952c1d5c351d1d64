#include "app/box_app.hpp"

#include <fmt/format.h>

#include "dad/organizer.hpp"
#include "options/box_settings.hpp"
#include "sys/put_back.hpp"

namespace doz::box {

namespace {

ItemModel load_model() {
    dad::Organizer org = dad::resolve_library_root(dad::OrganizerConfig::load());
    // A put-back or collect killed in its copy left temporary names; they go first.
    dad::sweep_move_leftovers(org);
    return ItemModel(std::move(org));
}

const char* tf(bool b) {
    return b ? "true" : "false";
}

// The icon layer when the marker asks for a restore; without one (no session bus) the
// marker is still consumed.
std::unique_ptr<DesktopIcons> make_icons(const BoxEnv& env) {
    if (env.desktop_icons)
        return env.desktop_icons();
    auto icons = DesktopIcons::create();
    return icons ? std::move(*icons) : nullptr;
}

}  // namespace

BoxApp::BoxApp(BoxPort& p, BoxEnv e) : BoxApp(p, std::move(e), load_model()) {}

BoxApp::BoxApp(BoxPort& p, BoxEnv e, ItemModel m)
    : port(p), env(std::move(e)), model(std::move(m)) {
    // A remembered tab is written when it is chosen, like every other option.
    model.save_options = [this] { save_box_options(); };
    model.before_new_listing = [this] { note_open_listing(); };
    auto tr = [this](std::string_view line) { trace(line); };
    if (read_icons_owned(env.data_dir)) {
        if (auto icons = make_icons(env))
            restore_icons_at_start(*icons, env.data_dir, tr);
        else
            remove_icons_owned(env.data_dir);
    }
    // The listings were read by the model; the start page and the stamp came with them.
    listing.loaded_at = port.steady_ms();
    options_base.last = model.config();
    if (auto pos = read_box_ui_panel(env.data_dir))
        window.pos = dgui::Vec2{pos->x, pos->y};

    // A show signal given at or after the start (file times lag the clock a little)
    // opens the panel in the first frames; an older one is only remembered.
    const uint64_t show_now = box_show_stamp_ms(env.data_dir);
    const bool fresh_show =
        show_now != 0 && int64_t(show_now) + kShowSignalSlackMs >= env.process_start_unix_ms;

    tile.exists = port.tile_create();
    port.start_tile_threads();

    taskbar.button_size = taskbar.settings_reader.load().button_size();

    if (auto tx = start_desk_place_worker(DesktopViewSource::system()))
        workers.desk_place_tx = std::move(*tx);
    else
        trace(fmt::format("rud-uriz-adazu thread: {}", tx.error().message()));

    const int64_t now = port.steady_ms();
    timers.enum_windows_at.reset();
    timers.slot_read_at.reset();
    timers.stamp_polled_at = timers.host_alive_at = timers.ui_saved_at = now;
    window.show_stamp_ms = fresh_show ? 0 : show_now;
}

void BoxApp::trace(std::string_view message) const {
    if (env.trace)
        env.trace(message);
    else
        box_trace(message);
}

void BoxApp::set_toast(std::string text) {
    panel.toast = Toast{std::move(text), port.steady_ms()};
}

void BoxApp::reload_items() {
    model.reload_items();
    listing.loaded_at = port.steady_ms();
    after_listing();
}

void BoxApp::request_reload() {
    // The batch under way reads the listing when it is done; a read now would show it half
    // done.
    if (workers.batch.busy())
        return;
    const bool under_way = workers.listing.busy();
    if (!workers.listing.request(model)) {
        reload_items();
        return;
    }
    // The listing is as old as its read: the next one is due counted from here.
    if (!under_way)
        listing.loaded_at = port.steady_ms();
}

void BoxApp::take_listings() {
    // A read that crossed a batch's moves waits, and is then older than the batch's own.
    if (workers.batch.busy())
        return;
    std::optional<ListingRead> read = workers.listing.take();
    if (!read)
        return;
    const bool replaced = !read->same_listing;
    // A read older than a reload done here since is dropped; that reload counted.
    if (!model.apply_listings(std::move(*read)))
        return;
    after_listing();
    if (replaced)
        trim_memory();
}

void BoxApp::trim_memory() {
    if (env.trim_memory)
        env.trim_memory();
}

void BoxApp::after_listing() {
    if (!listing.open_before)
        return;
    const ItemModel::PathKeys before = std::move(*listing.open_before);
    listing.open_before.reset();
    auto fresh = model.new_library_files(before);
    if (fresh.empty())
        return;
    model.page = Page::recent();
    model.selection.clear();
    model.anchor.reset();
    panel.menu.reset();
    model.search.clear();
    panel.scroll = 0;
    panel.tab_scrolled_key.clear();
    model.refresh_visible();
    set_toast(fmt::format("新增 {} 个文件，已放到「最近」", fresh.size()));
}

void BoxApp::note_open_listing() {
    if (!listing.open_before_due)
        return;
    listing.open_before_due = false;
    if (!listing.open_before)
        listing.open_before = model.library_keys();
}

void BoxApp::open_panel(bool pinned) {
    trace(fmt::format("open_panel pinned={} already={}", tf(pinned), tf(window.open)));
    if (!window.open) {
        window.open = true;
        press.hover_open_since.reset();
        window.desktop_blurs = port.desktop_blurs_behind();
        // The panel shows the last listings now; the new ones follow within a few frames.
        // Their keys wait until the window is mapped, which they would only delay.
        listing.open_before_due = true;
        request_reload();
    }
    if (pinned)
        window.pinned = true;
    press.outside_since.reset();
}

void BoxApp::close_panel() {
    trace("close_panel");
    window.open = false;
    window.pinned = false;
    drags.item.reset();
    drags.ghost.reset();
    panel.menu.reset();
    panel.dialog.reset();
    press.outside_since.reset();
}

void BoxApp::save_box_options() {
    // A failure is dropped without a message; the next save writes the changes.
    (void)doz::box::save_box_options(model, options_base);
}

void BoxApp::reload_box_options() {
    doz::box::reload_box_options(model, options_base);
    listing.loaded_at = port.steady_ms();
}

void BoxApp::apply_action(BoxAction action) {
    apply_box_action(*this, std::move(action));
}

void BoxApp::on_exit() {
    if (!read_icons_owned(env.data_dir))
        return;
    auto tr = [this](std::string_view line) { trace(line); };
    if (auto icons = make_icons(env)) {
        restore_icons_on_exit(*icons, env.data_dir, tr);
    } else {
        remove_icons_owned(env.data_dir);
        trace(kTraceRestoredOnExit);
    }
}

}  // namespace doz::box
