#pragma once
// Files dragged from other programs onto one of our windows: where they hover while the
// drag is over the window, and the paths when they are dropped. The window shell's own
// toolkit reports drops only; a window that wants the hover uses this target instead.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ddesk/geometry.hpp"
#include "doz/error.hpp"

namespace dgui {

struct DropState {
    // Files (an uri list) are over the window now.
    bool hovering = false;
    // The last position of the drag while hovering, in physical pixels: root coordinates
    // and relative to the window's content origin.
    IPoint root;
    IPoint in_window;
    // Every drop since the last take, oldest first; each is the local paths of one drop
    // (file URIs only, decoded). Drops without a local path are left out.
    std::vector<std::vector<std::string>> drops;
};

class DropTarget {
  public:
    // Makes the window with the native id `native_window_id` (the shell's native id) a
    // drop target for uri lists, accepted as a copy. The drag is served on a display
    // connection and thread of this object; `wake` is called on that thread whenever the
    // state changed (a drag entered, moved, left, or dropped).
    static doz::Result<std::unique_ptr<DropTarget>> create(uint64_t native_window_id,
                                                           std::function<void()> wake);
    // Stops the thread and takes the window's redirection away.
    ~DropTarget();
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    // Any thread: the hover now and the drops since the last call (which are handed out
    // once).
    DropState take();

    // Serves also the drag messages that sources send to the window itself instead of
    // its proxy, which arrive on the connection that made the window (`xlib_display`, an
    // Xlib Display*, e.g. the window toolkit's): they are taken off that connection
    // before its owner reads them, so it never answers in this target's place. Call on
    // the thread that owns that connection.
    void take_messages_from(void* xlib_display);

    struct Impl;

  private:
    explicit DropTarget(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The local paths of a text/uri-list: "file:" URIs with an empty or "localhost" host,
// percent-decoded; comment lines and other schemes are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace dgui
