/*
 * Keeps the message list and the per-source status records in step. A new message enters through
 * inbox_add, which drops duplicates, evicts the oldest entries and marks the source as alive;
 * refresh_source_status derives states from the settings and the listeners that exist, and applies
 * them through set_source_status. Each applied change raises `revision`, so comparing it with an
 * earlier value shows whether these functions changed the inbox.
 */
#include "inbox/inbox.hpp"

#include <algorithm>

#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"
#include "settings/config.hpp"

namespace doz::dozada {

namespace {

struct SourceInfo {
    std::string_view key;
    std::string_view display;
    std::string_view hint;
};

// Indexed by the enum's numeric value, so the rows must keep the order of InboxSource. The views
// point at literals, which is why status records can hold a hint without owning it.
constexpr SourceInfo kSources[] = {
    {"qq", "QQ", "系统通知镜像，需要通知访问权限"},
    {"wechat", "微信", "只接收任务栏「有新消息」信号，不读取聊天内容"},
    {"wecom", "企业微信", "本地关注信号；企业微信是否触发取决于其版本"},
    {"mail", "邮箱", "IMAP 仅同步邮件头，正文按需读取"},
    {"system", "系统", "全部应用的系统通知，默认关闭；只读、不落盘"},
};

const SourceInfo& info(InboxSource s) {
    // The remainder keeps the index inside the table for an out-of-range value: 7 would give row
    // 2.
    return kSources[static_cast<size_t>(s) % 5];
}

}  // namespace

std::string_view inbox_source_key(InboxSource source) {
    return info(source).key;
}
std::string_view inbox_source_display_name(InboxSource source) {
    return info(source).display;
}
std::string_view inbox_source_hint(InboxSource source) {
    return info(source).hint;
}

Inbox Inbox::create(uint64_t keep) {
    Inbox inbox;
    // Records follow kInboxStatusOrder, not the enum's values, so they must be looked up with
    // status_of and never indexed by source.
    for (size_t i = 0; i < kInboxStatusOrder.size(); ++i) {
        InboxSource s = kInboxStatusOrder[i];
        inbox.statuses[i] =
            InboxSourceStatus{s, std::nullopt, SourceState::off(), inbox_source_hint(s)};
    }
    // A `keep` of 0 or 3 gives 5, while 20 stays 20.
    inbox.capacity = std::max<uint64_t>(keep, 5);
    return inbox;
}

InboxSourceStatus* Inbox::status_of(InboxSource source) {
    for (auto& st : statuses)
        if (st.source == source)
            return &st;
    return nullptr;
}

const InboxSourceStatus* Inbox::status_of(InboxSource source) const {
    return const_cast<Inbox*>(this)->status_of(source);
}

void inbox_add(Inbox& inbox, InboxSource source, std::string_view extra, std::string_view title,
               std::string_view body, std::string_view key) {
    // Only messages still held are compared, so a key can be added again once its message was
    // evicted. A duplicate returns before the signal time or revision changes.
    if (!key.empty()) {
        bool dup =
            std::any_of(inbox.messages.begin(), inbox.messages.end(),
                        [&](const InboxMessage& m) { return m.source == source && m.key == key; });
        if (dup)
            return;
    }
    InboxMessage m;
    m.id = inbox.next_id++;
    m.title = std::string(title);
    m.body = std::string(body);
    m.key = std::string(key);
    m.extra = std::string(extra);
    m.at = os::unix_secs_or_zero();
    m.read = false;
    m.source = source;
    inbox.messages.push_front(std::move(m));
    while (inbox.messages.size() > inbox.capacity)
        inbox.messages.pop_back();

    if (InboxSourceStatus* st = inbox.status_of(source)) {
        st->last_signal_at = os::unix_secs_or_zero();
        // An attention, unavailable or failed state is left standing, so a new message does not
        // hide a reported problem.
        if (st->state.tag == SourceState::Tag::off || st->state.tag == SourceState::Tag::starting)
            st->state = SourceState::connected();
    }
    ++inbox.revision;
}

void set_source_status(Inbox& inbox, InboxSource source, SourceState state) {
    InboxSourceStatus* st = inbox.status_of(source);
    if (!st)
        return;
    st->state = std::move(state);
    // Raised even when the new state equals the old one.
    ++inbox.revision;
}

void refresh_source_status(const ListenerParts& parts, Inbox& inbox, const InboxCfg& inbox_cfg,
                           const MailCfg& mail_cfg) {
    auto taskbar = [&](InboxSource s, bool on) {
        if (!on)
            set_source_status(inbox, s, SourceState::off());
        else if (!parts.taskbar)
            set_source_status(inbox, s, SourceState::unavailable("无法启动任务栏监听"));
        else
            set_source_status(inbox, s, SourceState::connected());
    };
    // A running notification listener or mail poller reports its own state.
    auto reporting = [&](InboxSource s, bool on, bool has_part, std::string_view missing) {
        // With the switch on and the part present, nothing is written, so the state reported by
        // the listener is not overwritten.
        if (!on)
            set_source_status(inbox, s, SourceState::off());
        else if (!has_part)
            set_source_status(inbox, s, SourceState::unavailable(std::string(missing)));
    };
    taskbar(InboxSource::wechat, inbox_cfg.wechat);
    taskbar(InboxSource::wecom, inbox_cfg.wecom);
    reporting(InboxSource::qq, inbox_cfg.qq, parts.notification, "通知监听线程未能启动");
    reporting(InboxSource::system, inbox_cfg.system, parts.notification, "通知监听线程未能启动");
    // A blank account is named first; only with an account filled in is the missing authorisation
    // code given as the reason.
    reporting(InboxSource::mail, inbox_cfg.mail, parts.mail,
              is_blank(mail_cfg.user) ? "未填写邮箱账号" : "未保存授权码");
}

}  // namespace doz::dozada
