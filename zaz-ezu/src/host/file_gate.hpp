#pragma once
// Tells from one metadata query whether a small file the box polls may have changed since
// it was last read, so that an unchanged file is neither opened nor parsed again.
//
// Threads: the owner's thread; nothing is shared.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "doz/os/fs_ops.hpp"

namespace doz::box {

// A version younger than this when it was seen does not vouch for the contents: a second
// write within the same tick of the file system's clock can leave size and times alone.
inline constexpr int64_t kFileSettleNs = 2'000'000'000;

class FileGate {
  public:
    // Whether `path` must be read now: on the first call, for another path than the last
    // call's, when its version or its presence differs from the last call's, and while the
    // last version was younger than kFileSettleNs. `now_ns` is the wall clock in ns since
    // 1970; the second form reads it.
    bool changed(const std::filesystem::path& path, int64_t now_ns);
    bool changed(const std::filesystem::path& path);

    // The version the last call saw; nullopt when the file was missing or unreadable.
    const std::optional<os::FileVersion>& version() const { return version_; }

  private:
    bool looked_ = false;
    bool settled_ = false;
    std::filesystem::path path_;
    std::optional<os::FileVersion> version_;
};

}  // namespace doz::box
