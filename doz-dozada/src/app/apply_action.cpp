/*
 * Carries out one panel action: apply_action stamps the interaction, carry_out picks the branch
 * for the action's type, and a redraw is requested unless that branch returns false. Branches
 * change the stored tasks and clips, the inbox or the live cards in place, sharing one RecordEdit
 * for the status line, the deferred save and a single reading of both clocks. Work on the desktop
 * goes through the caller's ActionServices, whose failure texts end up in the status line.
 */
#include "app/apply_action.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/routes.hpp"
#include "app/island_passes.hpp"
#include "app/record_saves.hpp"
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
    // Going through char8_t makes the path read the bytes as UTF-8; a plain narrow string would be
    // read in the platform's own encoding, which on Windows can garble Chinese folder names.
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_text(const std::filesystem::path& p) {
    std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// What an action changes of the records and says: the stored records with their save
// stamp and the status line, at the clocks of this action.
struct RecordEdit {
    DozadaState& stored;
    IslandTimers& timers;
    StatusLine& status;
    Instant now;
    SystemTime wall;

    // Only schedules the save. The dirty flag of the changed store is set separately, by the two
    // helpers below or by the branch itself.
    void save_due() { mark_save_due(stored, timers, now); }
    // There is one status line, so a later text within the same action replaces an earlier one.
    void say(std::string text) { status.set(std::move(text), now); }
    void tasks_changed() {
        stored.tasks.dirty = true;
        save_due();
    }
    void clips_changed() {
        stored.clips.dirty = true;
        save_due();
    }
};

// The pointer leads into the vector and is invalid once tasks are added or erased; null means no
// task has this id.
Task* find_task(std::vector<Task>& tasks, uint64_t id) {
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](const Task& t) { return t.id == id; });
    return it == tasks.end() ? nullptr : &*it;
}

const ClipItem* find_clip(const ClipStore& clips, uint64_t id) {
    const auto& items = clips.file.items;
    auto it =
        std::find_if(items.begin(), items.end(), [&](const ClipItem& c) { return c.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// Besides switching the tab, this stores its key as the last tab and saves the settings at once,
// in addition to scheduling the deferred save.
void show_tab(RecordEdit& edit, IslandWindow& window, PanelTab tab) {
    window.tab = tab;
    edit.stored.config.ui.last_tab = std::string(panel_tab_key(tab));
    edit.save_due();
    save_dozada_settings(edit.stored, size_t(tab));
}

void add_task_from_row(RecordEdit& edit, RemindersTab& row, std::string_view today) {
    const std::string title(trim_white_space(row.task_input));
    std::optional<TimeRange> range;
    if (std::string_view time = trim_white_space(row.time_input); !time.empty()) {
        range = parse_time_range(time);
        // Leaves before the row is cleared, so the typed title and time stay for the user to
        // correct.
        if (!range) {
            edit.say("时间格式应为 09:00 或 09:00-18:00");
            return;
        }
    }
    // An interval chosen in the row wins. Without one, a time with an end gets 30 and a single
    // time gets none: "09:00-18:00" yields 30, "09:00" leaves it empty.
    std::optional<uint32_t> every;
    if (row.interval_choice != 0)
        every = row.interval_choice;
    else if (range && range->end)
        every = 30;
    NewTask request{.title = title,
                    .day = today,
                    .at = range ? std::optional<uint32_t>(range->start) : std::nullopt,
                    .until = range ? range->end : std::nullopt,
                    .every = every,
                    .repeat = row.repeat_choice};
    TaskStore& store = edit.stored.tasks;
    std::optional<uint64_t> id = add_task(store, request);
    if (id) {
        // When no unfinished task is current, the new one becomes current. The loop goes over the
        // whole list, so a current flag left on a finished task is cleared as well and at most the
        // new task holds it.
        auto& tasks = store.file.tasks;
        if (std::none_of(tasks.begin(), tasks.end(),
                         [](const Task& t) { return t.current && !t.done; })) {
            for (Task& t : tasks)
                t.current = t.id == *id && !t.done;
            store.dirty = true;
        }
        // Dereferenced without a null test: this relies on add_task having put the task with the
        // returned id into this same vector. The reference must not outlive a change of the
        // vector's size.
        Task& added = *find_task(tasks, *id);
        const LocalTime local = local_time_of(edit.wall);
        // Concerns a task for the present local day only, since on another day the time of
        // creation says nothing about its slots. The time is passed as seconds since midnight:
        // 14:05:30 gives 50400 + 300 + 30 = 50730.
        if (local_date_text(local) == added.day)
            skip_slots_before_creation(
                added, added.day,
                uint32_t(local.hour) * 3600 + uint32_t(local.minute) * 60 + uint32_t(local.second));
        // Confirms only tasks with both a time and a nonzero interval. The read-only notice comes
        // after it on purpose of order: it replaces this text, so the user does not see a success
        // message for a task that will not be kept.
        if (added.at && added.every && *added.every != 0) {
            edit.say(fmt::format("已添加：{} {} {}", repeat_display_name(added.repeat),
                                 format_task_time(added).value_or(""),
                                 format_duration(added.every).value_or("")));
        }
        // The file failed to load and is kept for the user: the save will be refused.
        if (is_read_only(store.path))
            edit.say(std::string(kTasksNotKeptStatus));
    }
    // The row is reset even when add_task returned no id; only the unreadable time above keeps the
    // input.
    row.task_input.clear();
    row.time_input.clear();
    row.repeat_choice = Repeat::once;
    row.interval_choice = 0;
    edit.save_due();
}

void toggle_task_done(RecordEdit& edit, uint64_t id, const std::string& today) {
    if (Task* t = find_task(edit.stored.tasks.file.tasks, id)) {
        // Reopening a repeating task also moves it to today, so that it does not come back on the
        // day it had before; a one-time task keeps its day.
        if (t->done) {
            t->done = false;
            t->done_at.reset();
            if (t->repeat != Repeat::once)
                t->day = today;
        } else {
            // Finishing drops the current flag, and a repeating task that moves on does not get it
            // back.
            t->done = true;
            t->done_at = unix_secs(edit.wall);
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
    // Reached for an unknown id too, which then marks the tasks dirty without a change.
    edit.tasks_changed();
}

void export_today(RecordEdit& edit, const std::string& today) {
    const std::string& configured = edit.stored.config.tasks.archive_dir;
    if (trim_white_space(configured).empty()) {
        edit.say("未设置归档目录");
        return;
    }
    // The folder has to exist before the file is written into it. Each failure puts its own text
    // in the status line and ends the export, so the closing message appears only after a
    // successful write.
    const std::filesystem::path dir = utf8_path(configured);
    const std::filesystem::path file = dir / utf8_path(today + ".md");
    if (auto st = os::create_dirs(dir); !st) {
        edit.say("无法创建归档目录：" + st.error().message());
        return;
    }
    if (auto st = os::write_durable(
            file, export_tasks_markdown(edit.stored.tasks.file.tasks, today), file);
        !st) {
        edit.say("写入归档失败：" + st.error().message());
        return;
    }
    edit.say("已归档到 " + path_text(file));
}

// Marks the message read; true when its source's window came forward.
bool open_message_source(RecordEdit& edit, Inbox& inbox, InboxSource source, uint64_t id,
                         const ActionServices& services) {
    auto& messages = inbox.messages;
    auto it = std::find_if(messages.begin(), messages.end(),
                           [&](const InboxMessage& m) { return m.id == id; });
    // The revision rises only when the message really turns from unread to read; opening a read
    // message again leaves it alone.
    if (it != messages.end() && !it->read) {
        it->read = true;
        ++inbox.revision;
    }
    // System messages are marked read but have no window to bring forward, so this ends without a
    // status text.
    if (source == InboxSource::system)
        return false;
    // An empty service is treated like a window that was not found: both lead to the status text
    // below.
    if (services.activate_source && services.activate_source(source))
        return true;
    edit.say(fmt::format("没有找到正在运行的「{}」窗口", inbox_source_display_name(source)));
    return false;
}

// Runs the card's action; true when it showed a panel tab, which the island then opens on.
bool run_card_action(RecordEdit& edit, IslandWindow& window, const LiveTab& live,
                     const std::string& card_id, const ActionServices& services) {
    auto it = std::find_if(live.push_cards.begin(), live.push_cards.end(),
                           [&](const PushCard& c) { return c.id == card_id; });
    if (it == live.push_cards.end() || !it->action)
        return false;
    // A copy, so the action stays valid even if the list of cards changes while the calls below
    // run.
    const PushAction action = *it->action;
    // Handled inside the island; every other kind goes to open_link, which reports a failure as
    // text.
    if (action.kind == PushActionKind::show_panel) {
        show_tab(edit, window, parse_panel_tab(action.text));
        return true;
    }
    if (services.open_link) {
        if (auto error = services.open_link(action))
            edit.say(std::move(*error));
    }
    return false;
}

// The card lives in two lists, the island's and the server's. Removing it from the first alone
// would leave the listing route still answering with it. The lock guards only the server's list
// and is taken after the island's own is done.
void remove_card(LiveTab& live, std::optional<ApiServer>& api, const std::string& card_id) {
    remove_push_card(live.push_cards, live.push_cards_version, card_id);
    if (api && api->shared) {
        std::lock_guard lock(api->shared->cards_mu);
        remove_api_card(api->shared->cards, card_id);
    }
}

void report(RecordEdit& edit, const std::optional<std::string>& error) {
    if (error)
        edit.say(*error);
}

// The action's work; false for the two exits that ask for no redraw.
bool carry_out(DozadaApp& app, const PanelAction& a, const ActionServices& svc) {
    using namespace action;
    RecordEdit edit{app.stored, app.timers, app.status, app.now(), app.wall_now()};
    std::vector<Task>& tasks = app.stored.tasks.file.tasks;
    ClipStore& clips = app.stored.clips;
    Inbox& inbox = app.messages.inbox;
    // The visitor is compiled once per action type, and only the matching branch remains in each.
    // Falling out of a branch reaches the common true, which asks for the redraw.
    return std::visit(
        [&]<class A>(const A& act) -> bool {
            if constexpr (std::is_same_v<A, Collapse>) {
                app.collapse();
            } else if constexpr (std::is_same_v<A, SelectTab>) {
                show_tab(edit, app.window, act.tab);
            } else if constexpr (std::is_same_v<A, AddTask>) {
                // A blank title changes nothing, so no redraw is needed, and add_task_from_row can
                // count on a title with visible text.
                if (trim_white_space(app.reminders_tab.task_input).empty())
                    return false;
                add_task_from_row(edit, app.reminders_tab, app.reminders.today);
            } else if constexpr (std::is_same_v<A, ToggleTaskDone>) {
                toggle_task_done(edit, act.id, app.reminders.today);
            } else if constexpr (std::is_same_v<A, SetCurrentTask>) {
                // One pass sets the chosen task and clears all others. Choosing a finished task or
                // an unknown id therefore leaves no task current.
                for (Task& t : tasks)
                    t.current = t.id == act.id && !t.done;
                edit.tasks_changed();
            } else if constexpr (std::is_same_v<A, DeleteTask>) {
                std::erase_if(tasks, [&](const Task& t) { return t.id == act.id; });
                edit.tasks_changed();
            } else if constexpr (std::is_same_v<A, ExportTodayTasks>) {
                export_today(edit, app.reminders.today);
            } else if constexpr (std::is_same_v<A, TogglePinClip>) {
                auto& items = clips.file.items;
                auto it = std::find_if(items.begin(), items.end(),
                                       [&](const ClipItem& c) { return c.id == act.id; });
                if (it != items.end()) {
                    it->pinned = !it->pinned;
                    clips.dirty = true;
                }
                edit.save_due();
            } else if constexpr (std::is_same_v<A, CopyClipBack>) {
                // A vanished clip and an empty service share the same status text; otherwise the
                // service supplies the text, for success as well as failure.
                const ClipItem* item = find_clip(clips, act.id);
                if (item && svc.copy_clip_back)
                    edit.say(svc.copy_clip_back(clips, *item));
                else
                    edit.say("条目文件已不存在");
            } else if constexpr (std::is_same_v<A, DeleteClip>) {
                auto& items = clips.file.items;
                auto it = std::find_if(items.begin(), items.end(),
                                       [&](const ClipItem& c) { return c.id == act.id; });
                if (it != items.end()) {
                    // The file goes first, because erasing the entry invalidates the iterator that
                    // names it.
                    delete_clip_file(clips.image_dir, *it);
                    items.erase(it);
                    clips.dirty = true;
                }
                edit.save_due();
            } else if constexpr (std::is_same_v<A, ClearUnpinnedClips>) {
                // Files go by the entry's own "{id}.png", never by a stored name.
                std::vector<ClipItem> kept;
                // Pinned clips are moved out in their old order while the files of the others are
                // deleted. The list holds moved-from entries until it is replaced after the loop,
                // so nothing may read it in between.
                for (ClipItem& c : clips.file.items) {
                    if (c.pinned)
                        kept.push_back(std::move(c));
                    else
                        delete_clip_file(clips.image_dir, c);
                }
                clips.file.items = std::move(kept);
                edit.clips_changed();
            } else if constexpr (std::is_same_v<A, MarkAllRead>) {
                for (InboxMessage& m : inbox.messages)
                    m.read = true;
                // Raised even if every message was already read, unlike when a single message is
                // opened.
                ++inbox.revision;
            } else if constexpr (std::is_same_v<A, ClearInbox>) {
                inbox.messages.clear();
                ++inbox.revision;
            } else if constexpr (std::is_same_v<A, DismissMessage>) {
                std::erase_if(inbox.messages,
                              [&](const InboxMessage& m) { return m.id == act.id; });
                ++inbox.revision;
            } else if constexpr (std::is_same_v<A, OpenMessageSource>) {
                // Collapses the island only when the source's window came forward; otherwise its
                // state is left as it was.
                if (open_message_source(edit, inbox, act.source, act.id, svc))
                    app.set_expanded(false);
            } else if constexpr (std::is_same_v<A, RunCardAction>) {
                if (run_card_action(edit, app.window, app.live, act.card_id, svc))
                    app.set_expanded(true);
            } else if constexpr (std::is_same_v<A, RemoveCard>) {
                remove_card(app.live, app.workers.api, act.card_id);
            } else if constexpr (std::is_same_v<A, MediaControl>) {
                // A closed channel (the worker ended) is ignored.
                if (app.workers.media && act.command <= uint8_t(MediaCommand::Next))
                    (void)app.workers.media->tx.send(MediaCommand(act.command));
            } else if constexpr (std::is_same_v<A, StoreClipInLibrary>) {
                const ClipItem* item = find_clip(clips, act.id);
                // A missing clip asks for no redraw, whereas a missing service still does. After
                // staging, success hands the file to the organize job and failure shows its text;
                // any other outcome passes silently.
                if (!item)
                    return false;
                if (!svc.store_clip_in_library)
                    return true;
                ClipStaging staged = svc.store_clip_in_library(clips, *item);
                if (staged.outcome == ClipStaging::Outcome::staged)
                    app.start_organize_job({staged.path}, true);
                else if (staged.outcome == ClipStaging::Outcome::failed)
                    edit.say(std::move(staged.error));
            } else if constexpr (std::is_same_v<A, OpenLibraryFolder>) {
                if (svc.open_library_folder)
                    report(edit, svc.open_library_folder());
            } else if constexpr (std::is_same_v<A, OpenPath>) {
                if (svc.open_path)
                    report(edit, svc.open_path(act.path));
            } else if constexpr (std::is_same_v<A, RevealPath>) {
                if (svc.reveal_path)
                    report(edit, svc.reveal_path(act.path));
            } else if constexpr (std::is_same_v<A, SearchQueryEdited>) {
                // Passes the action's own clock reading, so the edit carries the same time as
                // everything else done here.
                island_search_edited(app.search, edit.now);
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
        // A one-time task leaves the switch and shares the final return with any value outside the
        // enumeration.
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
            // The remainder keeps the hour within a day: 86400 prints as 00:00, and 32700 prints
            // as 09:05. Leftover seconds are dropped.
            const uint32_t at = *t->at % 86400;
            out += fmt::format(" {:02}:{:02}", at / 3600, at % 3600 / 60);
        }
        // A note of blanks only adds no dash. A finished task with time and note reads "- [x]
        // title 09:05 — note".
        if (std::string_view note = trim_white_space(t->note); !note.empty()) {
            out += " — ";
            out += note;
        }
        out += '\n';
    }
    // An empty day still yields the heading, followed by a placeholder line, so the file is never
    // blank.
    if (today.empty())
        out += "（无任务）\n";
    return out;
}

void apply_action(DozadaApp& app, const PanelAction& action, const ActionServices& services) {
    // Stamped before the work, so an action that changes nothing and asks for no redraw still
    // counts as interaction.
    app.timers.last_interaction = app.now();
    if (carry_out(app, action, services))
        app.port().request_redraw_after(0);
}

}  // namespace doz::dozada
