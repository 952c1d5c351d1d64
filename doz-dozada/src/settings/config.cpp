/*
 * Maps the island's settings to and from TOML and brings loaded values into their allowed ranges.
 * The toml_fields_of lists tie file keys to struct members and serve both directions, through
 * parse_dozada_config and serialize_dozada_config. load_from reads the file, parses it, falls back
 * to defaults when that fails, and ends with sanitize in each case. Parsing alone does not clamp,
 * so a caller that uses parse_dozada_config directly must call sanitize itself before relying on
 * the ranges.
 */
#include "settings/config.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "doz/config_store.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "doz/toml_fields.hpp"

namespace doz::dozada {

// [SECTION] The tables' keys, in file order, read and written from these lists. The
// functions live in this namespace (not an unnamed one) so that the reader and the
// writer find them by argument lookup.

constexpr auto toml_fields_of(std::type_identity<ClockCfg>) {
    using C = ClockCfg;
    // Each string is the key as it stands in the file, and the member pointer says where the value
    // lives. A member can be renamed freely, but changing a string changes the file format, and
    // existing files still carry the old key.
    return toml_fields("struct ClockCfg", toml_key("show", &C::show),
                       toml_key("hour24", &C::hour24), toml_key("show_seconds", &C::show_seconds),
                       toml_key("show_weekday", &C::show_weekday),
                       toml_key("show_date", &C::show_date));
}

constexpr auto toml_fields_of(std::type_identity<MetricsCfg>) {
    using C = MetricsCfg;
    return toml_fields("struct MetricsCfg", toml_key("show", &C::show), toml_key("cpu", &C::cpu),
                       toml_key("memory", &C::memory), toml_key("disk", &C::disk),
                       toml_key("network", &C::network),
                       toml_key("interval_secs", &C::interval_secs), toml_key("style", &C::style));
}

constexpr auto toml_fields_of(std::type_identity<BehaviorCfg>) {
    using C = BehaviorCfg;
    return toml_fields("struct BehaviorCfg", toml_key("auto_collapse_secs", &C::auto_collapse_secs),
                       toml_key("hide_fullscreen", &C::hide_fullscreen),
                       toml_key("quiet_fullscreen", &C::quiet_fullscreen),
                       toml_key("capsule_width", &C::capsule_width),
                       toml_key("capsule_height", &C::capsule_height),
                       toml_key("opacity", &C::opacity));
}

constexpr auto toml_fields_of(std::type_identity<TaskCfg>) {
    using C = TaskCfg;
    return toml_fields("struct TaskCfg", toml_key("carry_over", &C::carry_over),
                       toml_key("sound", &C::sound), toml_key("archive_dir", &C::archive_dir),
                       toml_key("dispatch_due", &C::dispatch_due));
}

constexpr auto toml_fields_of(std::type_identity<ClipboardCfg>) {
    using C = ClipboardCfg;
    return toml_fields(
        "struct ClipboardCfg", toml_key("enabled", &C::enabled),
        toml_key("capture_images", &C::capture_images), toml_key("max_items", &C::max_items),
        toml_key("max_text_chars", &C::max_text_chars), toml_key("max_image_mb", &C::max_image_mb),
        toml_key("exclude_patterns", &C::exclude_patterns),
        toml_key("skip_password_fields", &C::skip_password_fields));
}

constexpr auto toml_fields_of(std::type_identity<InboxCfg>) {
    using C = InboxCfg;
    return toml_fields("struct InboxCfg", toml_key("wechat", &C::wechat),
                       toml_key("wecom", &C::wecom), toml_key("qq", &C::qq),
                       toml_key("mail", &C::mail), toml_key("system", &C::system),
                       toml_key("keep", &C::keep), toml_key("badge", &C::badge));
}

constexpr auto toml_fields_of(std::type_identity<MailCfg>) {
    using C = MailCfg;
    return toml_fields("struct MailCfg", toml_key("imap_host", &C::imap_host),
                       toml_key("imap_port", &C::imap_port), toml_key("smtp_host", &C::smtp_host),
                       toml_key("smtp_port", &C::smtp_port), toml_key("user", &C::user),
                       toml_key("to", &C::to), toml_key("poll_minutes", &C::poll_minutes),
                       toml_key("skip_backlog", &C::skip_backlog));
}

constexpr auto toml_fields_of(std::type_identity<DispatchCfg>) {
    using C = DispatchCfg;
    return toml_fields("struct DispatchCfg", toml_key("wecom", &C::wecom),
                       toml_key("mail", &C::mail), toml_key("min_gap_secs", &C::min_gap_secs));
}

constexpr auto toml_fields_of(std::type_identity<ApiCfg>) {
    using C = ApiCfg;
    return toml_fields("struct ApiCfg", toml_key("enabled", &C::enabled),
                       toml_key("port", &C::port));
}

constexpr auto toml_fields_of(std::type_identity<MediaCfg>) {
    using C = MediaCfg;
    return toml_fields("struct MediaCfg", toml_key("enabled", &C::enabled),
                       toml_key("capsule", &C::capsule));
}

constexpr auto toml_fields_of(std::type_identity<DozadaUiCfg>) {
    using C = DozadaUiCfg;
    // The label reads UiCfg while the C++ type is DozadaUiCfg; the two need not match.
    return toml_fields("struct UiCfg", toml_key("panel_width", &C::panel_width),
                       toml_key("panel_height", &C::panel_height),
                       toml_key("last_tab", &C::last_tab), toml_key("monitor", &C::monitor),
                       toml_key("theme", &C::theme));
}

// Four plain keys, then the eleven tables.
constexpr auto toml_fields_of(std::type_identity<DozadaConfig>) {
    using C = DozadaConfig;
    // A table's key need not match its type's name, as with "tasks" for TaskCfg. A new table needs
    // a key here and its own toml_fields_of list.
    return toml_fields(
        "struct DozadaConfig", toml_key("version", &C::version), toml_key("enabled", &C::enabled),
        toml_key("hotkey_enabled", &C::hotkey_enabled), toml_key("hotkey", &C::hotkey),
        toml_key("clock", &C::clock), toml_key("metrics", &C::metrics),
        toml_key("behavior", &C::behavior), toml_key("tasks", &C::tasks),
        toml_key("clipboard", &C::clipboard), toml_key("inbox", &C::inbox),
        toml_key("mail", &C::mail), toml_key("dispatch", &C::dispatch), toml_key("api", &C::api),
        toml_key("media", &C::media), toml_key("ui", &C::ui));
}

// Every table is read by its list.
template <TomlFielded T>
Status read_toml(const toml::node& n, T& c, std::string_view path) {
    // The TomlFielded constraint keeps this overload away from types without a key list, such as
    // plain numbers and strings.
    return read_toml_record(n, c, path);
}

namespace {

// [SECTION] Clamps.

template <class T>
void clamp_to(T& v, T lo, T hi) {
    // Written as two comparisons so that a NaN passes unchanged.
    if (v < lo)
        v = lo;
    // Expects lo to be no greater than hi. With 150 to 420, a value of 100 becomes 150 and 500
    // becomes 420; an infinity also ends at a bound.
    if (v > hi)
        v = hi;
}

void keep_one_of(std::string& v, std::initializer_list<std::string_view> allowed,
                 std::string_view fallback) {
    // The match is exact and case-sensitive, so "Ring" is replaced although "ring" is allowed. The
    // fallback is not checked against the list; callers must pass a member of it.
    if (std::find(allowed.begin(), allowed.end(), std::string_view(v)) == allowed.end())
        v = std::string(fallback);
}

constexpr std::string_view kTag = "[doz-island]";

}  // namespace

std::vector<std::string> ClipboardCfg::default_exclude_patterns() {
    // The first pattern matches a PEM private key header with or without a type, such as "BEGIN
    // RSA PRIVATE KEY". The second needs a whole word followed by a colon or equals sign:
    // "Password: x" matches, "password reset" does not. (?i) makes both ignore case, and the
    // doubled backslashes are C++ escapes for single ones in the pattern.
    return {"(?i)-----BEGIN [A-Z ]*PRIVATE KEY-----", "(?i)\\b(password|passwd|pwd)\\s*[:=]"};
}

// Repairs each field in place and on its own, without reporting what it changed. A second run
// changes nothing more, so it can be called again after an edit.
void DozadaConfig::sanitize() {
    if (version == 0)
        version = 1;

    // Zero would leave no pause between metric cycles; the result lies in 1 to 10, so 30 becomes
    // 10.
    if (metrics.interval_secs == 0)
        metrics.interval_secs = 1;
    if (metrics.interval_secs > 10)
        metrics.interval_secs = 10;
    keep_one_of(metrics.style, {"ring", "bar"}, "bar");

    // The bounds carry the f suffix because clamp_to deduces one type from all three arguments; a
    // plain 150.0 would be a double and fail to compile.
    clamp_to(behavior.capsule_width, 150.0f, 420.0f);
    clamp_to(behavior.capsule_height, 26.0f, 64.0f);
    clamp_to(behavior.opacity, 0.6f, 1.0f);

    // The type is named here because the integer literals would otherwise deduce as int and
    // conflict with the field's type.
    clamp_to<uint64_t>(clipboard.max_items, 20, 2000);
    clamp_to<uint64_t>(clipboard.max_text_chars, 200, 200000);
    // Only the upper end is limited, so 0 is kept as a setting.
    if (clipboard.max_image_mb > 4096)
        clipboard.max_image_mb = 4096;

    clamp_to<uint64_t>(inbox.keep, 5, 200);

    clamp_to(ui.panel_width, 320.0f, 720.0f);
    clamp_to(ui.panel_height, 260.0f, 900.0f);

    // Keeps the polling period between 1 and 240 minutes; 0 becomes 1.
    if (mail.poll_minutes == 0)
        mail.poll_minutes = 1;
    if (mail.poll_minutes > 240)
        mail.poll_minutes = 240;
    // Port 0 cannot be connected to, so it is replaced by the standard port for IMAP over TLS, and
    // below by the one for SMTP over TLS.
    if (mail.imap_port == 0)
        mail.imap_port = 993;
    if (mail.smtp_port == 0)
        mail.smtp_port = 465;

    // A gap of 0 stays as it is; 90 becomes 60.
    if (dispatch.min_gap_secs > 60)
        dispatch.min_gap_secs = 60;

    // Binding to port 0 would let the system choose any free port, so a fixed number takes its
    // place.
    if (api.port == 0)
        api.port = 9841;

    // An unknown or empty tab name falls back to "tasks".
    keep_one_of(ui.last_tab, {"tasks", "inbox", "clip", "perf", "live", "search"}, "tasks");
    keep_one_of(ui.theme, {"light", "dark", "system"}, "system");
}

// Returns the error for text that does not parse and leaves the choice of defaults to load_from.
Result<DozadaConfig> parse_dozada_config(std::string_view text) {
    return parse_toml_as<DozadaConfig>(text);
}

Result<std::string> serialize_dozada_config(const DozadaConfig& c) {
    return write_toml(toml_table_of(c));
}

DozadaConfig DozadaConfig::load_from(const std::filesystem::path& path) {
    // Starts with the defaults, which stand unless the text case below replaces them as a whole.
    DozadaConfig config;
    ConfigText file = read_config_text(path);
    switch (file.state) {
        case ReadState::missing:
            // A missing file is not an error: nothing is printed, and no file is created here.
            break;
        case ReadState::unreadable:
            // The store has marked it read-only already; say so like for a parse failure.
            write_stderr(parse_failure_line(kTag, path, file.reason));
            break;
        case ReadState::text:
            if (auto parsed = parse_dozada_config(file.text)) {
                // Lifts a mark left by an earlier failed load, now that the text parses again.
                clear_read_only(path);
                config = std::move(*parsed);
            } else {
                write_stderr(parse_failure_line(kTag, path, parsed.error().text()));
                // The mark is keyed by path and stays until a later load of the same path
                // succeeds.
                mark_read_only(path);
            }
            break;
    }
    // Runs after all three outcomes, so callers get clamped values whether they came from the file
    // or from the defaults.
    config.sanitize();
    return config;
}

std::string_view panel_tab_name(size_t index) {
    // An index past the end yields the first name instead of reading outside the table.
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
    // Reads the file again on each call; nothing is cached here.
    return DozadaConfig::load_from(dozada_toml_path());
}

}  // namespace doz::dozada
