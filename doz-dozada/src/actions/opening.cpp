/*
 * Sends each thing to the matching desktop call and turns the result into nullopt for success or a
 * text for the user. open_target chooses between link, desktop entry and plain path; path_problem
 * numbers what is wrong with a path beforehand, and code_of numbers what the desktop reports
 * afterwards. Paths go to the desktop as they are and are decoded lossily only for messages.
 * Staging a clip is separate and opens nothing.
 */
#include "actions/opening.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "api/validate.hpp"
#include "dad/config.hpp"
#include "dad/organizer.hpp"
#include "ddesk/desktop.hpp"
#include "doz/utf8.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;

// For a path, a missing target was already ruled out by path_problem, so not_found is taken to
// mean that no application was found.
int code_of(const Error& e) {
    if (e.kind() == ErrorKind::not_found)
        return kOpenNoApplication;
    if (e.kind() == ErrorKind::os && e.os_code() == EACCES)
        return kOpenDenied;
    return kOpenOther;
}

// The number of a path that cannot be opened before anything is asked of the desktop.
std::optional<int> path_problem(const std::string& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    // status reports a missing file through `ec` too, so no error means the target exists. It
    // follows links, so a dangling one counts as missing.
    if (!ec)
        return std::nullopt;
    if (ec == std::errc::permission_denied)
        return kOpenDenied;
    if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        return kOpenOther;
    // A bare "notes.txt" has no parent part and counts as a missing target (2). For "/a/b.txt"
    // with no folder "/a" the answer is 3, also when "/a" is a file.
    fs::path parent = fs::path(path).parent_path();
    std::error_code pec;
    if (parent.empty() || fs::is_directory(parent, pec))
        return kOpenTargetMissing;
    return kOpenFolderMissing;
}

}  // namespace

std::optional<int> open_target(const std::string& target) {
    Status st;
    if (is_http_url(target)) {
        // Only links are trimmed; in a path, leading and trailing spaces can be part of the name.
        st = dgui::open_uri(std::string(trim_white_space(target)));
    } else {
        if (auto problem = path_problem(target))
            return problem;
        std::error_code ec;
        // A folder named "x.desktop" fails the regular-file test and is opened like any path. So
        // is a file named just ".desktop", which has no extension for std::filesystem. The
        // comparison is case-sensitive.
        if (fs::path(target).extension() == ".desktop" && fs::is_regular_file(target, ec))
            st = dgui::launch_desktop_entry(fs::absolute(target, ec).string());
        else
            st = dgui::open_path(target);
    }
    if (st)
        return std::nullopt;
    return code_of(st.error());
}

std::optional<std::string> shell_execute_open(const std::string& target) {
    if (auto code = open_target(target))
        return fmt::format("打开失败（ShellExecuteW 返回 {}）", *code);
    return std::nullopt;
}

std::optional<std::string> open_link(const PushAction& action) {
    switch (action.kind) {
        case PushActionKind::open_url:
            // Checked here because open_target would treat any other text as a path and open or
            // start it.
            if (!is_http_url(action.text))
                return std::string("链接仅支持 http/https");
            return shell_execute_open(std::string(trim_white_space(action.text)));
        case PushActionKind::open_folder: {
            std::error_code ec;
            // Limits the action to folders: without this a file would be opened, or a desktop
            // entry started. A folder that cannot be examined is also reported as nonexistent.
            if (!fs::is_directory(action.text, ec))
                return fmt::format("目录不存在：{}", decode_utf8_lossy(action.text));
            return shell_execute_open(action.text);
        }
        // Returns the same nullopt as a successful open, so the caller has to look at the kind to
        // tell them apart.
        case PushActionKind::show_panel:
            break;
    }
    return std::nullopt;
}

std::optional<std::string> open_path_action(const std::string& path) {
    if (auto code = open_target(path))
        return fmt::format("无法打开「{}」（ShellExecute {}）", decode_utf8_lossy(path), *code);
    return std::nullopt;
}

std::optional<std::string> reveal_path_action(const std::string& path) {
    if (auto st = dgui::reveal_path(path); !st)
        return fmt::format("定位失败：{}", st.error().message());
    return std::nullopt;
}

std::optional<std::string> open_library_folder(const fs::path& library) {
    if (auto st = dgui::open_path(library.string()); !st)
        return fmt::format("打开收纳库失败：{}", st.error().message());
    return std::nullopt;
}

std::optional<std::string> open_library_folder() {
    return open_library_folder(dad::resolve_library_root(dad::OrganizerConfig::load()).library);
}

ClipStaging stage_clip_for_library(const std::vector<ClipItem>& clips, const fs::path& image_dir,
                                   uint64_t id, const StagingStamp& stamp) {
    auto it =
        std::find_if(clips.begin(), clips.end(), [&](const ClipItem& c) { return c.id == id; });
    // The empty braces give the default outcome, no_entry, which keeps a vanished entry apart from
    // a failed staging.
    if (it == clips.end())
        return {};
    Result<fs::path> staged;
    if (it->kind == ClipKind::image) {
        // Only the entry's own "{id}.png" is ever read, whatever its stored name says.
        auto source = clip_image_path(image_dir, *it);
        if (!source)
            return {ClipStaging::Outcome::failed, {}, "图片文件不存在"};
        staged = stage_image(*source, stamp);
    } else {
        staged = stage_text(it->text, stamp);
    }
    // Both branches meet here, so image and text staging errors reach the user the same way.
    if (!staged)
        return {ClipStaging::Outcome::failed, {}, staged.error().text()};
    return {ClipStaging::Outcome::staged, std::move(*staged), {}};
}

}  // namespace doz::dozada
