#pragma once
// Xvfb harness for tests that start a real program: a private X server on a free display
// number with openbox and xcompmgr, window lookup by title, xdotool input and screenshots.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ddesk/color.hpp"
#include "ddesk/geometry.hpp"
#include "doz/error.hpp"
#include "dtest/waits.hpp"

namespace dtest {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows top to bottom

    dgui::Color at(int x, int y) const {
        size_t i = (size_t(y) * width + x) * 3;
        return dgui::Color::rgb(rgb[i], rgb[i + 1], rgb[i + 2]);
    }
};

enum class Compositor { run, none };

class XSession {
  public:
    // Starts Xvfb (1920x1080x24), openbox and (unless told not to) xcompmgr and waits until
    // each is ready.
    static doz::Result<std::unique_ptr<XSession>> start(const std::filesystem::path& work_dir,
                                                        Compositor compositor = Compositor::run);
    ~XSession();

    // ":N"
    const std::string& display() const { return display_; }

    // Runs a program on this display and waits for it (argument vector, no shell).
    // Returns its exit code, -1 when it could not run; its standard output in `out`.
    int run(const std::vector<std::string>& argv, std::string* out = nullptr) const;
    // Starts a program on this display; returns its pid.
    doz::Result<int> spawn(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env,
                           const std::filesystem::path& log) const;

    // Top-level client windows whose name equals `title` (mapped ones only when asked).
    std::vector<uint64_t> find_windows(const std::string& title, bool mapped_only) const;
    // Waits up to `timeout_ms` for a mapped window with the title.
    std::optional<uint64_t> wait_window(const std::string& title, int timeout_ms) const;
    // The content rectangle of a window in root coordinates.
    std::optional<dgui::IRect> geometry(uint64_t window) const;
    bool is_mapped(uint64_t window) const;

    // Starts xcompmgr when none of ours runs, and waits until it owns the compositor
    // selection; stops it and waits until the selection has no owner.
    doz::Status start_compositor();
    doz::Status stop_compositor();
    // Whether any compositor owns the selection of screen 0.
    bool has_compositor() const;
    // Whether the selection named `name` has an owner (a drag source owns XdndSelection
    // from the drag's start to its end).
    bool selection_owned(const std::string& name) const;
    // Binds each character of `utf8` beyond ASCII that the keymap lacks to a spare key,
    // for good: xdotool binds one only while it types it, and a client that reads the key
    // after the binding is undone (a slow frame) gets nothing.
    void bind_characters(const std::string& utf8) const;
    // Sends SIGTERM to the server, then the window manager and the compositor, without
    // waiting, as a log-out does; the destructor reaps them.
    void terminate() const;

    doz::Result<Image> capture(std::optional<dgui::IRect> area = std::nullopt) const;
    static doz::Status write_png(const Image& image, const std::filesystem::path& path);
    // A digest of the pointer image shown now (size, hot spot, pixels): equal digests are
    // the same shape. nullopt when the server has no cursor image.
    std::optional<uint64_t> cursor_digest() const;

  private:
    XSession() = default;
    std::string display_;
    int xvfb_pid_ = -1;
    int openbox_pid_ = -1;
    int xcompmgr_pid_ = -1;
    std::filesystem::path dir_;
};

// A plain client window on a connection of its own, standing in for another program's
// window in tests. Closed with the object.
struct TestWindowOptions {
    std::string title;         // _NET_WM_NAME and WM_NAME
    std::string instance{};    // WM_CLASS
    std::string class_name{};  // WM_CLASS
    uint32_t pid = 0;          // _NET_WM_PID; 0 sets none
    dgui::IRect rect{100, 100, 200, 120};
    uint64_t transient_for = 0;  // WM_TRANSIENT_FOR; 0 sets none
    bool map = true;             // map it and wait until the window manager shows it
};

class TestWindow {
  public:
    static doz::Result<std::unique_ptr<TestWindow>> open(const XSession& session,
                                                         const TestWindowOptions& options);
    ~TestWindow();
    uint64_t id() const { return id_; }
    // Maps the window and waits up to a minute until it is viewable.
    doz::Status map();
    // Withdraws the window (unmaps it and tells the window manager) and waits until the
    // manager let it go.
    doz::Status withdraw();

  private:
    TestWindow() = default;
    void* display_ = nullptr;  // the connection, an Xlib Display
    uint64_t id_ = 0;
};

// An unmanaged window of one colour at an exact place, on a connection of its own, that
// counts the button presses it gets: what lies below a window under test. Closed with the
// object.
class ColorWindow {
  public:
    // Maps the window above its siblings and waits until it is viewable.
    static doz::Result<std::unique_ptr<ColorWindow>> open(const XSession& session, dgui::IRect rect,
                                                          dgui::Color color);
    ~ColorWindow();
    uint64_t id() const { return id_; }
    // Button presses received so far.
    int presses();

  private:
    ColorWindow() = default;
    void* display_ = nullptr;  // the connection, an Xlib Display
    uint64_t id_ = 0;
    int presses_ = 0;
};

}  // namespace dtest
