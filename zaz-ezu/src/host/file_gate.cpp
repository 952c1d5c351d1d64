#include "host/file_gate.hpp"

#include <algorithm>
#include <chrono>

namespace doz::box {

bool FileGate::changed(const std::filesystem::path& path, int64_t now_ns) {
    auto v = os::file_version(path);
    std::optional<os::FileVersion> seen;
    if (v)
        seen = *v;
    const bool same = looked_ && settled_ && path == path_ && seen == version_;
    looked_ = true;
    if (path != path_)
        path_ = path;
    version_ = seen;
    // A clock behind the file's times never settles it: the file is read every time.
    settled_ = !seen || now_ns - std::max(seen->modified_ns, seen->changed_ns) >= kFileSettleNs;
    return !same;
}

bool FileGate::changed(const std::filesystem::path& path) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return changed(path, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace doz::box
