/*
 * Carries out the panel's commands on files and keeps the organizer's records in step with them. A
 * command first touches the disk, then changes the records under their path keys, persists them,
 * reloads the items and returns an ItemOutcome with the message. The collect and move commands are
 * split in two: a *_files function works on a dad::Organizer alone and returns a BatchEnd, whose
 * function later updates the model and builds the message. run_batch_here joins both halves. A
 * failed save does not undo the file work; it is added to the message.
 */
#include "ops/item_ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "dad/collect.hpp"
#include "dad/move.hpp"
#include "dad/paths.hpp"
#include "ddesk/desktop.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/utf8.hpp"

namespace fs = std::filesystem;

namespace doz::box {

// For messages only: bytes that are not valid UTF-8 are replaced, so the text may not lead back to
// the same path.
std::string text_of(const fs::path& p) {
    const std::u8string u = p.u8string();
    return doz::decode_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(u.data()), u.size()));
}

namespace {

fs::path path_of(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

void report(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

// Empty, "." or "..", or holding a character that no file system of the desktop's
// users takes in a name.
bool valid_item_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // A slash would put the renamed or new item into another folder. Searching byte by byte is
    // enough in UTF-8, since none of these ASCII characters occurs inside a longer sequence.
    return name.find_first_of("/\\*:?<>|\"") == std::string_view::npos;
}

// Changes memory only; the caller persists. A key without records is no error.
void drop_records(dad::OrganizerConfig& cfg, const std::string& key) {
    cfg.overrides.erase(key);
    cfg.excluded.erase(key);
    cfg.hidden.erase(key);
}

// Falls back to the key itself when no category has it, so a message still has a name to show.
std::string category_label(const ItemModel& model, const std::string& key) {
    for (const auto& c : model.config().categories)
        if (c.key == key)
            return c.label;
    return key;
}

// Follows links, so a link to a folder counts as one. An error, such as a missing path, reads as
// false.
bool is_directory_following(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

ItemOutcome toast(std::string text) {
    ItemOutcome out;
    out.toast = std::move(text);
    return out;
}

}  // namespace

ItemShell ItemShell::system() {
    ItemShell s;
    // The desktop layer hands the bytes on to GIO as they are.
    auto native = [](doz::Status (*call)(const std::string&)) {
        return [call](const fs::path& p) { return call(p.native()); };
    };
    s.open = native(dgui::open_path);
    s.reveal = native(dgui::reveal_path);
    s.properties = native(dgui::show_properties);
    s.trash = native(dgui::trash_path);
    s.pick_folder = dgui::pick_folder;
    return s;
}

// [open, reveal, properties]

ItemOutcome open_item(ItemModel& model, const ItemShell& shell, const fs::path& path) {
    if (auto st = shell.open(path); !st)
        return toast(fmt::format("无法打开：{}", st.error().message()));
    ItemOutcome out;
    out.close_panel = model.config().close_after_open;
    return out;
}

ItemOutcome reveal_item(const ItemShell& shell, const fs::path& path) {
    // A path that is gone cannot be shown selected; say so before asking the file manager.
    if (auto meta = doz::os::stat_nofollow(path); !meta)
        return toast(fmt::format("无法在资源管理器中显示：{}",
                                 fmt::format("无法解析路径（{}）", meta.error().message())));
    if (auto st = shell.reveal(path); !st)
        return toast(
            fmt::format("无法在资源管理器中显示：{}",
                        fmt::format("无法在资源管理器中定位（{}）", st.error().message())));
    ItemOutcome out;
    out.close_panel = true;
    return out;
}

ItemOutcome show_item_properties(const ItemShell& shell, const fs::path& path) {
    if (auto st = shell.properties(path); !st)
        return toast(fmt::format("无法打开属性：{}",
                                 fmt::format("ShowItemProperties 失败：{}", st.error().message())));
    ItemOutcome out;
    out.close_panel = true;
    return out;
}

// [delete]

ItemOutcome delete_items(ItemModel& model, const ItemShell& shell,
                         const std::vector<fs::path>& paths) {
    ItemOutcome out;
    out.clear_icon_cache = true;
    // Must return here: with no paths nothing is removed and no reason is recorded, so the branch
    // for a complete failure would dereference an empty first_reason.
    if (paths.empty()) {
        out.toast = fmt::format("已将 {} 项移入回收站", 0);
        return out;
    }
    std::vector<fs::path> removed;
    // Every failure goes to stderr, but the message has room for one reason, and it is shown only
    // when nothing could be removed. Two of three trashed gives the counts 2 and 1 without a
    // reason.
    std::optional<std::string> first_reason;
    for (const auto& p : paths) {
        if (auto st = shell.trash(p); st) {
            removed.push_back(p);
        } else {
            report(
                fmt::format("[dad-izadezuze] 删除 {} 失败: {}", text_of(p), st.error().message()));
            if (!first_reason)
                first_reason = st.error().message();
        }
    }
    if (removed.empty()) {
        out.toast = fmt::format("删除失败：{}", *first_reason);
        return out;
    }
    // Only the items that really went to the trash lose their records; those that failed stay
    // where they are and keep theirs.
    const doz::Status saved = forget_item_records(model, removed);
    const std::size_t failed = paths.size() - removed.size();
    out.toast = with_records_note(
        failed == 0 ? fmt::format("已将 {} 项移入回收站", removed.size())
                    : fmt::format("已将 {} 项移入回收站，{} 项失败", removed.size(), failed),
        saved);
    return out;
}

doz::Status forget_item_records(ItemModel& model, const std::vector<fs::path>& paths) {
    for (const auto& p : paths)
        drop_records(model.org.config, dad::path_key(p));
    // The result is held back until the selection and the listing are updated, since the items are
    // gone whether or not the save succeeds.
    doz::Status saved = model.persist_records();
    for (const auto& p : paths)
        model.selection.erase(p);
    model.reload_items();
    return saved;
}

std::string with_records_note(std::string message, const doz::Status& saved) {
    if (saved)
        return message;
    return fmt::format("{}，但记录未能保存：{}", message, saved.error().message());
}

// [rename]

ItemOutcome rename_item(ItemModel& model, const fs::path& path, std::string_view new_name) {
    auto fail = [](std::string_view why) { return toast(fmt::format("重命名失败：{}", why)); };
    const std::string_view name = doz::trim_white_space(new_name);
    if (!valid_item_name(name))
        return fail("文件名无效");
    if (!path.has_parent_path() || !path.has_filename())
        return fail("没有父目录");
    // The typed name is UTF-8; the item keeps its own bytes up to the rename.
    const fs::path target = path.parent_path() / path_of(name);
    // Starts out as success. An unchanged name skips the whole block below, so nothing is renamed
    // or saved, yet the items reload and the message still reports a rename.
    doz::Status saved;
    if (target.native() != path.native()) {
        // Both tests matter: the first names the common case (a dangling link included),
        // the rename itself refuses a name taken in between.
        if (doz::os::stat_nofollow(target))
            return fail("同名文件已存在");
        if (auto st = doz::os::rename_no_replace(path, target); !st) {
            if (doz::os::error_is(st.error(), doz::os::FsCondition::already_exists))
                return fail("同名文件已存在");
            return fail(st.error().message());
        }
        // Records are stored under a key made from the path, so all three kinds must move to the
        // new key, or the item would lose its category, exclusion and hidden state with the
        // rename.
        dad::OrganizerConfig& cfg = model.org.config;
        const std::string old_key = dad::path_key(path);
        const std::string new_key = dad::path_key(target);
        if (auto it = cfg.overrides.find(old_key); it != cfg.overrides.end()) {
            // Copied out first, because the erase ends the iterator's life. Erasing before
            // inserting also keeps the record if both paths give the same key.
            std::string category = it->second;
            cfg.overrides.erase(it);
            cfg.overrides[new_key] = std::move(category);
        }
        // The number erased tells whether the item was in the set, so one that was not excluded
        // does not become so.
        if (cfg.excluded.erase(old_key) > 0)
            cfg.excluded.insert(new_key);
        if (cfg.hidden.erase(old_key) > 0)
            cfg.hidden.insert(new_key);
        saved = model.persist_records();
        dad::notify_dir_changed(model.org.desktop);
    }
    model.reload_items();
    return toast(with_records_note("已重命名", saved));
}

// [manual categories]

ItemOutcome clear_manual_category(ItemModel& model, const std::vector<fs::path>& paths) {
    // Counts the records removed, not the paths given: five paths of which two had a manual
    // category give 2.
    std::size_t n = 0;
    for (const auto& p : paths)
        n += model.org.config.overrides.erase(dad::path_key(p));
    const doz::Status saved = model.persist_records();
    model.reload_items();
    return toast(with_records_note(fmt::format("已恢复 {} 项的自动分类", n), saved));
}

ItemOutcome reclassify_all(ItemModel& model) {
    // Read before the clear, which would leave nothing to count.
    const std::size_t n = model.org.config.overrides.size();
    model.org.config.overrides.clear();
    const doz::Status saved = model.persist_records();
    model.reload_items();
    return toast(
        with_records_note(fmt::format("已按规则重新分类（清除 {} 项手动记录）", n), saved));
}

ItemOutcome assign_to_category(ItemModel& model, const std::vector<fs::path>& paths,
                               const std::string& key) {
    dad::OrganizerConfig& cfg = model.org.config;
    std::size_t n = 0;
    const bool exists = std::any_of(cfg.categories.begin(), cfg.categories.end(),
                                    [&](const dad::Category& c) { return c.key == key; });
    // A key that no category has changes no record: n stays 0 and the message shows the bare key
    // as the name.
    if (exists) {
        for (const auto& p : paths) {
            const std::string k = dad::path_key(p);
            // Being put into a category by hand ends an earlier exclusion of the item.
            cfg.excluded.erase(k);
            cfg.overrides[k] = key;
        }
        n = paths.size();
    }
    const doz::Status saved = model.persist_records();
    model.reload_items();
    return toast(with_records_note(
        fmt::format("已将 {} 项归入「{}」", n, category_label(model, key)), saved));
}

// [collect]

namespace {

// Leaves the Desktop page after a collect, since the items are no longer there.
void leave_desktop_page(ItemModel& model, Page next, ItemOutcome& out) {
    // A collect started from another page leaves the user on that page.
    if (model.page.kind != Page::Kind::Desktop)
        return;
    model.page = std::move(next);
    out.reset_tab_scroll = true;
    // The page was just replaced, so the visible rows have to be worked out again for it.
    model.refresh_visible();
}

// `text` followed by the note of the items left, if any.
std::string with_skipped(std::string text, const std::vector<dad::CollectSkip>& skipped) {
    if (const std::string note = dad::skipped_note(skipped); !note.empty())
        text += "；" + note;
    return text;
}

// What the file half found out, kept in the BatchEnd's function until the message is built.
struct Collected {
    uint64_t n = 0;
    doz::Status saved;
    std::vector<dad::CollectSkip> skipped;
};

// Collects and records: the moves' last folder flushes wait until the new records file is
// written, and both go to the disk together, before the records take their place.
Collected collect_and_persist(dad::Organizer& org, const std::vector<fs::path>& paths) {
    doz::os::DirSyncBatch moved;
    Collected out;
    out.n = dad::collect_into_library(org, paths, &moved, &out.skipped);
    // The callback refers to the local batch, which is safe to capture by reference because
    // persist gets it inside this function.
    out.saved = org.config.persist([&moved] { moved.flush(); });
    moved.flush();  // when the save failed before its file was written
    return out;
}

// For work that may have changed files or records: the listing is read again before the end
// function runs.
BatchEnd ending(std::function<ItemOutcome(ItemModel&)> end) {
    return BatchEnd{true, std::move(end)};
}

}  // namespace

ItemOutcome run_batch_here(ItemModel& model, const std::function<BatchEnd(dad::Organizer&)>& work) {
    // The file half runs first and sees only the organizer. The reload comes before the end
    // function, so that function works on a model which already lists the new state; an empty
    // function gives a plain outcome without a message.
    const BatchEnd end = keeping_options(model.org, work);
    if (end.relist)
        model.reload_items();
    return end.end ? end.end(model) : ItemOutcome{};
}

BatchEnd confirm_collect_files(dad::Organizer& org, const std::vector<fs::path>& paths) {
    if (paths.empty())
        return BatchEnd{false, {}};
    // The capture is evaluated while the function object is built, so the collecting and saving
    // happen now, in the file half. Only the body waits for the model.
    return ending([c = collect_and_persist(org, paths)](ItemModel& model) {
        ItemOutcome out;
        leave_desktop_page(model, Page::all(), out);
        out.toast = with_records_note(
            with_skipped(fmt::format("已收纳 {} 项到收纳库", c.n), c.skipped), c.saved);
        return out;
    });
}

ItemOutcome confirm_collect(ItemModel& model, const std::vector<fs::path>& paths) {
    return run_batch_here(model,
                          [&](dad::Organizer& org) { return confirm_collect_files(org, paths); });
}

BatchEnd collect_paths_files(dad::Organizer& org, const std::vector<fs::path>& paths) {
    return ending([c = collect_and_persist(org, paths)](ItemModel& model) {
        ItemOutcome out;
        leave_desktop_page(model, Page::all(), out);
        // With nothing collected the message is either the note on the items left behind or, if
        // there were none, that there was nothing to collect.
        if (c.n > 0)
            out.toast = with_records_note(
                with_skipped(fmt::format("已收纳 {} 项到收纳库并自动分类", c.n), c.skipped),
                c.saved);
        else
            out.toast = c.skipped.empty() ? "没有可收纳的项目" : dad::skipped_note(c.skipped);
        return out;
    });
}

ItemOutcome collect_paths(ItemModel& model, const std::vector<fs::path>& paths) {
    return run_batch_here(model,
                          [&](dad::Organizer& org) { return collect_paths_files(org, paths); });
}

BatchEnd collect_into_category_files(dad::Organizer& org, const std::vector<fs::path>& paths,
                                     const std::string& key) {
    // done counts every item that ends up in the category, moved only those that changed place. Of
    // three paths, one already in the library and two moved, with one of these failing at the end
    // of the batch, moved is 1 and done is 2.
    std::size_t done = 0;
    std::size_t moved = 0;
    doz::os::DirSyncBatch synced;
    // Each check and its move go through one batch: the move acts on the item checked.
    dad::MoveBatch batch;
    std::vector<fs::path> placed;  // the new paths, recorded once the batch ended
    std::vector<dad::CollectSkip> skipped;
    for (const auto& p : paths) {
        const fs::path q = dad::normalize_path(p);
        if (auto refusal = dad::check_movable(q, org.library, org.desktop, batch)) {
            report(fmt::format("[dad-izadezuze] 拒绝收纳 {}: {}", text_of(q), *refusal));
            skipped.push_back({q, *refusal});
            continue;
        }
        // Already in the library: only the category record changes, and the file stays where it
        // is.
        if (dad::path_starts_with(q, org.library)) {
            dad::assign_category_override(org.config, q, key);
            ++done;
            continue;
        }
        auto r = dad::move_item(q, org.library, batch);
        if (!r) {
            report(
                fmt::format("[dad-izadezuze] 收纳 {} 失败: {}", text_of(q), r.error().message()));
            skipped.push_back({q, r.error().message()});
            continue;
        }
        // The destination is kept rather than worked out again from the source, because the record
        // has to name the path the move reported.
        placed.push_back(*r);
        if (dad::path_starts_with(q, org.desktop))
            dad::notify_dir_changed(org.desktop);
    }
    // A move accepted above can still fail when the batch finishes. Its destination is taken out
    // again, so no category record is made for a file that did not arrive.
    for (const dad::MoveBatch::Failure& f : batch.finish(&synced)) {
        report(
            fmt::format("[dad-izadezuze] 收纳 {} 失败: {}", text_of(f.source), f.error.message()));
        std::erase(placed, f.destination);
    }
    for (const fs::path& r : placed)
        dad::assign_category_override(org.config, r, key);
    moved = placed.size();
    done += moved;
    // The moves are on disk before the records name their new paths.
    synced.flush();
    doz::Status saved = org.config.persist();
    // Captured by value, the parameters key and org's results included, because the function
    // outlives this call. It needs nothing but the model passed to it.
    return ending([=, skipped = std::move(skipped), saved = std::move(saved)](ItemModel& model) {
        ItemOutcome out;
        leave_desktop_page(model, Page::category(key), out);
        const std::string label = category_label(model, key);
        if (done == 0 && !skipped.empty())
            out.toast = dad::skipped_note(skipped);
        else
            out.toast = with_records_note(
                with_skipped(moved > 0 ? fmt::format("已收纳 {} 项到收纳库「{}」", done, label)
                                       : fmt::format("已将 {} 项归入「{}」", done, label),
                             skipped),
                saved);
        return out;
    });
}

ItemOutcome collect_into_category(ItemModel& model, const std::vector<fs::path>& paths,
                                  const std::string& key) {
    return run_batch_here(
        model, [&](dad::Organizer& org) { return collect_into_category_files(org, paths, key); });
}

// [move into a folder]

BatchEnd move_into_folder_files(dad::Organizer& org, const std::vector<fs::path>& paths,
                                const fs::path& folder) {
    // Checked for all paths before the first move, so one bad path refuses the whole batch with
    // nothing changed: moving /d/a and /d/b into /d/a/sub moves neither. No reload is asked for.
    for (const auto& p : paths)
        if (dad::path_starts_with(folder, p))
            return BatchEnd{false, [](ItemModel&) { return toast("不能把文件夹移进它自己"); }};

    std::size_t moved = 0;
    std::size_t failed = 0;
    bool from_desktop = false;
    doz::os::DirSyncBatch synced;
    // If the target is not a folder, every path counts as failed and no move is tried.
    if (!is_directory_following(folder)) {
        failed = paths.size();
    } else {
        // Each check and its move go through one batch: the move acts on the item checked.
        dad::MoveBatch batch;
        // Facts about the old path, noted when the move is accepted. The records themselves are
        // dropped only after the batch has finished, since a move that fails there must keep them.
        struct Moved {
            fs::path to;
            std::string key;  // of the old path
            bool was_hidden = false;
            bool from_desktop = false;
        };
        std::vector<Moved> done;
        for (const auto& p : paths) {
            const fs::path q = dad::normalize_path(p);
            if (auto refusal = dad::check_movable(q, org.library, org.desktop, batch)) {
                report(fmt::format("[dad-izadezuze] 拒绝移动 {}: {}", text_of(q), *refusal));
                ++failed;
                continue;
            }
            const fs::path parent = q.parent_path();
            // An item that is already in the folder counts neither as moved nor as failed. If this
            // holds for all of them, both counts stay 0 and the last message below is used.
            if (dad::path_starts_with(folder, q) ||
                (!parent.empty() && is_directory_following(parent) &&
                 dad::paths_equal(parent, folder)))
                continue;
            const std::string k = dad::path_key(q);
            auto r = dad::move_item(q, folder, batch);
            if (!r) {
                report(fmt::format("[dad-izadezuze] 移入 {} 失败: {}", text_of(q),
                                   r.error().message()));
                ++failed;
                continue;
            }
            done.push_back(
                {*r, k, org.config.hidden.contains(k), dad::path_starts_with(q, org.desktop)});
        }
        // Late failures leave the list of finished moves here, before the loop below clears hidden
        // flags and records.
        for (const dad::MoveBatch::Failure& f : batch.finish(&synced)) {
            report(fmt::format("[dad-izadezuze] 移入 {} 失败: {}", text_of(f.source),
                               f.error.message()));
            ++failed;
            std::erase_if(done, [&](const Moved& m) { return m.to == f.destination; });
        }
        for (const Moved& m : done) {
            // The hidden record is about to go. A file left with its hidden flag would then stay
            // out of sight with no record of why.
            if (m.was_hidden && doz::os::is_hidden(m.to))
                (void)doz::os::set_hidden(m.to, false);
            drop_records(org.config, m.key);
            from_desktop = from_desktop || m.from_desktop;
        }
        moved = done.size();
        // The moves reach the disk before the records of the old paths are dropped from the saved
        // file.
        synced.flush();
        if (from_desktop)
            dad::notify_dir_changed(org.desktop);
    }
    doz::Status saved = org.config.persist();

    // A path such as the root has no last part, so the whole path stands in as the name.
    const std::string name = folder.has_filename() ? text_of(folder.filename()) : text_of(folder);
    return ending([=, saved = std::move(saved)](ItemModel&) {
        // Failures take precedence: two moved and one failed reports both counts and leaves out
        // the folder's name.
        if (failed > 0)
            return toast(
                with_records_note(fmt::format("已移入 {} 项，{} 项失败", moved, failed), saved));
        if (moved > 0)
            return toast(
                with_records_note(fmt::format("已移入 {} 项到「{}」", moved, name), saved));
        return toast("这些项目已经在目标文件夹中");
    });
}

ItemOutcome move_into_folder(ItemModel& model, const std::vector<fs::path>& paths,
                             const fs::path& folder) {
    return run_batch_here(
        model, [&](dad::Organizer& org) { return move_into_folder_files(org, paths, folder); });
}

std::optional<fs::path> choose_move_folder(const ItemShell& shell) {
    auto chosen = shell.pick_folder(std::string(kPickFolderTitle));
    // No choice and a choice that is not a folder give the same empty result, and the caller then
    // does nothing and shows no message.
    if (!chosen)
        return std::nullopt;
    fs::path folder = path_of(*chosen);
    if (!is_directory_following(folder))
        return std::nullopt;
    return folder;
}

ItemOutcome choose_folder_and_move(ItemModel& model, const ItemShell& shell,
                                   const std::vector<fs::path>& paths) {
    const auto folder = choose_move_folder(shell);
    if (!folder)
        return {};
    return move_into_folder(model, paths, *folder);
}

// [new folder]

ItemOutcome create_folder(ItemModel& model, const fs::path& parent, std::string_view typed) {
    // Run on the spot, so that each failing step can return early and all of them share one
    // message below.
    auto created = [&]() -> doz::Result<fs::path> {
        const std::string_view name = doz::trim_white_space(typed);
        if (!valid_item_name(name))
            return doz::fail(doz::ErrorKind::invalid_input, "文件夹名无效");
        // The parent itself must be a folder: a link to one is refused like a file.
        auto meta = doz::os::stat_nofollow(parent);
        if (!meta || meta->kind != doz::os::FileKind::directory)
            return doz::fail(doz::ErrorKind::invalid_input, "目标不是文件夹");
        // The name may be changed here to avoid one already in the folder, so later steps use the
        // returned path, not the typed text.
        const fs::path target = DOZ_TRY(dad::unique_destination(parent, std::string(name)));
        DOZ_TRYV(doz::os::create_dir(target));
        return target;
    }();
    if (!created)
        return toast(fmt::format("新建文件夹失败：{}", created.error().message()));

    const dad::Organizer& org = model.org;
    if (dad::path_starts_with(parent, org.desktop))
        dad::notify_dir_changed(org.desktop);
    // Opens the parent in the listing so that the new folder is seen after the reload. The library
    // and the desktop themselves are not entered as expanded folders.
    if (!dad::paths_equal(parent, org.library) && !dad::paths_equal(parent, org.desktop))
        model.expanded.insert(parent);
    model.reload_items();
    // Taken from the folder that was created, so the message shows the name it really got.
    const std::string final_name = created->has_filename() ? text_of(created->filename()) : "";
    return toast(fmt::format("已新建文件夹「{}」", final_name));
}

// [extension list]

std::vector<std::string> split_ext_list(std::string_view text) {
    // The text ".JPG, png .tar.gz" gives jpg, png and tar.gz: only leading dots are cut, inner
    // ones stay. Order and repeated entries are kept as typed.
    std::vector<std::string> out;
    std::string piece;
    auto flush = [&] {
        // A piece that is empty or holds only dots yields npos and is dropped, so separators in a
        // row, as in "a, b", add no empty entry.
        std::size_t start = piece.find_first_not_of('.');
        if (start != std::string::npos) {
            std::string ext = piece.substr(start);
            // Lowers ASCII letters only; the bytes of other characters lie outside A to Z and pass
            // unchanged.
            for (char& c : ext)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
            out.push_back(std::move(ext));
        }
        piece.clear();
    };
    for (auto it = doz::Utf8Chars(text).begin(), end = doz::Utf8Chars(text).end(); it != end;
         ++it) {
        // Read by whole characters, because the full-width comma and some white space take several
        // bytes in UTF-8.
        const char32_t c = *it;
        if (c == U',' || c == U'\uFF0C' || doz::is_white_space(c))
            flush();
        else
            piece.append(text.substr(it.offset(), it.length()));
    }
    // The last piece has no separator behind it and would be lost without this call.
    flush();
    return out;
}

}  // namespace doz::box
