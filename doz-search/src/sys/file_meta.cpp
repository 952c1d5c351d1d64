/*
 * Answers small questions about files, mounts, block devices and processors, keeping no state
 * between calls. Path queries copy the view into a string and hand it to stat. Mount data flows
 * from read_mounts into parse_mountinfo, which splits each line into fields and decodes escapes;
 * the major and minor numbers it yields are the key that device_removable and device_label take. A
 * file or device lookup that fails comes back as an empty result or false.
 */
#include "sys/file_meta.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "doz/os/files.hpp"

namespace doz::search::sys {

std::optional<FileMeta> file_meta(std::string_view path) {
    // The system would look up the part before the NUL, another file.
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    // stat needs a terminated string, which a view does not promise.
    std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return std::nullopt;
    FileMeta meta;
    meta.size = static_cast<uint64_t>(st.st_size);
    // A negative time cast to unsigned would turn -1 into a date billions of years ahead, so the
    // field stays empty instead.
    if (st.st_mtim.tv_sec >= 0)
        meta.mtime_secs = static_cast<uint64_t>(st.st_mtim.tv_sec);
    return meta;
}

std::optional<int64_t> modified_secs(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

std::vector<std::string> hidden_list(std::string_view folder) {
    std::vector<std::string> names;
    std::string p(folder);
    // An empty folder becomes "/", so the file looked up is then "/.hidden".
    if (p.empty() || p.back() != '/')
        p.push_back('/');
    p += ".hidden";
    auto text = os::read_file(p, 1u << 20);
    if (!text)
        return names;
    size_t start = 0;
    // With <= a text ending in a newline gets one more pass at start == size; it yields an empty
    // line, which is dropped below.
    while (start <= text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        std::string line = text->substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            names.push_back(std::move(line));
        start = end + 1;
    }
    return names;
}

namespace {

// mountinfo writes space, tab, newline and backslash as \ooo octal escapes.
std::string unescape_octal(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Three digits must follow, so a cut or malformed escape is copied as it stands. For \040
        // the digits give 0 << 6 | 4 << 3 | 0 = 32, a space.
        if (s[i] == '\\' && i + 3 < s.size()) {
            auto oct = [](char c) { return c >= '0' && c <= '7'; };
            if (oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
                out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) |
                                                (s[i + 3] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Runs of spaces produce no empty fields. The views point into the caller's text and must not
// outlive it.
std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

std::optional<std::string> read_small(const std::string& path) {
    auto text = os::read_file(path, 16u << 20);
    if (!text)
        return std::nullopt;
    return *text;
}

}  // namespace

std::vector<MountInfo> parse_mountinfo(std::string_view text) {
    std::vector<MountInfo> mounts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Advanced before any continue below, or a skipped line would be read again without end.
        start = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super
        std::vector<std::string_view> f = split_spaces(line);
        size_t dash = 0;
        // The number of optional fields varies, so the later fields are found from the "-". In "36
        // 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" it is field 7, the type 8 and the source
        // 9. Starting at 6 keeps a root or mount point named "-" from matching, and leaves 0 free
        // to mean not found.
        for (size_t i = 6; i < f.size(); ++i)
            if (f[i] == "-") {
                dash = i;
                break;
            }
        if (dash == 0 || dash + 1 >= f.size())
            continue;
        MountInfo m;
        std::string_view dev = f[2];
        size_t colon = dev.find(':');
        if (colon == std::string_view::npos)
            continue;
        // stoul throws on a missing or too large number; only this line is dropped then.
        try {
            m.major = static_cast<uint32_t>(std::stoul(std::string(dev.substr(0, colon))));
            m.minor = static_cast<uint32_t>(std::stoul(std::string(dev.substr(colon + 1))));
        } catch (...) {
            continue;
        }
        m.root = unescape_octal(f[3]);
        m.mount_point = unescape_octal(f[4]);
        m.fs_type = std::string(f[dash + 1]);
        m.source = dash + 2 < f.size() ? unescape_octal(f[dash + 2]) : std::string();
        if (dash + 3 < f.size()) {
            std::string_view opts = f[dash + 3];
            while (!opts.empty()) {
                size_t comma = opts.find(',');
                std::string_view opt = opts.substr(0, comma);
                // The prefix is 9 characters long, so "subvolid=256" gives "256".
                if (opt.starts_with("subvolid="))
                    m.subvolume = std::string(opt.substr(9));
                if (comma == std::string_view::npos)
                    break;
                opts.remove_prefix(comma + 1);
            }
        }
        mounts.push_back(std::move(m));
    }
    return mounts;
}

std::vector<MountInfo> read_mounts() {
    auto text = read_small("/proc/self/mountinfo");
    if (!text)
        return {};
    return parse_mountinfo(*text);
}

bool device_removable(uint32_t major, uint32_t minor) {
    std::string base = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    // The sysfs entry is a link to the device's directory. A partition has no "removable" file of
    // its own, but its parent directory is the disk, so ".." reaches the disk's. The first file
    // that can be read decides.
    for (const char* rel : {"/removable", "/../removable"}) {
        if (auto text = read_small(base + rel))
            return !text->empty() && (*text)[0] == '1';
    }
    return false;
}

std::optional<std::string> device_label(uint32_t major, uint32_t minor) {
    std::error_code ec;
    std::filesystem::directory_iterator it("/dev/disk/by-label", ec), end;
    if (ec)
        return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        struct stat st {};
        std::string p = it->path().string();
        // stat follows the label's link to the device node, so st_rdev holds the number of the
        // device itself. Links that lead nowhere or to something else are passed over.
        if (::stat(p.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
            continue;
        if (::major(st.st_rdev) != major || ::minor(st.st_rdev) != minor)
            continue;
        // udev writes unsafe bytes of a label as \xHH.
        std::string name = it->path().filename().string(), out;
        for (size_t i = 0; i < name.size(); ++i) {
            // For \x20 the two digits give 32, a space, and i skips the whole escape together with
            // the loop's own step. If stoi finds no hex digit it throws, and the backslash is
            // copied literally.
            if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
                try {
                    out.push_back(static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
                    i += 3;
                    continue;
                } catch (...) {
                }
            }
            out.push_back(name[i]);
        }
        return out;
    }
    return std::nullopt;
}

unsigned logical_processors() {
    // The processors this process may run on: more threads than those only take turns.
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the kernel's processor mask is larger than cpu_set_t; the fallback may
    // then return 0 for unknown.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

}  // namespace doz::search::sys
