// Refusals through linked folders: a link above an item leads where the system goes, so
// it refuses exactly what the direct path refuses, and a home reached through a link
// keeps its items movable.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "dad/collect.hpp"
#include "dad/move.hpp"
#include "dad/organizer.hpp"
#include "fixture.hpp"

namespace {
namespace fs = std::filesystem;
using LinkedPathTest = dad_test::OrganizerTest;
using dad_test::read_file;
using dad_test::write_file;

constexpr const char* kLibrary = "不能把收纳库本身移入收纳库";
constexpr const char* kDesktop = "不能移动桌面目录本身";
constexpr const char* kSystem = "不能移动系统目录";
constexpr const char* kLink = "不支持移动链接或重解析点";

TEST_F(LinkedPathTest, LinkedAncestorRefusesAsTheDirectPath) {
    const fs::path library = documents_ / "doz收纳";
    fs::create_directories(library / "cat");
    fs::create_directories(root_ / "winsys" / "System32");
    setenv("SystemRoot", (root_ / "winsys").c_str(), 1);
    // hl: the home; up: the system's root; docs: the library's folder; ws: SystemRoot;
    // r: the test's own folder.
    fs::create_symlink(home_, root_ / "hl");
    fs::create_symlink("/", root_ / "up");
    fs::create_symlink(documents_, root_ / "docs");
    fs::create_symlink(root_ / "winsys", root_ / "ws");
    fs::create_symlink(root_, root_ / "r");
    write_file(desktop_ / "note.txt", "n");

    struct Case {
        const char* what;
        fs::path direct;
        fs::path linked;
        const char* reason;  // nullptr: movable
    };
    const Case cases[] = {
        {"desktop", desktop_, root_ / "hl" / "Desktop", kDesktop},
        {"library", library, root_ / "docs" / "doz收纳", kLibrary},
        {"library's folder", documents_, root_ / "hl" / "Documents", kLibrary},
        {"home", home_, root_ / "r" / "home", kLibrary},
        {"system folder", "/etc", root_ / "up" / "etc", kSystem},
        {"inside a system folder", "/usr/share", root_ / "up" / "usr" / "share", kSystem},
        {"SystemRoot", root_ / "winsys" / "System32", root_ / "ws" / "System32", kSystem},
        {"desktop item", desktop_ / "note.txt", root_ / "hl" / "Desktop" / "note.txt", nullptr},
        {"library item", library / "cat", root_ / "docs" / "doz收纳" / "cat", nullptr},
    };
    std::printf("%-24s %-52s %-28s %s\n", "protected", "linked path", "direct", "linked");
    dad::MoveBatch batch;  // reads each folder once for all the checks below
    for (const Case& k : cases) {
        auto direct = dad::check_movable(k.direct, library, desktop_);
        auto linked = dad::check_movable(k.linked, library, desktop_);
        EXPECT_EQ(dad::check_movable(k.direct, library, desktop_, batch), direct) << k.direct;
        EXPECT_EQ(dad::check_movable(k.linked, library, desktop_, batch), linked) << k.linked;
        std::printf("%-24s %-52s %-28s %s\n", k.what, k.linked.c_str(),
                    direct.value_or("movable").c_str(), linked.value_or("movable").c_str());
        if (k.reason) {
            EXPECT_EQ(direct.value_or("<movable>"), k.reason) << k.direct;
            EXPECT_EQ(linked.value_or("<movable>"), k.reason) << k.linked;
        } else {
            EXPECT_FALSE(direct) << k.direct << ": " << *direct;
            EXPECT_FALSE(linked) << k.linked << ": " << *linked;
        }
    }
    // A link itself is still refused as a link, wherever it points.
    EXPECT_EQ(dad::check_movable(root_ / "hl", library, desktop_).value_or("<movable>"), kLink);
    EXPECT_EQ(dad::check_movable(root_ / "up", library, desktop_).value_or("<movable>"), kLink);
}

// The reported case: a desktop reached through a link to the home is dropped on the
// island; nothing moves, the desktop stays.
TEST_F(LinkedPathTest, CollectThroughLinkedHomeLeavesTheDesktop) {
    const fs::path library = documents_ / "doz收纳";
    fs::create_directories(library);
    write_file(desktop_ / "keep.txt", "k");
    fs::create_symlink(home_, root_ / "hl");
    dad::Organizer org{dad::OrganizerConfig{}, library, desktop_, {}};
    EXPECT_EQ(dad::collect_into_library(org, {root_ / "hl" / "Desktop"}), 0u);
    EXPECT_EQ(read_file(desktop_ / "keep.txt"), "k");
    EXPECT_TRUE(fs::is_empty(library));
    // An item put back through another spelling of its own folder keeps its name.
    auto same = dad::move_item(root_ / "hl" / "Desktop" / "keep.txt", desktop_);
    ASSERT_TRUE(same) << same.error().message();
    EXPECT_EQ(read_file(desktop_ / "keep.txt"), "k");
    EXPECT_FALSE(fs::exists(desktop_ / "keep (1).txt"));
}

// /home linked to /data/home: the user's folders have their linked spelling, the items
// on them move as before, and the real spelling of the desktop is refused too.
TEST_F(LinkedPathTest, HomeReachedThroughLinkKeepsWorking) {
    const fs::path real_home = root_ / "data" / "home" / "u";
    fs::create_directories(real_home / "Desktop");
    fs::create_directories(real_home / "Documents");
    fs::create_symlink(root_ / "data" / "home", root_ / "home2");
    const fs::path home = root_ / "home2" / "u";
    setenv("USERPROFILE", home.c_str(), 1);
    const fs::path desktop = home / "Desktop";
    const fs::path library = home / "Documents" / "doz收纳";
    fs::create_directories(library);
    write_file(desktop / "a.txt", "a");
    fs::create_directories(desktop / "folder");

    EXPECT_FALSE(dad::check_movable(desktop / "a.txt", library, desktop));
    EXPECT_FALSE(dad::check_movable(desktop / "folder", library, desktop));
    EXPECT_EQ(dad::check_movable(real_home / "Desktop", library, desktop).value_or("<movable>"),
              kDesktop);
    EXPECT_EQ(dad::check_movable(real_home / "Documents", library, desktop).value_or("<movable>"),
              kLibrary);
    dad::Organizer org{dad::OrganizerConfig{}, library, desktop, {}};
    EXPECT_EQ(dad::collect_into_library(org, {desktop / "a.txt", desktop / "folder"}), 2u);
    EXPECT_EQ(read_file(real_home / "Documents" / "doz收纳" / "a.txt"), "a");
    EXPECT_TRUE(fs::is_directory(library / "folder"));
    EXPECT_FALSE(fs::exists(desktop / "a.txt"));
}

// Another process swaps a linked folder above the item between a decoy and the folder
// the check protects, as fast as it can, while the item is collected again and again:
// the check and the move see one folder, so the protected item never moves.
TEST_F(LinkedPathTest, LinkSwappedDuringCollectNeverMovesTheProtected) {
    const fs::path library = documents_ / "doz收纳";
    fs::create_directories(library);
    fs::create_directories(root_ / "winsys");
    setenv("SystemRoot", (root_ / "winsys").c_str(), 1);
    write_file(desktop_ / "keep.txt", "k");
    write_file(root_ / "winsys" / "sys.dll", "s");
    struct stat desktop_before {};
    ASSERT_EQ(::stat(desktop_.c_str(), &desktop_before), 0);

    struct Case {
        const char* what;
        fs::path real;  // the folder the link leads to half of the time
        const char* item;
    };
    const Case cases[] = {{"desktop", home_, "Desktop"},
                          {"system file", root_ / "winsys", "sys.dll"}};
    dad::Organizer org{dad::OrganizerConfig{}, library, desktop_, {}};
    for (const Case& k : cases) {
        const fs::path decoy = root_ / "decoy";
        const fs::path link = root_ / "x";
        auto make_decoy = [&] {
            if (std::string_view(k.item) == "Desktop")
                fs::create_directories(decoy / k.item);
            else
                write_file(decoy / k.item, "decoy");
        };
        fs::create_directories(decoy);
        make_decoy();
        fs::create_symlink(decoy, link);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            const fs::path a = root_ / "xa";
            const fs::path b = root_ / "xb";
            for (bool to_real = true; !stop; to_real = !to_real) {
                const fs::path& spare = to_real ? a : b;
                std::error_code ec;
                fs::remove(spare, ec);
                fs::create_symlink(to_real ? k.real : decoy, spare, ec);
                fs::rename(spare, link, ec);
            }
        });
        int moved_real = 0;
        int moved_decoy = 0;
        constexpr int kTries = 500;
        for (int i = 0; i < kTries; ++i) {
            (void)dad::collect_into_library(org, {link / k.item});
            if (!fs::exists(fs::symlink_status(k.real / k.item))) {
                ++moved_real;
                // Put it back for the next try.
                fs::rename(library / k.item, k.real / k.item);
            } else if (fs::exists(fs::symlink_status(library / k.item))) {
                ++moved_decoy;
                fs::remove_all(library / k.item);
                make_decoy();
            }
        }
        stop = true;
        swapper.join();
        std::printf("%s: %d tries, the real one moved %d times, the decoy %d times\n", k.what,
                    kTries, moved_real, moved_decoy);
        EXPECT_EQ(moved_real, 0) << k.what;
        fs::remove_all(decoy);
        fs::remove(link);
    }
    struct stat desktop_after {};
    ASSERT_EQ(::stat(desktop_.c_str(), &desktop_after), 0);
    EXPECT_EQ(desktop_after.st_ino, desktop_before.st_ino);
    EXPECT_EQ(read_file(desktop_ / "keep.txt"), "k");
    EXPECT_EQ(read_file(root_ / "winsys" / "sys.dll"), "s");
}

}  // namespace
