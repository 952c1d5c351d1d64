/*
 * Checks system load figures by running the sampler and its probe over a temporary folder that
 * holds small /proc and /sys files. A test writes counters, calls baseline(0), rewrites the
 * counters and calls cycle() with a time in milliseconds; the snapshot's rates come from the
 * difference between two readings, so that order matters. Two tests ask the probe directly for its
 * network totals and drives. The last two start the background worker and watch what it publishes
 * through a MetricsShared, the final one on the real machine.
 */
#include "services/metrics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "peers.hpp"

namespace doz::dozada {
namespace {

using testing::TempDir;
using testing::write_file;

// A /proc and /sys tree whose counters the test sets between cycles.
struct ProcTree {
    TempDir dir;

    ProcTree() {
        // eth0: a real adapter that is up; wlan0: real but down; veth1 and docker0: no
        // hardware behind them; lo: loopback type.
        iface("eth0", "up", "1", true);
        iface("wlan0", "down", "1", true);
        iface("veth1", "up", "1", false);
        iface("docker0", "up", "1", false);
        iface("lo", "unknown", "772", false);
        // sda gets a device folder and loop0 does not, the same mark iface() puts on real
        // adapters.
        fs::create_directories(dir / "sys/block/sda/device");
        fs::create_directories(dir / "sys/block/loop0");
        write_file(dir / "proc/meminfo",
                   "MemTotal:       1000 kB\nMemFree:  1 kB\nMemAvailable:    250 kB\n");
    }
    void iface(const std::string& name, const char* state, const char* type, bool device) {
        write_file(dir / ("sys/class/net/" + name + "/operstate"), std::string(state) + "\n");
        write_file(dir / ("sys/class/net/" + name + "/type"), std::string(type) + "\n");
        if (device)
            fs::create_directories(dir / ("sys/class/net/" + name + "/device"));
    }
    // user nice system idle iowait irq softirq steal
    void cpu(uint64_t busy, uint64_t idle) {
        // The cpu0 line holds fixed numbers unrelated to the arguments, so an expected percentage
        // can come out right only if the total line is the one read.
        write_file(
            dir / "proc/stat",
            fmt::format("cpu  {} 0 0 {} 0 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n", busy, idle));
    }
    // Counters for the counted adapter and, larger, for the ones that must not count.
    void net(uint64_t rx, uint64_t tx) {
        std::string text =
            "Inter-|   Receive                            |  Transmit\n"
            " face |bytes    packets errs drop fifo frame compressed multicast|bytes ...\n";
        // The other adapters move as well, not just start higher. When rx goes from 1000 to 5000,
        // each of them gains 28000, so counting even one would spoil the expected 4000 bytes per
        // second.
        for (const char* n : {"lo", "eth0", "wlan0", "veth1", "docker0"}) {
            bool real = std::string(n) == "eth0";
            text += fmt::format("{:>6}: {} 0 0 0 0 0 0 0 {} 0 0 0 0 0 0 0\n", n,
                                real ? rx : 1000000 + rx * 7, real ? tx : 2000000 + tx * 7);
        }
        write_file(dir / "proc/net/dev", text);
    }
    // Sectors of 512 bytes; the loop device and the partition must not count.
    void disk(uint64_t read_sectors, uint64_t written_sectors) {
        // sda1 repeats sda's numbers, so adding the partition to its disk would double both rates.
        write_file(dir / "proc/diskstats",
                   fmt::format("   8 0 sda 1 0 {} 0 1 0 {} 0 0 0 0\n"
                               "   8 1 sda1 1 0 {} 0 1 0 {} 0 0 0 0\n"
                               "   7 0 loop0 1 0 999999 0 1 0 999999 0 0 0 0\n",
                               read_sectors, written_sectors, read_sectors, written_sectors));
    }
};

TEST(MetricsSampler, FirstCycleIsRawThenBlendedAndBackwardsCountersGiveZero) {
    ProcTree t;
    t.cpu(100, 100);
    t.net(1000, 2000);
    t.disk(10, 20);
    MetricsSampler s(win::make_system_probe_at(t.dir.path()));
    // Takes the reading the first cycle subtracts from. It has to come after the first counters
    // are written and before they change.
    s.baseline(0);

    // After 1 s: 75 of 100 ticks busy; eth0 +4000/+1000 bytes; disk +8/+4 sectors.
    t.cpu(175, 125);
    t.net(5000, 3000);
    t.disk(18, 24);
    MetricsSnapshot a = s.cycle(1000);
    EXPECT_FLOAT_EQ(a.cpu_percent, 75.0f);
    EXPECT_FLOAT_EQ(a.mem_percent, 75.0f);
    // 1000 kB is 1024000 bytes. Used memory is total less MemAvailable, (1000 - 250) * 1024 =
    // 768000, which is the 75 % above; working from MemFree would give 99.9 %.
    EXPECT_EQ(a.mem_total, 1024000u);
    EXPECT_EQ(a.mem_used, 768000u);
    EXPECT_DOUBLE_EQ(a.net_down_bps, 4000.0);
    EXPECT_DOUBLE_EQ(a.net_up_bps, 1000.0);
    EXPECT_DOUBLE_EQ(a.disk_read_bps, 8 * 512.0);
    EXPECT_DOUBLE_EQ(a.disk_write_bps, 4 * 512.0);

    // After 2 s more: cpu idle only; eth0 counters reset below the last reading.
    t.cpu(175, 225);
    t.net(10, 10);
    t.disk(18 + 20, 24);
    MetricsSnapshot b = s.cycle(3000);
    // From the second cycle on, a figure moves 40 % of the way from its last value to the new raw
    // one. The raw load here is 0, so 75 drops to 45.
    EXPECT_FLOAT_EQ(b.cpu_percent, 75.0f + (0 - 75.0f) * 0.4f);
    // A counter that went backwards counts as a raw rate of 0 rather than a huge unsigned
    // difference, leaving 60 % of the old value: 2400 down and 600 up.
    EXPECT_DOUBLE_EQ(b.net_down_bps, 4000.0 * 0.6);
    EXPECT_DOUBLE_EQ(b.net_up_bps, 1000.0 * 0.6);
    // 20 sectors over the 2 s between the cycles are 5120 bytes per second, and 4096 + 1024 * 0.4
    // gives 4505.6.
    EXPECT_DOUBLE_EQ(b.disk_read_bps, 4096 + (20 * 512 / 2.0 - 4096) * 0.4);

    // A rate after the reset counts from the new, lower reading.
    t.net(510, 10);
    MetricsSnapshot c = s.cycle(4000);
    // 510 - 10 is 500 bytes in one second, blended with the previous 2400 to 1640.
    EXPECT_DOUBLE_EQ(c.net_down_bps, 2400 + (500 - 2400) * 0.4);
}

TEST(MetricsSampler, MissingCountersGiveZerosAndKeepTheirBaseline) {
    ProcTree t;
    t.cpu(0, 0);
    MetricsSampler s(win::make_system_probe_at(t.dir.path()));
    s.baseline(0);
    // The constructor writes meminfo but no network or disk counters; those files appear once
    // net() or disk() is called.
    fs::remove(t.dir / "proc/meminfo");
    MetricsSnapshot a = s.cycle(1000);  // no network or disk files at all
    EXPECT_EQ(a.mem_total, 0u);
    EXPECT_EQ(a.net_down_bps, 0.0);
    EXPECT_EQ(a.disk_read_bps, 0.0);

    t.net(0, 0);
    s.cycle(2000);  // first reading becomes the baseline: still no rate
    t.net(3000, 0);
    MetricsSnapshot c = s.cycle(3000);
    // The earlier zero cycles count as history, so this first real rate is blended with 0 and
    // gives 1200, not the raw 3000.
    EXPECT_DOUBLE_EQ(c.net_down_bps, 0 + (3000 - 0) * 0.4);
}

TEST(MetricsProbe, OnlyTheFirst512InterfacesAreRead) {
    TempDir d;
    std::string text = "h1\nh2\n";
    for (int i = 0; i < 513; ++i) {
        std::string n = fmt::format("e{}", i);
        // Every interface qualifies as a real adapter that is up. The first 512 carry one received
        // byte each and the last one 1000000, so reading it too would give 1000512 instead of 512.
        text += fmt::format("{}: {} 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n", n, i == 512 ? 1000000 : 1);
        write_file(d / ("sys/class/net/" + n + "/operstate"), "up\n");
        write_file(d / ("sys/class/net/" + n + "/type"), "1\n");
        fs::create_directories(d / ("sys/class/net/" + n + "/device"));
    }
    write_file(d / "proc/net/dev", text);
    auto totals = win::make_system_probe_at(d.path())->network_totals();
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->read_or_received, 512u);
}

TEST(MetricsProbe, DrivesAreWholeLocalFileSystemsWithLabels) {
    TempDir d;
    fs::create_directories(d / "mnt/data");
    fs::create_directories(d / "mnt/usb");
    fs::create_directories(d / "dev/disk/by-label");
    write_file(d / "dev/sdb1", "");
    // The link name carries the label with its space escaped as \x20. The link leads to dev/sdb1,
    // which ties the label to the device named in mountinfo.
    fs::create_symlink("../../sdb1", d / "dev/disk/by-label/My\\x20Disk");
    std::string data = (d / "mnt/data").string(), usb = (d / "mnt/usb").string();
    // Two of the seven rows should remain. The others are a mount of a subfolder, a file system
    // without a device, a network share, an optical disc and a second mount of device 8:1.
    write_file(d / "proc/self/mountinfo",
               fmt::format("1 0 8:2 / {usb} rw - vfat /dev/sdc1 rw\n"
                           "2 0 8:1 / {data} rw shared:1 - ext4 /dev/sdb1 rw\n"
                           "3 0 8:1 /sub {data}/bind rw - ext4 /dev/sdb1 rw\n"
                           "4 0 0:5 / /proc rw - proc proc rw\n"
                           "5 0 0:40 / {data}/net rw - nfs server:/x rw\n"
                           "6 0 11:0 / {data}/cd ro - iso9660 /dev/sr0 ro\n"
                           "7 0 8:1 / {data}/again rw - ext4 /dev/sdb1 rw\n",
                           fmt::arg("usb", usb), fmt::arg("data", data)));
    auto drives = win::make_system_probe_at(d.path())->drives();
    ASSERT_EQ(drives.size(), 2u);
    // The usb row comes first in mountinfo, yet data is expected first, so the result does not
    // follow file order.
    EXPECT_EQ(drives[0].root, data);
    EXPECT_EQ(drives[0].label, "My Disk");
    EXPECT_GT(drives[0].space.total_bytes, 0u);
    EXPECT_EQ(drives[1].root, usb);
    EXPECT_EQ(drives[1].label, "");
}

TEST(MetricsSampler, UptimeIsReadInMillisecondsAndZeroWhenUnreadable) {
    struct Case {
        const char* text;  // nullptr: no file
        uint64_t ms;
    };
    // Digits past the millisecond are cut, not rounded: 3.1415 s gives 3141.
    for (const Case& c : {Case{"12345.67 999.00\n", 12345670}, Case{"7 1\n", 7000},
                          Case{"3.1415 0\n", 3141}, Case{"garbage 0\n", 0}, Case{nullptr, 0}}) {
        ProcTree t;
        t.cpu(0, 0);
        if (c.text)
            write_file(t.dir / "proc/uptime", c.text);
        MetricsSampler s(win::make_system_probe_at(t.dir.path()));
        s.baseline(0);
        EXPECT_EQ(s.cycle(1000).uptime_ms, c.ms) << (c.text ? c.text : "(none)");
    }
}

TEST(MetricsSampler, MemoryErrorIsSharedWhileUnreadableAndClearedAfterARead) {
    ProcTree t;
    t.cpu(0, 0);
    auto shared = std::make_shared<MetricsShared>();
    shared->set_interval_ms(20);
    EXPECT_EQ(shared->error(), std::nullopt);
    auto worker = start_metrics_sampler(shared, win::make_system_probe_at(t.dir.path()));
    ASSERT_TRUE(worker);
    // Waits for a first good memory reading, so the check below sees the state after a read and
    // not the one before the thread began.
    ASSERT_TRUE(testing::eventually([&] { return metrics_snapshot(*shared).mem_total > 0; }));
    EXPECT_EQ(shared->error(), std::nullopt);

    // A rename hides the file in one step, so the worker can't catch it half written.
    fs::rename(t.dir / "proc/meminfo", t.dir / "proc/meminfo.away");
    ASSERT_TRUE(testing::eventually([&] { return shared->error().has_value(); }));
    EXPECT_EQ(*shared->error(), "无法读取内存状态");

    fs::rename(t.dir / "proc/meminfo.away", t.dir / "proc/meminfo");
    EXPECT_TRUE(testing::eventually([&] { return !shared->error().has_value(); }));
}

TEST(MetricsSampler, RunsAgainstTheRealSystemAndStopsWhenDropped) {
    auto shared = std::make_shared<MetricsShared>();
    shared->set_interval_ms(50);
    {
        // The inner block ends the worker's life while shared lives on, and the thread is looked
        // for after that.
        auto worker = start_metrics_sampler(shared);
        ASSERT_TRUE(worker);
        ASSERT_TRUE(testing::eventually([&] { return metrics_snapshot(*shared).mem_total > 0; }));
        MetricsSnapshot s = metrics_snapshot(*shared);
        EXPECT_GE(s.cpu_percent, 0.0f);
        EXPECT_LE(s.cpu_percent, 100.0f);
        EXPECT_GT(s.sys_drive_total, 0u);
        EXPECT_LE(s.mem_used, s.mem_total);
        EXPECT_GT(s.uptime_ms, 0u);
        // A long pause: the drop must still end the thread within a pause slice.
        shared->set_interval_ms(10000);
        // Two of the old 50 ms intervals, time for the worker to enter the long pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A thread that slept out its 10 s pause would miss this one-second limit.
    EXPECT_TRUE(testing::eventually(
        [] { return testing::threads_named("doz-island-metrics") == 0; }, std::chrono::seconds(1)));
}

}  // namespace
}  // namespace doz::dozada
