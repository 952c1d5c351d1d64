#pragma once
// Handing things to the desktop to open: links and folders of pushed cards, files and
// folders of search results (a desktop entry is started instead of opened), the file
// manager showing a file, the organizer's library folder; and staging a clipboard entry
// for the library. A failed open is numbered as the island's texts expect it: target
// missing 2, its folder missing 3, access denied 5, no application for the type 31,
// anything else 0.
//
// Threads: the GUI thread (each call waits for the desktop's answer).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/staging.hpp"
#include "records/clip.hpp"
#include "records/push_card.hpp"

namespace doz::dozada {

inline constexpr int kOpenTargetMissing = 2;
inline constexpr int kOpenFolderMissing = 3;
inline constexpr int kOpenDenied = 5;
inline constexpr int kOpenNoApplication = 31;
inline constexpr int kOpenOther = 0;

// Opens `target`: an http or https link (trimmed) with the default application of its
// scheme, a ".desktop" file by starting its application, any other path with the default
// application of its type. nullopt once started, else the failure's number.
std::optional<int> open_target(const std::string& target);

// open_target with the text "打开失败（ShellExecuteW 返回 {}）" on failure.
std::optional<std::string> shell_execute_open(const std::string& target);

// A card's action: an open_url link must be http or https ("链接仅支持 http/https"), an
// open_folder path must be a folder ("目录不存在：{}"); then shell_execute_open. A
// show_panel action gives nothing (its caller switches the tab).
std::optional<std::string> open_link(const PushAction& action);

// OpenPath: nullopt when opened (the caller collapses the island), else the status text
// "无法打开「{}」（ShellExecute {}）".
std::optional<std::string> open_path_action(const std::string& path);

// RevealPath: the file manager shows `path` selected, else the folder holding it is
// opened; "定位失败：{}" when both fail.
std::optional<std::string> reveal_path_action(const std::string& path);

// OpenLibraryFolder: opens `library`; "打开收纳库失败：{}" on failure. The overload without
// an argument resolves the library from the organizer's settings first.
std::optional<std::string> open_library_folder(const std::filesystem::path& library);
std::optional<std::string> open_library_folder();

// StoreClipInLibrary's first half: entry `id` staged as a file of its own (a text as md, an
// image as a copy of its "{id}.png"). The caller starts the organize job with the path.
struct ClipStaging {
    enum class Outcome { no_entry, failed, staged };
    Outcome outcome = Outcome::no_entry;
    std::filesystem::path path;  // staged
    std::string error;  // failed: the status text ("图片文件不存在" or the staging's)
};
ClipStaging stage_clip_for_library(const std::vector<ClipItem>& clips,
                                   const std::filesystem::path& image_dir, uint64_t id,
                                   const StagingStamp& stamp);

}  // namespace doz::dozada
