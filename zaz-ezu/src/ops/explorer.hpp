#pragma once
// Starting the two programs the box hands work to, without waiting for either: the
// desktop's folder handler for a folder window, and the host `dez-avav` beside the box
// for its settings page.
//
// Threads: any; each call returns once the program was started.

#include <filesystem>

#include "doz/error.hpp"
#include "ops/item_outcome.hpp"

namespace doz::box {

// Opens `folder` in the desktop's default handler for folders (no PATH search). A
// failure's text is "无法启动资源管理器：{}" with the desktop's message.
doz::Status spawn_explorer(const std::filesystem::path& folder);

// The host program in the box's own folder.
std::filesystem::path host_settings_command(const std::filesystem::path& program_dir);

// The page variable the host reads, and its value for the box's settings.
inline constexpr const char* kSettingsPageVar = "ZOD_ADODOZEZ_ERUD";
inline constexpr const char* kSettingsPageBox = "2";

// Starts `program_dir`/dez-avav with "--settings" and the page variable set to "2"
// (replacing the caller's value of exactly that name). The caller has already closed
// the panel and ignores a failure (no host beside the box: nothing happens).
doz::Status start_host_settings(const std::filesystem::path& program_dir);

// The settings command: the panel closes, then the host starts; a host that cannot be
// started is ignored (no message, the panel stays closed).
ItemOutcome open_host_settings(const std::filesystem::path& program_dir);

}  // namespace doz::box
