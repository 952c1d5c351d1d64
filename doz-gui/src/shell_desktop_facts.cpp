// What the shell knows of its window and the screen: the window's geometry and focus and
// the monitors, kept until the display watch hears of a change, and the queries over them.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#undef Status  // Xlib macro; clashes with doz::Status

#include <algorithm>
#include <atomic>
#include <climits>

#include "ddesk/blur_x11.hpp"
#include "shell_impl.hpp"

namespace dgui {

namespace {

std::atomic<bool> g_monitors_changed{false};  // set by GLFW's monitor callback

// Monitors are asked again at least this often: not every change of a monitor's place
// reaches the watch. Each check costs about ten round trips to the display server.
constexpr double kScreenRecheckSeconds = 5.0;

struct MonitorRects {
    IRect full;
    IRect work;
};

std::vector<MonitorRects> g_monitors;  // kept for Impl::screen_checked, main thread

// Forgets what the watch heard change; without a watch nothing is kept. The watch is
// read once a frame: each read is a system call, and a frame asks for its facts often.
void forget_changed(Shell::Impl& s) {
    WatchedChanges c;
    if (!s.watch)
        c = {true, true, true};
    else if (s.watch_read_at != s.frame_number)
        c = s.watch->take();
    s.watch_read_at = s.frame_number;
    if (c.geometry)
        s.geometry.reset();
    if (c.focus)
        s.has_focus.reset();
    if (c.screen || g_monitors_changed.exchange(false))
        s.screen_checked = -1;
}

}  // namespace

void on_monitor(GLFWmonitor*, int) {
    g_monitors_changed = true;
}

IRect window_geometry(Shell::Impl& s) {
    forget_changed(s);
    if (!s.geometry) {
        IRect r;
        glfwGetWindowPos(s.window, &r.x, &r.y);
        glfwGetWindowSize(s.window, &r.w, &r.h);
        s.geometry = r;
    }
    return *s.geometry;
}

bool window_focused(Shell::Impl& s) {
    forget_changed(s);
    if (!s.has_focus)
        s.has_focus = glfwGetWindowAttrib(s.window, GLFW_FOCUSED) != 0;
    return *s.has_focus;
}

namespace {

const std::vector<MonitorRects>& monitors(Shell::Impl& s) {
    forget_changed(s);
    const double now = glfwGetTime();
    if (s.screen_checked >= 0 && now - s.screen_checked < kScreenRecheckSeconds &&
        now >= s.screen_checked) {
        return g_monitors;
    }
    g_monitors.clear();
    int n = 0;
    GLFWmonitor** ms = glfwGetMonitors(&n);
    for (int i = 0; i < n; ++i) {
        MonitorRects m;
        glfwGetMonitorPos(ms[i], &m.full.x, &m.full.y);
        if (const GLFWvidmode* mode = glfwGetVideoMode(ms[i])) {
            m.full.w = mode->width;
            m.full.h = mode->height;
        }
        glfwGetMonitorWorkarea(ms[i], &m.work.x, &m.work.y, &m.work.w, &m.work.h);
        if (m.work.w <= 0 || m.work.h <= 0)
            m.work = m.full;
        g_monitors.push_back(m);
    }
    s.primary.reset();
    if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
        IRect r{0, 0, 1920, 1080};
        glfwGetMonitorPos(m, &r.x, &r.y);
        if (const GLFWvidmode* mode = glfwGetVideoMode(m)) {
            r.w = mode->width;
            r.h = mode->height;
        }
        s.primary = r;
    }
    s.screen_checked = now;
    return g_monitors;
}

long long distance2(IRect r, IPoint p) {
    using LL = long long;
    const LL x0 = r.x, x1 = LL(r.x) + r.w, y0 = r.y, y1 = LL(r.y) + r.h;
    LL dx = p.x < x0 ? x0 - p.x : (p.x >= x1 ? p.x - (x1 - 1) : 0);
    LL dy = p.y < y0 ? y0 - p.y : (p.y >= y1 ? p.y - (y1 - 1) : 0);
    // Any real distance is far below this; the cap keeps the squares in range.
    dx = std::min(dx, LL(1) << 30), dy = std::min(dy, LL(1) << 30);
    return dx * dx + dy * dy;
}

}  // namespace

bool Shell::rect_on_monitor(IRect r) const {
    for (const auto& m : monitors(*impl_)) {
        if (m.full.intersects(r))
            return true;
    }
    return false;
}

std::optional<IRect> Shell::work_area_near(IPoint p) const {
    std::optional<IRect> best;
    long long best_d = LLONG_MAX;
    for (const auto& m : monitors(*impl_)) {
        long long d = distance2(m.full, p);
        if (d < best_d) {
            best_d = d;
            best = m.work;
        }
    }
    return best;
}

std::optional<MonitorInfo> Shell::monitor_of_window() const {
    const IRect w = window_geometry(*impl_);
    const auto& ms = monitors(*impl_);
    int n = 0;
    GLFWmonitor** handles = glfwGetMonitors(&n);
    std::optional<MonitorInfo> best;
    long long best_area = 0, best_d = LLONG_MAX;
    const auto mid = [](int at, int len) {
        return int(std::clamp(at + (long long)len / 2, (long long)INT_MIN, (long long)INT_MAX));
    };
    const IPoint centre{mid(w.x, w.w), mid(w.y, w.h)};
    for (size_t i = 0; i < ms.size() && int(i) < n; ++i) {
        const IRect& f = ms[i].full;
        // In 64 bits: a window whose display just went away can report any rectangle.
        using LL = long long;
        LL ox = std::max(0LL, std::min(LL(f.x) + f.w, LL(w.x) + w.w) - std::max<LL>(f.x, w.x));
        LL oy = std::max(0LL, std::min(LL(f.y) + f.h, LL(w.y) + w.h) - std::max<LL>(f.y, w.y));
        long long area = ox * oy, d = distance2(f, centre);
        if (area > best_area || (best_area == 0 && area == 0 && d < best_d)) {
            best_area = area;
            best_d = d;
            float sx = 1, sy = 1;
            glfwGetMonitorContentScale(handles[i], &sx, &sy);
            best = MonitorInfo{f, ms[i].work, sx > 0 ? sx : 1.0f};
        }
    }
    return best;
}

std::optional<IPoint> Shell::cursor_pos() const {
    Display* d = glfwGetX11Display();
    if (!d)
        return std::nullopt;
    Window root = DefaultRootWindow(d), child = 0, r = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &mask))
        return std::nullopt;
    return IPoint{rx, ry};
}

IRect Shell::primary_screen() const {
    monitors(*impl_);
    return impl_->primary.value_or(IRect{0, 0, 1920, 1080});
}

bool Shell::desktop_blurs_behind() const {
    Display* d = glfwGetX11Display();
    return d && blurs_behind_on(d);
}

}  // namespace dgui
