/*
 * Draws the tasks of one day below a form for adding new ones, and holds the rules for the form's
 * chips and for the due colour. Drawing edits only the form's own fields, in place; adding,
 * ticking, selecting, deleting and exporting are pushed as actions for the caller to apply.
 * draw_tasks_tab runs the form first, then lists the day's tasks from top to bottom until the body
 * is full, without scrolling. The clock and the save notice come in through the panel facts.
 */
#include "ui/panel/tasks_tab.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "app/apply_action.hpp"
#include "dgui/fonts.hpp"
#include "dgui/layer.hpp"
#include "dgui/text_widgets.hpp"
#include "doz/utf8.hpp"
#include "records/app_state.hpp"
#include "records/schedule.hpp"
#include "ui/panel/panel_tabs.hpp"
#include "ui/widgets/shapes.hpp"

namespace doz::dozada {

Repeat next_repeat_choice(Repeat r) {
    switch (r) {
        case Repeat::once:
            return Repeat::daily;
        case Repeat::daily:
            return Repeat::workdays;
        case Repeat::workdays:
            return Repeat::weekly;
        // Weekly closes the cycle, and a value outside the enumerators also lands on once.
        default:
            return Repeat::once;
    }
}

uint32_t next_interval_choice(uint32_t minutes) {
    switch (minutes) {
        case 0:
            return 15;
        case 15:
            return 30;
        case 30:
            return 60;
        case 60:
            return 120;
        default:
            return 0;
    }
}

std::string_view repeat_chip_label(Repeat r) {
    return repeat_display_name(r);
}

// Has labels just for the four non-zero steps of next_interval_choice. Any other number, 0
// included, reads as a single reminder, so a new step in the cycle needs a label here too.
std::string_view interval_chip_label(uint32_t minutes) {
    switch (minutes) {
        case 15:
            return "15分";
        case 30:
            return "30分";
        case 60:
            return "1时";
        case 120:
            return "2时";
        default:
            return "单次";
    }
}

std::string_view task_title_hint(float body_width) {
    // 232 is the 8 left of the title field plus the 224 right of it in draw_add_box, so the three
    // numbers must change together. A body of 350 leaves exactly 118 and gets the short hint; 351
    // gets the long one.
    return body_width - 232 > 118 ? "添加任务，回车确认" : "新任务";
}

// Times are seconds after midnight, while the interval is in minutes. A task that is done, belongs
// to another day or has no time is not due, and neither is one whose time is still ahead.
bool task_due_now(const Task& task, std::string_view local_date, uint32_t now_secs) {
    if (task.done || task.day != local_date || !task.at)
        return false;
    const int64_t at = *task.at;
    const int64_t now = now_secs;
    if (now < at)
        return false;
    const int64_t every = task.every.value_or(0);
    // A single reminder stays due for half an hour, both ends included: 09:00 is 32400, so it is
    // due up to 34200, which is 09:30.
    if (every == 0)
        return now <= at + 1800;
    const int64_t step = every * 60;
    // The last moment at which a slot may start. Without an end, or with one before the start,
    // this is the start itself, which leaves a single slot.
    const int64_t limit = task.until && int64_t(*task.until) >= at ? int64_t(*task.until) : at;
    // Integer division finds the latest slot begun. From 09:00 every 30 minutes, at 10:10 it is
    // (36600 - 32400) / 1800 = 2 steps, so the slot is 10:00. The step cannot be zero, because a
    // zero interval has returned above.
    int64_t slot = at + (now - at) / step * step;
    // Past the end, falls back to the last slot that fits. From 09:00 to 18:00 every 120 minutes,
    // the slot at 19:30 would be 19:00, which is beyond the end; (64800 - 32400) / 7200 gives 4,
    // so the slot becomes 17:00.
    if (slot > limit)
        slot = at + (limit - at) / step * step;
    // Each slot is due for five minutes, so one that starts exactly at the end still runs five
    // minutes past it.
    return now <= slot + 300;
}

namespace {

constexpr std::string_view kTitleFieldId = "##task-title";

// Blank for a task that does not repeat, unlike the chip, which names that choice as well.
std::string_view repeat_display(Repeat r) {
    return r == Repeat::once ? std::string_view{} : repeat_chip_label(r);
}

// Uses hours only when they come out whole: 120 gives "每2时", 90 gives "每90分". Zero would read as
// zero hours, so callers pass a non-zero interval.
std::string interval_text(uint32_t minutes) {
    return minutes % 60 == 0 ? fmt::format("每{}时", minutes / 60) : fmt::format("每{}分", minutes);
}

// A round icon button: accent_soft pill and accent icon while hovered, else text_dim.
dgui::Response round_icon_button(PanelUi& ui, Rect r, const DozadaPalette& pal, IconKind kind,
                                 float side) {
    // Allocated before painting, because the hover state picks the colours.
    dgui::Response resp = ui.allocate(r);
    Color ink = pal.text_dim;
    if (resp.hovered) {
        ui.painter.rect_filled(r, r.height() * 0.5f, pal.accent_soft);
        ink = pal.accent;
        dgui::set_hand_cursor();
    }
    Vec2 c = r.center();
    paint_icon(ui.painter, c.x, c.y, side, kind, ink, 1.5f);
    return resp;
}

// The time field, chips and buttons sit at fixed distances from the right edge, and the title
// takes the remaining width.
void draw_add_box(PanelUi& ui, Rect b, const DozadaPalette& pal, RemindersTab& row,
                  PanelActions& actions) {
    const Rect box{b.x0, b.y0, b.x1, b.y0 + 34};
    ui.painter.rect_filled(box, 9, pal.surface);
    if (pal.divider.a > 0)
        ui.painter.rect(box, 9, pal.divider, 1);

    const Rect title{b.x0 + 8, b.y0 + 4, b.x1 - 224, b.y0 + 30};
    dgui::LineEditStyle st;
    st.em = 12;
    st.margin = {2, 4};
    st.text = pal.text;
    st.hint = pal.text_faint;
    const std::string_view hint = task_title_hint(b.width());
    dgui::LineEditResult ed =
        dgui::line_edit(kTitleFieldId.data(), title, row.task_input, hint, st);
    // Enter as the toolkit takes it, its own repeats of a held key included: a repeat
    // also gives up the keyboard.
    if (ed.submitted) {
        // The action carries no data; the title, time, repeat and interval remain in the form's
        // fields.
        actions.push_back(action::AddTask{});
        // Enter gave up the keyboard; the field takes it back for the next title.
        dgui::refocus_last_edit();
        ui.wants_redraw = true;
    }

    const Rect time{b.x1 - 218, b.y0 + 4, b.x1 - 218 + 62, b.y0 + 30};
    const std::string_view trimmed = trim_white_space(row.time_input);
    // The style is shared with the title, so the text colour must be set again before this field
    // is drawn. Blank input is allowed and keeps the normal colour; other text that does not parse
    // as a time or range turns to the danger colour.
    st.text = !trimmed.empty() && !parse_time_range(trimmed) ? pal.danger : pal.text_dim;
    dgui::line_edit("##task-time", time, row.time_input, "09:00", st);
    // Refers to the item submitted last, so it has to follow the time field directly.
    if (ImGui::IsItemHovered())
        dgui::tooltip_wrapped("09:00 单次；09:00-18:00 表示区间（配合右侧间隔）", 12,
                              tooltip_width(ImGui::GetIO().DisplaySize.x));

    const Rect repeat{b.x1 - 154, b.y0 + 4, b.x1 - 154 + 48, b.y0 + 30};
    // The chip is painted with the old choice; a click shows its new label in the next frame.
    if (paint_chip(ui, repeat, pal, repeat_chip_label(row.repeat_choice), false).clicked)
        row.repeat_choice = next_repeat_choice(row.repeat_choice);

    const Rect interval{b.x1 - 104, b.y0 + 4, b.x1 - 104 + 46, b.y0 + 30};
    dgui::Response ir = paint_chip(ui, interval, pal, interval_chip_label(row.interval_choice),
                                   row.interval_choice != 0);
    hover_tooltip_b(ir, "每半小时提醒一次，例如工作日 09:00-18:00 每 30 分钟");
    if (ir.clicked)
        row.interval_choice = next_interval_choice(row.interval_choice);

    dgui::Response ex = round_icon_button(ui, {b.x1 - 54, b.y0 + 3, b.x1 - 34, b.y0 + 31}, pal,
                                          IconKind::Document, 13);
    hover_tooltip_b(ex, "把今天的任务导出为 Markdown");
    if (ex.clicked)
        actions.push_back(action::ExportTodayTasks{});
    if (round_icon_button(ui, {b.x1 - 32, b.y0 + 3, b.x1 - 4, b.y0 + 31}, pal, IconKind::Plus, 13)
            .clicked)
        actions.push_back(action::AddTask{});
}

// Draws one row 38 high. The circle, the title and the delete button have separate hit areas, so a
// tick or a deletion does not also select the task: the circle ends at 24.5 from the left and the
// title begins at 32.5.
void draw_task_row(PanelUi& ui, Rect b, const Task& task, float top, const DozadaPalette& pal,
                   const PanelFacts& facts, PanelActions& actions) {
    const Rect row{b.x0, top, b.x1, top + 38};
    const float cy = row.center().y;
    const bool row_hovered = pointer_over(ui, row);
    // The fill of the current task takes precedence over the hover fill.
    if (task.current)
        ui.painter.rect_filled(row.inset(0, 1, 0, 1), 8, pal.accent_soft);
    else if (row_hovered)
        fill_row_hover(ui, row, pal);

    // Done circle.
    const Rect circle{b.x0 + 16 - 8.5f, cy - 8.5f, b.x0 + 16 + 8.5f, cy + 8.5f};
    dgui::Response cr = ui.allocate(circle);
    ui.painter.circle({b.x0 + 16, cy}, 7.5f,
                      task.done    ? pal.ok
                      : cr.hovered ? pal.accent
                                   : pal.text_faint,
                      1.4f);
    if (task.done)
        paint_icon(ui.painter, b.x0 + 16, cy, 9, IconKind::Check, pal.ok, 1.5f);
    if (cr.clicked)
        actions.push_back(action::ToggleTaskDone{task.id});

    // Title.
    const bool two_line = task.at && task.every.value_or(0) != 0;
    // Reserves the right side for the time texts, more of it when there are two lines. In a body
    // 300 wide a plain row ends its title at 208, which leaves 175.5. The lower bound keeps the
    // title at least 22 wide in a narrow body.
    const float right = std::max(b.x1 - (two_line ? 118.0f : 92.0f), b.x0 + 54.5f);
    const Rect area{b.x0 + 32.5f, row.y0, right, row.y1};
    // A title longer than the lines the row holds ends in "…"; the tooltip has all of it.
    const float line_h = dgui::measure_text_wrapped("Ag", 12.5f, 0).y;
    // With a line height of 15, 38 / 15 gives two lines. The guards avoid a division by zero and
    // keep at least one line.
    const int max_lines = line_h > 0 ? std::max(int(area.height() / line_h), 1) : 1;
    const std::string title = ellipsize_to_lines(task.title, 12.5f, area.width(), max_lines);
    const Vec2 size = dgui::measure_text_wrapped(title, 12.5f, area.width());
    const Vec2 pos{area.x0, cy - size.y * 0.5f};
    ui.draw_list->PushClipRect(dgui::to_im({area.x0, area.y0}), dgui::to_im({area.x1, area.y1}),
                               true);
    const Color title_ink = task.done ? pal.text_faint : pal.text;
    dgui::draw_text_wrapped(ui.draw_list, pos, 12.5f, area.width(), title_ink, title);
    if (task.done) {
        const float y = pos.y + size.y * 0.55f;
        ui.painter.line({pos.x, y}, {pos.x + std::min(size.x, area.width()), y}, pal.text_faint, 1);
    }
    ui.draw_list->PopClipRect();
    dgui::Response tr = ui.allocate(area);
    if (tr.hovered)
        dgui::set_hand_cursor();
    if (title != task.title)
        hover_tooltip_b(tr, task.title);
    if (tr.clicked)
        actions.push_back(action::SetCurrentTask{task.id});

    // The right edge for the time texts. While the delete button is shown it moves from 12 to 36
    // inside the row, clear of the button, whose left edge is at 30.
    float e = b.x1 - 12;
    if (row_hovered) {
        if (draw_delete_button(ui, {b.x1 - 30, cy - 10, b.x1 - 10, cy + 10}, pal, 13, 1.5f).clicked)
            actions.push_back(action::DeleteTask{task.id});
        e = b.x1 - 36;
    }
    const Color time_ink =
        task_due_now(task, facts.local_date, facts.local_secs) ? pal.danger : pal.text_dim;
    // two_line guarantees that the interval is set, so it can be dereferenced. The return keeps
    // the one-line layout below from drawing the time again.
    if (two_line) {
        const std::string every = interval_text(*task.every);
        const std::string upper = task.repeat != Repeat::once
                                      ? fmt::format("{} · {}", repeat_display(task.repeat), every)
                                      : every;
        text_right_middle(ui, {e, cy - 7}, 9, pal.text_faint, upper);
        if (auto t = format_task_time(task))
            text_right_middle(ui, {e, cy + 7}, 10, time_ink, *t);
        return;
    }
    if (task.repeat != Repeat::once) {
        text_right_middle(ui, {e, cy}, 9.5f, pal.text_faint, repeat_display(task.repeat));
        // Makes room for the repeat name, so that the time lands to its left.
        e -= 30;
    }
    if (task.at)
        text_right_middle(ui, {e, cy}, 10.5f, time_ink,
                          fmt::format("{:02}:{:02}", *task.at / 3600, *task.at % 3600 / 60));
}

}  // namespace

void draw_tasks_tab(PanelUi& ui, Rect body, const DozadaPalette& pal, RemindersTab& row,
                    const TaskStore& tasks, std::string_view today, const PanelFacts& facts,
                    PanelActions& actions) {
    draw_add_box(ui, body, pal, row, actions);
    // Tasks are copied out of the pointers returned for the day, so the rows drawn below do not
    // depend on the store's own elements.
    std::vector<Task> rows;
    for (const Task* t : tasks_of_day(tasks.file.tasks, today))
        rows.push_back(*t);
    const Rect list{body.x0, body.y0 + 42, body.x1, body.y1};
    if (rows.empty()) {
        // A save that fails (or is refused) is said where the list would be.
        if (!facts.tasks_notice)
            draw_empty_state(ui, list, pal, "今天还没有任务", "在上方输入内容后回车");
        else
            draw_empty_state(ui, list, pal,
                             ellipsize_to_width(*facts.tasks_notice, 12, list.width()),
                             *facts.tasks_notice == kTasksNotKeptStatus ? "请修复或删除该文件后重启"
                                                                        : "在上方输入内容后回车");
        return;
    }
    float top = list.y0;
    // The notice takes its own height plus a gap of 2 from the list, so fewer rows may fit.
    if (facts.tasks_notice)
        top += draw_notice_line(ui, list, pal, *facts.tasks_notice) + 2;
    for (const Task& t : rows) {
        // Allows a row to overhang the body by one unit. Three rows need 42 + 3 * 38 = 156, so a
        // body of 155 still shows the third and one of 154 does not. Later tasks are left out.
        if (top + 38 > body.y1 + 1)
            break;
        draw_task_row(ui, body, t, top, pal, facts, actions);
        top += 38;
    }
}

}  // namespace doz::dozada
