#pragma once
// Files handed to another program's window as a drop, as a file manager's drag ends
// there: the window is offered the files' uri list with a move asked for (a copy
// allowed), and says what it did. The drag itself is followed by its owner; this runs
// only the exchange at its end, on a display connection and thread of this object, one
// drop at a time, and hands the outcome back later.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ddesk/geometry.hpp"
#include "doz/error.hpp"

namespace dgui {

enum class DropOutcome {
    moved,      // the window took the files and moved them
    copied,     // it took them as a copy (or a link): the files stay
    refused,    // it would not take them, or said it failed
    no_answer,  // it did not answer in time
    failed,     // the window went away or the display was lost
};

class DropSender {
  public:
    // `wake` is called on the sender's thread when an outcome is ready.
    static doz::Result<std::unique_ptr<DropSender>> create(std::function<void()> wake);
    // Ends a drop under way (the window is told the drag left) and stops the thread.
    ~DropSender();
    DropSender(const DropSender&) = delete;
    DropSender& operator=(const DropSender&) = delete;

    // Whether the top-level window `window` (a native id) takes dropped files: it, or the
    // window inside it under the root point `at_px`, declares itself a drop target.
    bool takes_drops(uint64_t window, IPoint at_px);
    // Starts dropping `paths` (local paths, any bytes) on `window` at `at_px`. False when a
    // drop is still under way or the window takes no drops; nothing was sent then. A
    // window that has not answered within `answer_ms` of a step counts as no answer.
    bool send(uint64_t window, IPoint at_px, std::vector<std::string> paths, int answer_ms = 4000);
    // Any thread: the outcome of the last send once it is known, handed out once.
    std::optional<DropOutcome> take();

    struct Impl;

  private:
    explicit DropSender(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The text/uri-list of local paths: one "file://" URI a line, each ended by CR LF, every
// byte outside the unreserved set and "/" percent-encoded (names need not be UTF-8).
std::string uri_list_of(const std::vector<std::string>& paths);

}  // namespace dgui
