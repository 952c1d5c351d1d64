#pragma once
// The parallel folder walker: several threads share one stack of folders, every entry
// is reported to a visitor (roots included), each root's walk stays on that root's
// file system, a folder reached twice on one descent (a link or bind-mount loop) is
// reported as an error instead of entered, and no ignore rules of any kind apply.
//
// Threads: walk() blocks until its threads end; the visitor runs on those threads,
// concurrently, and gets the index of the thread that calls it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace doz::search::sys {

enum class WalkKind { folder, link, other };

struct WalkItem {
    std::string_view path;  // raw bytes of the path as the file system has them
    WalkKind kind = WalkKind::other;
    bool hidden = false;  // a dot name or listed in its folder's ".hidden"
    // Bytes at the front of path that are the folder it was listed in, as that folder
    // was itself reported (0 for a root).
    size_t parent_len = 0;
    // Where the name starts: the bytes before it (the folder and its separator) are
    // the same for every item listed in one folder. 0 for a root.
    size_t name_at = 0;
};

enum class WalkStep { Continue, Skip, Quit };

struct WalkOptions {
    std::vector<std::string> roots;
    bool follow_links = false;
    int threads = 4;
};

// Called with an item, or with nullptr and an error text.
using WalkVisitor =
    std::function<WalkStep(int thread, const WalkItem* item, std::string_view error)>;

void walk(const WalkOptions& options, const WalkVisitor& visitor);

}  // namespace doz::search::sys
