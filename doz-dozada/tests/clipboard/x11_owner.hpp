/*
 * Claims the selection in the constructor, then answers conversion requests on a worker thread
 * until the destructor stops it. All setup calls run before the thread starts and the display is
 * closed after it is joined, so the two threads never use the connection at the same time. A
 * caller checks ok() before relying on the owner.
 */
#pragma once
// A small clipboard owner for tests: owns CLIPBOARD on its own connection and thread and
// serves a fixed set of targets (TARGETS included), each typed as itself unless `types`
// names another type for its reply.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace doz::dozada::testing {

// Target name -> the type its reply carries.
struct ReplyTypes {
    std::map<std::string, std::string> of;
};

class X11Owner {
  public:
    explicit X11Owner(std::map<std::string, std::string> targets, ReplyTypes types = {})
        : targets_(std::move(targets)), types_(std::move(types.of)) {
        // Has to run before the display is opened, because the connection is later used from
        // another thread.
        XInitThreads();
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_)
            return;
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        Atom clipboard = XInternAtom(dpy_, "CLIPBOARD", False);
        XSetSelectionOwner(dpy_, clipboard, win_, CurrentTime);
        XSync(dpy_, False);
        // XSetSelectionOwner returns no verdict, so the server is asked who owns the selection
        // now. Without a display owned_ stays false and no thread starts.
        owned_ = XGetSelectionOwner(dpy_, clipboard) == win_;
        thread_ = std::thread([this] { serve(); });
    }
    ~X11Owner() {
        // The order matters: stop, join, then close, or serve() would use a closed display.
        // Closing the connection also destroys the window and so gives up the selection if it is
        // still held.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    bool ok() const { return owned_; }

  private:
    void serve() {
        Atom targets_atom = XInternAtom(dpy_, "TARGETS", False);
        while (!stop_) {
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            // Events already read into Xlib's queue do not wake poll, so the queue is checked
            // first. The 20 ms limit lets the loop notice stop_ when no request comes.
            if (XPending(dpy_) == 0)
                ::poll(&p, 1, 20);
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type != SelectionRequest)
                    continue;
                XSelectionRequestEvent& req = ev.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = req.requestor;
                reply.selection = req.selection;
                reply.target = req.target;
                reply.time = req.time;
                // None tells the requestor that the conversion was refused. It stays so for an
                // unknown target and is replaced only once data has been written.
                reply.property = None;
                if (req.target == targets_atom) {
                    std::vector<Atom> list{targets_atom};
                    for (auto& [name, _] : targets_)
                        list.push_back(XInternAtom(dpy_, name.c_str(), False));
                    // For format 32 Xlib expects an array of longs, even where a long has 64 bits.
                    // Atom is an unsigned long, so the vector can be passed as it is.
                    XChangeProperty(dpy_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(list.data()),
                                    static_cast<int>(list.size()));
                    reply.property = req.property;
                } else {
                    char* name = XGetAtomName(dpy_, req.target);
                    std::string target = name ? name : "";
                    if (name)
                        XFree(name);
                    auto it = targets_.find(target);
                    if (it != targets_.end()) {
                        auto typed = types_.find(target);
                        Atom type = typed == types_.end()
                                        ? req.target
                                        : XInternAtom(dpy_, typed->second.c_str(), False);
                        // The whole value goes into one property in one request; there is no
                        // incremental transfer here.
                        XChangeProperty(dpy_, req.requestor, req.property, type, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(it->second.data()),
                                        static_cast<int>(it->second.size()));
                        reply.property = req.property;
                    }
                }
                // Sent after the property is written, so the data is in place when the requestor
                // learns of it.
                XSendEvent(dpy_, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(dpy_);
            }
        }
    }

    std::map<std::string, std::string> targets_;
    std::map<std::string, std::string> types_;
    Display* dpy_ = nullptr;
    Window win_ = 0;
    bool owned_ = false;
    // Written by the destroying thread while serve() reads it, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace doz::dozada::testing
