#pragma once
// search.toml: every setting of the search program, its defaults, the strict reader
// with its clamps, the fixed written form and the locked save.
//
// Threads: any thread; saves serialise across processes through the store's lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doz/error.hpp"

namespace doz::search {

struct Activation {
    bool enabled = false;
    bool hotkey_enabled = true;
    std::string hotkey = "Alt+s";
    std::string residency = "release";
    std::string show_on = "mouse";
    friend bool operator==(const Activation&, const Activation&) = default;
};

struct Scope {
    std::vector<std::string> roots{"desktop", "computer"};
    bool include_hidden = false;
    bool follow_links = false;
    std::vector<std::string> exclude{"$Recycle.Bin",
                                     "System Volume Information",
                                     "WinSxS",
                                     "node_modules",
                                     "AppData\\Local\\Temp",
                                     "pagefile.sys",
                                     "hiberfil.sys",
                                     "swapfile.sys"};
    std::vector<std::string> custom_roots;
    friend bool operator==(const Scope&, const Scope&) = default;
};

struct ContentCfg {
    uint32_t max_file_size_mb = 2;
    std::string encoding = "auto";
    uint64_t max_results = 2000;
    uint64_t time_budget_ms = 8000;
    friend bool operator==(const ContentCfg&, const ContentCfg&) = default;
};

struct SearchUiCfg {
    std::string last_mode = "name";
    std::string last_scope = "computer";
    std::string last_category = "all";
    float window_w = 880.0f;
    float window_h = 620.0f;
    std::optional<int32_t> window_x;
    std::optional<int32_t> window_y;
    float col_name_w = 280.0f;
    float col_path_w = 320.0f;
    float col_size_w = 90.0f;
    std::string sort_by;
    bool sort_desc = false;
    friend bool operator==(const SearchUiCfg&, const SearchUiCfg&) = default;
};

struct IndexCfg {
    uint32_t refresh_minutes = 360;
    friend bool operator==(const IndexCfg&, const IndexCfg&) = default;
};

struct SearchConfig {
    Activation activation;
    Scope scope;
    ContentCfg content;
    SearchUiCfg ui;
    IndexCfg index;
    friend bool operator==(const SearchConfig&, const SearchConfig&) = default;
};

struct ConfigStamp {
    uint64_t size = 0;
    uint64_t modified_ms = 0;
    friend bool operator==(const ConfigStamp&, const ConfigStamp&) = default;
};

// search_data_dir() / "search.toml".
std::filesystem::path search_config_path();

// Parses the text strictly (unnormalised); the error (invalid_data) names the key and
// expected type.
Result<SearchConfig> parse_search_config(std::string_view text);
// Applies the clamps and fallbacks of a successful read.
void normalize_search_config(SearchConfig& config);
// The fixed written form.
std::string serialize_search_config(const SearchConfig& config);

// Never fails: missing file gives defaults silently; a bad file gives defaults, the
// "[doz-search] parse ... failed" line on standard error and the read-only mark.
SearchConfig load_search_config();
SearchConfig load_search_config_from(const std::filesystem::path& path);

// Locked, read-only-checked, atomic save. Error texts are the user-facing ones.
Status save_search_config(const SearchConfig& config);
Status save_search_config_to(const std::filesystem::path& path, const SearchConfig& config);

ConfigStamp search_config_stamp();

}  // namespace doz::search
