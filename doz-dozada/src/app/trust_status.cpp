/*
 * Turns each trust finding into a log line and a status text. The installed sink appends texts to
 * a vector behind a mutex, and the taker empties it in one step, so findings from other threads
 * reach the GUI thread whole and in order.
 */
#include "app/trust_status.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "log.hpp"

namespace doz::dozada {
namespace {

std::mutex& pending_mu() {
    static std::mutex mu;
    return mu;
}
std::vector<std::string>& pending() {  // guarded by pending_mu()
    static std::vector<std::string> texts;
    return texts;
}

std::string file_name(const std::filesystem::path& p) {
    // u8string yields UTF-8 whatever the locale; its bytes are copied unchanged.
    std::u8string s = p.filename().u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace

std::string trust_status_text(const os::TrustNotice& n) {
    using Kind = os::TrustNotice::Kind;
    switch (n.kind) {
        case Kind::folder_tightened:
            return "数据文件夹曾允许其他用户写入，已改回仅本人可用";
        case Kind::folder_loose:
            return "数据文件夹允许其他用户写入，且无法改回：" + n.os_text;
        case Kind::folder_foreign:
            return "数据文件夹属于其他用户，其中的设置与记录未被使用";
        case Kind::file_foreign:
            return fmt::format("{} 属于其他用户，未被使用", file_name(n.path));
        case Kind::link_refused:
        case Kind::kind_refused:
            return fmt::format("{} 不是本人的普通文件或文件夹，未被使用", file_name(n.path));
    }
    return {};
}

void install_trust_sink() {
    os::set_trust_sink([](const os::TrustNotice& n) {
        ::dozada::dozada_log(n.text());
        // Locked only after logging, so the taker never waits for the log.
        std::lock_guard lk(pending_mu());
        pending().push_back(trust_status_text(n));
    });
}

std::vector<std::string> take_trust_statuses() {
    std::lock_guard lk(pending_mu());
    // The swap leaves an empty vector, so no text is delivered twice.
    return std::exchange(pending(), {});
}

}  // namespace doz::dozada
