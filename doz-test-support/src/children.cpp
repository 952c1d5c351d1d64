#include "dtest/children.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dtest {

namespace {

// A process that ends between the listing and the read fails the read with ESRCH; a
// stream would throw for it.
std::string read_stat(const char* pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string out;
    char buf[1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0)
                out.clear();
            break;
        }
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

}  // namespace

std::vector<ChildState> own_children() {
    std::vector<ChildState> out;
    DIR* d = ::opendir("/proc");
    if (!d)
        return out;
    const pid_t me = ::getpid();
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9' ||
            std::strspn(e->d_name, "0123456789") != std::strlen(e->d_name))
            continue;
        std::string stat = read_stat(e->d_name);
        // The name in parentheses may hold anything, so the fields start after the last ')'.
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == me)
            out.push_back({pid_t(std::atoi(e->d_name)), state});
    }
    ::closedir(d);
    return out;
}

}  // namespace dtest
