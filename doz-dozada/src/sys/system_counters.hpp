#pragma once
// System counters for the metrics sampler: processor times, memory, disk space, I/O
// transfer totals and network byte totals. Every reading is optional: a counter the
// system does not give reads as nullopt, never as an error.
//
// Threads: a probe keeps no state between calls, but one probe belongs to one thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace doz::dozada::win {

// Processor time since boot in clock ticks, all processors together.
struct CpuTimes {
    uint64_t idle = 0;
    uint64_t busy = 0;  // every non-idle state
};

struct MemoryStatus {
    uint64_t total_bytes = 0;
    uint64_t available_bytes = 0;
    uint32_t load_percent = 0;  // share of physical memory in use, 0..100
};

struct DiskSpace {
    uint64_t total_bytes = 0;
    uint64_t total_free_bytes = 0;
    uint64_t available_bytes = 0;  // free bytes this user may use
};

// One local drive (a mounted local file system) with its space.
struct DriveSpace {
    std::string root;   // where it is mounted
    std::string label;  // the volume label; empty when none
    DiskSpace space;
};

struct ByteTotals {
    uint64_t read_or_received = 0;
    uint64_t written_or_sent = 0;
};

class SystemProbe {
  public:
    virtual ~SystemProbe() = default;
    virtual std::optional<CpuTimes> cpu_times() = 0;
    virtual std::optional<MemoryStatus> memory() = 0;
    // Space of the drive that holds the system.
    virtual std::optional<DiskSpace> system_drive() = 0;
    // Fixed and removable local drives with a size, in the order of their roots.
    virtual std::vector<DriveSpace> drives() = 0;
    // System-wide bytes read and written by storage devices since boot.
    virtual std::optional<ByteTotals> io_transfer_counters() = 0;
    // Bytes received and sent over the network interfaces that are up and are real
    // (wired or wireless hardware, not bridges, tunnels or virtual pairs); at most the
    // first 512 interfaces are read.
    virtual std::optional<ByteTotals> network_totals() = 0;
    // Milliseconds since boot; nullopt when the system does not say.
    virtual std::optional<uint64_t> uptime_ms() { return std::nullopt; }
};

// The running system's probe.
std::unique_ptr<SystemProbe> make_system_probe();

// A probe that reads its /proc, /sys and /dev tree below `root` (fixture trees in tests;
// "/" is the running system). Disk space is still asked of the mounted folders.
std::unique_ptr<SystemProbe> make_system_probe_at(const std::filesystem::path& root);

}  // namespace doz::dozada::win
