/*
 * Hands local paths to the desktop: opens one with its default application, shows one in a file
 * manager, or asks the user for a folder. Opening and revealing first turn the path into a file
 * URI, and an empty URI ends either silently. The bus call and the dialog block the calling
 * thread.
 */
#include "dgui/desktop.hpp"

#include <gio/gio.h>

#include <filesystem>

namespace dgui {

namespace {

std::string file_uri(const std::string& path) {
    // Needs an absolute path: a relative one gives null, and so an empty string.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return {};
    std::string out = uri;
    g_free(uri);
    return out;
}

void launch_uri(const std::string& uri) {
    if (uri.empty())
        return;
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err) && err)
        g_error_free(err);
}

}  // namespace

void open_path(const std::string& path) {
    launch_uri(file_uri(path));
}

void reveal_path(const std::string& path) {
    std::string uri = file_uri(path);
    if (uri.empty())
        return;
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus) {
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", uri.c_str());
        // Without auto-start, this fails when no file manager is on the bus, as it does after 2000
        // ms without an answer; the parent folder is then opened instead.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &err);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return;
        }
    }
    if (err)
        g_error_free(err);
    // For /a/b.txt this opens /a.
    launch_uri(file_uri(std::filesystem::path(path).parent_path().string()));
}

std::optional<std::string> pick_folder(const std::string& title) {
    std::string title_arg = "--title=" + title;
    // The title is a single argument that no shell parses, so its spaces and quotes need no
    // escaping.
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
    // The dialog prints the path with a line end: "/a/b\n" becomes "/a/b".
    while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r'))
        picked.pop_back();
    if (picked.empty())
        return std::nullopt;
    return picked;
}

}  // namespace dgui
