/*
 * Hands a folder to the desktop and starts the host program detached with its arguments and page
 * variable. Only spawn_explorer rewords a failure for the user, keeping its error kind;
 * start_host_settings returns the spawn's status as it is, and open_host_settings drops it.
 */
#include "ops/explorer.hpp"

#include <fmt/format.h>

#include "ddesk/desktop.hpp"
#include "doz/os/process.hpp"

namespace fs = std::filesystem;

namespace doz::box {

doz::Status spawn_explorer(const fs::path& folder) {
    // A folder's URI goes to the default handler of inode/directory.
    const std::u8string u = folder.u8string();
    auto st = dgui::open_path(std::string(u.begin(), u.end()));
    if (!st)
        return doz::fail(st.error().kind(),
                         fmt::format("无法启动资源管理器：{}", st.error().message()));
    return {};
}

fs::path host_settings_command(const fs::path& program_dir) {
    return program_dir / "dez-avav";
}

doz::Status start_host_settings(const fs::path& program_dir) {
    return doz::os::spawn_detached(host_settings_command(program_dir), {"--settings"},
                                   {{kSettingsPageVar, std::string(kSettingsPageBox)}});
}

ItemOutcome open_host_settings(const fs::path& program_dir) {
    (void)start_host_settings(program_dir);
    ItemOutcome out;
    // Set whatever the start returned, so a missing host still closes the panel.
    out.close_panel = true;
    return out;
}

}  // namespace doz::box
