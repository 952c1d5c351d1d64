#pragma once
// Staging of clipboard items as files of their own, so that the organizer can file a
// copy of one into its library. The staging folder "doz-island-staging" lies in the
// user's temporary folder, private to the user; files are only added here, never
// removed (the move worker takes them away).
//
// Failures quote their cause whole in the text (kind other).
//
// Threads: any; two threads staging at once never get the same file.

#include <filesystem>
#include <string>
#include <string_view>

#include "doz/error.hpp"
#include "doz/os/clock.hpp"

namespace doz::dozada {

// Local time of the user's action; year, month, day, hour, minute and second are used.
using StagingStamp = os::LocalTime;

// The staging folder, created with its parents (mode 0700, owner checked). Error text:
// "创建暂存目录失败：{}".
Result<std::filesystem::path> staging_dir();

// The full path of a staging name not yet taken for `ext` ("剪辑 2025-03-07 09-05-30.md",
// then "剪辑 2025-03-07 09-05-30 (1).md", ...). Nothing is reserved: stage_text and
// stage_image create their file under the next free name themselves.
Result<std::filesystem::path> staging_path(std::string_view ext, const StagingStamp& stamp);

// A new md file holding the text's bytes. Error: "写入暂存文件失败：{}".
Result<std::filesystem::path> stage_text(std::string_view text, const StagingStamp& stamp);

// A new png file, a copy of `source`. Error: "复制图片到暂存失败：{}".
Result<std::filesystem::path> stage_image(const std::filesystem::path& source,
                                          const StagingStamp& stamp);

}  // namespace doz::dozada
