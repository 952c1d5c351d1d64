// /proc, /sys and /dev readers behind SystemProbe. Everything is read as text from
// below a root folder so that fixture trees can stand in for the running system.
#include "sys/system_counters.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include "doz/hex.hpp"

namespace doz::dozada::win {
namespace {

namespace fs = std::filesystem;

// Counts every row of the table that holds a colon, whether the interface is counted or not, so it
// also bounds how many interfaces get looked up under /sys in one reading.
constexpr size_t kMaxInterfaces = 512;

// Reads to the end of the stream instead of asking for a size first, because files in /proc report
// a size of 0. An empty file gives an empty string; nullopt means that it could not be opened or
// that reading broke off.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(out).str();
}

// The fields are views into `line`, so the text behind it must outlive them. A run of blanks
// counts as one separator: "cpu  12 0" gives "cpu", "12", "0" with no empty field between. A
// newline is not a separator, so callers cut the text with lines_of first where rows matter.
std::vector<std::string_view> split_ws(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Returns views into `text`, without the newlines. Blank lines stay as empty views, but a final
// newline adds none: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos)
            nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// The whole field has to be a decimal number that fits. An empty field, a sign, a unit as in
// "12kB" or an overflow gives nullopt, not a partial value.
std::optional<uint64_t> parse_u64(std::string_view s) {
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

// Unsigned addition wraps, and a wrapped sum is smaller than either operand; that is the overflow
// test. Totals stick at the maximum and don't jump back to a small number.
uint64_t sat_add(uint64_t a, uint64_t b) {
    uint64_t r = a + b;
    return r < a ? std::numeric_limits<uint64_t>::max() : r;
}

// Overflow is tested by division before multiplying; the check for a == 0 keeps that division
// valid.
uint64_t sat_mul(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
        return std::numeric_limits<uint64_t>::max();
    return a * b;
}

// Mount points and device names in /proc and /dev/disk escape bytes: "\040" (octal) in
// mountinfo, "\x20" (hex) in by-label names.
std::string unescape_octal(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The length test comes first so that the next three reads stay inside `s`. A first digit
        // of at most 3 keeps the result within one byte: "\040" is 0*64 + 4*8 + 0 = 32, a space. A
        // backslash that starts no full escape is copied as it is.
        if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back(
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            // Together with the loop's own step this passes all four characters, so decoded output
            // is not decoded again: "\134040" becomes a backslash followed by "040", not a space.
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Same scheme as unescape_octal for the form with \x and two hex digits: "\x20" is 2*16 + 0 = 32.
// A negative hex_value marks a character that is no hex digit, and the text is then kept
// literally.
std::string unescape_hex(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] == 'x' && doz::hex_value(s[i + 2]) >= 0 &&
            doz::hex_value(s[i + 3]) >= 0) {
            out.push_back(
                static_cast<char>(doz::hex_value(s[i + 2]) * 16 + doz::hex_value(s[i + 3])));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// `folder` is a path of the running system, not one below a probe's root. A failed statvfs, for
// example on a folder the user may not reach, gives nullopt.
std::optional<DiskSpace> space_of(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0)
        return std::nullopt;
    // The block counts are in units of f_frsize; f_bsize stands in when a file system leaves that
    // at 0. f_bfree includes blocks reserved for privileged users, f_bavail does not.
    uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return DiskSpace{sat_mul(st.f_blocks, unit), sat_mul(st.f_bfree, unit),
                     sat_mul(st.f_bavail, unit)};
}

// File systems on block devices that Windows would not call fixed or removable drives:
// optical media and read-only images.
bool is_excluded_fs_type(std::string_view type) {
    static const std::set<std::string_view> kExcluded = {"iso9660", "udf", "squashfs", "erofs",
                                                         "cramfs"};
    return kExcluded.contains(type);
}

// Each reading loads its file afresh and parses views into that local text, so the text must stay
// in scope until the numbers are taken out. Counters are returned as running totals; rates are
// left to the caller. The table readers (drives, disks, interfaces) skip a row they can't parse,
// while cpu_times gives up the whole reading.
class ProcProbe final : public SystemProbe {
  public:
    explicit ProcProbe(fs::path root) : root_(std::move(root)) {}

    std::optional<CpuTimes> cpu_times() override {
        auto text = read_text(root_ / "proc/stat");
        if (!text)
            return std::nullopt;
        for (auto line : lines_of(*text)) {
            auto f = split_ws(line);
            // The exact match picks the row that sums all processors; "cpu0", "cpu1" and so on are
            // passed over.
            if (f.empty() || f[0] != "cpu")
                continue;
            // user nice system idle iowait irq softirq steal; guest time is already in user.
            uint64_t v[8] = {};
            if (f.size() < 5)
                return std::nullopt;
            // The first four columns are required by the size check above. Later ones may be
            // absent on older kernels and then stay 0, while a column that is present but
            // unreadable fails the reading.
            for (size_t i = 0; i < 8 && i + 1 < f.size(); ++i) {
                auto n = parse_u64(f[i + 1]);
                if (!n)
                    return std::nullopt;
                v[i] = *n;
            }
            CpuTimes t;
            // Waiting for I/O counts as idle. For "cpu 100 0 50 800 20 0 5 0", idle is 800 + 20 =
            // 820 and busy is 100 + 50 + 5 = 155.
            t.idle = sat_add(v[3], v[4]);
            t.busy =
                sat_add(sat_add(sat_add(v[0], v[1]), sat_add(v[2], v[5])), sat_add(v[6], v[7]));
            return t;
        }
        return std::nullopt;
    }

    std::optional<MemoryStatus> memory() override {
        auto text = read_text(root_ / "proc/meminfo");
        if (!text)
            return std::nullopt;
        std::optional<uint64_t> total, avail;
        for (auto line : lines_of(*text)) {
            auto f = split_ws(line);
            if (f.size() < 2)
                continue;
            if (f[0] == "MemTotal:")
                total = parse_u64(f[1]);
            if (f[0] == "MemAvailable:")
                avail = parse_u64(f[1]);
        }
        if (!total || !avail)
            return std::nullopt;
        MemoryStatus m;
        // The file gives both values in units of 1024 bytes.
        m.total_bytes = sat_mul(*total, 1024);
        // Capping at the total keeps the subtraction on the next line from wrapping below zero.
        m.available_bytes = std::min(sat_mul(*avail, 1024), m.total_bytes);
        uint64_t used = m.total_bytes - m.available_bytes;
        // Floating point avoids an overflow in used * 100, and the cast drops the fraction: 11000
        // used of 16000 is 68.75, reported as 68. The zero test prevents a division by zero.
        m.load_percent = m.total_bytes == 0
                             ? 0
                             : static_cast<uint32_t>(static_cast<long double>(used) * 100 /
                                                     static_cast<long double>(m.total_bytes));
        return m;
    }

    std::optional<uint64_t> uptime_ms() override {
        // "<seconds since boot> <idle seconds>", the first with two decimals.
        auto text = read_text(root_ / "proc/uptime");
        if (!text)
            return std::nullopt;
        auto f = split_ws(*text);
        if (f.empty())
            return std::nullopt;
        std::string_view secs = f[0];
        std::string_view frac;
        if (auto dot = secs.find('.'); dot != std::string_view::npos) {
            frac = secs.substr(dot + 1);
            secs = secs.substr(0, dot);
        }
        auto whole = parse_u64(secs);
        if (!whole)
            return std::nullopt;
        // Takes exactly three digits of the fraction, filling missing ones with '0' and ignoring
        // further ones: "12.34" gives 340 here and 12340 in all.
        uint64_t ms = 0;
        for (size_t i = 0; i < 3; ++i) {
            char c = i < frac.size() ? frac[i] : '0';
            if (c < '0' || c > '9')
                return std::nullopt;
            ms = ms * 10 + uint64_t(c - '0');
        }
        return sat_add(sat_mul(*whole, 1000), ms);
    }

    // Asks the running system's root folder even when root_ points at a fixture tree.
    std::optional<DiskSpace> system_drive() override { return space_of("/"); }

    std::vector<DriveSpace> drives() override {
        std::vector<DriveSpace> out;
        auto text = read_text(root_ / "proc/self/mountinfo");
        if (!text)
            return out;
        std::set<std::string> seen_devices;
        for (auto line : lines_of(*text)) {
            auto f = split_ws(line);
            // id parent major:minor root mount-point options [optional...] - type source ...
            auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
            // The number of optional fields varies, so type and source are found relative to the
            // "-" and not by a fixed index. At least two fields must follow it, which makes the
            // reads at dash + 1 and dash + 2 valid.
            if (f.size() < 6 || dash == f.end() || f.end() - dash < 3)
                continue;
            std::string_view device = f[2], mount_root = f[3];
            std::string_view type = *(dash + 1), source = *(dash + 2);
            // Only whole file systems of block devices; bind mounts of sub-folders and
            // pseudo or network file systems are no drives.
            if (mount_root != "/" || !source.starts_with("/dev/") || is_excluded_fs_type(type))
                continue;
            // One device can be mounted in several places; its major:minor number lets through
            // only the first row that gets this far, so its space isn't reported twice.
            if (!seen_devices.insert(std::string(device)).second)
                continue;
            fs::path mount_point = unescape_octal(f[4]);
            auto space = space_of(mount_point);
            if (!space || space->total_bytes == 0)
                continue;
            out.push_back(
                DriveSpace{mount_point.string(), label_of(unescape_octal(source)), *space});
        }
        std::sort(out.begin(), out.end(),
                  [](const DriveSpace& a, const DriveSpace& b) { return a.root < b.root; });
        return out;
    }

    std::optional<ByteTotals> io_transfer_counters() override {
        auto text = read_text(root_ / "proc/diskstats");
        if (!text)
            return std::nullopt;
        ByteTotals t;
        for (auto line : lines_of(*text)) {
            auto f = split_ws(line);
            // major minor name reads merged sectors_read ms writes merged sectors_written
            if (f.size() < 10)
                continue;
            // Whole physical disks only: partitions and stacked or virtual devices (loop,
            // device mapper, RAM disks) would count the same bytes twice.
            std::error_code ec;
            // With an error_code, exists() reports a failed lookup as false instead of throwing,
            // so a disk that has just gone is simply left out.
            if (!fs::exists(root_ / "sys/block" / std::string(f[2]) / "device", ec))
                continue;
            auto rd = parse_u64(f[5]), wr = parse_u64(f[9]);
            if (!rd || !wr)
                continue;
            // The kernel counts sectors of 512 bytes here whatever the disk's own sector size is:
            // 8 sectors are 4096 bytes.
            t.read_or_received = sat_add(t.read_or_received, sat_mul(*rd, 512));
            t.written_or_sent = sat_add(t.written_or_sent, sat_mul(*wr, 512));
        }
        return t;
    }

    std::optional<ByteTotals> network_totals() override {
        auto text = read_text(root_ / "proc/net/dev");
        if (!text)
            return std::nullopt;
        ByteTotals t;
        size_t rows = 0;
        for (auto line : lines_of(*text)) {
            // The row is cut at the colon and not at blanks, because a counter may follow the
            // colon directly, as in "eth0:123".
            size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;  // the two header lines
            if (rows++ >= kMaxInterfaces)
                break;
            std::string name(split_ws(line.substr(0, colon)).empty()
                                 ? std::string_view()
                                 : split_ws(line.substr(0, colon))[0]);
            // After the colon, field 0 is bytes received and field 8 is bytes sent, hence the
            // minimum of nine. The interface check stands last in the condition because it goes to
            // the file system.
            auto f = split_ws(line.substr(colon + 1));
            if (name.empty() || f.size() < 9 || !is_counted_interface(name))
                continue;
            auto rx = parse_u64(f[0]), tx = parse_u64(f[8]);
            if (!rx || !tx)
                continue;
            t.read_or_received = sat_add(t.read_or_received, *rx);
            t.written_or_sent = sat_add(t.written_or_sent, *tx);
        }
        return t;
    }

  private:
    // Up, of the Ethernet link type (wired and wireless both report 1), and backed by a
    // hardware device: bridges, veth pairs, tunnels and the loopback have no device link.
    // The device link is asked first: one call rules out the loopback and the virtual
    // interfaces, which would otherwise cost two file reads each per cycle.
    bool is_counted_interface(const std::string& name) const {
        fs::path dir = root_ / "sys/class/net" / name;
        std::error_code ec;
        if (!fs::exists(dir / "device", ec))
            return false;
        // Values in /sys end with a newline, which would make the comparisons below fail.
        auto trim = [](std::string_view s) {
            while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
                s.remove_suffix(1);
            return s;
        };
        auto type = read_text(dir / "type");
        if (!type || trim(*type) != "1")
            return false;
        // Only the exact state "up" passes; an unreadable state or one such as "unknown" leaves
        // the interface out.
        auto state = read_text(dir / "operstate");
        return state && trim(*state) == "up";
    }

    // Finds the label by going through the links in by-label and looking for one that points to
    // the same device. Returns an empty string when none does or the folder can't be read.
    std::string label_of(const std::string& source) const {
        std::error_code ec;
        // relative_path() drops the leading slash; appending an absolute path would replace root_
        // altogether.
        fs::path dev = root_ / fs::path(source).relative_path();
        // A source may itself be a link, such as a name under /dev/mapper, while the label links
        // lead to the kernel's device name. Resolving it makes the two comparable; if that fails,
        // the name is used unresolved.
        fs::path resolved = fs::weakly_canonical(dev, ec);
        std::string dev_name = (ec ? dev : resolved).filename().string();
        fs::path by_label = root_ / "dev/disk/by-label";
        for (fs::directory_iterator it(by_label, ec), end; !ec && it != end; it.increment(ec)) {
            // Has its own error code because the loop ends as soon as `ec` is set; one unreadable
            // entry should only be skipped.
            std::error_code lec;
            fs::path target = fs::read_symlink(it->path(), lec);
            if (lec)
                continue;
            // Link targets are relative, so only the last part is compared: "../../sda1" matches
            // "sda1".
            if (target.filename().string() == dev_name)
                return unescape_hex(it->path().filename().string());
        }
        return {};
    }

    fs::path root_;
};

}  // namespace

std::unique_ptr<SystemProbe> make_system_probe() {
    return std::make_unique<ProcProbe>("/");
}

// `root` is not checked here; below a folder without the expected files, the readings come back as
// nullopt and the drive list empty.
std::unique_ptr<SystemProbe> make_system_probe_at(const fs::path& root) {
    return std::make_unique<ProcProbe>(root);
}

}  // namespace doz::dozada::win
