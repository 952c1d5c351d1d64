/*
 * Turns the reminder file's text into a TaskFile and back. Loading reads the raw text, parses it
 * through the read_json overloads and last raises next_id above the stored ids. Writing goes
 * through task_json, whose keys are the ones read_json asks for, so a key renamed on one side must
 * be renamed on the other or stored values are lost on the next load.
 */
#include "records/task.hpp"

#include <array>
#include <limits>

#include "doz/config_store.hpp"
#include "doz/json_strict.hpp"
#include "records/record_file.hpp"
#include "settings/config.hpp"

namespace doz::dozada {
namespace {

// The position is the enumerator's value: read_repeat casts the index to Repeat and repeat_name
// indexes with the enumerator. "workdays" sits at 2, as Repeat::workdays does, so reordering one
// list alone would change what stored files mean.
constexpr std::array<std::string_view, 4> kRepeatNames = {"once", "daily", "workdays", "weekly"};

JsonStatus read_repeat(const JsonValue& v, Repeat& out) {
    size_t index = 0;
    if (auto st = read_json_unit_variant(v, index, kRepeatNames); !st)
        return st;
    out = static_cast<Repeat>(index);
    return {};
}

JsonValue task_json(const Task& t) {
    JsonValue o = JsonValue::object();
    o.add("id", t.id);
    o.add("title", t.title);
    o.add("note", t.note);
    o.add("day", t.day);
    o.add("at", JsonValue::optional(t.at));
    o.add("every", JsonValue::optional(t.every));
    o.add("until", JsonValue::optional(t.until));
    o.add("repeat", repeat_name(t.repeat));
    o.add("done", t.done);
    o.add("current", t.current);
    o.add("created_at", t.created_at);
    o.add("done_at", JsonValue::optional(t.done_at));
    o.add("fired_on", JsonValue::optional(t.fired_on));
    return o;
}

}  // namespace

JsonStatus read_json(const JsonValue& v, Task& t) {
    // A default-built Task supplies the fallbacks, so the defaults stay in the struct alone. An
    // entry without "id", "title" or "day" is rejected instead.
    const Task d;
    JsonRecord r(v, "struct Task");
    r.required("id", t.id)
        .required("title", t.title)
        .field("note", t.note, d.note)
        .required("day", t.day)
        .field("at", t.at, d.at)
        .field("every", t.every, d.every)
        .field("until", t.until, d.until)
        .field_with("repeat", t.repeat, d.repeat, read_repeat)
        .field("done", t.done, d.done)
        .field("current", t.current, d.current)
        .field("created_at", t.created_at, d.created_at)
        .field("done_at", t.done_at, d.done_at)
        .field("fired_on", t.fired_on, d.fired_on);
    return r.finish();
}

// Both keys may be absent. A next_id of 0 from here is no usable id; load_task_file_from raises it
// before the file is used.
JsonStatus read_json(const JsonValue& v, TaskFile& f) {
    JsonRecord r(v, "struct TaskFile");
    r.field("next_id", f.next_id, 0).field("tasks", f.tasks, {});
    return r.finish();
}

std::string_view repeat_name(Repeat repeat) {
    return kRepeatNames[static_cast<size_t>(repeat)];
}

Result<TaskFile> parse_task_file(std::string_view text) {
    return parse_json_as<TaskFile>(text);
}

std::string serialize_task_file(const TaskFile& file) {
    JsonValue tasks = JsonValue::array();
    for (const Task& t : file.tasks)
        tasks.push(task_json(t));
    JsonValue root = JsonValue::object();
    root.add("next_id", file.next_id);
    root.add("tasks", std::move(tasks));
    return write_json_pretty(root);
}

std::filesystem::path dozada_tasks_path() {
    return dozada_data_dir() / "dozada_tasks.json";
}

// With next_id 3 and stored ids 1 and 7 the result is 8; with next_id 20 and the same ids it stays
// 20.
std::optional<uint64_t> next_free_task_id(const TaskFile& file) {
    std::vector<uint64_t> ids;
    ids.reserve(file.tasks.size());
    for (const Task& t : file.tasks)
        ids.push_back(t.id);
    return next_free_id(file.next_id, ids);
}

TaskFile load_task_file_from(const std::filesystem::path& path) {
    // Starts at 1 and not at the struct's default 0, because ids begin at 1.
    TaskFile empty{1, {}};
    auto text = read_record_text(path, "tasks");
    if (!text)
        return empty;
    auto parsed = parse_task_file(*text);
    if (!parsed) {
        report_record_parse_failure(path, "tasks", parsed.error().text());
        return empty;
    }
    // Reached only after a full parse. Both early returns leave this call out, so a mark that
    // protects an unreadable file is not lifted by the failed load itself.
    clear_read_only(path);
    // A stored next_id at or below an existing id would hand that id out again.
    parsed->next_id = next_free_task_id(*parsed).value_or(std::numeric_limits<uint64_t>::max());
    return std::move(*parsed);
}

TaskFile load_task_file() {
    return load_task_file_from(dozada_tasks_path());
}

}  // namespace doz::dozada
