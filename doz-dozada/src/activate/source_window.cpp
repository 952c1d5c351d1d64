/*
 * Finds the main window of a message source by the program its process runs, then asks the window
 * manager to activate it. The source gives a short list of program names, each candidate window's
 * pid gives an image path, and image_belongs_to compares the two. The lookup is a parameter, so
 * the choice can be exercised without real processes.
 */
#include "activate/source_window.hpp"

#include <fmt/format.h>
#include <array>
#include <span>

#include "doz/utf8.hpp"
#include "log.hpp"
#include "sys/notify_process.hpp"

namespace doz::dozada {
namespace {

// Entries must be lower case and without ".exe", because image_belongs_to compares them with a
// name brought into that form.
constexpr std::array<std::string_view, 3> kQq{"qq", "qqnt", "tim"};
constexpr std::array<std::string_view, 2> kWeChat{"weixin", "wechat"};
constexpr std::array<std::string_view, 1> kWeCom{"wxwork"};

// The span points into the constants above, so it stays valid after the return. It is empty for
// sources that have no program.
std::span<const std::string_view> programs_of(InboxSource source) {
    switch (source) {
        case InboxSource::qq:
            return kQq;
        case InboxSource::wechat:
            return kWeChat;
        case InboxSource::wecom:
            return kWeCom;
        case InboxSource::mail:
        case InboxSource::system:
            break;
    }
    return {};
}

}  // namespace

bool image_belongs_to(InboxSource source, std::string_view image_path) {
    size_t slash = image_path.find_last_of("\\/");
    std::string name =
        to_lower_ascii(slash == std::string_view::npos ? image_path : image_path.substr(slash + 1));
    // Comes after the lowering, so ".EXE" goes too: "/opt/x/QQ.EXE" becomes "qq". The match is on
    // the whole name, so "qqhelper" does not belong to qq.
    if (name.ends_with(".exe"))
        name.resize(name.size() - 4);
    for (std::string_view program : programs_of(source)) {
        if (name == program)
            return true;
    }
    return false;
}

std::optional<dgui::WindowId> activate_source_window(dgui::DesktopWindows& desktop,
                                                     InboxSource source) {
    return activate_source_window(desktop, source, win::process_image_path);
}

std::optional<dgui::WindowId> activate_source_window(dgui::DesktopWindows& desktop,
                                                     InboxSource source,
                                                     const ImagePathLookup& image_path) {
    // Settled before the window list is requested, which would be wasted work for mail and system.
    if (programs_of(source).empty())
        return std::nullopt;
    auto windows = desktop.windows(
        {dgui::WindowFact::place, dgui::WindowFact::pid, dgui::WindowFact::wm_class,
         dgui::WindowFact::title, dgui::WindowFact::client_state, dgui::WindowFact::transient_for});
    if (!windows)
        return std::nullopt;
    const dgui::WindowInfo* found = nullptr;
    // Below any real area, so a matching window with an empty frame (area 0) can still be chosen.
    int64_t best_area = -1;
    // Topmost first, so that of equal frames the one nearer the top wins.
    for (auto it = windows->rbegin(); it != windows->rend(); ++it) {
        const dgui::WindowInfo& w = *it;
        // These tests use facts already fetched and come first, sparing the process lookup for
        // windows that cannot qualify.
        if (w.state == dgui::ClientState::withdrawn || w.transient_for != 0 || w.title.empty() ||
            w.pid == 0)
            continue;
        auto path = image_path(w.pid);
        if (!path || !image_belongs_to(source, decode_utf8_lossy(*path)))
            continue;
        // Widened before multiplying: 65536 × 65536 would not fit in 32 bits.
        int64_t area = int64_t(w.frame.w) * int64_t(w.frame.h);
        if (area > best_area) {
            best_area = area;
            // Points into `windows`, which therefore has to live until the activation and the log
            // line are done.
            found = &w;
        }
    }
    if (!found)
        return std::nullopt;
    // Refusals of the window manager are not reported; the window was found either way.
    (void)desktop.activate(found->id);
    ::dozada::dozada_log(fmt::format("activate {} → hwnd={} class={}", inbox_source_key(source),
                                     found->id, found->class_name));
    return found->id;
}

}  // namespace doz::dozada
