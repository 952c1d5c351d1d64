#include "dad/move.hpp"

#include <fmt/format.h>

#include "dad/paths.hpp"
#include "doz/os/files.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/os/process.hpp"
#include "doz/utf8.hpp"

namespace dad {
namespace fs = std::filesystem;
namespace os = doz::os;

namespace {

std::string lossy(const fs::path& p) {
    return doz::decode_utf8_lossy(p.native());
}

// A text of ours built around another error keeps its kind; an OS error's number is
// already in the text, so the result is no longer an OS error (a missing item stays
// "not found").
doz::Error wrap(const doz::Error& cause, std::string text) {
    doz::ErrorKind kind = cause.kind();
    if (os::error_is(cause, os::FsCondition::not_found))
        kind = doz::ErrorKind::not_found;
    else if (kind == doz::ErrorKind::os)
        kind = doz::ErrorKind::other;
    return doz::Error(kind, std::move(text));
}

constexpr const char* kIntoItself = "不能把文件夹移入它自身或它的子文件夹";

// Splits a name into stem and extension text (".ext" or empty).
std::pair<std::string, std::string> split_name(const std::string& name) {
    if (name == "..")
        return {name, ""};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

struct CopyOutcome {
    doz::Status status;
    bool created_top = false;  // whether the destination itself was created
};

// The folder a copy creates first; a source folder that is this very folder (reached
// through a bind mount or a hard-linked path) would be copied into itself forever.
struct CopyTop {
    uint64_t volume_id = 0;
    uint64_t file_id = 0;
    bool set = false;
};

CopyOutcome copy_tree_tracked(const fs::path& source, const fs::path& destination, CopyTop& top) {
    auto meta = os::stat_nofollow(source);
    if (!meta)
        return {doz::fail(meta.error()), false};
    // Links and mounted file systems alike: the copy never leaves the item's own volume.
    if (is_reparse_point(source))
        return {doz::fail(doz::ErrorKind::other,
                          fmt::format("拒绝跟随链接或重解析点：{}", lossy(source))),
                false};
    if (meta->kind == os::FileKind::symlink)
        return {doz::fail(doz::ErrorKind::other, "不支持的条目类型"), false};
    if (meta->kind == os::FileKind::directory) {
        if (top.set && meta->volume_id == top.volume_id && meta->file_id == top.file_id)
            return {doz::fail(doz::ErrorKind::invalid_input, kIntoItself), false};
        // Private until its content is in place; its own mode comes last.
        if (auto made = os::create_private_dir(destination); !made)
            return {made, false};
        if (!top.set) {
            auto made_meta = os::stat_nofollow(destination);
            if (!made_meta)
                return {doz::fail(made_meta.error()), true};
            top = {made_meta->volume_id, made_meta->file_id, true};
        }
        auto reader = os::DirReader::open(source);
        if (!reader)
            return {doz::fail(reader.error()), true};
        while (auto name = reader->next()) {
            if (!*name)
                return {doz::fail(name->error()), true};
            CopyOutcome child = copy_tree_tracked(source / **name, destination / **name, top);
            if (!child.status)
                return {child.status, true};
        }
        return {os::copy_dir_attributes(source, destination), true};
    }
    if (meta->kind != os::FileKind::regular)
        return {doz::fail(doz::ErrorKind::other, "不支持的条目类型"), false};
    doz::Status copied = os::copy_file_keep_times(source, destination);
    // A failed file copy removes its own partial file; only an existing name stays.
    return {copied, false};
}

CopyOutcome copy_tree_tracked(const fs::path& source, const fs::path& destination) {
    CopyTop top;
    return copy_tree_tracked(source, destination, top);
}

// The hidden mark belongs to the item: it follows the item to its new folder. The move
// itself has happened, so a mark that cannot be carried does not undo it.
void carry_mark(const fs::path& source, const fs::path& dest) {
    (void)os::carry_hidden_mark(source, dest);
}

constexpr int kNameAttempts = 16;

}  // namespace

std::optional<std::string> check_movable(const fs::path& item, const fs::path& library,
                                         const fs::path& desktop) {
    const fs::path n = normalize_path(item);
    const std::string text = lossy(n);
    const std::string raw = lossy(item);
    if (n.empty())
        return "路径为空";
    // The normalised form folds a leading "//", so the given text is tested as well.
    auto network = [](const std::string& s) {
        return s.starts_with("//") || s.starts_with("\\\\");
    };
    if (network(text) || network(raw))
        return "不支持从网络位置移动文件";
    if (n.begin() == n.end())
        return "路径无效";
    if (paths_equal(n, library) || path_starts_with(library, n))
        return "不能把收纳库本身移入收纳库";
    if (paths_equal(n, desktop) || path_starts_with(desktop, n))
        return "不能移动桌面目录本身";
    if (is_system_dir(n))
        return "不能移动系统目录";
    if (is_reparse_point(n))
        return "不支持移动链接或重解析点";
    return std::nullopt;
}

namespace {

// The candidates of unique_destination, with the caller's test of a taken name.
template <class Taken>
doz::Result<fs::path> first_free(const fs::path& folder, const std::string& name, Taken taken) {
    fs::path first = folder / name;
    if (!taken(first))
        return first;
    auto [stem, ext] = split_name(name);
    for (int n = 1; n <= 9999; ++n) {
        fs::path candidate = folder / fmt::format("{} ({}){}", stem, n, ext);
        if (!taken(candidate))
            return candidate;
    }
    const uint32_t pid = os::current_pid();
    for (int j = 0; j <= 999; ++j) {
        fs::path candidate = folder / fmt::format("{} ({}-{}){}", stem, pid, j, ext);
        if (!taken(candidate))
            return candidate;
    }
    return doz::fail(doz::ErrorKind::other,
                     fmt::format("无法为 {} 生成不重复的文件名", doz::decode_utf8_lossy(name)));
}

// A move also counts a dangling link as taken: the no-replace rename would refuse that
// name on every attempt.
doz::Result<fs::path> free_for_move(const fs::path& folder, const std::string& name) {
    return first_free(folder, name, [](const fs::path& p) { return bool(os::stat_nofollow(p)); });
}

}  // namespace

doz::Result<fs::path> unique_destination(const fs::path& folder, const std::string& name) {
    return first_free(folder, name, [](const fs::path& p) { return os::exists_following(p); });
}

doz::Status copy_tree(const fs::path& source, const fs::path& destination) {
    return copy_tree_tracked(source, destination).status;
}

doz::Result<fs::path> move_item(const fs::path& source, const fs::path& folder,
                                os::DirSyncBatch* batch) {
    // A missing source is an error, not a move; the text has the shape of a failed
    // rename followed by a failed copy, as callers know it.
    auto meta = os::stat_nofollow(source);
    if (!meta) {
        const std::string text = meta.error().message();
        return doz::fail(wrap(meta.error(), fmt::format("{}（重命名错误：{}）", text, text)));
    }
    if (paths_equal(normalize_path(source).parent_path(), folder))
        return source;
    // Checked before anything is created: the target may be a new folder below the item.
    if (meta->kind == os::FileKind::directory &&
        (path_starts_with(folder, source) || os::is_within(folder, source)))
        return doz::fail(doz::ErrorKind::invalid_input, kIntoItself);
    DOZ_TRYV(os::create_dirs(folder));

    // Linux names are bytes: the item keeps its own name.
    std::string name = source.filename().native();
    if (name.empty())
        name = "未命名";

    // The rename never replaces: a name taken after it was chosen makes the next
    // attempt choose again.
    std::optional<doz::Error> rename_error;
    fs::path dest;
    for (int attempt = 0; attempt < kNameAttempts && !rename_error; ++attempt) {
        dest = DOZ_TRY(free_for_move(folder, name));
        doz::Status renamed = batch ? os::rename_no_replace(source, dest, *batch)
                                    : os::rename_no_replace(source, dest);
        if (renamed) {
            carry_mark(source, dest);
            return dest;
        }
        if (!os::error_is(renamed.error(), os::FsCondition::already_exists))
            rename_error = renamed.error();
    }
    if (!rename_error)
        return doz::fail(doz::ErrorKind::other,
                         fmt::format("无法为 {} 生成不重复的文件名", doz::decode_utf8_lossy(name)));
    const std::string rename_text = rename_error->message();
    // Only another volume calls for a copy. Any other refusal (a busy mount point, a
    // folder into itself, no permission) means the copy would fail or do harm, and the
    // delete that follows a copy must never run for an item the copy did not take.
    if (!os::error_is(*rename_error, os::FsCondition::cross_device))
        return doz::fail(
            wrap(*rename_error, fmt::format("移动失败，源未改动（重命名错误：{}）", rename_text)));

    CopyOutcome copy;
    for (int attempt = 0;; ++attempt) {
        copy = copy_tree_tracked(source, dest);
        const bool name_taken = !copy.status && !copy.created_top &&
                                os::error_is(copy.status.error(), os::FsCondition::already_exists);
        if (!name_taken || attempt + 1 >= kNameAttempts)
            break;
        dest = DOZ_TRY(free_for_move(folder, name));
    }
    if (!copy.status) {
        // Only what this copy created is removed, never an item that was there before.
        if (copy.created_top)
            os::remove_tree(dest);
        const doz::Error& e = copy.status.error();
        return doz::fail(wrap(e, fmt::format("{}（重命名错误：{}）", e.message(), rename_text)));
    }

    os::RemoveOutcome removed = os::remove_tree(source);
    if (!removed.error) {
        carry_mark(source, dest);
        return dest;
    }
    const doz::Error& re = *removed.error;
    std::string inner;
    if (removed.removed_any) {
        // Part of the source is gone: the copy is now the only complete item and stays.
        inner = fmt::format("已复制但无法完整删除源文件夹（{}），完整副本保留在 {}；请手动核对",
                            re.message(), lossy(dest));
    } else {
        os::RemoveOutcome rollback = os::remove_tree(dest);
        if (!rollback.error) {
            inner = fmt::format("已复制但无法删除源文件（{}），操作已回滚", re.message());
        } else {
            inner = fmt::format(
                "已复制但无法删除源文件（{}），回滚也失败（{}）；源与目标同时存在，请手动核对",
                re.message(), rollback.error->message());
        }
    }
    return doz::fail(wrap(re, fmt::format("{}（重命名错误：{}）", inner, rename_text)));
}

}  // namespace dad
