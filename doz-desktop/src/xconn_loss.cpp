#include "ddesk/xconn_loss.hpp"

#include <X11/Xlib.h>

#include "ddesk/xlib_init.hpp"

namespace dgui {

void ConnectionLoss::watch(Display* display, void (*on_loss)()) {
    // The shared handler returns instead of ending the process.
    init_xlib_once();
    on_loss_ = on_loss;
    lost_.store(false, std::memory_order_release);
    if (display)
        XSetIOErrorExitHandler(display, &ConnectionLoss::on_exit, this);
}

void ConnectionLoss::on_exit(Display*, void* self) {
    // Xlib reports the loss again on each later call.
    auto* loss = static_cast<ConnectionLoss*>(self);
    if (!loss->lost_.exchange(true, std::memory_order_acq_rel) && loss->on_loss_)
        loss->on_loss_();
}

void close_display(Display* display, bool lost) {
    if (!display)
        return;
    if (lost)
        drop_lost_display(display);
    else
        XCloseDisplay(display);
}

}  // namespace dgui
