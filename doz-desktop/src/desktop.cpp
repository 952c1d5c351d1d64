/*
 * Hands paths, URIs and desktop entries to the user's desktop through GIO, the session bus and a
 * zenity dialog. Paths become file URIs first where a launch or the file manager's bus interface
 * needs them. GLib errors are turned into doz errors and freed on the way. The calls are
 * synchronous and can hold up their thread, the bus ones for up to 25 seconds waiting for a reply.
 */
#include "ddesk/desktop.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>

namespace dgui {

namespace {

constexpr int kBusTimeoutMs = 25000;  // the bus default: starting the file manager may be slow

// Owns one GObject reference and drops it at scope exit, so early returns need no clean-up.
// Copying is deleted because two owners would release the same reference twice.
template <class T>
struct GObjectPtr {
    T* p = nullptr;
    explicit GObjectPtr(T* v) : p(v) {}
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() {
        if (p)
            g_object_unref(p);
    }
};

// Takes the message out of `err` (freed).
doz::Error take_error(GError* err, std::string_view fallback) {
    std::string text = fallback.empty() ? "failed" : std::string(fallback);
    if (err) {
        // A remote error's text starts with a `GDBus.Error:` prefix naming its type; stripping it
        // leaves the readable part.
        if (g_dbus_error_is_remote_error(err))
            g_dbus_error_strip_remote_error(err);
        text = err->message;
        g_error_free(err);
    }
    return doz::Error(doz::ErrorKind::other, std::move(text));
}

std::string file_uri(const std::string& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    gchar* uri = g_file_get_uri(file.p);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

doz::Status launch_uri(const std::string& uri) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
        // No application for the type is told apart from one that failed to start.
        bool none = !err || g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
        // take_error frees `err`, so `none` has to be worked out before this line.
        doz::Error e = take_error(err, "no application opens " + uri);
        if (none)
            e = doz::Error(doz::ErrorKind::not_found, e.text());
        return std::unexpected(std::move(e));
    }
    return {};
}

// One FileManager1 call with a single item.
doz::Status file_manager_call(const char* method, const std::string& path) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus)
        return std::unexpected(take_error(err, "no session bus"));
    // The session bus connection is shared within the process; this drops only our reference and
    // does not close it.
    GObjectPtr<GDBusConnection> hold(bus);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", file_uri(path).c_str());
    // The tuple consumes the builder and the call consumes the floating tuple, so only the reply
    // is left to free.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", method, g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &err);
    if (!reply)
        return std::unexpected(take_error(err, std::string(method) + " failed"));
    g_variant_unref(reply);
    return {};
}

}  // namespace

doz::Status open_path(const std::string& path) {
    return launch_uri(file_uri(path));
}

doz::Status open_uri(const std::string& uri) {
    return launch_uri(uri);
}

// Asks the file manager to show the item and, if that fails, opens the folder holding it:
// `/data/a.txt` falls back to `/data`. It fails only when both attempts do, and then joins both
// messages.
doz::Status reveal_path(const std::string& path) {
    auto shown = file_manager_call("ShowItems", path);
    if (shown)
        return shown;
    std::string folder = std::filesystem::path(path).parent_path().string();
    auto opened = launch_uri(file_uri(folder.empty() ? "/" : folder));
    if (opened)
        return opened;
    return doz::fail(doz::ErrorKind::other, shown.error().text() + "; " + opened.error().text());
}

doz::Status show_properties(const std::string& path) {
    return file_manager_call("ShowItemProperties", path);
}

doz::Status trash_path(const std::string& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* err = nullptr;
    if (!g_file_trash(file.p, nullptr, &err))
        return std::unexpected(take_error(err, "cannot trash " + path));
    return {};
}

// A slash marks the path of an entry file; anything else is looked up as an installed id, with
// `editor` becoming `editor.desktop`. Success means the launch went through, not that the program
// has ended.
doz::Status launch_desktop_entry(const std::string& path_or_id) {
    GDesktopAppInfo* info = nullptr;
    if (path_or_id.find('/') != std::string::npos) {
        info = g_desktop_app_info_new_from_filename(path_or_id.c_str());
    } else {
        std::string id = path_or_id;
        if (!id.ends_with(".desktop"))
            id += ".desktop";
        info = g_desktop_app_info_new(id.c_str());
    }
    if (!info)
        return doz::fail(doz::ErrorKind::not_found, "no desktop entry " + path_or_id);
    GObjectPtr<GDesktopAppInfo> hold(info);
    GError* err = nullptr;
    if (!g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &err))
        return std::unexpected(take_error(err, "cannot start " + path_or_id));
    return {};
}

// Blocks until the dialog closes. A dialog that cannot start, is cancelled or prints nothing gives
// nullopt alike.
std::optional<std::string> pick_folder(const std::string& title) {
    std::string title_arg = "--title=" + title;
    // The array only borrows `title_arg`, which has to live until the spawn returns. No shell
    // reads the arguments, so quotes and spaces in the title need no escaping.
    const gchar* argv[] = {"zenity", "--file-selection", "--directory", title_arg.c_str(), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    GError* err = nullptr;
    bool ran =
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &out, nullptr, &status, &err);
    if (!ran) {
        g_clear_error(&err);
        return std::nullopt;
    }
    std::string picked = out ? out : "";
    g_free(out);
    // A cancelled dialog exits 1.
    if (!g_spawn_check_wait_status(status, nullptr))
        return std::nullopt;
    // The dialog prints a line end after the path, which would otherwise count as part of the
    // folder's name.
    while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r'))
        picked.pop_back();
    if (picked.empty())
        return std::nullopt;
    return picked;
}

}  // namespace dgui
