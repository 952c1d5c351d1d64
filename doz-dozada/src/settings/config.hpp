#pragma once
// dozada.toml: the island's settings. Every table is a plain record with its defaults in
// the member initialisers; `DozadaConfig::load_from` never fails (missing, unreadable or
// broken files give the defaults) and always returns a sanitised record.
//
// Threads: the records are plain values; the functions here keep no state of their own
// apart from the configuration store's read-only marks, and may run on any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "doz/error.hpp"

namespace doz::dozada {

// Build settings: the mail servers used when the `mail` table does not name them.
inline constexpr std::string_view kDefaultImapHost = "imap.qq.com";
inline constexpr std::string_view kDefaultSmtpHost = "smtp.qq.com";

struct ClockCfg {
    bool show = true;
    bool hour24 = true;
    bool show_seconds = false;
    bool show_weekday = true;
    bool show_date = false;
    friend bool operator==(const ClockCfg&, const ClockCfg&) = default;
};

struct MetricsCfg {
    bool show = true;
    bool cpu = true;
    bool memory = true;
    bool disk = false;
    bool network = true;
    uint64_t interval_secs = 1;  // 1..10 after sanitize
    std::string style = "bar";   // "ring" or "bar"
    friend bool operator==(const MetricsCfg&, const MetricsCfg&) = default;
};

struct BehaviorCfg {
    uint64_t auto_collapse_secs = 0;  // 0: the panel stays open
    bool hide_fullscreen = true;
    bool quiet_fullscreen = true;
    float capsule_width = 300.0f;  // [150, 420]
    float capsule_height = 34.0f;  // [26, 64]
    float opacity = 0.94f;         // [0.6, 1.0]
    friend bool operator==(const BehaviorCfg&, const BehaviorCfg&) = default;
};

struct TaskCfg {
    bool carry_over = true;
    bool sound = true;
    std::string archive_dir;  // blank: not set
    bool dispatch_due = false;
    friend bool operator==(const TaskCfg&, const TaskCfg&) = default;
};

struct ClipboardCfg {
    bool enabled = true;
    bool capture_images = true;
    uint64_t max_items = 200;         // [20, 2000]
    uint64_t max_text_chars = 20000;  // [200, 200000]
    uint64_t max_image_mb = 200;      // <= 4096; 0: no image budget
    std::vector<std::string> exclude_patterns = default_exclude_patterns();
    bool skip_password_fields = true;

    // The two built-in patterns: a PEM private-key header and "password:"-like texts.
    static std::vector<std::string> default_exclude_patterns();
    friend bool operator==(const ClipboardCfg&, const ClipboardCfg&) = default;
};

struct InboxCfg {
    bool wechat = true;
    bool wecom = true;
    bool qq = false;
    bool mail = false;
    bool system = false;
    uint64_t keep = 20;  // [5, 200]
    bool badge = true;
    friend bool operator==(const InboxCfg&, const InboxCfg&) = default;
};

struct MailCfg {
    std::string imap_host = std::string(kDefaultImapHost);
    uint16_t imap_port = 993;  // 0 becomes 993
    std::string smtp_host = std::string(kDefaultSmtpHost);
    uint16_t smtp_port = 465;  // 0 becomes 465
    std::string user;
    std::string to;             // blank: mail goes to `user`
    uint64_t poll_minutes = 5;  // [1, 240]
    bool skip_backlog = true;
    friend bool operator==(const MailCfg&, const MailCfg&) = default;
};

struct DispatchCfg {
    bool wecom = false;
    bool mail = false;
    uint64_t min_gap_secs = 5;  // <= 60; 0: no gap
    friend bool operator==(const DispatchCfg&, const DispatchCfg&) = default;
};

struct ApiCfg {
    bool enabled = true;
    uint16_t port = 9841;  // 0 becomes 9841
    friend bool operator==(const ApiCfg&, const ApiCfg&) = default;
};

struct MediaCfg {
    bool enabled = true;
    bool capsule = true;
    friend bool operator==(const MediaCfg&, const MediaCfg&) = default;
};

struct DozadaUiCfg {
    float panel_width = 388.0f;   // [320, 720]
    float panel_height = 436.0f;  // [260, 900]
    std::string last_tab = "tasks";
    std::string monitor;
    std::string theme = "system";  // "light", "dark" or "system"
    friend bool operator==(const DozadaUiCfg&, const DozadaUiCfg&) = default;
};

// The whole of dozada.toml, members in file order.
struct DozadaConfig {
    uint32_t version = 1;
    bool enabled = false;
    bool hotkey_enabled = true;
    std::string hotkey = "Alt+i";
    ClockCfg clock;
    MetricsCfg metrics;
    BehaviorCfg behavior;
    TaskCfg tasks;
    ClipboardCfg clipboard;
    InboxCfg inbox;
    MailCfg mail;
    DispatchCfg dispatch;
    ApiCfg api;
    MediaCfg media;
    DozadaUiCfg ui;

    // Load protocol of the configuration store, then sanitize. Never fails.
    static DozadaConfig load_from(const std::filesystem::path& path);
    // Clamps out-of-range values in place (fixed order); touches nothing else.
    void sanitize();
    DozadaConfig clone() const { return *this; }

    friend bool operator==(const DozadaConfig&, const DozadaConfig&) = default;
};

// The panel tabs by index, as dozada.toml names them: tasks, clip, inbox, perf, live, search.
inline constexpr std::string_view kPanelTabNames[] = {"tasks", "clip", "inbox",
                                                      "perf",  "live", "search"};
// Name of a tab index; indexes beyond the last name the first tab.
std::string_view panel_tab_name(size_t index);

// The island's data folder (`doz` in the local application-data folder), created on
// every call; a failure to create it is ignored.
std::filesystem::path dozada_data_dir();
// dozada_data_dir() / "dozada.toml".
std::filesystem::path dozada_toml_path();
// dozada_data_dir() / "dozada_api_token.txt".
std::filesystem::path dozada_api_token_path();
// DozadaConfig::load_from(dozada_toml_path()).
DozadaConfig load_dozada_config();

// Parses the text of dozada.toml (no sanitize); the error is the reader's message.
Result<DozadaConfig> parse_dozada_config(std::string_view text);
// The written form of the whole record: four plain keys, then the eleven tables.
Result<std::string> serialize_dozada_config(const DozadaConfig& config);

}  // namespace doz::dozada
