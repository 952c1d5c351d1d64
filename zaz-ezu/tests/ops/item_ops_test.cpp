/*
 * Drives the item operations on real files in the library and desktop folders of the fixture:
 * opening, deleting, renaming, collecting, moving, classifying and creating folders. Each
 * operation takes an ItemModel and returns an ItemOutcome, whose toast is the main thing compared;
 * many tests also check the model's records, the page or the saved config. Desktop services are
 * passed in as an ItemShell, mostly the scripted one from RecordingShell, while one test uses the
 * system's own trash. Tables of cases rebuild the model per case, and those that move or rename
 * files rebuild the folders as well.
 */
#include "ops/item_ops.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "dad/paths.hpp"
#include "doz/os/fs_ops.hpp"
#include "support/ops_env.hpp"

namespace fs = std::filesystem;

// The trash call leaves GLib's own one-time records (built without frame pointers, so
// their stacks end in GLib or in its vasprintf); the box's leaks are still checked.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its name, hence the C linkage. It expects one pattern
    // per line.
    return "leak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:__vasprintf_internal\n";
}

namespace doz::box {
namespace {

using dtest::read_text;
using dtest::write_text;
using test::OpsFolders;

// A desktop whose services record their calls and fail with the scripted message.
struct RecordingShell {
    std::vector<std::string> calls;
    // Applies to open, reveal and properties. Trashing has its own list below, so that one item
    // can fail while another succeeds.
    std::optional<std::string> fail_with;
    std::set<std::string> untrashable;  // paths whose trashing fails
    // Empty stands for a folder dialog that was cancelled.
    std::optional<std::string> picked;

    // The returned functions hold a pointer to this object, so it must outlive the shell. In
    // return, a field changed after the call still takes effect.
    ItemShell shell() {
        auto call = [this](std::string verb) {
            // verb is captured by value because the outer lambda's parameter is gone by the time
            // the service is called.
            return [this, verb](const fs::path& p) -> doz::Status {
                calls.push_back(verb + " " + p.native());
                if (fail_with)
                    return doz::fail(doz::ErrorKind::other, *fail_with);
                return {};
            };
        };
        ItemShell s;
        s.open = call("open");
        s.reveal = call("reveal");
        s.properties = call("properties");
        // Deletes the file for real, so the operation under test finds it gone just as after a
        // real trashing. Failures carry the fixed text "busy", which the delete test expects in
        // its toast.
        s.trash = [this](const fs::path& p) -> doz::Status {
            calls.push_back("trash " + p.native());
            if (untrashable.contains(p.native()))
                return doz::fail(doz::ErrorKind::other, "busy");
            std::error_code ec;
            fs::remove_all(p, ec);
            return {};
        };
        s.pick_folder = [this](const std::string& title) {
            calls.push_back("pick " + title);
            return picked;
        };
        return s;
    }
};

class ItemOps : public ::testing::Test, protected OpsFolders {};

TEST_F(ItemOps, OpenRevealAndPropertiesReportTheDesktopsMessage) {
    write_text(lib / "a.txt", "x");
    const fs::path a = lib / "a.txt";
    const fs::path gone = lib / "gone.txt";
    struct Case {
        const char* name;
        // open_item takes the model because it depends on close_after_open; the reveal and
        // properties cases ignore it.
        std::function<ItemOutcome(ItemModel&, const ItemShell&)> run;
        bool close_after_open;
        std::optional<std::string> fail_with;
        // Empty means that no toast may appear.
        std::optional<std::string> toast;  // a prefix for the OS's own texts
        bool close;
    };
    // A success closes the panel, except for open without close_after_open, and a failure keeps it
    // open so that the toast can be read. The failure texts nest: the operation's own message, for
    // some a second one for the step, then the shell's words. The missing path has no scripted
    // failure, so its toast can only come from reveal_item checking the path itself.
    const Case cases[] = {
        {"open closes with close_after_open",
         [&](ItemModel& m, const ItemShell& s) { return open_item(m, s, a); },
         true,
         {},
         {},
         true},
        {"open keeps the panel without it",
         [&](ItemModel& m, const ItemShell& s) { return open_item(m, s, a); },
         false,
         {},
         {},
         false},
        {"open failure", [&](ItemModel& m, const ItemShell& s) { return open_item(m, s, a); }, true,
         "no handler", "无法打开：no handler", false},
        {"reveal closes always",
         [&](ItemModel&, const ItemShell& s) { return reveal_item(s, a); },
         false,
         {},
         {},
         true},
        {"reveal of a missing path",
         [&](ItemModel&, const ItemShell& s) { return reveal_item(s, gone); },
         false,
         {},
         "无法在资源管理器中显示：无法解析路径（",
         false},
        {"reveal call failure", [&](ItemModel&, const ItemShell& s) { return reveal_item(s, a); },
         false, "no FileManager1",
         "无法在资源管理器中显示：无法在资源管理器中定位（no FileManager1）", false},
        {"properties close",
         [&](ItemModel&, const ItemShell& s) { return show_item_properties(s, a); },
         false,
         {},
         {},
         true},
        {"properties failure",
         [&](ItemModel&, const ItemShell& s) { return show_item_properties(s, a); }, false,
         "no FileManager1", "无法打开属性：ShowItemProperties 失败：no FileManager1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = dad::OrganizerConfig::defaults();
        cfg.close_after_open = c.close_after_open;
        auto m = model(cfg);
        RecordingShell rec;
        rec.fail_with = c.fail_with;
        ItemOutcome out = c.run(m, rec.shell());
        EXPECT_EQ(out.close_panel, c.close);
        if (c.toast) {
            ASSERT_TRUE(out.toast);
            EXPECT_EQ(out.toast->rfind(*c.toast, 0), 0u) << *out.toast;
        } else {
            // The message is evaluated only when the expectation fails, which is when the toast
            // holds a value.
            EXPECT_FALSE(out.toast) << *out.toast;
        }
    }
}

TEST_F(ItemOps, DeleteCountsTrashedItems) {
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::set<std::string> untrashable;
        std::string toast;
    };
    // The wording depends on the two counts. Any success gives the number moved, with the failures
    // added if there are some; no success at all shows the desktop's reason instead. An empty list
    // is not a failure and reports 0.
    const Case cases[] = {
        {"nothing", {}, {}, "已将 0 项移入回收站"},
        {"all", {"a.txt", "b.txt"}, {}, "已将 2 项移入回收站"},
        {"one of two", {"a.txt", "b.txt"}, {"b.txt"}, "已将 1 项移入回收站，1 项失败"},
        {"none, with the desktop's reason", {"a.txt"}, {"a.txt"}, "删除失败：busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> paths;
        RecordingShell rec;
        auto cfg = dad::OrganizerConfig::defaults();
        for (const auto& n : c.items) {
            write_text(lib / n, "x");
            paths.push_back(lib / n);
            cfg.overrides[dad::path_key(lib / n)] = "doc";
            // The table holds bare names, while the shell compares full paths.
            if (c.untrashable.contains(n))
                rec.untrashable.insert((lib / n).string());
        }
        auto m = model(cfg);
        // Sets the records again after model(cfg), so the operation starts from exactly these,
        // whatever building the model did to them.
        m.org.config = cfg;
        ItemOutcome out = delete_items(m, rec.shell(), paths);
        EXPECT_EQ(out.toast, c.toast);
        // Holds in all four cases, even when nothing was trashed.
        EXPECT_TRUE(out.clear_icon_cache);
        // Only the trashed items lose their records.
        for (const auto& n : c.items)
            EXPECT_EQ(m.org.config.overrides.contains(dad::path_key(lib / n)),
                      c.untrashable.contains(n))
                << n;
    }
}

TEST_F(ItemOps, DeleteGoesToTheTrashItemByItem) {
    // One item sits in a folder whose entries cannot change, so it cannot leave it.
    const fs::path locked = lib / "locked";
    write_text(locked / "stuck.txt", "x");
    // The process id keeps the name apart from files already in the trash. After a clash the trash
    // would store it under another name, and the lookups below would miss it.
    const std::string name = "gone-" + std::to_string(::getpid()) + ".txt";
    write_text(lib / name, "payload");
    // Setting the immutable flag needs privileges and a file system that supports it. Without it
    // nothing would fail to be trashed, so the test is skipped.
    if (std::system(("chattr +i '" + locked.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not permitted here";
    auto m = model();
    // The stuck item comes first, which shows that a failure does not stop the items after it. The
    // flag is taken off again straight afterwards, before any check, because the temporary folder
    // could not be removed with it on.
    ItemOutcome out = delete_items(m, ItemShell::system(), {locked / "stuck.txt", lib / name});
    (void)std::system(("chattr -i '" + locked.string() + "'").c_str());

    EXPECT_EQ(out.toast, "已将 1 项移入回收站，1 项失败");
    EXPECT_TRUE(fs::exists(locked / "stuck.txt"));
    EXPECT_FALSE(fs::exists(lib / name));
    const auto& env = test::ops_env();
    EXPECT_EQ(read_text(env.trash_files() / name), "payload");
    // The desktop trash keeps the content and a description apart, under the same name plus
    // ".trashinfo". The description holds the path needed to restore the item.
    const std::string info = read_text(env.trash_info() / (name + ".trashinfo"));
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(info.find("Path="), std::string::npos);
}

TEST_F(ItemOps, RenameEdges) {
    struct Case {
        const char* name;
        std::string typed;
        std::string toast;
        std::string result;  // the name that must exist afterwards
    };
    // Colons are refused although Linux allows them in names. A change of letter case is a real
    // rename here and must not be taken for a clash with the file itself. "ghost" is a link to
    // nothing: a check that follows links would call the name free, and the rename would then
    // replace the link.
    const Case cases[] = {
        {"trimmed", "  new.txt \t", "已重命名", "new.txt"},
        {"same name touches nothing", "a.txt", "已重命名", "a.txt"},
        {"letter case only", "A.TXT", "已重命名", "A.TXT"},
        {"colon", "b:c.txt", "重命名失败：文件名无效", "a.txt"},
        {"dot dot", "..", "重命名失败：文件名无效", "a.txt"},
        {"blank", "   ", "重命名失败：文件名无效", "a.txt"},
        {"taken", "taken.txt", "重命名失败：同名文件已存在", "a.txt"},
        {"dangling link", "ghost", "重命名失败：同名文件已存在", "a.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same three entries, since the successful ones rename a.txt.
        fs::remove_all(lib);
        write_text(lib / "a.txt", "mine");
        write_text(lib / "taken.txt", "theirs");
        fs::create_symlink(lib / "nowhere", lib / "ghost");
        auto m = model();
        ItemOutcome out = rename_item(m, lib / "a.txt", c.typed);
        EXPECT_EQ(out.toast, c.toast);
        // Comparing contents tells a real rename from one that overwrote another file: taken.txt
        // must still hold "theirs".
        EXPECT_EQ(read_text(lib / c.result), "mine");
        EXPECT_EQ(read_text(lib / "taken.txt"), "theirs");
        EXPECT_TRUE(fs::is_symlink(lib / "ghost"));
    }
}

TEST_F(ItemOps, RenameCarriesTheRecords) {
    write_text(lib / "a.txt", "x");
    auto cfg = dad::OrganizerConfig::defaults();
    const std::string old_key = dad::path_key(lib / "a.txt");
    const std::string new_key = dad::path_key(lib / "b.txt");
    cfg.overrides[old_key] = "image";
    cfg.excluded.insert(old_key);
    auto m = model(cfg);
    m.org.config = cfg;
    ASSERT_EQ(rename_item(m, lib / "a.txt", "b.txt").toast, "已重命名");
    // Persisted: the file holds the records under the new key only. (A hidden record
    // is consumed by the listing's un-hiding, so it is not looked at here.)
    auto disk = dad::OrganizerConfig::load();
    // Comparing the whole map also proves that the old key is gone.
    EXPECT_EQ(disk.overrides, (std::map<std::string, std::string>{{new_key, "image"}}));
    EXPECT_EQ(disk.excluded, std::set<std::string>{new_key});
}

TEST_F(ItemOps, ManualCategoryCounts) {
    write_text(lib / "a.txt", "x");
    write_text(lib / "b.txt", "x");
    auto cfg = dad::OrganizerConfig::defaults();
    cfg.overrides[dad::path_key(lib / "a.txt")] = "image";
    cfg.overrides[dad::path_key(lib / "b.txt")] = "image";
    auto m = model(cfg);
    m.org.config = cfg;
    // c.txt has no manual record, so it does not count: two paths, one cleared.
    EXPECT_EQ(clear_manual_category(m, {lib / "a.txt", lib / "c.txt"}).toast,
              "已恢复 1 项的自动分类");
    // The record went with the call before, so repeating it clears nothing and is no error.
    EXPECT_EQ(clear_manual_category(m, {lib / "a.txt"}).toast, "已恢复 0 项的自动分类");
    // b.txt is the one record left, which gives the count of 1.
    EXPECT_EQ(reclassify_all(m).toast, "已按规则重新分类（清除 1 项手动记录）");
    EXPECT_TRUE(dad::OrganizerConfig::load().overrides.empty());
}

// The blocks share the two folders and run in order, so later ones rely on what earlier ones left:
// d.txt must still be on the desktop when the category block collects it.
TEST_F(ItemOps, CollectEdges) {
    write_text(desk / "d.txt", "x");
    write_text(lib / "in.txt", "x");
    {
        SCOPED_TRACE("only refused items still leave the Desktop page");
        auto m = model();
        m.page = Page::desktop();
        // The desktop folder itself cannot be collected. The page still changes to all items,
        // although nothing was moved.
        ItemOutcome out = collect_paths(m, {desk});
        EXPECT_EQ(out.toast, "「" + desk.filename().string() + "」未收纳：不能移动桌面目录本身");
        EXPECT_EQ(m.page, Page::all());
        EXPECT_TRUE(out.reset_tab_scroll);
    }
    {
        SCOPED_TRACE("a name that numbering would make too long stays, and the toast says so");
        // 251 letters and ".txt" fill the 255 bytes a name may have. The library already holds
        // that name, and adding " (1)" would need 259.
        const std::string longest = std::string(251, 'n') + ".txt";  // 255 bytes
        write_text(desk / longest, "x");
        write_text(lib / longest, "x");
        write_text(desk / "short.txt", "x");
        auto m = model();
        // The long name comes first in the list, so the short one being collected shows that the
        // refusal did not end the run.
        const std::string toast =
            collect_paths(m, {desk / longest, desk / "short.txt"}).toast.value_or("");
        EXPECT_TRUE(toast.starts_with("已收纳 1 项到收纳库并自动分类；「" + longest + "」未收纳："))
            << toast;
        EXPECT_NE(toast.find("超过 255 字节"), std::string::npos) << toast;
        EXPECT_TRUE(fs::exists(desk / longest));
        EXPECT_TRUE(fs::exists(lib / "short.txt"));
    }
    {
        SCOPED_TRACE("an item in the library counts without moving");
        auto m = model();
        EXPECT_EQ(collect_paths(m, {lib / "in.txt"}).toast, "已收纳 1 项到收纳库并自动分类");
    }
    {
        SCOPED_TRACE("into a category from the Desktop page");
        auto m = model();
        m.page = Page::desktop();
        // d.txt is moved and in.txt stays where it is, yet both count, hence 2. The page follows
        // to the category the items went to.
        ItemOutcome out = collect_into_category(m, {desk / "d.txt", lib / "in.txt"}, "image");
        EXPECT_EQ(out.toast, "已收纳 2 项到收纳库「图片」");
        EXPECT_EQ(m.page, Page::category("image"));
        EXPECT_TRUE(fs::exists(lib / "d.txt"));
        // The record is saved under the item's new path in the library, not its old one on the
        // desktop.
        EXPECT_EQ(dad::OrganizerConfig::load().overrides.at(dad::path_key(lib / "d.txt")), "image");
    }
    {
        SCOPED_TRACE("all already in the library");
        auto m = model();
        // With nothing to move the toast speaks of assigning instead of collecting.
        EXPECT_EQ(collect_into_category(m, {lib / "in.txt"}, "image").toast,
                  "已将 1 项归入「图片」");
    }
    {
        SCOPED_TRACE("a vanished category is named by its key");
        auto m = model();
        // Without a category there is no label to show, and no item is assigned.
        EXPECT_EQ(assign_to_category(m, {lib / "in.txt"}, "gone").toast, "已将 0 项归入「gone」");
    }
    {
        SCOPED_TRACE("confirmed desktop items, page kept off the Desktop page");
        write_text(desk / "e.txt", "x");
        auto m = model();
        m.page = Page::category("doc");
        // The page changes only when the user was on the Desktop page; here it stays on "doc".
        EXPECT_EQ(confirm_collect(m, {desk / "e.txt"}).toast, "已收纳 1 项到收纳库");
        EXPECT_EQ(m.page, Page::category("doc"));
    }
}

TEST_F(ItemOps, MoveIntoFolderEdges) {
    struct Case {
        const char* name;
        std::vector<fs::path> items;
        fs::path folder;
        std::string toast;
    };
    const fs::path target = lib / "target";
    // The first two are refused as a whole, before anything moves. In the others each item is
    // tried by itself: desk cannot go into the library, but a.txt beside it still does, giving 1
    // and 1. A missing target is not created, so both items fail. "moved" must stay last, because
    // the checks after the loop look at the files it leaves.
    const Case cases[] = {
        {"into itself", {lib / "dir"}, lib / "dir" / "sub", "不能把文件夹移进它自己"},
        {"already there", {target / "t.txt"}, target, "这些项目已经在目标文件夹中"},
        {"one refused", {lib / "a.txt", desk}, target, "已移入 1 项，1 项失败"},
        {"folder gone", {lib / "a.txt", lib / "b.txt"}, lib / "gone", "已移入 0 项，2 项失败"},
        {"moved", {lib / "a.txt", desk / "d.txt"}, target, "已移入 2 项到「target」"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases move files away, so both folders are built anew; write_text also creates
        // the parent folders.
        fs::remove_all(lib);
        fs::remove_all(desk);
        for (auto p : {lib / "a.txt", lib / "b.txt", target / "t.txt", desk / "d.txt",
                       lib / "dir" / "sub" / "x.txt"})
            write_text(p, "x");
        auto m = model();
        EXPECT_EQ(move_into_folder(m, c.items, c.folder).toast, c.toast);
    }
    EXPECT_TRUE(fs::exists(target / "a.txt"));
    EXPECT_TRUE(fs::exists(target / "d.txt"));
}

TEST_F(ItemOps, MoveUnhidesAnItemRecordedHidden) {
    write_text(lib / "a.txt", "x");
    ASSERT_TRUE(doz::os::set_hidden(lib / "a.txt", true));
    fs::create_directories(lib / "target");
    auto cfg = dad::OrganizerConfig::defaults();
    cfg.hidden.insert(dad::path_key(lib / "a.txt"));
    auto m = model(cfg);
    m.org.config = cfg;
    ASSERT_EQ(move_into_folder(m, {lib / "a.txt"}, lib / "target").toast,
              "已移入 1 项到「target」");
    // The item must be visible at its new place and the record dropped, or the config would keep a
    // key for a path that no longer exists.
    EXPECT_FALSE(doz::os::is_hidden(lib / "target" / "a.txt"));
    EXPECT_TRUE(m.org.config.hidden.empty());
}

TEST_F(ItemOps, ChooseFolderAndMove) {
    write_text(lib / "a.txt", "x");
    fs::create_directories(lib / "target");
    RecordingShell rec;
    auto m = model();
    // Nothing picked means the dialog was cancelled, which is not worth a message.
    EXPECT_FALSE(choose_folder_and_move(m, rec.shell(), {lib / "a.txt"}).toast);
    EXPECT_EQ(rec.calls, std::vector<std::string>{"pick 选择要移入的文件夹"});
    // A picked path that does not exist is passed over silently, unlike in move_into_folder, which
    // would report failures. a.txt therefore stays in place for the last call.
    rec.picked = (lib / "nothing-here").string();
    EXPECT_FALSE(choose_folder_and_move(m, rec.shell(), {lib / "a.txt"}).toast);
    rec.picked = (lib / "target").string();
    EXPECT_EQ(choose_folder_and_move(m, rec.shell(), {lib / "a.txt"}).toast,
              "已移入 1 项到「target」");
}

TEST_F(ItemOps, CreateFolderEdges) {
    fs::create_directories(lib / "sub");
    write_text(lib / "file.txt", "x");
    // The link leads to a real folder but must still be refused, so that no folder is created
    // through it.
    fs::create_directory_symlink(lib / "sub", lib / "linked");
    fs::create_directories(desk / "新建文件夹");
    struct Case {
        const char* name;
        fs::path parent;
        std::string typed;
        std::string toast;
        // Whether the parent's row is open afterwards, so that the new folder can be seen.
        bool expanded;
    };
    // The numbered case is trimmed first, then meets the folder of that name made above and gets "
    // (1)". Rows open only for folders inside the library: the library itself has no row of its
    // own, and the desktop is outside it.
    const Case cases[] = {
        {"invalid name", lib, "a|b", "新建文件夹失败：文件夹名无效", false},
        {"dots", lib, ".", "新建文件夹失败：文件夹名无效", false},
        {"linked folder", lib / "linked", "x", "新建文件夹失败：目标不是文件夹", false},
        {"file", lib / "file.txt", "x", "新建文件夹失败：目标不是文件夹", false},
        {"missing", lib / "none", "x", "新建文件夹失败：目标不是文件夹", false},
        {"numbered", desk, " 新建文件夹 ", "已新建文件夹「新建文件夹 (1)」", false},
        {"library row expands", lib / "sub", "inner", "已新建文件夹「inner」", true},
        {"library itself", lib, "top", "已新建文件夹「top」", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model, so that expanded shows the effect of this one call.
        auto m = model();
        EXPECT_EQ(create_folder(m, c.parent, c.typed).toast, c.toast);
        EXPECT_EQ(m.expanded.contains(c.parent), c.expanded);
    }
    EXPECT_TRUE(fs::is_directory(desk / "新建文件夹 (1)"));
    EXPECT_TRUE(fs::is_directory(lib / "sub" / "inner"));
}

TEST(SplitExtList, PiecesAndSeparators) {
    using V = std::vector<std::string>;
    // Blanks, the comma and the full-width comma all separate. Leading dots are dropped, so ".."
    // leaves nothing and vanishes, while the dot inside "tar.gz" stays.
    EXPECT_EQ(split_ext_list(" .PSD, ai，Sketch  ..  tar.GZ"),
              (V{"psd", "ai", "sketch", "tar.gz"}));
    // The ideographic space U+3000 separates too; pieces made of dots alone leave an empty list.
    EXPECT_EQ(split_ext_list(". ,，..\u3000."), V{});
    // Lower case is applied to ASCII letters only: X changes, Ä and Ö do not.
    EXPECT_EQ(split_ext_list("ÄÖ.X"), V{"ÄÖ.x"});
}

}  // namespace
}  // namespace doz::box
