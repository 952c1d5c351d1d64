// The input watch over the X input extension's raw events, selected on the root window,
// and an eventfd that ends the thread's wait when the handle goes.

#include "ddesk/input_watch.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#undef Status  // Xlib macro; clashes with doz::Status
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

#include "ddesk/xconn_loss.hpp"
#include "ddesk/xlib_init.hpp"
#include "doz/thread.hpp"

namespace dgui {

// After create, the display is used by the thread alone until ~InputWatch has joined it. That join
// comes before this destructor closes the descriptors the thread polls.
struct InputWatch::Impl {
    Display* display = nullptr;
    ConnectionLoss loss;
    int opcode = 0;
    int stop = -1;
    // Written by set_listening and read by the thread, hence atomic.
    std::atomic<bool> listening{false};
    std::function<void()> heard;
    std::thread thread;

    ~Impl() {
        if (stop >= 0)
            ::close(stop);
        close_display(display, loss.lost());
    }

    // Takes what is queued; true when an input event was among it.
    bool drain() {
        bool input = false;
        // The whole queue is emptied, so a burst of raw events leads to one call of heard.
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            // The opcode is enough to recognise the event. Its data is never fetched, so there is
            // none to free.
            if (ev.type == GenericEvent && ev.xcookie.extension == opcode)
                input = true;
        }
        return input;
    }

    void run() {
        std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display), POLLIN, 0},
                                  pollfd{stop, POLLIN, 0}};
        for (;;) {
            // Events read with a reply may wait in the queue already.
            if (drain() && listening && heard)
                heard();
            // Waits without a timeout, for the X socket or the stop event. An interrupted wait
            // starts over with another drain.
            int r = ::poll(fds.data(), fds.size(), -1);
            if (r < 0 && errno == EINTR)
                continue;
            // The stop event is never read back, so it stays readable and ends the thread even if
            // it was written before this poll began.
            if (r < 0 || (fds[1].revents & POLLIN) != 0)
                return;
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || loss.lost()) {
                loss.mark_lost();
                return;
            }
        }
    }
};

InputWatch::InputWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InputWatch::~InputWatch() {
    // An eventfd takes writes of exactly eight bytes, hence the uint64_t.
    const uint64_t one = 1;
    (void)!::write(impl_->stop, &one, sizeof one);
    if (impl_->thread.joinable())
        impl_->thread.join();
}

// Turning listening off does not stop the thread: events are still drained but dropped, and none
// are reported later when it is turned on again.
void InputWatch::set_listening(bool on) {
    impl_->listening = on;
}

doz::Result<std::unique_ptr<InputWatch>> InputWatch::create(std::function<void()> heard) {
    auto impl = std::make_unique<Impl>();
    impl->display = open_display(nullptr);
    if (!impl->display)
        return doz::fail(doz::ErrorKind::other, "input watch: cannot open the display");
    Display* d = impl->display;
    impl->loss.watch(d);
    int event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &impl->opcode, &event, &error))
        return doz::fail(doz::ErrorKind::other, "input watch: no input extension");
    // Raw events of every device reach the root from version 2.1 on.
    int major = 2, minor = 1;
    // The call replaces major and minor with what the server supports: 2.0 is refused, while 2.1
    // and 3.0 pass.
    if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
        return doz::fail(doz::ErrorKind::other, "input watch: no raw input events");
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XIEventMask mask{XIAllDevices, int(bits.size()), bits.data()};
    for (int e :
         {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion})
        XISetMask(bits.data(), e);
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    // The round trip makes the server process the selection before create returns, and brings a
    // lost connection to light for the check below.
    XSync(d, False);
    if (impl->loss.lost())
        return doz::fail(doz::ErrorKind::other, "input watch: the display connection is lost");
    impl->stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->stop < 0)
        return doz::fail(doz::Error::from_os(errno, "input watch: no stop event"));
    // Set before the thread starts and never changed afterwards, so the thread reads it without a
    // lock. The function is called on that thread.
    impl->heard = std::move(heard);
    // The Impl keeps its address when its unique_ptr moves into the handle, so the thread's
    // pointer stays valid.
    Impl* raw = impl.get();
    auto t = doz::spawn_joinable("doz-input-watch", [raw] { raw->run(); });
    if (!t)
        return doz::fail(t.error());
    impl->thread = std::move(*t);
    return std::unique_ptr<InputWatch>(new InputWatch(std::move(impl)));
}

}  // namespace dgui
