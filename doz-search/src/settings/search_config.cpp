/*
 * Turns the text of search.toml into a SearchConfig and back, and guards the file while it is
 * saved. A load parses first and normalises after, so its callers get values within the ranges set
 * here. A save takes the lock, tests the read-only mark, serialises and only then writes. The key
 * lists serve both directions, so a key is spelled in one place.
 */
#include "settings/search_config.hpp"

#include <algorithm>
#include <chrono>

#include "doz/config_store.hpp"
#include "doz/os/files.hpp"
#include "doz/toml_fields.hpp"
#include "doz/utf8.hpp"
#include "trace.hpp"

namespace doz::search {

// The tables' keys, in file order, read and written from these lists; the reader and
// the writer find them by argument lookup.

constexpr auto toml_fields_of(std::type_identity<Activation>) {
    using A = Activation;
    return toml_fields("struct Activation", toml_key("enabled", &A::enabled),
                       toml_key("hotkey_enabled", &A::hotkey_enabled),
                       toml_key("hotkey", &A::hotkey), toml_key("residency", &A::residency),
                       toml_key("show_on", &A::show_on));
}

constexpr auto toml_fields_of(std::type_identity<Scope>) {
    using S = Scope;
    return toml_fields("struct Scope", toml_key("roots", &S::roots),
                       toml_key("include_hidden", &S::include_hidden),
                       toml_key("follow_links", &S::follow_links), toml_key("exclude", &S::exclude),
                       toml_key("custom_roots", &S::custom_roots));
}

constexpr auto toml_fields_of(std::type_identity<ContentCfg>) {
    using C = ContentCfg;
    return toml_fields("struct ContentCfg", toml_key("max_file_size_mb", &C::max_file_size_mb),
                       toml_key("encoding", &C::encoding), toml_key("max_results", &C::max_results),
                       toml_key("time_budget_ms", &C::time_budget_ms));
}

// window_x and window_y are written only when known.
constexpr auto toml_fields_of(std::type_identity<SearchUiCfg>) {
    using U = SearchUiCfg;
    // The label is separate from the C++ type name: it says UiCfg while the type is SearchUiCfg.
    return toml_fields(
        "struct UiCfg", toml_key("last_mode", &U::last_mode),
        toml_key("last_scope", &U::last_scope), toml_key("last_category", &U::last_category),
        toml_key("window_w", &U::window_w), toml_key("window_h", &U::window_h),
        toml_key("window_x", &U::window_x), toml_key("window_y", &U::window_y),
        toml_key("col_name_w", &U::col_name_w), toml_key("col_path_w", &U::col_path_w),
        toml_key("col_size_w", &U::col_size_w), toml_key("sort_by", &U::sort_by),
        toml_key("sort_desc", &U::sort_desc));
}

constexpr auto toml_fields_of(std::type_identity<IndexCfg>) {
    return toml_fields("struct IndexCfg", toml_key("refresh_minutes", &IndexCfg::refresh_minutes));
}

constexpr auto toml_fields_of(std::type_identity<SearchConfig>) {
    using C = SearchConfig;
    return toml_fields("struct Config", toml_key("activation", &C::activation),
                       toml_key("scope", &C::scope), toml_key("content", &C::content),
                       toml_key("ui", &C::ui), toml_key("index", &C::index));
}

template <TomlFielded T>
Status read_toml(const toml::node& n, T& c, std::string_view path) {
    return read_toml_record(n, c, path);
}

std::filesystem::path search_config_path() {
    return search_data_dir() / "search.toml";
}

Result<SearchConfig> parse_search_config(std::string_view text) {
    return parse_toml_as<SearchConfig>(text);
}

// Corrects values in place instead of rejecting them, so one bad entry does not cost the user the
// other settings. A second run changes nothing more. Texts such as encoding and sort_by, and the
// window sizes, stay as read.
void normalize_search_config(SearchConfig& c) {
    Activation& a = c.activation;
    if (is_blank(a.hotkey))
        a.hotkey = "Alt+s";
    // The comparison is exact, so "Resident" with a capital also falls back to "release".
    if (a.residency != "resident" && a.residency != "release" && a.residency != "keep_5m")
        a.residency = "release";
    if (a.show_on != "last" && a.show_on != "center" && a.show_on != "mouse")
        a.show_on = "mouse";
    // Only absolute paths name a folder independent of the current folder.
    std::erase_if(c.scope.custom_roots,
                  [](const std::string& r) { return r.empty() || r[0] != '/'; });
    // Out-of-range numbers move to the nearest bound: 0 becomes 1 and 900 becomes 512.
    c.content.max_file_size_mb = std::clamp<uint32_t>(c.content.max_file_size_mb, 1, 512);
    c.content.max_results = std::clamp<uint64_t>(c.content.max_results, 10, 50000);
    // In milliseconds, from a fifth of a second to two minutes; 0 becomes 200, so it cannot mean
    // "no limit".
    c.content.time_budget_ms = std::clamp<uint64_t>(c.content.time_budget_ms, 200, 120000);
    // From one minute to one day; 0 becomes 1 and does not turn the refresh off.
    c.index.refresh_minutes = std::clamp<uint32_t>(c.index.refresh_minutes, 1, 1440);
}

std::string serialize_search_config(const SearchConfig& c) {
    // Every value is in range (the u64 keys are clamped), so writing cannot fail here.
    auto text = write_toml(toml_table_of(c));
    // An empty text stands for a failed write, which save_search_config_to tests for.
    return text ? *text : std::string();
}

SearchConfig load_search_config_from(const std::filesystem::path& path) {
    return load_config(path, "[doz-search]", SearchConfig{},
                       [](std::string_view text) -> Result<SearchConfig> {
                           auto parsed = parse_search_config(text);
                           // A parse error goes back untouched, and only a parsed value may be
                           // dereferenced.
                           if (parsed)
                               normalize_search_config(*parsed);
                           return parsed;
                       });
}

SearchConfig load_search_config() {
    return load_search_config_from(search_config_path());
}

Status save_search_config_to(const std::filesystem::path& path, const SearchConfig& config) {
    // The texts quote the cause whole, so they are no longer OS errors themselves.
    auto lock = lock_config(path);
    // The lock object lives until the function returns, so the read-only test and the write both
    // happen under it.
    if (!lock) {
        const ErrorKind kind =
            lock.error().kind() == ErrorKind::os ? ErrorKind::other : lock.error().kind();
        return fail(kind, "配置文件被占用：" + lock.error().message());
    }
    // A load that met a bad file leaves this mark; saving then would replace the user's text with
    // settings that began as defaults.
    if (is_read_only(path))
        return fail(read_only_error(path));
    std::string text = serialize_search_config(config);
    // Refused before atomic_write, which would otherwise replace the settings with an empty file.
    if (text.empty())
        return fail(ErrorKind::other, "序列化失败：empty document");
    if (Status st = atomic_write(path, text); !st)
        return fail(ErrorKind::other, "保存失败：" + st.error().message());
    return {};
}

Status save_search_config(const SearchConfig& config) {
    return save_search_config_to(search_config_path(), config);
}

ConfigStamp search_config_stamp() {
    std::filesystem::path path = search_config_path();
    auto size = os::file_size(path);
    auto ms = os::modified_ms(path);
    // If either figure is unreadable the stamp is all zero, so two failed reads compare equal.
    if (!size || !ms)
        return {};
    // A negative time becomes 0, since the cast would wrap it: -1 would turn into the largest
    // uint64_t.
    return ConfigStamp{*size, *ms < 0 ? 0 : static_cast<uint64_t>(*ms)};
}

}  // namespace doz::search
