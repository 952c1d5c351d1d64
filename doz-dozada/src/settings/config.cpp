#include "settings/config.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "doz/config_store.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "doz/toml_read.hpp"
#include "doz/toml_writer.hpp"

namespace doz::dozada {

// [SECTION] Readers of the tables. They live in this namespace (not an unnamed one) so
// that the record reader finds them by argument lookup.

ReadStatus read_toml(const toml::node& n, ClockCfg& c, std::string_view path) {
    const ClockCfg d;
    TomlRecord r(n, "struct ClockCfg", path);
    r.field("show", c.show, d.show)
        .field("hour24", c.hour24, d.hour24)
        .field("show_seconds", c.show_seconds, d.show_seconds)
        .field("show_weekday", c.show_weekday, d.show_weekday)
        .field("show_date", c.show_date, d.show_date);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, MetricsCfg& c, std::string_view path) {
    const MetricsCfg d;
    TomlRecord r(n, "struct MetricsCfg", path);
    r.field("show", c.show, d.show)
        .field("cpu", c.cpu, d.cpu)
        .field("memory", c.memory, d.memory)
        .field("disk", c.disk, d.disk)
        .field("network", c.network, d.network)
        .field("interval_secs", c.interval_secs, d.interval_secs)
        .field("style", c.style, d.style);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, BehaviorCfg& c, std::string_view path) {
    const BehaviorCfg d;
    TomlRecord r(n, "struct BehaviorCfg", path);
    r.field("auto_collapse_secs", c.auto_collapse_secs, d.auto_collapse_secs)
        .field("hide_fullscreen", c.hide_fullscreen, d.hide_fullscreen)
        .field("quiet_fullscreen", c.quiet_fullscreen, d.quiet_fullscreen)
        .field("capsule_width", c.capsule_width, d.capsule_width)
        .field("capsule_height", c.capsule_height, d.capsule_height)
        .field("opacity", c.opacity, d.opacity);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, TaskCfg& c, std::string_view path) {
    const TaskCfg d;
    TomlRecord r(n, "struct TaskCfg", path);
    r.field("carry_over", c.carry_over, d.carry_over)
        .field("sound", c.sound, d.sound)
        .field("archive_dir", c.archive_dir, d.archive_dir)
        .field("dispatch_due", c.dispatch_due, d.dispatch_due);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, ClipboardCfg& c, std::string_view path) {
    const ClipboardCfg d;
    TomlRecord r(n, "struct ClipboardCfg", path);
    r.field("enabled", c.enabled, d.enabled)
        .field("capture_images", c.capture_images, d.capture_images)
        .field("max_items", c.max_items, d.max_items)
        .field("max_text_chars", c.max_text_chars, d.max_text_chars)
        .field("max_image_mb", c.max_image_mb, d.max_image_mb)
        .field("exclude_patterns", c.exclude_patterns, d.exclude_patterns)
        .field("skip_password_fields", c.skip_password_fields, d.skip_password_fields);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, InboxCfg& c, std::string_view path) {
    const InboxCfg d;
    TomlRecord r(n, "struct InboxCfg", path);
    r.field("wechat", c.wechat, d.wechat)
        .field("wecom", c.wecom, d.wecom)
        .field("qq", c.qq, d.qq)
        .field("mail", c.mail, d.mail)
        .field("system", c.system, d.system)
        .field("keep", c.keep, d.keep)
        .field("badge", c.badge, d.badge);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, MailCfg& c, std::string_view path) {
    const MailCfg d;
    TomlRecord r(n, "struct MailCfg", path);
    r.field("imap_host", c.imap_host, d.imap_host)
        .field("imap_port", c.imap_port, d.imap_port)
        .field("smtp_host", c.smtp_host, d.smtp_host)
        .field("smtp_port", c.smtp_port, d.smtp_port)
        .field("user", c.user, d.user)
        .field("to", c.to, d.to)
        .field("poll_minutes", c.poll_minutes, d.poll_minutes)
        .field("skip_backlog", c.skip_backlog, d.skip_backlog);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, DispatchCfg& c, std::string_view path) {
    const DispatchCfg d;
    TomlRecord r(n, "struct DispatchCfg", path);
    r.field("wecom", c.wecom, d.wecom)
        .field("mail", c.mail, d.mail)
        .field("min_gap_secs", c.min_gap_secs, d.min_gap_secs);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, ApiCfg& c, std::string_view path) {
    const ApiCfg d;
    TomlRecord r(n, "struct ApiCfg", path);
    r.field("enabled", c.enabled, d.enabled).field("port", c.port, d.port);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, MediaCfg& c, std::string_view path) {
    const MediaCfg d;
    TomlRecord r(n, "struct MediaCfg", path);
    r.field("enabled", c.enabled, d.enabled).field("capsule", c.capsule, d.capsule);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, DozadaUiCfg& c, std::string_view path) {
    const DozadaUiCfg d;
    TomlRecord r(n, "struct UiCfg", path);
    r.field("panel_width", c.panel_width, d.panel_width)
        .field("panel_height", c.panel_height, d.panel_height)
        .field("last_tab", c.last_tab, d.last_tab)
        .field("monitor", c.monitor, d.monitor)
        .field("theme", c.theme, d.theme);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, DozadaConfig& c, std::string_view path) {
    const DozadaConfig d;
    TomlRecord r(n, "struct DozadaConfig", path);
    r.field("version", c.version, d.version)
        .field("enabled", c.enabled, d.enabled)
        .field("hotkey_enabled", c.hotkey_enabled, d.hotkey_enabled)
        .field("hotkey", c.hotkey, d.hotkey)
        .field("clock", c.clock, d.clock)
        .field("metrics", c.metrics, d.metrics)
        .field("behavior", c.behavior, d.behavior)
        .field("tasks", c.tasks, d.tasks)
        .field("clipboard", c.clipboard, d.clipboard)
        .field("inbox", c.inbox, d.inbox)
        .field("mail", c.mail, d.mail)
        .field("dispatch", c.dispatch, d.dispatch)
        .field("api", c.api, d.api)
        .field("media", c.media, d.media)
        .field("ui", c.ui, d.ui);
    return r.finish();
}

namespace {

// [SECTION] Writers of the tables, each adding one table with every key in order.

void serialize_clock_section(TomlTable& root, const ClockCfg& c) {
    TomlTable t;
    t.add_bool("show", c.show)
        .add_bool("hour24", c.hour24)
        .add_bool("show_seconds", c.show_seconds)
        .add_bool("show_weekday", c.show_weekday)
        .add_bool("show_date", c.show_date);
    root.add("clock", std::move(t));
}

void serialize_metrics_section(TomlTable& root, const MetricsCfg& c) {
    TomlTable t;
    t.add_bool("show", c.show)
        .add_bool("cpu", c.cpu)
        .add_bool("memory", c.memory)
        .add_bool("disk", c.disk)
        .add_bool("network", c.network)
        .add_u64("interval_secs", c.interval_secs)
        .add_string("style", c.style);
    root.add("metrics", std::move(t));
}

void serialize_behavior_section(TomlTable& root, const BehaviorCfg& c) {
    TomlTable t;
    t.add_u64("auto_collapse_secs", c.auto_collapse_secs)
        .add_bool("hide_fullscreen", c.hide_fullscreen)
        .add_bool("quiet_fullscreen", c.quiet_fullscreen)
        .add_f32("capsule_width", c.capsule_width)
        .add_f32("capsule_height", c.capsule_height)
        .add_f32("opacity", c.opacity);
    root.add("behavior", std::move(t));
}

void serialize_tasks_section(TomlTable& root, const TaskCfg& c) {
    TomlTable t;
    t.add_bool("carry_over", c.carry_over)
        .add_bool("sound", c.sound)
        .add_string("archive_dir", c.archive_dir)
        .add_bool("dispatch_due", c.dispatch_due);
    root.add("tasks", std::move(t));
}

void serialize_clipboard_section(TomlTable& root, const ClipboardCfg& c) {
    TomlTable t;
    t.add_bool("enabled", c.enabled)
        .add_bool("capture_images", c.capture_images)
        .add_u64("max_items", c.max_items)
        .add_u64("max_text_chars", c.max_text_chars)
        .add_u64("max_image_mb", c.max_image_mb)
        .add_strings("exclude_patterns", c.exclude_patterns)
        .add_bool("skip_password_fields", c.skip_password_fields);
    root.add("clipboard", std::move(t));
}

void serialize_inbox_section(TomlTable& root, const InboxCfg& c) {
    TomlTable t;
    t.add_bool("wechat", c.wechat)
        .add_bool("wecom", c.wecom)
        .add_bool("qq", c.qq)
        .add_bool("mail", c.mail)
        .add_bool("system", c.system)
        .add_u64("keep", c.keep)
        .add_bool("badge", c.badge);
    root.add("inbox", std::move(t));
}

void serialize_mail_section(TomlTable& root, const MailCfg& c) {
    TomlTable t;
    t.add_string("imap_host", c.imap_host)
        .add_int("imap_port", c.imap_port)
        .add_string("smtp_host", c.smtp_host)
        .add_int("smtp_port", c.smtp_port)
        .add_string("user", c.user)
        .add_string("to", c.to)
        .add_u64("poll_minutes", c.poll_minutes)
        .add_bool("skip_backlog", c.skip_backlog);
    root.add("mail", std::move(t));
}

void serialize_dispatch_section(TomlTable& root, const DispatchCfg& c) {
    TomlTable t;
    t.add_bool("wecom", c.wecom).add_bool("mail", c.mail).add_u64("min_gap_secs", c.min_gap_secs);
    root.add("dispatch", std::move(t));
}

void serialize_api_section(TomlTable& root, const ApiCfg& c) {
    TomlTable t;
    t.add_bool("enabled", c.enabled).add_int("port", c.port);
    root.add("api", std::move(t));
}

void serialize_media_section(TomlTable& root, const MediaCfg& c) {
    TomlTable t;
    t.add_bool("enabled", c.enabled).add_bool("capsule", c.capsule);
    root.add("media", std::move(t));
}

void serialize_ui_section(TomlTable& root, const DozadaUiCfg& c) {
    TomlTable t;
    t.add_f32("panel_width", c.panel_width)
        .add_f32("panel_height", c.panel_height)
        .add_string("last_tab", c.last_tab)
        .add_string("monitor", c.monitor)
        .add_string("theme", c.theme);
    root.add("ui", std::move(t));
}

// [SECTION] Clamps.

template <class T>
void clamp_to(T& v, T lo, T hi) {
    // Written as two comparisons so that a NaN passes unchanged.
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
}

void keep_one_of(std::string& v, std::initializer_list<std::string_view> allowed,
                 std::string_view fallback) {
    if (std::find(allowed.begin(), allowed.end(), std::string_view(v)) == allowed.end())
        v = std::string(fallback);
}

constexpr std::string_view kTag = "[doz-island]";

}  // namespace

std::vector<std::string> ClipboardCfg::default_exclude_patterns() {
    return {"(?i)-----BEGIN [A-Z ]*PRIVATE KEY-----", "(?i)\\b(password|passwd|pwd)\\s*[:=]"};
}

void DozadaConfig::sanitize() {
    if (version == 0)
        version = 1;

    if (metrics.interval_secs == 0)
        metrics.interval_secs = 1;
    if (metrics.interval_secs > 10)
        metrics.interval_secs = 10;
    keep_one_of(metrics.style, {"ring", "bar"}, "bar");

    clamp_to(behavior.capsule_width, 150.0f, 420.0f);
    clamp_to(behavior.capsule_height, 26.0f, 64.0f);
    clamp_to(behavior.opacity, 0.6f, 1.0f);

    clamp_to<uint64_t>(clipboard.max_items, 20, 2000);
    clamp_to<uint64_t>(clipboard.max_text_chars, 200, 200000);
    if (clipboard.max_image_mb > 4096)
        clipboard.max_image_mb = 4096;

    clamp_to<uint64_t>(inbox.keep, 5, 200);

    clamp_to(ui.panel_width, 320.0f, 720.0f);
    clamp_to(ui.panel_height, 260.0f, 900.0f);

    if (mail.poll_minutes == 0)
        mail.poll_minutes = 1;
    if (mail.poll_minutes > 240)
        mail.poll_minutes = 240;
    if (mail.imap_port == 0)
        mail.imap_port = 993;
    if (mail.smtp_port == 0)
        mail.smtp_port = 465;

    if (dispatch.min_gap_secs > 60)
        dispatch.min_gap_secs = 60;

    if (api.port == 0)
        api.port = 9841;

    keep_one_of(ui.last_tab, {"tasks", "inbox", "clip", "perf", "live", "search"}, "tasks");
    keep_one_of(ui.theme, {"light", "dark", "system"}, "system");
}

std::expected<DozadaConfig, std::string> parse_dozada_config(std::string_view text) {
    return parse_toml_as<DozadaConfig>(text);
}

Result<std::string> serialize_dozada_config(const DozadaConfig& c) {
    TomlTable root;
    root.add_int("version", c.version)
        .add_bool("enabled", c.enabled)
        .add_bool("hotkey_enabled", c.hotkey_enabled)
        .add_string("hotkey", c.hotkey);
    serialize_clock_section(root, c.clock);
    serialize_metrics_section(root, c.metrics);
    serialize_behavior_section(root, c.behavior);
    serialize_tasks_section(root, c.tasks);
    serialize_clipboard_section(root, c.clipboard);
    serialize_inbox_section(root, c.inbox);
    serialize_mail_section(root, c.mail);
    serialize_dispatch_section(root, c.dispatch);
    serialize_api_section(root, c.api);
    serialize_media_section(root, c.media);
    serialize_ui_section(root, c.ui);
    return write_toml(root);
}

DozadaConfig DozadaConfig::load_from(const std::filesystem::path& path) {
    DozadaConfig config;
    ConfigText file = read_config_text(path);
    switch (file.state) {
        case ReadState::missing:
            break;
        case ReadState::unreadable:
            // The store has marked it read-only already; say so like for a parse failure.
            write_stderr(parse_failure_line(kTag, path, file.reason));
            break;
        case ReadState::text:
            if (auto parsed = parse_dozada_config(file.text)) {
                clear_read_only(path);
                config = std::move(*parsed);
            } else {
                write_stderr(parse_failure_line(kTag, path, parsed.error()));
                mark_read_only(path);
            }
            break;
    }
    config.sanitize();
    return config;
}

std::string_view panel_tab_name(size_t index) {
    return index < std::size(kPanelTabNames) ? kPanelTabNames[index] : kPanelTabNames[0];
}

std::filesystem::path dozada_data_dir() {
    return os::data_dir();
}
std::filesystem::path dozada_toml_path() {
    return dozada_data_dir() / "dozada.toml";
}
std::filesystem::path dozada_api_token_path() {
    return dozada_data_dir() / "dozada_api_token.txt";
}
DozadaConfig load_dozada_config() {
    return DozadaConfig::load_from(dozada_toml_path());
}

}  // namespace doz::dozada
