/*
 * Turns a batch of observed desktop notifications into Toast messages and runs the thread that
 * fetches those batches. The listener opens the monitor and reports the outcome to its status
 * slot, then alternates between a sliced wait and a take. toast_pass filters each batch by the
 * switches and drops keys already in a set that the listener owns, so repeats are recognised
 * across passes. However the thread ends, it leaves through the gate when one was given.
 */
#include "notify/qq.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "doz/utf8.hpp"

namespace doz::dozada {

std::string notification_app_id(const win::ObservedNotification& n) {
    if (n.desktop_entry && !n.desktop_entry->empty())
        return *n.desktop_entry;
    return n.app_name;
}

// The match is on the whole last piece: "org.example.QQ" passes, while "qqmail" does not. An id
// without separators is compared whole.
bool is_qq_app_id(std::string_view app_id) {
    std::string lower = to_lower_ascii(app_id);
    size_t cut = lower.find_last_of(".\\!");
    std::string_view last = cut == std::string::npos ? std::string_view(lower)
                                                     : std::string_view(lower).substr(cut + 1);
    return last == "qq";
}

std::string notification_app_name(std::string_view display_name, std::string_view app_id) {
    if (!display_name.empty())
        return std::string(display_name);
    std::string_view s = app_id;
    // Each cut works on what the previous one left: "Vendor.Mail_x1!App" becomes "Vendor.Mail_x1",
    // then "Vendor.Mail", and the last dot leaves "Mail".
    s = s.substr(0, s.find('!'));
    s = s.substr(0, s.find('_'));
    if (size_t p = s.find_last_of("\\/"); p != std::string_view::npos)
        s = s.substr(p + 1);
    // Must come before the cut at the last dot, or "player.exe" would end up as "exe" instead of
    // "player".
    if (s.size() >= 4 && to_lower_ascii(s.substr(s.size() - 4)) == ".exe")
        s.remove_suffix(4);
    if (size_t p = s.rfind('.'); p != std::string_view::npos)
        s = s.substr(p + 1);
    return s.empty() ? std::string("未知应用") : std::string(s);
}

std::vector<InboxEvent::Toast> toast_pass(std::span<const win::ObservedNotification> arrived,
                                          std::unordered_set<std::string>& seen, bool system,
                                          bool qq) {
    std::vector<InboxEvent::Toast> out;
    // The count is clamped because span::first requires it not to exceed the span's size.
    for (const auto& n : arrived.first(std::min(arrived.size(), kToastsPerPass))) {
        std::string app_id = notification_app_id(n);
        bool is_qq = is_qq_app_id(app_id);
        // Skipped notifications never reach `seen`, so they use up none of its room.
        if (!system && !(is_qq && qq))
            continue;
        // The separator keeps id pairs apart: without it, app "a1" with id 2 and app "a" with id
        // 12 would share the key "a12".
        std::string key = fmt::format("{}\x01{}", app_id, n.id);
        if (!seen.insert(key).second)
            continue;
        // The 513th key empties the set. The current key goes back in so that this notification is
        // still known as handled, but older ones could be sent again if they reappeared.
        if (seen.size() > kToastSeenMax) {
            seen.clear();
            seen.insert(key);
        }
        InboxEvent::Toast t;
        t.title = n.summary;
        t.body = n.body;
        t.app_name = notification_app_name(n.app_name, app_id);
        // Moved only after the name has been derived from it on the line above.
        t.app_id = std::move(app_id);
        t.notification_id = n.id;
        t.is_qq = is_qq;
        out.push_back(std::move(t));
    }
    return out;
}

void toast_listener_thread(ToastListenerArgs args) {
    StateSlot& state = *args.toast_state;
    auto monitor = win::open_notification_monitor();
    if (!monitor) {
        const win::MonitorFailure& f = monitor.error();
        switch (f.kind) {
            case win::MonitorFailure::Kind::no_service:
                set_channel_status(
                    state, SourceState::unavailable(fmt::format("无法访问通知服务：{}", f.text)));
                break;
            case win::MonitorFailure::Kind::denied:
                set_channel_status(state,
                                   SourceState::attention("通知访问被拒绝，请在系统设置中允许"));
                break;
            case win::MonitorFailure::Kind::failed:
                set_channel_status(
                    state, SourceState::failed(fmt::format("读取通知权限失败：{}", f.text)));
                break;
        }
        if (args.gate)
            args.gate->leave();
        return;
    }
    set_channel_status(state, SourceState::connected());
    std::unordered_set<std::string> seen;
    for (;;) {
        bool stopped = false;
        // The wait comes before the first take as well. With the defaults it is 30 slices of 500
        // ms, and checking the flag before each slice bounds the delay of a stop without a gate to
        // about one slice.
        for (int i = 0; i < args.pass_slices; ++i) {
            if (args.stop->load()) {
                stopped = true;
                break;
            }
            if (args.gate)
                (void)args.gate->nap(std::chrono::milliseconds(args.slice_ms));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(args.slice_ms));
        }
        if (stopped)
            break;
        auto arrived = (*monitor)->take(kToastsPerPass);
        if (!arrived) {
            set_channel_status(state, SourceState::failed(
                                          fmt::format("读取通知失败：{}", arrived.error().text())));
            // A failed take does not end the thread; the next attempt follows another full wait.
            continue;
        }
        for (auto& t : toast_pass(*arrived, seen, args.system, args.qq))
            toast_sender().send(std::move(t));
    }
    if (args.gate)
        args.gate->leave(*monitor);
}

}  // namespace doz::dozada
