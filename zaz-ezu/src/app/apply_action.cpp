/*
 * Carries out the actions of the box's panel and menus. apply_box_action either queues an action
 * while a batch of file work is busy or hands it to the branch for its type. Short operations on
 * the model return an ItemOutcome, which apply_outcome turns into a toast, a closed panel or a
 * cleared cache. Moves of files go through run_batch as closures that own their data, and
 * questions to the user are left as a dialog in app.panel, whose answer is an action of its own.
 * Option changes are written to the model's config and then saved.
 */
#include "app/apply_action.hpp"
#include "app/batch_runner.hpp"
#include "app/edited_name.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "app/box_app.hpp"
#include "dad/listing.hpp"
#include "dad/order.hpp"
#include "dad/paths.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/folders.hpp"
#include "doz/utf8.hpp"
#include "ops/categories.hpp"
#include "ops/explorer.hpp"
#include "ops/put_back.hpp"

namespace doz::box {

namespace fs = std::filesystem;

namespace {

// Nothing here cuts the list: the number decides whether the notice appears and is printed in it,
// so it has to agree with how many entries the list really shows.
constexpr std::size_t kExpandShown = 500;

// u8string gives char8_t in C++20, which does not convert to std::string. Viewing it as char is
// allowed by the aliasing rules, and the bytes are copied before u8 goes away.
std::string utf8_of(const fs::path& p) {
    const auto u8 = p.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

// An opener set in the services takes the place of starting Explorer; an empty one means the real
// thing.
doz::Status open_folder_window(const ActionServices& services, const fs::path& folder) {
    if (services.explorer)
        return services.explorer(folder);
    return spawn_explorer(folder);
}

// failure is a format pattern with one {} for the error message; fmt::runtime is needed because it
// is not known at compile time. The panel closes just on success, so a failed attempt leaves the
// user where they were, with the reason in a toast.
void open_folder(BoxApp& app, const fs::path& folder, std::string_view failure) {
    auto st = open_folder_window(app.services, folder);
    if (st)
        app.close_panel();
    else
        app.set_toast(fmt::format(fmt::runtime(failure), st.error().message()));
}

// The job may run after this call has returned, so paths, point and scale are captured by value.
// The sender is captured as a pointer into app.workers, which therefore has to outlive the job.
// Without a point, pt stays empty and put_back_files gets no position.
void put_back(BoxApp& app, const Paths& paths, std::optional<dgui::Vec2> at) {
    std::optional<std::pair<double, double>> pt;
    if (at)
        pt = std::pair<double, double>{at->x, at->y};
    run_batch(app, [paths, pt, scale = app.window.scale, tx = &app.workers.desk_place_tx](
                       dad::Organizer& org) { return put_back_files(org, paths, pt, scale, *tx); });
}

// The cursor in logical points of the screen; nullopt when it cannot be read.
std::optional<dgui::Vec2> cursor_points(BoxPort& port, const PanelWindow& window) {
    const auto px = port.poll_input().pointer_px;
    if (!px)
        return std::nullopt;
    // With a scale of 1.5, pixel 300 becomes point 200. The scale must not be zero.
    return dgui::Vec2{float(px->x) / window.scale, float(px->y) / window.scale};
}

// Flips one option, saves, then the follow-up the option needs.
enum class After { nothing, refresh, reload, redraw };
// option refers to a field of the live config, so the new value is in place before saving and
// before the follow-up runs. The switch has no default, which lets the compiler warn when a new
// After value is not handled.
void toggle(BoxApp& app, bool& option, After after) {
    option = !option;
    app.save_box_options();
    switch (after) {
        case After::refresh:
            app.model.refresh_visible();
            break;
        case After::reload:
            app.reload_items();
            break;
        case After::redraw:
            app.port.request_redraw_after(0);
            break;
        case After::nothing:
            break;
    }
}

// Works as a toggle: erase returns how many entries it removed, so a folder already expanded is
// collapsed and the function ends without a notice.
void expand_folder(BoxApp& app, const fs::path& path) {
    ItemModel& m = app.model;
    if (m.expanded.erase(path) > 0) {
        m.refresh_visible();
        return;
    }
    m.expanded.insert(path);
    // Expanding moves the grid to the list view and saves that choice, so collapsing the folder
    // later does not bring the grid back.
    if (m.config().view_mode == dad::ViewMode::grid) {
        m.config().view_mode = dad::ViewMode::list;
        app.save_box_options();
    }
    // The number found decides the notice: 501 gives the large-folder text, 500 none, and 0 says
    // that the folder is empty. An empty folder stays in expanded, so the next call collapses it.
    const uint64_t total = dad::list_folder(m.org, path).found;
    m.refresh_visible();
    if (total > kExpandShown)
        app.set_toast(fmt::format("文件夹较大，仅展开前 {} 项", kExpandShown));
    else if (total == 0)
        app.set_toast("这个文件夹是空的");
}

// The panel's corner is in screen coordinates and the menu's place is relative to the window, so
// the origin is subtracted: a corner at 1200 in a window at 1000 gives 200. Without geometry the
// menu sits at 0, 0.
void tile_menu(BoxApp& app) {
    dgui::Vec2 anchor{0, 0};
    if (app.window.geometry)
        anchor = {app.window.geometry->panel.x1 - app.window.origin.x,
                  app.window.geometry->panel.y1 - app.window.origin.y};
    app.open_panel(true);
    OpenMenu menu;
    MenuEntry settings;
    settings.label = "打开设置…";
    settings.action = act::OpenHostSettings{};
    settings.icon = MenuGlyph::Gear;
    MenuEntry about;
    about.label = "关于zur";
    about.action = act::ShowAbout{};
    about.icon = MenuGlyph::About;
    menu.entries = {std::move(settings), std::move(about)};
    menu.title = kTileMenuTitle;
    menu.x = anchor.x;
    menu.y = anchor.y;
    menu.width = kTileMenuWidth;
    menu.scroll = 0;
    // Stored after open_panel, so that whatever opening does to the panel's state cannot overwrite
    // the new menu.
    app.panel.menu = std::move(menu);
    app.port.request_redraw_after(0);
}

}  // namespace

// The parts are independent of each other: an outcome may clear the cache, show a toast and close
// the panel at once, and one with nothing set changes nothing.
void apply_outcome(BoxApp& app, const ItemOutcome& outcome) {
    if (outcome.clear_icon_cache)
        app.icons.cache.clear();
    if (outcome.reset_tab_scroll)
        app.panel.tab_scrolled_key.clear();
    if (outcome.toast)
        app.set_toast(*outcome.toast);
    if (outcome.close_panel)
        app.close_panel();
}

// Text that is not valid UTF-8, such as a path with odd bytes, is refused as a whole. Replacing
// the bad bytes would put a path on the clipboard that names a different file. The old clipboard
// content stays in that case.
void copy_to_clipboard(BoxApp& app, std::string text, std::string_view done) {
    if (!doz::is_valid_utf8(text)) {
        app.set_toast(std::string(kCopyNotText));
        return;
    }
    app.port.set_clipboard(text);
    app.set_toast(std::string(done));
}

// action is taken by value, so the branches may move paths and text out of it. Anything that has
// to live longer than this call must be copied or moved.
void apply_box_action(BoxApp& app, BoxAction action) {
    if (app.workers.batch.busy() && waits_for_batch(action)) {
        // The cursor is where the user asked, not where it will be.
        if (auto* a = std::get_if<act::PutBackAtCursor>(&action))
            action = act::PutBackAt{cursor_points(app.port, app.window), std::move(a->paths)};
        // A put-back at the cursor has by now become a PutBackAt with a fixed point, or with none
        // if the cursor could not be read. The new action is complete before the assignment
        // destroys the one that a points into, so moving the paths out of it works. Actions are
        // appended, which keeps the order in which they were asked for.
        app.workers.batch.waiting.push_back(std::move(action));
        return;
    }
    ItemModel& m = app.model;
    const ItemShell& shell = app.services.shell;
    auto run = [&](ItemOutcome out) { apply_outcome(app, out); };
    std::visit(
        [&](auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, act::Open>) {
                run(open_item(m, shell, a.path));
            } else if constexpr (std::is_same_v<A, act::Reveal>) {
                run(reveal_item(shell, a.path));
            } else if constexpr (std::is_same_v<A, act::Properties>) {
                run(show_item_properties(shell, a.path));
            } else if constexpr (std::is_same_v<A, act::CopyPath>) {
                copy_to_clipboard(app, std::move(a.text), "已复制");
            } else if constexpr (std::is_same_v<A, act::OpenDesktopDir>) {
                open_folder(app, m.org.desktop, "无法打开桌面目录：{}");
            } else if constexpr (std::is_same_v<A, act::Refresh>) {
                app.reload_items();
            } else if constexpr (std::is_same_v<A, act::ClosePanel>) {
                app.close_panel();
            } else if constexpr (std::is_same_v<A, act::FocusSearch>) {
                app.panel.focus_search = true;
            } else if constexpr (std::is_same_v<A, act::AskDelete>) {
                // Without the confirm option, the deletion is queued as an action of its own and
                // does not happen within this call.
                if (m.config().confirm_delete)
                    app.panel.dialog = dlg::DeleteConfirm{std::move(a.paths)};
                else
                    app.panel.pending_actions.push_back(act::Delete{std::move(a.paths)});
            } else if constexpr (std::is_same_v<A, act::Delete>) {
                run(delete_items(m, shell, a.paths));
            } else if constexpr (std::is_same_v<A, act::PutBackAt>) {
                put_back(app, a.paths, a.at);
            } else if constexpr (std::is_same_v<A, act::AssignCategory>) {
                run(assign_to_category(m, a.paths, a.key));
            } else if constexpr (std::is_same_v<A, act::ClearManualCategory>) {
                run(clear_manual_category(m, a.paths));
            } else if constexpr (std::is_same_v<A, act::ReclassifyAll>) {
                run(reclassify_all(m));
            } else if constexpr (std::is_same_v<A, act::BeginRename>) {
                // The dialog edits text; the item itself is renamed by its own bytes.
                app.panel.dialog =
                    dlg::Rename{a.path, doz::decode_utf8_lossy(a.path.filename().native())};
            } else if constexpr (std::is_same_v<A, act::Rename>) {
                // What the user did not edit keeps the name's own bytes.
                run(rename_item(m, a.path,
                                edited_name_bytes(a.path.filename().native(), a.new_name)));
            } else if constexpr (std::is_same_v<A, act::BeginNewCategory>) {
                app.panel.dialog = dlg::NewCategory{};
            } else if constexpr (std::is_same_v<A, act::CreateCategory>) {
                // A clock given in the services comes first, so the time passed to create_category
                // can be controlled from outside.
                const uint64_t now =
                    app.services.now_millis ? app.services.now_millis() : os::unix_millis_or_zero();
                run(create_category(m, app.options_base, a.name, a.exts, now));
            } else if constexpr (std::is_same_v<A, act::ShowAbout>) {
                app.panel.dialog = dlg::About{};
            } else if constexpr (std::is_same_v<A, act::SetSort>) {
                // Picking the current sort again turns its direction round; picking another starts
                // ascending. Two picks of a new one thus give ascending, then descending.
                if (m.config().sort_by == a.sort_by) {
                    m.config().sort_desc = !m.config().sort_desc;
                } else {
                    m.config().sort_by = a.sort_by;
                    m.config().sort_desc = false;
                }
                app.save_box_options();
                m.refresh_visible();
            } else if constexpr (std::is_same_v<A, act::ToggleViewMode>) {
                m.config().view_mode = m.config().view_mode == dad::ViewMode::list
                                           ? dad::ViewMode::grid
                                           : dad::ViewMode::list;
                app.save_box_options();
                m.refresh_visible();
            } else if constexpr (std::is_same_v<A, act::ToggleShowHidden>) {
                toggle(app, m.config().show_hidden, After::reload);
            } else if constexpr (std::is_same_v<A, act::ToggleSingleClick>) {
                toggle(app, m.config().single_click_open, After::nothing);
            } else if constexpr (std::is_same_v<A, act::ToggleShowTime>) {
                toggle(app, m.config().show_time, After::nothing);
            } else if constexpr (std::is_same_v<A, act::ToggleShowSize>) {
                toggle(app, m.config().show_size, After::nothing);
            } else if constexpr (std::is_same_v<A, act::ToggleShowFolders>) {
                toggle(app, m.config().show_folders, After::refresh);
            } else if constexpr (std::is_same_v<A, act::ToggleHideExt>) {
                toggle(app, m.config().hide_ext, After::nothing);
            } else if constexpr (std::is_same_v<A, act::ToggleCloseAfterOpen>) {
                toggle(app, m.config().close_after_open, After::nothing);
            } else if constexpr (std::is_same_v<A, act::ToggleCloseOnOutside>) {
                toggle(app, m.config().close_on_outside, After::nothing);
            } else if constexpr (std::is_same_v<A, act::ToggleAcrylic>) {
                toggle(app, m.config().acrylic, After::redraw);
            } else if constexpr (std::is_same_v<A, act::ClearSelection>) {
                m.selection.clear();
            } else if constexpr (std::is_same_v<A, act::SelectAll>) {
                m.select_all();
            } else if constexpr (std::is_same_v<A, act::CollectIntoCategory>) {
                // a is a reference into action, which ends with this call. Capturing it by value
                // copies the whole action into the job.
                run_batch(app, [a](dad::Organizer& org) {
                    return collect_into_category_files(org, a.paths, a.key);
                });
            } else if constexpr (std::is_same_v<A, act::Collect>) {
                run_batch(app, [a](dad::Organizer& org) {
                    // The key is optional: with one, all paths go to that category; without one,
                    // collect_paths_files gets the paths alone.
                    return a.key ? collect_into_category_files(org, a.paths, *a.key)
                                 : collect_paths_files(org, a.paths);
                });
            } else if constexpr (std::is_same_v<A, act::CollectDesktop>) {
                // An empty desktop gets a toast instead of a dialog with nothing to confirm.
                if (m.desktop_items->empty()) {
                    app.set_toast("桌面上没有可收纳的项目");
                } else {
                    dlg::CollectConfirm d;
                    // The paths are copied into the dialog, so the list it holds stays the same
                    // even if the desktop's items change while it is open.
                    for (const auto& e : *m.desktop_items)
                        d.paths.push_back(e.path);
                    app.panel.dialog = std::move(d);
                }
            } else if constexpr (std::is_same_v<A, act::ConfirmCollect>) {
                run_batch(app,
                          [a](dad::Organizer& org) { return confirm_collect_files(org, a.paths); });
            } else if constexpr (std::is_same_v<A, act::OpenLibrary>) {
                open_folder(app, m.org.library, "无法打开收纳库：{}");
            } else if constexpr (std::is_same_v<A, act::CopyLibraryPath>) {
                copy_to_clipboard(app, utf8_of(m.org.library), "已复制收纳库路径");
            } else if constexpr (std::is_same_v<A, act::ExpandFolder>) {
                expand_folder(app, a.path);
            } else if constexpr (std::is_same_v<A, act::MoveInto>) {
                run_batch(app, [a](dad::Organizer& org) {
                    return move_into_folder_files(org, a.paths, a.folder);
                });
            } else if constexpr (std::is_same_v<A, act::ChooseFolderAndMove>) {
                // No folder chosen means that nothing is moved and no message is shown.
                if (auto folder = choose_move_folder(shell))
                    run_batch(app, [paths = a.paths, folder = *folder](dad::Organizer& org) {
                        return move_into_folder_files(org, paths, folder);
                    });
            } else if constexpr (std::is_same_v<A, act::PutBackAtCursor>) {
                // Reached when the action did not have to wait, so the cursor is read at this
                // moment; a queued one arrives as PutBackAt instead.
                put_back(app, a.paths, cursor_points(app.port, app.window));
            } else if constexpr (std::is_same_v<A, act::BeginNewFolder>) {
                // A parent named by the action wins. Otherwise the desktop page creates on the
                // desktop, and any other page creates in the library.
                fs::path parent = a.parent                             ? *a.parent
                                  : m.page.kind == Page::Kind::Desktop ? m.org.desktop
                                                                       : m.org.library;
                app.panel.dialog = dlg::NewFolder{std::move(parent), "新建文件夹"};
            } else if constexpr (std::is_same_v<A, act::CreateFolder>) {
                run(create_folder(m, a.parent, a.name));
            } else if constexpr (std::is_same_v<A, act::OpenHostSettings>) {
                // An empty program_dir falls back to the folder of the running executable.
                run(open_host_settings(app.services.program_dir.empty()
                                           ? doz::os::exe_dir()
                                           : app.services.program_dir));
            } else if constexpr (std::is_same_v<A, act::SaveOptions>) {
                app.save_box_options();
            } else if constexpr (std::is_same_v<A, act::TileMenu>) {
                tile_menu(app);
            } else if constexpr (std::is_same_v<A, act::ReorderCategories>) {
                reorder_box_categories(m, a.keys);
            } else {
                // The condition depends on A, so it is tested just when this branch is
                // instantiated: an action type added without a branch above stops the build.
                static_assert(sizeof(A) == 0, "every action has its handler");
            }
        },
        action);
}

}  // namespace doz::box
