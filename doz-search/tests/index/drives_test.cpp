// Which mounts are drives: real mountinfo lines of common installs, and a loop-mounted
// btrfs image whose two subvolumes are indexed end to end.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "index/build.hpp"
#include "index/scope.hpp"
#include "sys/file_meta.hpp"

namespace doz::search {
namespace {

namespace fs = std::filesystem;

// drive_mounts returns pointers, so the parsed vector is held in a local until the mount points
// are copied out, in the order the filter gives them.
std::vector<std::string> drive_points(std::string_view mountinfo) {
    std::vector<sys::MountInfo> mounts = sys::parse_mountinfo(mountinfo);
    std::vector<std::string> out;
    for (const sys::MountInfo* m : drive_mounts(mounts))
        out.push_back(m->mount_point);
    return out;
}

TEST(Drives, MountinfoOfCommonInstalls) {
    struct Case {
        const char* name;
        std::string mountinfo;
        std::vector<std::string> drives;
    };
    const std::string ext4_root =
        "29 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n";
    const std::string pseudo =
        "22 29 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
        "25 29 0:23 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs "
        "rw,size=1620000k,mode=755\n";
    // In the btrfs case three rows share device 0:26; /@ and /@home count as separate trees, while
    // /@home/ann/share lies inside /@home and adds no drive. The bind mount repeats 8:2 with root
    // /home, already reachable through /, but 8:3 is a new device. The doubled backslash leaves
    // \040 in the text, the octal escape mountinfo uses for a space, which must come back decoded.
    const std::vector<Case> cases = {
        {"ext4 with pseudo file systems", ext4_root + pseudo, {"/"}},
        {"btrfs subvolumes share a device but are separate trees",
         "30 1 0:26 /@ / rw,relatime shared:1 - btrfs /dev/nvme0n1p2 "
         "rw,ssd,space_cache=v2,subvolid=256,subvol=/@\n"
         "31 30 0:26 /@home /home rw,relatime shared:2 - btrfs /dev/nvme0n1p2 "
         "rw,ssd,space_cache=v2,subvolid=257,subvol=/@home\n"
         "32 31 0:26 /@home/ann/share /srv/share rw,relatime shared:2 - btrfs /dev/nvme0n1p2 "
         "rw,ssd,space_cache=v2,subvolid=257,subvol=/@home\n" +
             pseudo,
         {"/", "/home"}},
        {"a bind-mounted home is a second view of the root disk",
         ext4_root + "40 29 8:2 /home /srv/home rw,relatime shared:1 - ext4 /dev/sda2 rw\n",
         {"/"}},
        {"a separate home partition is a drive",
         ext4_root + "41 29 8:3 / /home rw,relatime shared:2 - ext4 /dev/sda3 rw\n",
         {"/", "/home"}},
        {"user-space and network file systems are not drives",
         ext4_root + "50 29 0:45 / /run/user/1000/gvfs rw,nosuid,nodev,relatime shared:25 - "
                     "fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000,group_id=1000\n"
                     "60 29 0:50 / /mnt/nas rw,relatime shared:30 - nfs4 nas:/export "
                     "rw,vers=4.2,rsize=1048576\n",
         {"/"}},
        {"an escaped space in a mount point",
         ext4_root +
             "70 29 8:17 / /media/ann/My\\040Disk rw,nosuid,nodev,relatime shared:40 - vfat "
             "/dev/sdb1 rw,uid=1000\n",
         {"/", "/media/ann/My Disk"}},
        {"a mount over a mount point hides the first",
         ext4_root + "80 29 8:17 / /mnt rw - vfat /dev/sdb1 rw\n"
                     "81 80 8:33 / /mnt rw - ext4 /dev/sdc1 rw\n",
         {"/", "/mnt"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drive_points(c.mountinfo), c.drives) << c.name;

    // The paths alone cannot tell which of the two /mnt mounts survived, so the source is checked.
    // This relies on that case staying last in the table, and the subvolume check below on the
    // btrfs case staying second.
    std::vector<sys::MountInfo> over = sys::parse_mountinfo(cases.back().mountinfo);
    std::vector<const sys::MountInfo*> kept = drive_mounts(over);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1]->source, "/dev/sdc1");
    EXPECT_EQ(sys::parse_mountinfo(cases[1].mountinfo)[1].subvolume, "257");
}

// Root in CI: a btrfs image on a loop device, mounted once per subvolume.
class BtrfsImage : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps simultaneous runs apart, and clearing the folder first removes
        // leftovers of an earlier run with the same id.
        dir_ = fs::temp_directory_path() / ("h3-btrfs-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "top");
        image_ = (dir_ / "fs.img").string();
        std::string top = (dir_ / "top").string();
        std::string setup = "truncate -s 160M " + image_ + " && mkfs.btrfs -q " + image_ +
                            " >/dev/null 2>&1 && mount -o loop " + image_ + " " + top +
                            " && btrfs -q subvolume create " + top +
                            "/@ >/dev/null && btrfs -q subvolume create " + top +
                            "/@data >/dev/null";
        // The chain may have failed after its mount succeeded, so an unmount is tried and its
        // error text dropped. Skipping here keeps the test body from running, while TearDown still
        // runs and finds points_ empty.
        if (std::system(setup.c_str()) != 0) {
            std::system(("umount " + top + " 2>/dev/null").c_str());
            GTEST_SKIP() << "cannot make a loop-mounted btrfs file system here (needs root, "
                            "btrfs-progs and loop devices)";
        }
        fs::create_directories(top + "/@/docs");
        std::ofstream(top + "/@/docs/alpha-report.txt") << "a";
        std::ofstream(top + "/@data/beta-report.txt") << "b";
        // The streams above are temporaries, closed at the end of their statements, so they do not
        // keep the mount busy.
        ASSERT_EQ(::umount(top.c_str()), 0);
        for (const char* sub : {"@", "@data"}) {
            fs::path point = dir_ / (std::string("mnt") + sub);
            fs::create_directories(point);
            std::string cmd =
                "mount -o loop,subvol=" + std::string(sub) + " " + image_ + " " + point.string();
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            points_.push_back(point.string());
        }
    }
    // Unmounting comes before the delete, which would otherwise descend into the mounted
    // subvolumes. MNT_DETACH detaches a mount even while it is in use, and the error_code overload
    // reports a failed delete without throwing.
    void TearDown() override {
        for (const std::string& p : points_)
            ::umount2(p.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    std::string image_;
    std::vector<std::string> points_;
};

TEST_F(BtrfsImage, EachSubvolumeIsADriveAndIsIndexed) {
    std::vector<DriveInfo> drives;
    // list_drives can report other drives of the machine, so the fixture's mounts are picked out
    // by exact path.
    for (const DriveInfo& d : list_drives())
        if (std::find(points_.begin(), points_.end(), d.root) != points_.end())
            drives.push_back(d);
    ASSERT_EQ(drives.size(), 2u);

    // Set before the build starts, so that what is stored under this folder goes away in TearDown.
    fs::path data = dir_ / "data";
    ::setenv("LOCALAPPDATA", data.c_str(), 1);
    std::mutex mu;
    std::vector<SearchMsg> msgs;
    MsgSender tx = [&](SearchMsg&& m) {
        std::lock_guard lock(mu);
        msgs.push_back(std::move(m));
        return true;
    };
    SharedIndex index = make_shared_index();
    // Called directly instead of on a new thread, so the call has returned before the index is
    // read.
    index_build_thread(SearchConfig{}, drives, ComputerScope{}, make_flag(), index, make_counter(),
                       make_flag(), 1, tx);
    std::vector<std::string> names;
    auto r = index->read();
    for (size_t i = 0; i < r->entries().size(); ++i) {
        std::string p(r->entry_path(i));
        // The suffix drops directories, and cutting off the length of dir_ makes the result
        // independent of the process id.
        if (p.ends_with("-report.txt"))
            names.push_back(p.substr(dir_.string().size()));
    }
    // Sorting removes the dependence on indexing order; '/' sorts before 'd', so mnt@/ precedes
    // mnt@data.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"/mnt@/docs/alpha-report.txt",
                                               "/mnt@data/beta-report.txt"}));
}

}  // namespace
}  // namespace doz::search
