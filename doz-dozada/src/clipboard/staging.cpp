/*
 * Gives clipboard items files of their own in a private temporary folder, named after the moment
 * of the user's action. Names are tried in a numbered sequence until one is free. stage_text and
 * stage_image share that loop in stage_with and differ only in the step they pass to create the
 * file; staging_path walks the same sequence but creates nothing.
 */
#include "clipboard/staging.hpp"

#include <fmt/format.h>

#include <functional>

#include "doz/os/folders.hpp"
#include "doz/os/fs_ops.hpp"
#include "sys/new_file.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;

// The stamp stops at the second, so two clips staged within one second share this base and are
// told apart by the number candidate adds.
std::string stamp_text(const StagingStamp& s) {
    return fmt::format("剪辑 {}-{:02}-{:02} {:02}-{:02}-{:02}", s.year, s.month, s.day, s.hour,
                       s.minute, s.second);
}

fs::path candidate(const fs::path& dir, const std::string& base, std::string_view ext, unsigned n) {
    if (n == 0)
        return dir / fmt::format("{}.{}", base, ext);
    return dir / fmt::format("{} ({}).{}", base, n, ext);
}

bool taken(const fs::path& p) {
    return os::stat_nofollow(p).has_value();
}

// Creates the file under the first free name. The creation itself claims the name, so a
// name taken between the look and the create only moves on to the next one.
Result<fs::path> stage_with(std::string_view ext, const StagingStamp& stamp,
                            std::string_view failure,
                            const std::function<Status(const fs::path&)>& make) {
    auto dir = DOZ_TRY(staging_dir());
    std::string base = stamp_text(stamp);
    for (unsigned n = 0;; ++n) {
        fs::path p = candidate(dir, base, ext, n);
        // Only saves a creation attempt on a name already seen; the claim itself rests on make
        // refusing an existing file.
        if (taken(p))
            continue;
        auto made = make(p);
        if (made)
            return p;
        // Someone else took the name after the look, so the next number is tried. Any other
        // failure ends the loop, since another name would not cure, say, a full disk.
        if (os::error_is(made.error(), os::FsCondition::already_exists))
            continue;
        return fail(ErrorKind::other, fmt::format("{}{}", failure, made.error().message()));
    }
}

}  // namespace

Result<fs::path> staging_dir() {
    auto dir = os::private_temp_dir("doz-island-staging");
    if (!dir)
        return fail(ErrorKind::other, fmt::format("创建暂存目录失败：{}", dir.error().message()));
    return *dir;
}

Result<fs::path> staging_path(std::string_view ext, const StagingStamp& stamp) {
    auto dir = DOZ_TRY(staging_dir());
    std::string base = stamp_text(stamp);
    for (unsigned n = 0;; ++n) {
        fs::path p = candidate(dir, base, ext, n);
        if (!taken(p))
            return p;
    }
}

Result<fs::path> stage_text(std::string_view text, const StagingStamp& stamp) {
    return stage_with("md", stamp, "写入暂存文件失败：",
                      [&](const fs::path& p) { return win::write_new_file(p, text); });
}

Result<fs::path> stage_image(const fs::path& source, const StagingStamp& stamp) {
    return stage_with("png", stamp, "复制图片到暂存失败：",
                      [&](const fs::path& p) { return os::copy_file_keep_times(source, p); });
}

}  // namespace doz::dozada
