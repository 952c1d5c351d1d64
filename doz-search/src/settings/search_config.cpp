#include "settings/search_config.hpp"

#include <algorithm>
#include <chrono>

#include "doz/config_store.hpp"
#include "doz/os/files.hpp"
#include "doz/toml_read.hpp"
#include "doz/toml_writer.hpp"
#include "doz/utf8.hpp"
#include "trace.hpp"

namespace doz::search {

// The readers are found by argument lookup from the record reader.
ReadStatus read_toml(const toml::node& n, Activation& a, std::string_view path) {
    const Activation d;
    TomlRecord r(n, "struct Activation", path);
    r.field("enabled", a.enabled, d.enabled)
        .field("hotkey_enabled", a.hotkey_enabled, d.hotkey_enabled)
        .field("hotkey", a.hotkey, d.hotkey)
        .field("residency", a.residency, d.residency)
        .field("show_on", a.show_on, d.show_on);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, Scope& s, std::string_view path) {
    const Scope d;
    TomlRecord r(n, "struct Scope", path);
    r.field("roots", s.roots, d.roots)
        .field("include_hidden", s.include_hidden, d.include_hidden)
        .field("follow_links", s.follow_links, d.follow_links)
        .field("exclude", s.exclude, d.exclude)
        .field("custom_roots", s.custom_roots, d.custom_roots);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, ContentCfg& c, std::string_view path) {
    const ContentCfg d;
    TomlRecord r(n, "struct ContentCfg", path);
    r.field("max_file_size_mb", c.max_file_size_mb, d.max_file_size_mb)
        .field("encoding", c.encoding, d.encoding)
        .field("max_results", c.max_results, d.max_results)
        .field("time_budget_ms", c.time_budget_ms, d.time_budget_ms);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, SearchUiCfg& u, std::string_view path) {
    const SearchUiCfg d;
    TomlRecord r(n, "struct UiCfg", path);
    r.field("last_mode", u.last_mode, d.last_mode)
        .field("last_scope", u.last_scope, d.last_scope)
        .field("last_category", u.last_category, d.last_category)
        .field("window_w", u.window_w, d.window_w)
        .field("window_h", u.window_h, d.window_h)
        .field("window_x", u.window_x, d.window_x)
        .field("window_y", u.window_y, d.window_y)
        .field("col_name_w", u.col_name_w, d.col_name_w)
        .field("col_path_w", u.col_path_w, d.col_path_w)
        .field("col_size_w", u.col_size_w, d.col_size_w)
        .field("sort_by", u.sort_by, d.sort_by)
        .field("sort_desc", u.sort_desc, d.sort_desc);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, IndexCfg& i, std::string_view path) {
    const IndexCfg d;
    TomlRecord r(n, "struct IndexCfg", path);
    r.field("refresh_minutes", i.refresh_minutes, d.refresh_minutes);
    return r.finish();
}

ReadStatus read_toml(const toml::node& n, SearchConfig& c, std::string_view path) {
    const SearchConfig d;
    TomlRecord r(n, "struct Config", path);
    r.field("activation", c.activation, d.activation)
        .field("scope", c.scope, d.scope)
        .field("content", c.content, d.content)
        .field("ui", c.ui, d.ui)
        .field("index", c.index, d.index);
    return r.finish();
}

std::filesystem::path search_config_path() {
    return search_data_dir() / "search.toml";
}

std::expected<SearchConfig, std::string> parse_search_config(std::string_view text) {
    return parse_toml_as<SearchConfig>(text);
}

void normalize_search_config(SearchConfig& c) {
    Activation& a = c.activation;
    if (is_blank(a.hotkey))
        a.hotkey = "Alt+s";
    if (a.residency != "resident" && a.residency != "release" && a.residency != "keep_5m")
        a.residency = "release";
    if (a.show_on != "last" && a.show_on != "center" && a.show_on != "mouse")
        a.show_on = "mouse";
    // Only absolute paths name a folder independent of the current folder.
    std::erase_if(c.scope.custom_roots,
                  [](const std::string& r) { return r.empty() || r[0] != '/'; });
    c.content.max_file_size_mb = std::clamp<uint32_t>(c.content.max_file_size_mb, 1, 512);
    c.content.max_results = std::clamp<uint64_t>(c.content.max_results, 10, 50000);
    c.content.time_budget_ms = std::clamp<uint64_t>(c.content.time_budget_ms, 200, 120000);
    c.index.refresh_minutes = std::clamp<uint32_t>(c.index.refresh_minutes, 1, 1440);
}

std::string serialize_search_config(const SearchConfig& c) {
    TomlTable activation;
    activation.add_bool("enabled", c.activation.enabled)
        .add_bool("hotkey_enabled", c.activation.hotkey_enabled)
        .add_string("hotkey", c.activation.hotkey)
        .add_string("residency", c.activation.residency)
        .add_string("show_on", c.activation.show_on);
    TomlTable scope;
    scope.add_strings("roots", c.scope.roots)
        .add_bool("include_hidden", c.scope.include_hidden)
        .add_bool("follow_links", c.scope.follow_links)
        .add_strings("exclude", c.scope.exclude)
        .add_strings("custom_roots", c.scope.custom_roots);
    TomlTable content;
    content.add_int("max_file_size_mb", c.content.max_file_size_mb)
        .add_string("encoding", c.content.encoding)
        .add_u64("max_results", c.content.max_results)
        .add_u64("time_budget_ms", c.content.time_budget_ms);
    TomlTable ui;
    ui.add_string("last_mode", c.ui.last_mode)
        .add_string("last_scope", c.ui.last_scope)
        .add_string("last_category", c.ui.last_category)
        .add_f32("window_w", c.ui.window_w)
        .add_f32("window_h", c.ui.window_h);
    if (c.ui.window_x)
        ui.add_int("window_x", *c.ui.window_x);
    if (c.ui.window_y)
        ui.add_int("window_y", *c.ui.window_y);
    ui.add_f32("col_name_w", c.ui.col_name_w)
        .add_f32("col_path_w", c.ui.col_path_w)
        .add_f32("col_size_w", c.ui.col_size_w)
        .add_string("sort_by", c.ui.sort_by)
        .add_bool("sort_desc", c.ui.sort_desc);
    TomlTable index;
    index.add_int("refresh_minutes", c.index.refresh_minutes);
    TomlTable root;
    root.add("activation", std::move(activation))
        .add("scope", std::move(scope))
        .add("content", std::move(content))
        .add("ui", std::move(ui))
        .add("index", std::move(index));
    // Every value is in range (the u64 keys are clamped), so writing cannot fail here.
    auto text = write_toml(root);
    return text ? *text : std::string();
}

SearchConfig load_search_config_from(const std::filesystem::path& path) {
    return load_config(path, "[doz-search]", SearchConfig{},
                       [](std::string_view text) -> std::expected<SearchConfig, std::string> {
                           auto parsed = parse_search_config(text);
                           if (parsed)
                               normalize_search_config(*parsed);
                           return parsed;
                       });
}

SearchConfig load_search_config() {
    return load_search_config_from(search_config_path());
}

std::expected<void, std::string> save_search_config_to(const std::filesystem::path& path,
                                                       const SearchConfig& config) {
    auto lock = lock_config(path);
    if (!lock)
        return std::unexpected("配置文件被占用：" + lock.error().message());
    if (is_read_only(path))
        return std::unexpected(read_only_error(path).message());
    std::string text = serialize_search_config(config);
    if (text.empty())
        return std::unexpected(std::string("序列化失败：empty document"));
    if (Status st = atomic_write(path, text); !st)
        return std::unexpected("保存失败：" + st.error().message());
    return {};
}

std::expected<void, std::string> save_search_config(const SearchConfig& config) {
    return save_search_config_to(search_config_path(), config);
}

ConfigStamp search_config_stamp() {
    std::filesystem::path path = search_config_path();
    auto size = os::file_size(path);
    auto ms = os::modified_ms(path);
    if (!size || !ms)
        return {};
    return ConfigStamp{*size, *ms < 0 ? 0 : static_cast<uint64_t>(*ms)};
}

}  // namespace doz::search
