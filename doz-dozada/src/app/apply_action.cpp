#include "app/apply_action.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/routes.hpp"
#include "app/island_passes.hpp"
#include "doz/config_store.hpp"
#include "doz/os/files.hpp"
#include "doz/utf8.hpp"
#include "passes/reminders.hpp"
#include "records/schedule.hpp"
#include "services/media.hpp"
#include "whole_secs.hpp"

namespace doz::dozada {
namespace {

std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_text(const std::filesystem::path& p) {
    std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

Task* find_task(DozadaApp& app, uint64_t id) {
    auto& tasks = app.stored.tasks.file.tasks;
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == id; });
    return it == tasks.end() ? nullptr : &*it;
}

const ClipItem* find_clip(const DozadaApp& app, uint64_t id) {
    const auto& items = app.stored.clips.file.items;
    auto it =
        std::find_if(items.begin(), items.end(), [&](const ClipItem& c) { return c.id == id; });
    return it == items.end() ? nullptr : &*it;
}

void tasks_changed(DozadaApp& app) {
    app.stored.tasks.dirty = true;
    app.mark_save_due();
}

void clips_changed(DozadaApp& app) {
    app.stored.clips.dirty = true;
    app.mark_save_due();
}

void show_tab(DozadaApp& app, PanelTab tab) {
    app.window.tab = tab;
    app.stored.config.ui.last_tab = std::string(panel_tab_key(tab));
    app.mark_save_due();
    save_dozada_settings(app.stored, size_t(tab));
}

void add_task_from_row(DozadaApp& app) {
    const std::string title(trim_white_space(app.reminders_tab.task_input));
    std::optional<TimeRange> range;
    if (std::string_view time = trim_white_space(app.reminders_tab.time_input); !time.empty()) {
        range = parse_time_range(time);
        if (!range) {
            app.set_status("时间格式应为 09:00 或 09:00-18:00");
            return;
        }
    }
    std::optional<uint32_t> every;
    if (app.reminders_tab.interval_choice != 0)
        every = app.reminders_tab.interval_choice;
    else if (range && range->end)
        every = 30;
    NewTask request{.title = title,
                    .day = app.reminders.today,
                    .at = range ? std::optional<uint32_t>(range->start) : std::nullopt,
                    .until = range ? range->end : std::nullopt,
                    .every = every,
                    .repeat = app.reminders_tab.repeat_choice};
    std::optional<uint64_t> id = add_task(app.stored.tasks, request);
    if (id) {
        auto& tasks = app.stored.tasks.file.tasks;
        if (std::none_of(tasks.begin(), tasks.end(),
                         [](const Task& t) { return t.current && !t.done; })) {
            for (Task& t : tasks)
                t.current = t.id == *id && !t.done;
            app.stored.tasks.dirty = true;
        }
        Task& added = *find_task(app, *id);
        const LocalTime local = local_time_of(app.wall_now());
        if (local_date_text(local) == added.day)
            skip_slots_before_creation(
                added, added.day,
                uint32_t(local.hour) * 3600 + uint32_t(local.minute) * 60 + uint32_t(local.second));
        if (added.at && added.every && *added.every != 0) {
            app.set_status(fmt::format("已添加：{} {} {}", repeat_display_name(added.repeat),
                                       format_task_time(added).value_or(""),
                                       format_duration(added.every).value_or("")));
        }
        // The file failed to load and is kept for the user: the save will be refused.
        if (is_read_only(app.stored.tasks.path))
            app.set_status(std::string(kTasksNotKeptStatus));
    }
    app.reminders_tab.task_input.clear();
    app.reminders_tab.time_input.clear();
    app.reminders_tab.repeat_choice = Repeat::once;
    app.reminders_tab.interval_choice = 0;
    app.mark_save_due();
}

void toggle_task_done(DozadaApp& app, uint64_t id) {
    if (Task* t = find_task(app, id)) {
        if (t->done) {
            t->done = false;
            t->done_at.reset();
            if (t->repeat != Repeat::once)
                t->day = app.reminders.today;
        } else {
            t->done = true;
            t->done_at = unix_secs(app.wall_now());
            t->current = false;
            if (t->repeat != Repeat::once) {
                // A repeating task never stays done: it moves on to its next day.
                if (auto next = next_repeat_day(t->repeat, t->day)) {
                    t->day = std::move(*next);
                    t->done = false;
                    t->done_at.reset();
                    t->fired_on.reset();
                }
            }
        }
    }
    tasks_changed(app);
}

void export_today(DozadaApp& app) {
    const std::string& configured = app.stored.config.tasks.archive_dir;
    if (trim_white_space(configured).empty()) {
        app.set_status("未设置归档目录");
        return;
    }
    const std::filesystem::path dir = utf8_path(configured);
    const std::filesystem::path file = dir / utf8_path(app.reminders.today + ".md");
    if (auto st = os::create_dirs(dir); !st) {
        app.set_status("无法创建归档目录：" + st.error().message());
        return;
    }
    if (auto st = os::write_durable(
            file, export_tasks_markdown(app.stored.tasks.file.tasks, app.reminders.today), file);
        !st) {
        app.set_status("写入归档失败：" + st.error().message());
        return;
    }
    app.set_status("已归档到 " + path_text(file));
}

void open_message_source(DozadaApp& app, InboxSource source, uint64_t id,
                         const ActionServices& services) {
    auto& messages = app.messages.inbox.messages;
    auto it = std::find_if(messages.begin(), messages.end(),
                           [&](const InboxMessage& m) { return m.id == id; });
    if (it != messages.end() && !it->read) {
        it->read = true;
        ++app.messages.inbox.revision;
    }
    if (source == InboxSource::system)
        return;
    if (services.activate_source && services.activate_source(source)) {
        app.set_expanded(false);
        return;
    }
    app.set_status(fmt::format("没有找到正在运行的「{}」窗口", inbox_source_display_name(source)));
}

void run_card_action(DozadaApp& app, const std::string& card_id, const ActionServices& services) {
    auto it = std::find_if(app.live.push_cards.begin(), app.live.push_cards.end(),
                           [&](const PushCard& c) { return c.id == card_id; });
    if (it == app.live.push_cards.end() || !it->action)
        return;
    const PushAction action = *it->action;
    if (action.kind == PushActionKind::show_panel) {
        show_tab(app, parse_panel_tab(action.text));
        app.set_expanded(true);
        return;
    }
    if (services.open_link) {
        if (auto error = services.open_link(action))
            app.set_status(std::move(*error));
    }
}

void remove_card(DozadaApp& app, const std::string& card_id) {
    remove_push_card(app.live.push_cards, app.live.push_cards_version, card_id);
    if (app.workers.api && app.workers.api->shared) {
        std::lock_guard lock(app.workers.api->shared->cards_mu);
        remove_api_card(app.workers.api->shared->cards, card_id);
    }
}

void report(DozadaApp& app, const std::optional<std::string>& error) {
    if (error)
        app.set_status(*error);
}

// The action's work; false for the two exits that ask for no redraw.
bool carry_out(DozadaApp& app, const PanelAction& a, const ActionServices& svc) {
    using namespace action;
    return std::visit(
        [&]<class A>(const A& act) -> bool {
            if constexpr (std::is_same_v<A, Collapse>) {
                app.collapse();
            } else if constexpr (std::is_same_v<A, SelectTab>) {
                show_tab(app, act.tab);
            } else if constexpr (std::is_same_v<A, AddTask>) {
                if (trim_white_space(app.reminders_tab.task_input).empty())
                    return false;
                add_task_from_row(app);
            } else if constexpr (std::is_same_v<A, ToggleTaskDone>) {
                toggle_task_done(app, act.id);
            } else if constexpr (std::is_same_v<A, SetCurrentTask>) {
                for (Task& t : app.stored.tasks.file.tasks)
                    t.current = t.id == act.id && !t.done;
                tasks_changed(app);
            } else if constexpr (std::is_same_v<A, DeleteTask>) {
                std::erase_if(app.stored.tasks.file.tasks,
                              [&](const Task& t) { return t.id == act.id; });
                tasks_changed(app);
            } else if constexpr (std::is_same_v<A, ExportTodayTasks>) {
                export_today(app);
            } else if constexpr (std::is_same_v<A, TogglePinClip>) {
                auto& items = app.stored.clips.file.items;
                auto it = std::find_if(items.begin(), items.end(),
                                       [&](const ClipItem& c) { return c.id == act.id; });
                if (it != items.end()) {
                    it->pinned = !it->pinned;
                    app.stored.clips.dirty = true;
                }
                app.mark_save_due();
            } else if constexpr (std::is_same_v<A, CopyClipBack>) {
                const ClipItem* item = find_clip(app, act.id);
                if (item && svc.copy_clip_back)
                    svc.copy_clip_back(app, *item);
                else
                    app.set_status("条目文件已不存在");
            } else if constexpr (std::is_same_v<A, DeleteClip>) {
                auto& items = app.stored.clips.file.items;
                auto it = std::find_if(items.begin(), items.end(),
                                       [&](const ClipItem& c) { return c.id == act.id; });
                if (it != items.end()) {
                    delete_clip_file(app.stored.clips.image_dir, *it);
                    items.erase(it);
                    app.stored.clips.dirty = true;
                }
                app.mark_save_due();
            } else if constexpr (std::is_same_v<A, ClearUnpinnedClips>) {
                // Files go by the entry's own "{id}.png", never by a stored name.
                std::vector<ClipItem> kept;
                for (ClipItem& c : app.stored.clips.file.items) {
                    if (c.pinned)
                        kept.push_back(std::move(c));
                    else
                        delete_clip_file(app.stored.clips.image_dir, c);
                }
                app.stored.clips.file.items = std::move(kept);
                clips_changed(app);
            } else if constexpr (std::is_same_v<A, MarkAllRead>) {
                for (InboxMessage& m : app.messages.inbox.messages)
                    m.read = true;
                ++app.messages.inbox.revision;
            } else if constexpr (std::is_same_v<A, ClearInbox>) {
                app.messages.inbox.messages.clear();
                ++app.messages.inbox.revision;
            } else if constexpr (std::is_same_v<A, DismissMessage>) {
                std::erase_if(app.messages.inbox.messages,
                              [&](const InboxMessage& m) { return m.id == act.id; });
                ++app.messages.inbox.revision;
            } else if constexpr (std::is_same_v<A, OpenMessageSource>) {
                open_message_source(app, act.source, act.id, svc);
            } else if constexpr (std::is_same_v<A, RunCardAction>) {
                run_card_action(app, act.card_id, svc);
            } else if constexpr (std::is_same_v<A, RemoveCard>) {
                remove_card(app, act.card_id);
            } else if constexpr (std::is_same_v<A, MediaControl>) {
                // A closed channel (the worker ended) is ignored.
                if (app.workers.media && act.command <= uint8_t(MediaCommand::Next))
                    (void)app.workers.media->tx.send(MediaCommand(act.command));
            } else if constexpr (std::is_same_v<A, StoreClipInLibrary>) {
                const ClipItem* item = find_clip(app, act.id);
                if (!item)
                    return false;
                if (svc.store_clip_in_library)
                    svc.store_clip_in_library(app, *item);
            } else if constexpr (std::is_same_v<A, OpenLibraryFolder>) {
                if (svc.open_library_folder)
                    report(app, svc.open_library_folder());
            } else if constexpr (std::is_same_v<A, OpenPath>) {
                if (svc.open_path)
                    report(app, svc.open_path(act.path));
            } else if constexpr (std::is_same_v<A, RevealPath>) {
                if (svc.reveal_path)
                    report(app, svc.reveal_path(act.path));
            } else if constexpr (std::is_same_v<A, SearchQueryEdited>) {
                island_search_edited(app);
            }
            return true;
        },
        a);
}

}  // namespace

std::string_view repeat_display_name(Repeat repeat) {
    switch (repeat) {
        case Repeat::daily:
            return "每天";
        case Repeat::workdays:
            return "工作日";
        case Repeat::weekly:
            return "每周";
        case Repeat::once:
            break;
    }
    return "不重复";
}

std::string export_tasks_markdown(const std::vector<Task>& tasks, std::string_view day) {
    std::string out = fmt::format("# {}\n\n", day);
    std::vector<const Task*> today = tasks_of_day(tasks, day);
    for (const Task* t : today) {
        out += t->done ? "- [x] " : "- [ ] ";
        out += t->title;
        if (t->at) {
            const uint32_t at = *t->at % 86400;
            out += fmt::format(" {:02}:{:02}", at / 3600, at % 3600 / 60);
        }
        if (std::string_view note = trim_white_space(t->note); !note.empty()) {
            out += " — ";
            out += note;
        }
        out += '\n';
    }
    if (today.empty())
        out += "（无任务）\n";
    return out;
}

void apply_action(DozadaApp& app, const PanelAction& action, const ActionServices& services) {
    app.timers.last_interaction = app.now();
    if (carry_out(app, action, services))
        app.port().request_redraw_after(0);
}

}  // namespace doz::dozada
