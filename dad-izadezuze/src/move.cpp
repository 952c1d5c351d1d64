// Moving items: the checks before a move, free names, the rename that never replaces and
// the copy that stands in for it across volumes, the journal that lets a killed run be
// finished at the next start, and the batches that move many items at once.
//
// Index of sections:
//   [SECTION] Errors and temporary names
//   [SECTION] Copying a tree
//   [SECTION] Move plans and name limits
//   [SECTION] Movability checks
//   [SECTION] Free names
//   [SECTION] Moves by rename and by copy
//   [SECTION] The journal and finishing copies
//   [SECTION] Recovery of killed runs
//   [SECTION] Moves and batches
#include "dad/move.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "dad/paths.hpp"
#include "doz/os/dir_handle.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/os/process.hpp"
#include "doz/os/random.hpp"
#include "doz/utf8.hpp"
#include "lossy_path.hpp"

namespace dad {
namespace fs = std::filesystem;
namespace os = doz::os;

namespace {

// [SECTION] Errors and temporary names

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

// Our own temporary names: ".doz-move-<pid>-<16 hex digits>". A copy is made under one
// in its target folder and renamed to its real name once it is on disk; a source is
// renamed to one before it is removed. A killed run leaves only such names behind.
constexpr std::string_view kTempTag = ".doz-move-";

std::atomic<uint64_t> g_temp_counter{0};

// Random bytes once per process, not once per name: a batch names a copy for every item.
uint64_t temp_seed() {
    static const uint64_t seed = [] {
        uint64_t value = 0;
        uint8_t bytes[8] = {};
        if (os::random_bytes(bytes))
            for (uint8_t b : bytes)
                value = (value << 8) | b;
        return value;
    }();
    return seed;
}

fs::path temp_name_in(const fs::path& folder) {
    // Each name of this process from a counter of its own, mixed with the seed (the
    // finaliser of splitmix64), so the names of two processes keep apart; without random
    // bytes the counter alone still keeps this process's names apart.
    uint64_t value = temp_seed() + (g_temp_counter.fetch_add(1) + 1) * 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    value ^= value >> 31;
    return folder / fmt::format("{}{}-{:016x}", kTempTag, os::current_pid(), value);
}

// The process that made a temporary name of ours, or nullopt for any other name.
std::optional<uint32_t> temp_owner(std::string_view name) {
    if (!name.starts_with(kTempTag))
        return std::nullopt;
    name.remove_prefix(kTempTag.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || name.size() - dash - 1 != 16)
        return std::nullopt;
    uint32_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    if (ec != std::errc() || end != name.data() + dash || pid == 0)
        return std::nullopt;
    for (char c : name.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    return pid;
}

// Splits a name into stem and extension text (".ext" or empty).
std::pair<std::string, std::string> split_name(const std::string& name) {
    if (name == "..")
        return {name, ""};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// [SECTION] Copying a tree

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

// The hidden mark belongs to the item: it follows the item to its new folder. The move
// itself has happened, so a mark that cannot be carried does not undo it. A batch reads
// each folder's marks once, through `marks`.
void carry_mark(const fs::path& source, const fs::path& dest, os::HiddenMarks* marks) {
    (void)(marks ? marks->carry(source, dest) : os::carry_hidden_mark(source, dest));
}

// How a copy is flushed: at once, or later by the caller, who then needs every file and
// folder the copy wrote.
struct CopySink {
    os::CopyFlush flush = os::CopyFlush::now;
    std::vector<fs::path>* written = nullptr;
};

// Where an item is: the folder that holds it, held open, and its name there. Every look
// at the item and every change to it goes through that folder, so a link swapped along
// its path after the check cannot turn the move to another item.
struct Source {
    std::shared_ptr<const os::DirHandle> dir;
    std::string name;
};

doz::Result<Source> open_source(const fs::path& item) {
    const fs::path n = normalize_path(item);
    fs::path parent = n.parent_path();
    auto dir = DOZ_TRY(os::DirHandle::open(parent.empty() ? fs::path(".") : parent));
    return Source{std::make_shared<const os::DirHandle>(std::move(dir)), n.filename().native()};
}

// `known`: the item's metadata as its caller has just read it, for the top level only.
// `source` names the item in messages only; the item is `name` in `dir`.
CopyOutcome copy_tree_tracked(const os::DirHandle& dir, const std::string& name,
                              const fs::path& source, const fs::path& destination, CopyTop& top,
                              const CopySink& sink, const os::FileMeta* known = nullptr) {
    auto meta = known ? doz::Result<os::FileMeta>(*known) : dir.stat(name);
    if (!meta)
        return {doz::fail(meta.error()), false};
    // Links and mounted file systems alike: the copy never leaves the item's own volume.
    if (meta->kind == os::FileKind::symlink || meta->mount_root ||
        (meta->kind == os::FileKind::directory && meta->volume_id != dir.id().volume_id))
        return {doz::fail(doz::ErrorKind::other,
                          fmt::format("拒绝跟随链接或重解析点：{}", lossy(source))),
                false};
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
        auto child = dir.open_child(name);
        if (!child)
            return {doz::fail(child.error()), true};
        // The folder opened is the one just read, or another item took its name between.
        if (child->id() != os::FileId{meta->volume_id, meta->file_id})
            return {doz::fail(doz::ErrorKind::other,
                              fmt::format("复制时条目已被替换：{}", lossy(source))),
                    true};
        auto names = child->names();
        if (!names)
            return {doz::fail(names.error()), true};
        for (const std::string& entry : *names) {
            CopyOutcome inner =
                copy_tree_tracked(*child, entry, source / entry, destination / entry, top, sink);
            if (!inner.status)
                return {inner.status, true};
        }
        doz::Status attributes = child->copy_attributes_to(destination, sink.flush);
        if (attributes && sink.written)
            sink.written->push_back(destination);
        return {attributes, true};
    }
    if (meta->kind != os::FileKind::regular)
        return {doz::fail(doz::ErrorKind::other, "不支持的条目类型"), false};
    doz::Status copied = dir.copy_file_to(name, destination, sink.flush);
    if (copied && sink.written)
        sink.written->push_back(destination);
    // A failed file copy removes its own partial file; only an existing name stays.
    return {copied, false};
}

CopyOutcome copy_tree_tracked(const Source& src, const fs::path& source,
                              const fs::path& destination, const CopySink& sink = {},
                              const os::FileMeta* known = nullptr) {
    CopyTop top;
    return copy_tree_tracked(*src.dir, src.name, source, destination, top, sink, known);
}

fs::path parent_or_dot(const fs::path& p) {
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::string with_rename_text(const doz::Error& e, const std::string& rename_text) {
    return fmt::format("{}（重命名错误：{}）", e.message(), rename_text);
}

// Removes an item that is complete elsewhere. A file goes in one step. A folder is first
// renamed to a temporary name in its own folder, so a removal cut short leaves no part
// of it under its real name; where that rename is refused it is removed where it is.
os::RemoveOutcome discard(const Source& item, os::DirSyncBatch& folders) {
    // Any refusal, a folder's included, goes the whole way below and gives its error there.
    if (item.dir->remove_file(item.name, folders))
        return {std::nullopt, true};
    const std::string tmp = temp_name_in({}).filename().native();
    if (!item.dir->rename_within(item.name, tmp, folders))
        return item.dir->remove_tree(item.name, folders);
    os::RemoveOutcome out = item.dir->remove_tree(tmp, folders);
    // Nothing of it went: it keeps its name, as a removal that failed at once would.
    if (out.error && !out.removed_any)
        (void)item.dir->rename_within(tmp, item.name, folders);
    return out;
}

// [SECTION] Move plans and name limits

// Where a move by copy stands after its rename failed for another volume.
struct CopyPlan {
    fs::path dest;
    std::string name;  // the item's name, as the free names are made from it
    std::string rename_text;
    os::FileId source_id;  // the item as the move found it
};

// What a batch's check has just read of the item it moves next.
struct Known {
    const os::FileMeta* meta = nullptr;
    // The item's folder, as normalize_path(item).parent_path() gives it.
    const fs::path* parent = nullptr;
    // Whether the item's folder is the target folder itself, by identity.
    std::optional<bool> in_folder;
};

// move_item up to the copy: the item renamed (its new path), refused (an error), or left
// for a copy to `plan` (nullopt).
// `from` is where the item is, opened once; the moves go through it.
std::optional<doz::Result<fs::path>> move_by_rename(const Source& from, const fs::path& source,
                                                    const fs::path& folder, os::DirSyncBatch* batch,
                                                    const std::set<fs::path>* reserved,
                                                    CopyPlan& plan, const Known& known = {},
                                                    os::HiddenMarks* marks = nullptr);

constexpr int kNameAttempts = 16;
// The longest name a folder entry may have, in bytes.
constexpr std::size_t kNameMaxBytes = 255;
// From this many copied files and folders on, a batch flushes their volume at once.
constexpr std::size_t kVolumeFlushFrom = 32;
// A flush ahead of the closing one starts after each of this many copied files.
constexpr std::size_t kEarlyFlushEvery = 128;

}  // namespace

// [SECTION] Movability checks

namespace {

bool holds(const std::vector<os::FileId>& chain, const os::FileId& id) {
    return std::find(chain.begin(), chain.end(), id) != chain.end();
}

// Whether the folder `folder`, or the part of it that exists, is the item `item` or lies
// below it on the file system (a missing tail would be created there).
bool lies_in_item(const fs::path& folder, const os::FileId& item) {
    for (fs::path at = folder.empty() ? fs::path(".") : folder;;) {
        if (auto chain = os::real_ancestry(at, true); !chain.empty())
            return holds(chain, item);
        fs::path up = at.parent_path();
        if (up.empty() || up == at)
            return false;
        at = std::move(up);
    }
}

// Whether the item itself (`chain` from real_ancestry without following it) is the
// folder `folder` or one of its real parents, whatever spelling either path has.
bool is_or_holds(const std::vector<os::FileId>& chain, const fs::path& folder) {
    return !chain.empty() && holds(os::real_ancestry(folder, true), chain.front());
}

// The folders an item is compared with to tell whether it is a system item.
struct SystemPlaces {
    std::optional<os::FileId> root;
    std::optional<os::FileId> home;
    std::vector<os::FileId> system;
};

SystemPlaces read_system_places() {
    SystemPlaces p;
    if (auto root = os::real_ancestry("/", true); !root.empty())
        p.root = root.front();
    auto h = os::env("USERPROFILE");
    if (!h || h->empty())
        h = os::env("HOME");
    if (h && !h->empty())
        if (auto home = os::real_ancestry(*h, true); !home.empty())
            p.home = home.front();
    for (const fs::path& dir : system_folders())
        if (auto id = os::real_ancestry(dir, true); !id.empty())
            p.system.push_back(id.front());
    return p;
}

// Whether the item is the root or lies in a system folder as the file system has it: a
// linked folder above it leads there just as the direct path does. The user's home ends
// the walk, so a home that really lies below such a folder keeps its items.
bool is_system_item(const std::vector<os::FileId>& chain, const SystemPlaces& places) {
    if (chain.empty())
        return false;
    if (places.root && chain.front() == *places.root)
        return true;
    for (const os::FileId& id : chain) {
        if (places.home && id == *places.home)
            return false;
        if (holds(places.system, id))
            return true;
    }
    return false;
}

// The refusals that the text of the path alone gives; `n` is the normalised path.
std::optional<std::string> text_refusal(const fs::path& item, const fs::path& n) {
    if (n.empty())
        return "路径为空";
    // The normalised form folds a leading "//", so the given text is tested as well. The
    // bytes tell it as their lossy text would: both marks are ASCII.
    auto network = [](const std::string& s) {
        return s.starts_with("//") || s.starts_with("\\\\");
    };
    if (network(n.native()) || network(item.native()))
        return "不支持从网络位置移动文件";
    if (n.begin() == n.end())
        return "路径无效";
    return std::nullopt;
}

constexpr const char* kLibraryItself = "不能把收纳库本身移入收纳库";
constexpr const char* kDesktopItself = "不能移动桌面目录本身";
constexpr const char* kSystemFolder = "不能移动系统目录";
constexpr const char* kLink = "不支持移动链接或重解析点";

}  // namespace

std::optional<std::string> check_movable(const fs::path& item, const fs::path& library,
                                         const fs::path& desktop) {
    const fs::path n = normalize_path(item);
    if (auto refused = text_refusal(item, n))
        return refused;
    // What the item is, not only how it is written: a linked folder above it may lead to
    // the library, the desktop or a system folder.
    const std::vector<os::FileId> chain = os::real_ancestry(n, false);
    if (paths_equal(n, library) || path_starts_with(library, n) || is_or_holds(chain, library))
        return kLibraryItself;
    if (paths_equal(n, desktop) || path_starts_with(desktop, n) || is_or_holds(chain, desktop))
        return kDesktopItself;
    if (is_system_dir(n) || is_system_item(chain, read_system_places()))
        return kSystemFolder;
    if (is_reparse_point(n))
        return kLink;
    return std::nullopt;
}

struct MoveBatch::Seen {
    // The places the checks compare with, read at the first check against them.
    bool places_read = false;
    fs::path library;
    fs::path desktop;
    std::vector<os::FileId> library_chain;
    std::vector<os::FileId> desktop_chain;
    SystemPlaces system;
    // The folders that hold checked items, each opened once per batch and looked at only
    // through the handle from then on, with its chain (the folder and its real parents).
    struct Folder {
        std::shared_ptr<const os::DirHandle> dir;
        std::vector<os::FileId> chain;
    };
    std::map<std::string, Folder, std::less<>> folders;
    // The last of them, so a run of items from one folder looks it up once.
    std::map<std::string, Folder, std::less<>>::iterator folder_at = folders.end();
    // The item the last check passed: its metadata, its chain (real_ancestry's) and where
    // it was found.
    std::optional<std::string> item;  // normalised
    std::optional<os::FileMeta> meta;
    std::vector<os::FileId> chain;
    std::shared_ptr<const os::DirHandle> dir;
    std::string name;

    void read_places(const fs::path& lib, const fs::path& desk) {
        if (places_read && lib.native() == library.native() && desk.native() == desktop.native())
            return;
        library = lib;
        desktop = desk;
        library_chain = os::real_ancestry(lib, true);
        desktop_chain = os::real_ancestry(desk, true);
        system = read_system_places();
        places_read = true;
    }

    // The folder `dir` (the text of parent_or_dot of a normalised path), opened at its
    // first item in the batch and held: the later items of the batch are found through
    // it, whatever the path leads to meanwhile. nullptr when it cannot be opened.
    const Folder* folder(std::string_view dir) {
        if (folder_at == folders.end() || dir != folder_at->first)
            folder_at = folders.find(dir);
        if (folder_at != folders.end())
            return &folder_at->second;
        auto opened = os::DirHandle::open(fs::path(dir));
        if (!opened)
            return nullptr;
        // Each handle is a descriptor: a batch over many folders keeps the recent ones.
        if (folders.size() >= kFoldersHeld)
            folders.clear();
        auto handle = std::make_shared<const os::DirHandle>(std::move(*opened));
        std::vector<os::FileId> chain = handle->ancestry();
        folder_at =
            folders.emplace(std::string(dir), Folder{std::move(handle), std::move(chain)}).first;
        return &folder_at->second;
    }

    // The folder `moved` went elsewhere in the batch: a folder held at or below it is no
    // longer where its path leads, so the next item there opens the path again. Without
    // `moved` (an item moved unchecked) every folder goes.
    void forget_within(std::optional<os::FileId> moved) {
        std::erase_if(folders, [&](const auto& f) {
            return !moved || std::find(f.second.chain.begin(), f.second.chain.end(), *moved) !=
                                 f.second.chain.end();
        });
        folder_at = folders.end();
    }

    static constexpr std::size_t kFoldersHeld = 64;
};

MoveBatch::MoveBatch() : seen_(std::make_unique<Seen>()) {}

namespace {

// parent_or_dot of a normalised path, as text.
std::string_view parent_text(std::string_view normal) {
    const size_t slash = normal.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return slash == 0 ? normal.substr(0, 1) : normal.substr(0, slash);
}

}  // namespace

std::optional<std::string> check_movable(const fs::path& item, const fs::path& library,
                                         const fs::path& desktop, MoveBatch& batch) {
    MoveBatch::Seen& seen = *batch.seen_;
    seen.item.reset();
    std::optional<fs::path> normalized;
    const fs::path& n = is_normalized(item) ? item : normalized.emplace(normalize_path(item));
    if (auto refused = text_refusal(item, n))
        return refused;
    seen.read_places(library, desktop);
    // real_ancestry(n, false) from the item's own metadata, read through its folder held
    // open, and that folder's chain: the normalised path has no "..", so the folder it
    // names is the item's real parent. The move goes through the same handle.
    std::optional<os::FileMeta> meta;
    std::vector<os::FileId> chain;
    const MoveBatch::Seen::Folder* folder = seen.folder(parent_text(n.native()));
    const std::string name = n.filename().native();
    if (folder)
        if (auto m = folder->dir->stat(name)) {
            meta = *m;
            chain.reserve(folder->chain.size() + 1);
            chain.push_back({m->volume_id, m->file_id});
            chain.insert(chain.end(), folder->chain.begin(), folder->chain.end());
        }
    auto is_or_holds_known = [&](const std::vector<os::FileId>& place) {
        return !chain.empty() && holds(place, chain.front());
    };
    if (paths_equal(n, library) || path_starts_with(library, n) ||
        is_or_holds_known(seen.library_chain))
        return kLibraryItself;
    if (paths_equal(n, desktop) || path_starts_with(desktop, n) ||
        is_or_holds_known(seen.desktop_chain))
        return kDesktopItself;
    if (is_system_dir(n) || is_system_item(chain, seen.system))
        return kSystemFolder;
    // is_reparse_point: a link, or a mounted file system (reported so, or a folder on
    // another volume than the folder above it).
    if (meta && (meta->kind == os::FileKind::symlink || meta->mount_root ||
                 (meta->kind == os::FileKind::directory && chain.size() > 1 &&
                  chain[1].volume_id != meta->volume_id)))
        return kLink;
    seen.item = n.native();
    seen.meta = meta;
    seen.chain = std::move(chain);
    seen.dir = folder ? folder->dir : nullptr;
    seen.name = name;
    return std::nullopt;
}

bool lies_within(const fs::path& item, const fs::path& folder, MoveBatch& batch) {
    const MoveBatch::Seen& seen = *batch.seen_;
    // The chain holds only folders above the item (and the item, which the check
    // refused when it is the library).
    if (seen.item && seen.meta && seen.places_read &&
        (is_normalized(item) ? *seen.item == item.native()
                             : *seen.item == normalize_path(item).native()) &&
        folder.native() == seen.library.native() && !seen.library_chain.empty())
        return holds(seen.chain, seen.library_chain.front());
    return os::is_within(item, folder);
}

// [SECTION] Free names

namespace {

// The candidates of unique_destination, with the caller's test of a taken name.
template <class Taken>
doz::Result<fs::path> first_free(const fs::path& folder, const std::string& name, Taken taken) {
    fs::path first = folder / name;
    if (!taken(first))
        return first;
    auto [stem, ext] = split_name(name);
    // A numbered name longer than a name may be would only fail at the rename; the
    // shortest of them tells it at once.
    if (fmt::formatted_size("{} (1){}", stem, ext) > kNameMaxBytes)
        return doz::fail(doz::ErrorKind::other,
                         fmt::format("无法为 {} 生成不重复的文件名：加上编号后超过 {} 字节",
                                     doz::decode_utf8_lossy(name), kNameMaxBytes));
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
// Names a batch chose for copies not yet in place count as taken too.
doz::Result<fs::path> free_for_move(const fs::path& folder, const std::string& name,
                                    const std::set<fs::path>* reserved = nullptr) {
    return first_free(folder, name, [reserved](const fs::path& p) {
        return bool(os::stat_nofollow(p)) || (reserved && reserved->contains(p));
    });
}

}  // namespace

doz::Result<fs::path> unique_destination(const fs::path& folder, const std::string& name) {
    return first_free(folder, name, [](const fs::path& p) { return os::exists_following(p); });
}

doz::Status copy_tree(const fs::path& source, const fs::path& destination) {
    auto from = open_source(source);
    if (!from)
        return doz::fail(from.error());
    return copy_tree_tracked(*from, source, destination).status;
}

// [SECTION] Moves by rename and by copy

namespace {

std::optional<doz::Result<fs::path>> move_by_rename(const Source& from, const fs::path& source,
                                                    const fs::path& folder, os::DirSyncBatch* batch,
                                                    const std::set<fs::path>* reserved,
                                                    CopyPlan& plan, const Known& known,
                                                    os::HiddenMarks* marks) {
    // A missing source is an error, not a move; the text has the shape of a failed
    // rename followed by a failed copy, as callers know it.
    doz::Result<os::FileMeta> meta =
        known.meta ? doz::Result<os::FileMeta>(*known.meta) : from.dir->stat(from.name);
    if (!meta) {
        const std::string text = meta.error().message();
        return doz::fail(wrap(meta.error(), fmt::format("{}（重命名错误：{}）", text, text)));
    }
    const fs::path parent = known.parent ? *known.parent : normalize_path(source).parent_path();
    if (paths_equal(parent, folder))
        return source;
    // Checked before anything is created: the target may be a new folder below the item.
    if (meta->kind == os::FileKind::directory &&
        (path_starts_with(folder, source) ||
         lies_in_item(folder, {meta->volume_id, meta->file_id})))
        return doz::fail(doz::ErrorKind::invalid_input, kIntoItself);
    // Renames without a batch are flushed before the move returns.
    os::DirSyncBatch own_batch;
    os::DirSyncBatch& folders = batch ? *batch : own_batch;
    // Linux names are bytes: the item keeps its own name.
    std::string name = from.name;
    if (name.empty())
        name = "未命名";

    // The usual case first: the folder exists and the name is free there, and the rename
    // tells both. It never replaces, and it fails for an item already in the folder under
    // another spelling (the name is taken by the item itself); any failure goes the whole
    // way below, which gives the same result and texts.
    std::optional<doz::Error> rename_error;
    if (const fs::path first = folder / name; !(reserved && reserved->contains(first))) {
        doz::Status renamed = from.dir->rename_to(from.name, first, folders);
        if (renamed) {
            carry_mark(source, first, marks);
            return first;
        }
        // Another volume refuses every name alike, and only once the folder was found:
        // trying again under a free name would only fail the same way.
        if (os::error_is(renamed.error(), os::FsCondition::cross_device))
            rename_error = renamed.error();
    }
    // Another spelling of the same folder: renaming would only give the item a new name.
    auto same_folder = [&] {
        if (known.in_folder)
            return *known.in_folder;
        auto there = os::file_version(folder);
        return there && from.dir->id() == os::FileId{there->volume_id, there->file_id};
    };
    if (same_folder())
        return source;
    if (!rename_error)
        if (auto made = os::create_dirs(folder); !made)
            return doz::fail(made.error());

    // The rename never replaces: a name taken after it was chosen makes the next
    // attempt choose again.
    fs::path dest;
    if (rename_error) {
        auto free = free_for_move(folder, name, reserved);
        if (!free)
            return doz::fail(free.error());
        dest = *free;
    }
    for (int attempt = 0; attempt < kNameAttempts && !rename_error; ++attempt) {
        auto free = free_for_move(folder, name, reserved);
        if (!free)
            return doz::fail(free.error());
        dest = *free;
        doz::Status renamed = from.dir->rename_to(from.name, dest, folders);
        if (renamed) {
            carry_mark(source, dest, marks);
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
    plan = {dest, name, rename_text, {meta->volume_id, meta->file_id}};
    return std::nullopt;
}

// Copies `source` to a new temporary name in `folder` and returns that name. A failed
// copy leaves nothing of its own behind.
doz::Result<fs::path> copy_to_temp(const Source& from, const fs::path& source,
                                   const fs::path& folder, const CopyPlan& plan,
                                   const CopySink& sink, const os::FileMeta* known = nullptr) {
    CopyOutcome copy;
    fs::path tmp;
    for (int attempt = 0;; ++attempt) {
        if (sink.written)
            sink.written->clear();
        tmp = temp_name_in(folder);
        copy = copy_tree_tracked(from, source, tmp, sink, known);
        const bool name_taken = !copy.status && !copy.created_top &&
                                os::error_is(copy.status.error(), os::FsCondition::already_exists);
        if (!name_taken || attempt + 1 >= kNameAttempts)
            break;
    }
    if (!copy.status) {
        if (copy.created_top)
            os::remove_tree(tmp);
        const doz::Error& e = copy.status.error();
        return doz::fail(wrap(e, with_rename_text(e, plan.rename_text)));
    }
    return tmp;
}

// Gives the copy at `tmp`, already on disk, its real name plan.dest without replacing
// anything; with `choose_again` a name taken meanwhile makes it choose another. The
// folder is added to `folders`. A copy that cannot be placed is removed.
// With `keep`, a copy that cannot be placed stays under its temporary name: its source is
// gone and the journal that names it finishes the move at the next start.
doz::Status place_copy(const fs::path& tmp, const fs::path& folder, CopyPlan& plan,
                       bool choose_again, os::DirSyncBatch& folders, bool keep = false) {
    doz::Status renamed;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        renamed = os::rename_no_replace(tmp, plan.dest, folders);
        if (renamed || !choose_again ||
            !os::error_is(renamed.error(), os::FsCondition::already_exists))
            break;
        auto free = free_for_move(folder, plan.name);
        if (!free) {
            renamed = doz::fail(free.error());
            break;
        }
        plan.dest = *free;
    }
    if (renamed)
        return {};
    if (!keep)
        os::remove_tree(tmp, folders);
    const doz::Error& e = renamed.error();
    return doz::fail(wrap(e, with_rename_text(e, plan.rename_text)));
}

// A copy on disk under its temporary name, waiting for its source to go.
struct Pending {
    Source from;
    fs::path source;       // as the caller named it
    fs::path temp;         // the copy, in the folder of `destination`
    fs::path destination;  // its real name
    std::string rename_text;
    os::FileId source_id;
};

// [SECTION] The journal and finishing copies

// The journal of a run of copies in one target folder: for each copy its temporary and
// real names and its source's path and identity. It is on disk before any source goes,
// so a run cut short is finished or undone at the next start (recover_journal), and each
// item ends at one end only.
constexpr std::string_view kJournalTag = ".doz-moves-";
constexpr std::string_view kJournalHead = "doz-moves 1";
constexpr uint64_t kJournalMaxBytes = 64ull << 20;

std::string hex_text(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += char(hi * 16 + lo);
    }
    return out;
}

fs::path journal_name_in(const fs::path& folder) {
    std::string name = temp_name_in({}).filename().native();
    name.replace(0, kTempTag.size(), kJournalTag);
    return folder / name;
}

// Writes the journal of `items` (all in `folder`) under a temporary name, then gives it
// its own; a journal cut short is an ordinary leftover.
doz::Result<fs::path> write_journal(const fs::path& folder,
                                    const std::vector<const Pending*>& items) {
    std::string text = fmt::format("{}\n", kJournalHead);
    for (const Pending* p : items) {
        std::error_code ec;
        fs::path source = fs::absolute(p->from.dir->path() / p->from.name, ec);
        if (ec)
            source = p->from.dir->path() / p->from.name;
        text += fmt::format("{} {} {} {} {}\n", hex_text(p->temp.filename().native()),
                            hex_text(p->destination.filename().native()), p->source_id.volume_id,
                            p->source_id.file_id, hex_text(source.native()));
    }
    text += "end\n";
    const fs::path tmp = temp_name_in(folder);
    const fs::path journal = journal_name_in(folder);
    if (auto written = os::write_durable(tmp, text, {}); !written) {
        os::remove_file_quiet(tmp);
        return doz::fail(written.error());
    }
    if (auto renamed = os::rename_no_replace(tmp, journal); !renamed) {
        os::remove_file_quiet(tmp);
        return doz::fail(renamed.error());
    }
    return journal;
}

// What a finished copy came to: its path, or the error that tells where the item is.
using Finished = std::function<void(const Pending&, doz::Result<fs::path>)>;

// The second half of moves by copy, once the copies are on disk under their temporary
// names: each source goes, and only then does its copy take its real name; a source that
// cannot go is left whole and its copy removed. The journal covers the run until every
// item is at one end, so a kill at any point leaves each item whole at one end only.
void finish_copies(const std::vector<Pending>& items, os::DirSyncBatch& folders,
                   os::HiddenMarks* marks, const Finished& done) {
    std::map<fs::path, std::vector<const Pending*>> by_folder;
    for (const Pending& p : items)
        by_folder[parent_or_dot(p.destination)].push_back(&p);
    for (const auto& [folder, group] : by_folder) {
        auto journal = write_journal(folder, group);
        if (!journal) {
            // Nothing is gone yet: every source stays and its copy goes.
            for (const Pending* p : group) {
                os::remove_tree(p->temp, folders);
                const std::string inner =
                    fmt::format("无法记录移动（{}），操作已回滚", journal.error().message());
                done(*p, doz::fail(wrap(journal.error(), fmt::format("{}（重命名错误：{}）", inner,
                                                                     p->rename_text))));
            }
            continue;
        }
        bool keep_journal = false;
        os::DirSyncBatch settled;
        for (const Pending* p : group) {
            os::RemoveOutcome removed = discard(p->from, settled);
            if (removed.error && !removed.removed_any) {
                const doz::Error& re = *removed.error;
                os::RemoveOutcome rollback = os::remove_tree(p->temp, settled);
                std::string inner;
                if (!rollback.error) {
                    inner = fmt::format("已复制但无法删除源文件（{}），操作已回滚", re.message());
                } else {
                    // The journal stays: the next start removes the copy beside its source.
                    keep_journal = true;
                    inner = fmt::format(
                        "已复制但无法删除源文件（{}），回滚也失败（{}"
                        "）；源与目标同时存在，请手动核对",
                        re.message(), rollback.error->message());
                }
                done(*p, doz::fail(
                             wrap(re, fmt::format("{}（重命名错误：{}）", inner, p->rename_text))));
                continue;
            }
            CopyPlan plan{p->destination, p->destination.filename().native(), p->rename_text,
                          p->source_id};
            if (auto placed = place_copy(p->temp, folder, plan, true, settled, true); !placed) {
                keep_journal = true;
                done(*p, doz::fail(placed.error()));
                continue;
            }
            carry_mark(p->source, plan.dest, marks);
            if (removed.error) {
                // Part of the source is gone: the copy is now the only complete item.
                const doz::Error& re = *removed.error;
                done(*p, doz::fail(wrap(
                             re, fmt::format("已复制但无法完整删除源文件夹（{}），完整副本保留在 "
                                             "{}；请手动核对（重命名错误：{}）",
                                             re.message(), lossy(plan.dest), p->rename_text))));
                continue;
            }
            done(*p, plan.dest);
        }
        // Every item is at one end, on disk, before the journal goes.
        settled.flush();
        if (!keep_journal)
            (void)os::remove_file(*journal, folders);
    }
}

}  // namespace

// [SECTION] Recovery of killed runs

namespace {

// Finishes or undoes the run a killed process's journal `name` in `folder` describes:
// a copy whose source is still there (the same item) goes, one whose source is gone
// takes its real name, or the first free name when that was taken since. Returns how
// many copies it settled.
std::size_t recover_journal(const fs::path& folder, const std::string& name) {
    const fs::path journal = folder / name;
    std::size_t settled = 0;
    auto text = os::read_file(journal, kJournalMaxBytes);
    if (!text)
        return 0;
    std::vector<std::string_view> lines;
    for (std::string_view rest = *text; !rest.empty();) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            break;  // written whole before it took its name: not one of ours
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    if (lines.size() < 2 || lines.front() != kJournalHead || lines.back() != "end")
        return 0;
    os::DirSyncBatch folders;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        std::vector<std::string_view> fields;
        for (std::string_view rest = lines[i];;) {
            const size_t sp = rest.find(' ');
            fields.push_back(rest.substr(0, sp));
            if (sp == std::string_view::npos)
                break;
            rest.remove_prefix(sp + 1);
        }
        if (fields.size() != 5)
            continue;
        auto temp = from_hex(fields[0]);
        auto real = from_hex(fields[1]);
        auto source = from_hex(fields[4]);
        os::FileId id;
        auto number = [](std::string_view t, uint64_t& out) {
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
            return ec == std::errc() && end == t.data() + t.size();
        };
        if (!temp || !real || !source || !temp_owner(*temp) ||
            temp->find('/') != std::string::npos || real->find('/') != std::string::npos ||
            real->empty() || !number(fields[2], id.volume_id) || !number(fields[3], id.file_id))
            continue;
        const fs::path copy = folder / *temp;
        if (!os::stat_nofollow(copy))
            continue;  // placed, or removed, before the end
        auto left = os::stat_nofollow(fs::path(*source));
        if (left && os::FileId{left->volume_id, left->file_id} == id) {
            // The source is whole where it was: the move is undone.
            if (!os::remove_tree(copy, folders).error)
                ++settled;
            continue;
        }
        auto free = free_for_move(folder, *real);
        if (free && os::rename_no_replace(copy, *free, folders))
            ++settled;
    }
    folders.flush();
    (void)os::remove_entry(journal);
    return settled;
}

std::optional<uint32_t> journal_owner(std::string_view name) {
    if (!name.starts_with(kJournalTag))
        return std::nullopt;
    return temp_owner(std::string(kTempTag) + std::string(name.substr(kJournalTag.size())));
}

}  // namespace

std::size_t sweep_move_leftovers(const fs::path& folder) {
    auto reader = os::DirReader::open(folder);
    if (!reader)
        return 0;
    std::vector<std::string> journals;
    std::vector<std::string> leftovers;
    while (auto name = reader->next()) {
        if (!*name)
            continue;
        // A name of a process still running may be a move in progress.
        if (auto owner = temp_owner(**name); owner && !os::process_running(*owner))
            leftovers.push_back(**name);
        else if (auto writer = journal_owner(**name); writer && !os::process_running(*writer))
            journals.push_back(**name);
    }
    // The journals first: the copies they name are among the temporary names.
    std::size_t removed = 0;
    for (const std::string& name : journals)
        removed += recover_journal(folder, name);
    os::DirSyncBatch folders;
    for (const std::string& name : leftovers)
        if (os::stat_nofollow(folder / name) && !os::remove_tree(folder / name, folders).error)
            ++removed;
    return removed;
}

// [SECTION] Moves and batches

doz::Result<fs::path> move_item(const fs::path& source, const fs::path& folder,
                                os::DirSyncBatch* batch) {
    auto from = open_source(source);
    if (!from) {
        const std::string text = from.error().message();
        return doz::fail(wrap(from.error(), fmt::format("{}（重命名错误：{}）", text, text)));
    }
    CopyPlan plan;
    if (auto done = move_by_rename(*from, source, folder, batch, nullptr, plan))
        return *done;
    const fs::path tmp = DOZ_TRY(copy_to_temp(*from, source, folder, plan, {}));
    std::optional<doz::Result<fs::path>> result;
    os::DirSyncBatch removal;
    finish_copies({{*from, source, tmp, plan.dest, plan.rename_text, plan.source_id}},
                  batch ? *batch : removal, nullptr,
                  [&](const Pending&, doz::Result<fs::path> r) { result = std::move(r); });
    return std::move(*result);
}

MoveBatch::~MoveBatch() {
    (void)finish();
}

void MoveBatch::settle(os::DirSyncBatch* folders_left) {
    early_flush_.reset();  // the flush under way ends before the closing one starts
    unflushed_files_ = 0;
    // Many copies: one flush of their volume costs less than one flush per item. When it
    // reports an error, each copy is flushed on its own to tell which ones failed.
    std::size_t items = 0;
    std::set<fs::path> folders;
    for (const Copied& c : copied_) {
        items += c.written.size();
        folders.insert(parent_or_dot(c.destination));
    }
    bool volume_flushed = items >= kVolumeFlushFrom;
    for (auto it = folders.begin(); volume_flushed && it != folders.end(); ++it)
        volume_flushed = bool(os::flush_volume(*it));
    // Flushed one by one: every copy's writes are under way before the first flush waits.
    for (auto c = copied_.begin(); !volume_flushed && c != copied_.end(); ++c)
        for (const fs::path& p : c->written)
            os::start_flush(p);
    std::vector<Copied> ready;
    for (Copied& c : copied_) {
        doz::Status flushed;
        for (auto it = c.written.begin(); !volume_flushed && it != c.written.end(); ++it) {
            flushed = os::flush_item(*it);
            if (!flushed)
                break;
        }
        if (!flushed) {
            // Not on disk, so the source stays; the copy goes.
            os::remove_tree(c.temp, folders_);
            const doz::Error& e = flushed.error();
            failures_.push_back(
                {c.source, c.destination, wrap(e, with_rename_text(e, c.rename_text))});
            continue;
        }
        ready.push_back(std::move(c));
    }
    copied_.clear();
    sources_.clear();
    reserved_.clear();
    // The renames so far, before any source goes; with no copy to place, the last flush
    // below is the same one.
    if (!ready.empty())
        folders_.flush();
    std::vector<Pending> pending;
    pending.reserve(ready.size());
    for (Copied& c : ready)
        pending.push_back({Source{std::move(c.from_dir), std::move(c.from_name)},
                           c.source,
                           c.temp,
                           c.destination,
                           c.rename_text,
                           {c.source_volume, c.source_file}});
    finish_copies(pending, folders_, &marks_, [&](const Pending& p, doz::Result<fs::path> r) {
        if (!r)
            failures_.push_back({p.source, p.destination, r.error()});
    });
    if (folders_left)
        folders_left->take(folders_);
    else
        folders_.flush();
}

bool MoveBatch::holds_or_lies_in(const std::string& key) const {
    if (sources_.empty())
        return false;
    // A waiting source that is the item or one of its folders.
    for (size_t cut = key.size(); cut != std::string::npos && cut > 0;
         cut = key.rfind('/', cut - 1)) {
        if (sources_.contains(key.substr(0, cut)))
            return true;
    }
    if (sources_.contains("/"))
        return true;
    // A waiting source below the item: names that begin with "item/" sort together.
    const std::string below = key.ends_with('/') ? key : key + '/';
    auto it = sources_.lower_bound(below);
    return it != sources_.end() && it->starts_with(below);
}

std::vector<MoveBatch::Failure> MoveBatch::finish(os::DirSyncBatch* folders) {
    settle(folders);
    return std::exchange(failures_, {});
}

doz::Result<fs::path> move_item(const fs::path& source, const fs::path& folder, MoveBatch& batch) {
    // An item inside a waiting one, or holding one, would be copied twice.
    const std::string key =
        is_normalized(source) ? source.native() : normalize_path(source).native();
    // The item as the batch's last check found it: through the same open folder, with
    // the metadata read then, while nothing moved in between.
    MoveBatch::Seen& seen = *batch.seen_;
    Known known;
    std::optional<Source> from;
    fs::path parent;
    if (seen.item && *seen.item == key && seen.dir) {
        from = Source{seen.dir, seen.name};
        if (seen.meta) {
            known.meta = &*seen.meta;
            // An absolute path's folder as the check read it (a relative one's is "." there).
            if (key.starts_with('/')) {
                parent = fs::path(parent_text(key));
                known.parent = &parent;
            }
            // The check read the item's folder and the library when the batch began.
            if (seen.chain.size() > 1 && seen.places_read &&
                folder.native() == seen.library.native() && !seen.library_chain.empty())
                known.in_folder = seen.chain[1] == seen.library_chain.front();
        }
    }
    if (batch.holds_or_lies_in(key)) {
        batch.settle();
        known = {};
    }
    // What the item is, for the folders held below it when it moves.
    std::optional<os::FileId> folder_id;
    bool maybe_folder = true;
    if (from && seen.meta) {
        maybe_folder = seen.meta->kind == os::FileKind::directory;
        folder_id = os::FileId{seen.meta->volume_id, seen.meta->file_id};
    }
    seen.item.reset();
    if (!from) {
        auto opened = open_source(source);
        if (!opened) {
            const std::string text = opened.error().message();
            return doz::fail(wrap(opened.error(), fmt::format("{}（重命名错误：{}）", text, text)));
        }
        from = std::move(*opened);
    }
    CopyPlan plan;
    if (auto done = move_by_rename(*from, source, folder, &batch.folders_, &batch.reserved_, plan,
                                   known, &batch.marks_)) {
        if (*done && **done != source && maybe_folder)
            seen.forget_within(folder_id);
        return *done;
    }
    MoveBatch::Copied copied{source,
                             {},
                             {},
                             {},
                             plan.rename_text,
                             from->dir,
                             from->name,
                             plan.source_id.volume_id,
                             plan.source_id.file_id};
    copied.temp = DOZ_TRY(copy_to_temp(*from, source, folder, plan,
                                       {os::CopyFlush::later, &copied.written}, known.meta));
    copied.destination = plan.dest;
    batch.reserved_.insert(plan.dest);
    batch.unflushed_files_ += copied.written.size();
    batch.copied_.push_back(std::move(copied));
    // A batch that will flush its volume gets that flush under way while it copies on.
    if (!batch.early_flush_ && batch.unflushed_files_ >= kVolumeFlushFrom)
        batch.early_flush_ = std::make_unique<os::EarlyFlush>(folder);
    if (batch.early_flush_ && batch.unflushed_files_ >= kEarlyFlushEvery) {
        batch.early_flush_->ask();
        batch.unflushed_files_ = 0;
    }
    batch.sources_.insert(key);
    return plan.dest;
}

}  // namespace dad
