// Test harness: a private Xvfb with openbox and xcompmgr, driven through Xlib and child
// programs started with argument vectors.
//
// Index of sections:
//   [SECTION] Child programs
//   [SECTION] Window lookup and the window manager
//   [SECTION] The session: start, compositor, keyboard, end
//   [SECTION] Programs and windows on the display
//   [SECTION] Screenshots
//   [SECTION] Test windows
//   [SECTION] Saving screenshots, and the cursor
//   [SECTION] Colour windows

#include "dtest/xsession.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#undef Status  // Xlib macro; clashes with doz::Status
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace dtest {

// The harness is built on the GUI layer's types throughout.
using namespace dgui;

namespace {

// [SECTION] Child programs

// How long the harness waits for a server, a window manager or a window to be ready, and for
// a program run to its end: generous, as a loaded machine and the sanitizer build are slow.
constexpr int kReadyMs = 180000;
constexpr int kRunMs = 300000;

// Builds the child's environment: the inherited entries whose key is not overridden, then `extra`
// in its own order. With extra {"DISPLAY=:5"} an inherited "DISPLAY=:0" is left out and ":5" comes
// last, so the child never sees two values for the key.
std::vector<std::string> env_with(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        bool replaced = false;
        for (const auto& x : extra) {
            if (x.substr(0, x.find('=')) == key)
                replaced = true;
        }
        if (!replaced)
            out.push_back(kv);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// What spawn_child hands over. The caller must reap pid, and must close out_fd, the read end of
// the child's stdout, which stays -1 when nothing is captured.
struct Spawned {
    int pid = -1;
    int out_fd = -1;
};

// posix_spawnp with stdout to `out_fd_target` (a pipe when capture is set), stderr to log.
doz::Result<Spawned> spawn_child(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, bool capture,
                                 const std::string& log, int dup_to_3 = -1) {
    // These arrays only borrow the strings' memory, so argv and env must stay unchanged until
    // posix_spawnp has returned. The casts serve its signature; it does not write to the strings.
    std::vector<char*> av, ev;
    for (const auto& a : argv)
        av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (const auto& e : env)
        ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int pipefd[2] = {-1, -1};
    if (capture) {
        // Close-on-exec keeps both pipe ends out of the child, and out of other programs started
        // meanwhile. The dup2 below gives the child a copy as descriptor 1 without that flag.
        if (pipe2(pipefd, O_CLOEXEC) != 0)
            return doz::fail_os("pipe");
        posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    } else if (!log.empty()) {
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    if (!log.empty()) {
        // stdout and stderr may be opened on the same log separately; O_APPEND makes each write go
        // to the end, so they do not overwrite each other.
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    } else {
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    // The copy at 3 survives exec although the original is close-on-exec. start() uses this to
    // receive the display number.
    if (dup_to_3 >= 0)
        posix_spawn_file_actions_adddup2(&fa, dup_to_3, 3);
    pid_t pid = -1;
    // The error comes back as the return value, not in errno, which is why rc is what the failure
    // below reports.
    int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end has to go, or the reader in run() would never see the end of the
    // output.
    if (capture)
        close(pipefd[1]);
    if (rc != 0) {
        if (capture)
            close(pipefd[0]);
        return doz::fail(doz::Error::from_os(rc, "spawn " + argv[0]));
    }
    return Spawned{pid, capture ? pipefd[0] : -1};
}

// [SECTION] Window lookup and the window manager

struct XConn {
    // Null when the display could not be opened, so every user tests it first. The connection
    // lasts as long as this object, and the window ids read through it stay valid for other
    // connections.
    Display* d = nullptr;
    explicit XConn(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
    ~XConn() {
        if (d)
            XCloseDisplay(d);
    }
};

// Prefers the UTF-8 title and falls back to WM_NAME. An untitled window gives an empty string, so
// a search for "" matches untitled windows.
std::string window_name(Display* d, Window w) {
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length counts 32-bit units, so at most 4096 bytes of title are read. A missing property
    // is still Success, but leaves data null, hence the second test.
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
        return out;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

// Walks the tree below w and appends matches, a parent before its children. The window manager
// puts a client inside a frame, so looking at the root's direct children alone would miss it. The
// root is depth 0 and windows down to depth 4 are looked at.
void collect(Display* d, Window w, const std::string& title, bool mapped_only,
             std::vector<uint64_t>& out, int depth) {
    if (depth > 4)
        return;
    if (window_name(d, w) == title) {
        XWindowAttributes a{};
        bool ok = XGetWindowAttributes(d, w, &a);
        // IsViewable also requires every ancestor to be mapped, so a client in an unmapped frame
        // does not count. A window that vanished after its name was read fails the attribute call
        // and is left out when mapped_only is set.
        if (!mapped_only || (ok && a.map_state == IsViewable))
            out.push_back(w);
    }
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int nk = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &nk)) {
        for (unsigned int i = 0; i < nk; ++i)
            collect(d, kids[i], title, mapped_only, out, depth + 1);
        if (kids)
            XFree(kids);
    }
}

// Xlib's default handler ends the process on an error. Windows can disappear between two requests
// here, so errors are swallowed and callers go by the return values of the calls.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

// openbox names its check window long before it has read its settings, built its own
// windows and managed what is already mapped; a window mapped meanwhile is managed as one
// found at start (or its map request is lost), and openbox's own restacking still comes.
// Only its event loop answers a frame-extents request, so the answer means the start is
// over. A request that arrives during the start can be lost too: it is sent again each
// second.
bool wm_answers(Display* d) {
    // The probe is never mapped; it only gives the request a window on which the answer can be
    // set.
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    // Zero makes the first pass send the request at once, as long as the monotonic clock already
    // stands at a second or more.
    int64_t asked_at = 0;
    bool answered = wait_until(
        [&] {
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            // The answer is four numbers, the widths of the left, right, top and bottom frame
            // edges. Their values do not matter here, only that all four are there.
            bool ok = XGetWindowProperty(d, probe, extents, 0, 4, False, XA_CARDINAL, &type,
                                         &format, &n, &after, &data) == Success &&
                      n == 4;
            if (data)
                XFree(data);
            if (!ok && doz::os::monotonic_millis() - asked_at >= 1000) {
                XEvent e{};
                e.xclient.type = ClientMessage;
                e.xclient.window = probe;
                e.xclient.message_type = request;
                e.xclient.format = 32;
                // The event goes to the root window with the substructure masks, because that is
                // where a window manager listens for client requests.
                XSendEvent(d, DefaultRootWindow(d), False,
                           SubstructureRedirectMask | SubstructureNotifyMask, &e);
                XFlush(d);
                asked_at = doz::os::monotonic_millis();
            }
            return ok;
        },
        kReadyMs);
    XDestroyWindow(d, probe);
    XSync(d, False);
    return answered;
}

}  // namespace

// [SECTION] The session: start, compositor, keyboard, end

doz::Result<std::unique_ptr<XSession>> XSession::start(const std::filesystem::path& work_dir,
                                                       Compositor compositor) {
    // The handler holds for the whole process, not for this display alone, and stays after the
    // session ends.
    XSetErrorHandler(ignore_x_errors);
    // The session owns each process from the moment its pid is stored, so every early return below
    // ends what has been started so far.
    std::unique_ptr<XSession> s(new XSession());
    s->dir_ = work_dir;
    std::filesystem::create_directories(work_dir);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return doz::fail_os("pipe");
    // With -displayfd the server picks a free display number itself and writes it to descriptor 3
    // once it is ready. -noreset keeps it from resetting when its last client leaves, which
    // matters as the harness opens and closes connections for single queries.
    auto xvfb = spawn_child(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-noreset", "-nolisten", "tcp"},
        env_with({}), false, (work_dir / "xvfb.log").string(), fds[1]);
    // Once the parent's copy is closed, a server that dies early ends the pipe, and the loop below
    // stops at once rather than waiting out kReadyMs.
    close(fds[1]);
    if (!xvfb) {
        close(fds[0]);
        return doz::fail(xvfb.error());
    }
    s->xvfb_pid_ = xvfb->pid;
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    int64_t end = doz::os::monotonic_millis() + kReadyMs;
    // The number may arrive in pieces, so reading goes on to the newline. Each poll lasts at most
    // 100 ms, so the deadline is checked regularly.
    while (doz::os::monotonic_millis() < end) {
        if (poll(&p, 1, 100) > 0) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            num.append(buf, n);
            if (num.find('\n') != std::string::npos)
                break;
        }
    }
    close(fds[0]);
    // "7\n" becomes "7", and the display name ":7". Nothing left means the server ended or the
    // time ran out before it wrote a number.
    while (!num.empty() && (num.back() == '\n' || num.back() == ' '))
        num.pop_back();
    if (num.empty())
        return doz::fail(doz::ErrorKind::timed_out, "Xvfb did not start");
    // This has to be set before the first spawn(), which passes it to the child as DISPLAY.
    s->display_ = ":" + num;

    auto ob = s->spawn({"openbox", "--sm-disable"}, {}, work_dir / "openbox.log");
    if (!ob)
        return doz::fail(ob.error());
    s->openbox_pid_ = *ob;
    XConn c(s->display_);
    if (!c.d)
        return doz::fail(doz::ErrorKind::other, "cannot open " + s->display_);
    // Two waits follow each other: this one for the check window named on the root, then
    // wm_answers() for the event loop. The first alone would let a test map windows too early.
    bool wm = wait_until(
        [&] {
            Atom check = XInternAtom(c.d, "_NET_SUPPORTING_WM_CHECK", False);
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            bool ok = XGetWindowProperty(c.d, DefaultRootWindow(c.d), check, 0, 1, False, XA_WINDOW,
                                         &type, &format, &n, &after, &data) == Success &&
                      n == 1;
            if (data)
                XFree(data);
            return ok;
        },
        kReadyMs);
    if (!wm)
        return doz::fail(doz::ErrorKind::timed_out, "openbox did not start");
    if (!wm_answers(c.d))
        return doz::fail(doz::ErrorKind::timed_out, "openbox did not finish starting");
    if (compositor == Compositor::run)
        DOZ_TRYV(s->start_compositor());
    return s;
}

doz::Status XSession::start_compositor() {
    // A compositor already recorded as started is kept, so a second call changes nothing.
    if (xcompmgr_pid_ > 0)
        return {};
    auto cm = spawn({"xcompmgr"}, {}, dir_ / "xcompmgr.log");
    if (!cm)
        return doz::fail(cm.error());
    xcompmgr_pid_ = *cm;
    // A running process is not yet a compositor; it counts once it owns the screen's selection.
    if (!wait_until([&] { return has_compositor(); }, kReadyMs))
        return doz::fail(doz::ErrorKind::timed_out, "xcompmgr did not start");
    return {};
}

doz::Status XSession::stop_compositor() {
    // With no compositor of its own the pid is -1, which kill_child ignores. Resetting it
    // afterwards keeps the destructor from signalling a pid the system may have given to another
    // process.
    kill_child(xcompmgr_pid_);
    xcompmgr_pid_ = -1;
    if (!wait_until([&] { return !has_compositor(); }, kReadyMs))
        return doz::fail(doz::ErrorKind::timed_out, "the compositor did not let go");
    return {};
}

// By convention a compositing manager owns the selection _NET_WM_CM_Sn for screen n; the session
// has only screen 0.
bool XSession::has_compositor() const {
    return selection_owned("_NET_WM_CM_S0");
}

bool XSession::selection_owned(const std::string& name) const {
    XConn c(display_);
    if (!c.d)
        return false;
    return XGetSelectionOwner(c.d, XInternAtom(c.d, name.c_str(), False)) != None;
}

// Gives characters the keyboard lacks a keycode of their own, so that key events can produce them.
// Bindings stay for the life of the server, and a character that finds no spare keycode is skipped
// silently.
void XSession::bind_characters(const std::string& utf8) const {
    XConn c(display_);
    if (!c.d)
        return;
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(c.d, &lo, &hi);
    // One flat array with `per` keysyms for each keycode, starting at lo. With lo = 8 and per = 7,
    // the row of keycode 10 starts at index 14.
    KeySym* map = XGetKeyboardMapping(c.d, KeyCode(lo), hi - lo + 1, &per);
    for (char16_t ch : doz::utf8_to_utf16(utf8)) {
        // ASCII is left to the existing layout. Characters above U+FFFF arrive as surrogate pairs,
        // and both halves are skipped.
        if (ch < 0x80 || (ch >= 0xD800 && ch <= 0xDFFF))
            continue;
        // X writes a Unicode character as keysym 0x1000000 plus its code: U+20AC becomes
        // 0x10020AC.
        const KeySym ks = 0x1000000 + KeySym(ch);
        bool bound = false;
        int spare = -1;
        // Searches from the top for a key that already has the keysym, and remembers the highest
        // wholly empty row. The search ends early once the keysym is found, and then the spare is
        // not used.
        for (int kc = hi; kc >= lo && !bound; --kc) {
            const KeySym* row = map + size_t(kc - lo) * per;
            bool empty = true;
            for (int i = 0; i < per; ++i) {
                bound = bound || row[i] == ks;
                empty = empty && row[i] == NoSymbol;
            }
            if (empty && spare < 0)
                spare = kc;
        }
        if (bound || spare < 0)
            continue;
        // The same keysym fills the plain and the Shift column, so the character comes out whether
        // or not Shift is held.
        KeySym both[2] = {ks, ks};
        XChangeKeyboardMapping(c.d, spare, 2, both, 1);
        // It also lets a character that occurs twice in the text be found as bound the second
        // time.
        map[size_t(spare - lo) * per] = ks;  // taken, for the next character
    }
    // Waits until the server has handled the changes, so they are in force when the method
    // returns.
    XSync(c.d, False);
    XFree(map);
}

// Only sends the signals and does not wait. The pids stay recorded, so the destructor still reaps
// the processes.
void XSession::terminate() const {
    for (int pid : {xvfb_pid_, openbox_pid_, xcompmgr_pid_})
        if (pid > 0)
            kill(pid, SIGTERM);
}

// The clients end before the server they are connected to. Each gets up to three seconds after
// SIGTERM before kill_child uses SIGKILL.
XSession::~XSession() {
    kill_child(xcompmgr_pid_);
    kill_child(openbox_pid_);
    kill_child(xvfb_pid_);
}

// [SECTION] Programs and windows on the display

int XSession::run(const std::vector<std::string>& argv, std::string* out) const {
    // Without `out`, both output streams go to run.log; with it, only stderr does.
    auto sp = spawn_child(argv, env_with({"DISPLAY=" + display_}), out != nullptr,
                          (dir_ / "run.log").string());
    if (!sp)
        return -1;
    if (out) {
        char buf[4096];
        ssize_t n = 0;
        // The output is read to its end before the wait, since a child that fills the pipe would
        // otherwise block and never exit. Text is appended to what `out` already holds, and kRunMs
        // starts counting only after this loop.
        while ((n = read(sp->out_fd, buf, sizeof buf)) > 0)
            out->append(buf, n);
        close(sp->out_fd);
    }
    auto code = wait_child(sp->pid, kRunMs);
    // -1 stands for a program that did not start or did not end in time. Real results are never
    // negative: an exit status, or 128 plus the signal number.
    if (!code) {
        kill_child(sp->pid);
        return -1;
    }
    return *code;
}

// Returns without waiting for the program. The pid belongs to the caller, who has to end and reap
// it, for example with kill_child; the session's destructor knows only its own three processes.
doz::Result<int> XSession::spawn(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& extra_env,
                                 const std::filesystem::path& log) const {
    std::vector<std::string> env = extra_env;
    env.push_back("DISPLAY=" + display_);
    auto sp = DOZ_TRY(spawn_child(argv, env_with(env), false, log.string()));
    return sp.pid;
}

std::vector<uint64_t> XSession::find_windows(const std::string& title, bool mapped_only) const {
    std::vector<uint64_t> out;
    XConn c(display_);
    if (!c.d)
        return out;
    // No display gives the same empty list as no match, so an empty result does not prove that the
    // session is alive.
    collect(c.d, DefaultRootWindow(c.d), title, mapped_only, out, 0);
    return out;
}

std::optional<uint64_t> XSession::wait_window(const std::string& title, int timeout_ms) const {
    std::optional<uint64_t> found;
    wait_until(
        [&] {
            // Only viewable windows count. With several of the same title, the first in tree order
            // is taken, which need not be the newest.
            auto ws = find_windows(title, true);
            if (!ws.empty())
                found = ws.front();
            return found.has_value();
        },
        timeout_ms);
    return found;
}

std::optional<IRect> XSession::geometry(uint64_t window) const {
    XConn c(display_);
    if (!c.d)
        return std::nullopt;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(c.d, window, &a))
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which for a managed window is its
    // frame. Translating the window's own corner (0, 0) gives root coordinates; width and height
    // are those of the client area without the frame.
    XTranslateCoordinates(c.d, window, DefaultRootWindow(c.d), 0, 0, &x, &y, &child);
    return IRect{x, y, a.width, a.height};
}

// False also when the window no longer exists or the display cannot be opened.
bool XSession::is_mapped(uint64_t window) const {
    XConn c(display_);
    if (!c.d)
        return false;
    XWindowAttributes a{};
    return XGetWindowAttributes(c.d, window, &a) && a.map_state == IsViewable;
}

// [SECTION] Screenshots

doz::Result<Image> XSession::capture(std::optional<IRect> area) const {
    XConn c(display_);
    if (!c.d)
        return doz::fail(doz::ErrorKind::other, "cannot open " + display_);
    Window root = DefaultRootWindow(c.d);
    XWindowAttributes ra{};
    XGetWindowAttributes(c.d, root, &ra);
    IRect r = area.value_or(IRect{0, 0, ra.width, ra.height});
    // The area is cut to the screen, so the image can be smaller than asked for and start at
    // another point. On a 1920x1080 screen {-10, 0, 100, 50} gives x0 = 0 and x1 = 90, an image of
    // 90 by 50.
    int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    int x1 = std::min(r.x + r.w, ra.width), y1 = std::min(r.y + r.h, ra.height);
    // An area wholly off the screen ends here, before XGetImage is asked for a size it would
    // refuse.
    if (x1 <= x0 || y1 <= y0)
        return doz::fail(doz::ErrorKind::invalid_input, "empty capture");
    XImage* img = XGetImage(c.d, root, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
    if (!img)
        return doz::fail(doz::ErrorKind::other, "XGetImage failed");
    Image out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    out.rgb.resize(size_t(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            unsigned long px = XGetPixel(img, x, y);
            // Rows are packed without padding, three bytes a pixel: x = 2, y = 1 at width 10
            // starts at byte 36. The cast to size_t comes first so that the product is not formed
            // in int.
            size_t i = (size_t(y) * out.width + x) * 3;
            // The shifts fit a visual with red in bits 16 to 23, green in 8 to 15 and blue in 0 to
            // 7: 0x336699 gives 0x33, 0x66, 0x99.
            out.rgb[i] = uint8_t((px & img->red_mask) >> 16);
            out.rgb[i + 1] = uint8_t((px & img->green_mask) >> 8);
            out.rgb[i + 2] = uint8_t(px & img->blue_mask);
        }
    }
    XDestroyImage(img);
    return out;
}

// [SECTION] Test windows

namespace {

// Reads the first number of a property of whatever type, since WM_STATE has a type of its own and
// a second field that is not wanted. `value` is left untouched when the result is false.
bool long_property(Display* d, Window w, const char* name, long& value) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType,
                                 &type, &format, &n, &after, &data) == Success &&
              data && format == 32 && n == 1;
    // Xlib returns format 32 data as an array of long, even where long has 64 bits, so the cast
    // must not be to a 32-bit type.
    if (ok)
        value = reinterpret_cast<long*>(data)[0];
    if (data)
        XFree(data);
    return ok;
}

}  // namespace

doz::Result<std::unique_ptr<TestWindow>> TestWindow::open(const XSession& session,
                                                          const TestWindowOptions& o) {
    Display* d = XOpenDisplay(session.display().c_str());
    if (!d)
        return doz::fail(doz::ErrorKind::other, "cannot open " + session.display());
    // The window object takes the connection at once, so its destructor closes it on any early
    // return. Each test window has its own connection, as a separate program would.
    std::unique_ptr<TestWindow> t(new TestWindow());
    t->display_ = d;
    XSetWindowAttributes attrs{};
    attrs.background_pixel = WhitePixel(d, DefaultScreen(d));
    Window w = XCreateWindow(d, DefaultRootWindow(d), o.rect.x, o.rect.y, unsigned(o.rect.w),
                             unsigned(o.rect.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel, &attrs);
    t->id_ = w;
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    // Both properties carry the same UTF-8 text, so a reader of either one finds the title.
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
        XChangeProperty(d, w, XInternAtom(d, name, False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(o.title.data()),
                        int(o.title.size()));
    }
    XClassHint cls{const_cast<char*>(o.instance.c_str()), const_cast<char*>(o.class_name.c_str())};
    XSetClassHint(d, w, &cls);
    if (o.pid != 0) {
        // Format 32 data is handed to Xlib as long, so the pid is widened first; passing the
        // address of an int would read too far on 64-bit systems.
        long pid = o.pid;
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    }
    if (o.transient_for != 0)
        XSetTransientForHint(d, w, Window(o.transient_for));
    XSizeHints size{};
    // Marks position and size as chosen by the user, which asks the window manager to keep them
    // instead of placing the window itself.
    size.flags = USPosition | USSize;
    size.x = o.rect.x;
    size.y = o.rect.y;
    size.width = o.rect.w;
    size.height = o.rect.h;
    XSetWMNormalHints(d, w, &size);
    XWMHints hints{};
    // Tells the window manager that the window takes keyboard focus and starts shown, not
    // iconified.
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XSetWMHints(d, w, &hints);
    XFlush(d);
    // Mapping comes last because the window manager reads the properties above when it starts to
    // manage the window.
    if (o.map)
        DOZ_TRYV(t->map());
    return t;
}

// Closing the connection makes the server destroy the window with it.
TestWindow::~TestWindow() {
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

doz::Status TestWindow::map() {
    Display* d = static_cast<Display*>(display_);
    // A map request that reaches openbox while it is still starting can be dropped, and
    // the window stays unmapped; asking again once a second covers that start.
    int64_t asked_at = 0;
    bool shown = wait_until(
        [&] {
            XWindowAttributes a{};
            long state = 0;
            // Viewable alone is not enough: WM_STATE is written by the window manager, so
            // NormalState there shows that it has taken the window on.
            if (XGetWindowAttributes(d, Window(id_), &a) && a.map_state == IsViewable &&
                long_property(d, Window(id_), "WM_STATE", state) && state == NormalState) {
                return true;
            }
            if (doz::os::monotonic_millis() - asked_at >= 1000) {
                XMapWindow(d, Window(id_));
                XFlush(d);
                asked_at = doz::os::monotonic_millis();
            }
            return false;
        },
        kReadyMs);
    if (!shown)
        return doz::fail(doz::ErrorKind::timed_out, "test window was not shown");
    return {};
}

doz::Status TestWindow::withdraw() {
    Display* d = static_cast<Display*>(display_);
    // Besides unmapping, this sends the root a synthetic unmap event, so the window manager lets
    // go even of a window that was already unmapped, such as an iconified one.
    XWithdrawWindow(d, Window(id_), DefaultScreen(d));
    XFlush(d);
    bool released = wait_until(
        [&] {
            long state = 0;
            // A window manager may either delete WM_STATE or set it to withdrawn, so both count as
            // released. Waiting for this lets a later map() start from a clean state.
            return !long_property(d, Window(id_), "WM_STATE", state) || state == WithdrawnState;
        },
        kReadyMs);
    if (!released)
        return doz::fail(doz::ErrorKind::timed_out, "test window was not withdrawn");
    return {};
}

// [SECTION] Saving screenshots, and the cursor

doz::Status XSession::write_png(const Image& image, const std::filesystem::path& path) {
    // The last argument is the row length in bytes, which matches the unpadded rows that capture()
    // makes.
    if (!stbi_write_png(path.c_str(), image.width, image.height, 3, image.rgb.data(),
                        image.width * 3)) {
        return doz::fail(doz::ErrorKind::other, "cannot write " + path.string());
    }
    return {};
}

// Lets a test tell whether the cursor's shape changed by comparing two digests. The pointer's
// position is not mixed in, so moving it over the same cursor keeps the value.
std::optional<uint64_t> XSession::cursor_digest() const {
    XConn c(display_);
    if (!c.d)
        return std::nullopt;
    XFixesCursorImage* img = XFixesGetCursorImage(c.d);
    if (!img)
        return std::nullopt;
    // FNV-1a over the shape's numbers and pixels.
    uint64_t h = 1469598103934665603ull;
    // Each number goes in whole as one step rather than byte by byte, so the result differs from a
    // bytewise FNV-1a of the same data.
    auto mix = [&](uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    mix(img->width);
    mix(img->height);
    mix(img->xhot);
    mix(img->yhot);
    // Xlib keeps each 32-bit pixel in an unsigned long; the mask drops the upper half where long
    // is wider.
    for (size_t i = 0; i < size_t(img->width) * img->height; ++i)
        mix(uint64_t(img->pixels[i]) & 0xffffffffu);
    // The pixels lie in the same block as the struct, so one XFree releases both.
    XFree(img);
    return h;
}

// [SECTION] Colour windows

doz::Result<std::unique_ptr<ColorWindow>> ColorWindow::open(const XSession& session, IRect rect,
                                                            Color color) {
    Display* d = XOpenDisplay(session.display().c_str());
    if (!d)
        return doz::fail(doz::ErrorKind::other, "cannot open " + session.display());
    std::unique_ptr<ColorWindow> w(new ColorWindow());
    w->display_ = d;
    // Red 0x12, green 0x34 and blue 0x56 make the background pixel 0x123456, the layout that
    // capture() takes apart again.
    XSetWindowAttributes a{};
    // The default visual of the 24-bit screen is TrueColor with 8 bits per channel.
    a.background_pixel = (unsigned long)color.r << 16 | (unsigned long)color.g << 8 | color.b;
    // The window manager leaves such a window alone: it gets no frame and sits exactly at rect. It
    // gets no WM_STATE either, so the wait below looks only at the map state.
    a.override_redirect = True;
    // Without this mask the server would not report clicks, and presses() would stay at 0.
    a.event_mask = ButtonPressMask;
    Window win = XCreateWindow(d, DefaultRootWindow(d), rect.x, rect.y, unsigned(rect.w),
                               unsigned(rect.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    w->id_ = win;
    XMapRaised(d, win);
    XSync(d, False);
    bool shown = wait_until(
        [&] {
            XWindowAttributes wa{};
            return XGetWindowAttributes(d, win, &wa) && wa.map_state == IsViewable;
        },
        kReadyMs);
    if (!shown)
        return doz::fail(doz::ErrorKind::timed_out, "colour window was not shown");
    return w;
}

ColorWindow::~ColorWindow() {
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

// Returns the total since the window was opened, not the count since the last call. Clicks still
// on their way are missed, so a test should poll this, for instance through wait_until.
int ColorWindow::presses() {
    Display* d = static_cast<Display*>(display_);
    // XNextEvent blocks on an empty queue, so XPending is asked before each event. Other event
    // types are taken out and dropped.
    while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == ButtonPress)
            ++presses_;
    }
    return presses_;
}

}  // namespace dtest
