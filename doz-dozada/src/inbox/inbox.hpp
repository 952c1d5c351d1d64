#pragma once
// The island's message inbox: a short in-memory list of message signals (chat flashes,
// mirrored notifications, new mails) with one status record per source. Nothing here is
// ever written to disk.
//
// Threads: an Inbox belongs to the GUI thread and has no lock. The listener threads reach
// it only through their channels and state slots (inbox/slots.hpp).

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace doz::dozada {

struct InboxCfg;
struct MailCfg;

// The five channels; the value is stored in every message and status record.
enum class InboxSource : uint8_t { qq = 0, wechat = 1, wecom = 2, mail = 3, system = 4 };

// The name of the source's switch in the `inbox` table: "qq", "wechat", ...
std::string_view inbox_source_key(InboxSource source);
// What the panel shows: "QQ", "微信", "企业微信", "邮箱", "系统".
std::string_view inbox_source_display_name(InboxSource source);
// The fixed explanation kept in the source's status record.
std::string_view inbox_source_hint(InboxSource source);

// The state of one channel. `text` is meaningful for attention, unavailable and failed
// only; equality ignores it for the other tags.
struct SourceState {
    enum class Tag : uint8_t { off = 0, starting, connected, attention, unavailable, failed };
    Tag tag = Tag::off;
    std::string text;

    static SourceState off() { return {Tag::off, {}}; }
    static SourceState starting() { return {Tag::starting, {}}; }
    static SourceState connected() { return {Tag::connected, {}}; }
    static SourceState attention(std::string t) { return {Tag::attention, std::move(t)}; }
    static SourceState unavailable(std::string t) { return {Tag::unavailable, std::move(t)}; }
    static SourceState failed(std::string t) { return {Tag::failed, std::move(t)}; }

    bool has_text() const { return tag >= Tag::attention; }
    friend bool operator==(const SourceState& a, const SourceState& b) {
        return a.tag == b.tag && (!a.has_text() || a.text == b.text);
    }
};

struct InboxMessage {
    std::string title;
    std::string body;
    std::string key;    // de-duplication key, unique per source; empty never matches
    std::string extra;  // the sending application's name for mirrored notifications
    uint64_t id = 0;
    uint64_t at = 0;  // arrival, Unix seconds
    bool read = false;
    InboxSource source = InboxSource::system;
};

struct InboxSourceStatus {
    InboxSource source = InboxSource::system;
    std::optional<uint64_t> last_signal_at;  // Unix seconds of the last message added
    SourceState state;
    std::string_view hint;
};

// What the listener threads send; each kind travels on a channel of its own.
struct InboxEvent {
    struct Flash {
        std::string exe_path;  // image path of the process owning the flashing window
        InboxSource source = InboxSource::wechat;  // wechat or wecom
    };
    struct Toast {
        std::string title;
        std::string body;
        std::string app_name;
        std::string app_id;
        uint32_t notification_id = 0;
        bool is_qq = false;
    };
    struct Mail {
        std::string uid;  // decimal digits
        std::string from;
        std::string subject;
    };
};

// The order of the status records.
inline constexpr std::array<InboxSource, 5> kInboxStatusOrder = {
    InboxSource::wechat, InboxSource::wecom, InboxSource::qq, InboxSource::mail,
    InboxSource::system};

struct Inbox {
    std::deque<InboxMessage> messages;  // newest at the front
    std::array<InboxSourceStatus, 5> statuses;
    uint64_t next_id = 1;
    uint64_t capacity = 5;
    uint64_t revision = 0;

    // Empty, every source `Off` with no last signal; capacity max(keep, 5).
    static Inbox create(uint64_t keep);

    InboxSourceStatus* status_of(InboxSource source);
    const InboxSourceStatus* status_of(InboxSource source) const;
};

// Adds one message unless the source already holds one with this (non-empty) key.
void inbox_add(Inbox& inbox, InboxSource source, std::string_view extra, std::string_view title,
               std::string_view body, std::string_view key);

// Replaces the state of the source's status record.
void set_source_status(Inbox& inbox, InboxSource source, SourceState state);

// Which parts a listener handle has; what refresh_source_status needs of it.
struct ListenerParts {
    bool taskbar = false;
    bool notification = false;
    bool mail = false;
};

// Sets the state of every source whose listener is switched off or missing.
void refresh_source_status(const ListenerParts& parts, Inbox& inbox, const InboxCfg& inbox_cfg,
                           const MailCfg& mail_cfg);

}  // namespace doz::dozada
