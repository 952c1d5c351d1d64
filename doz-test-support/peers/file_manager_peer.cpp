// A file manager on the session bus for the tests that open and show files: owns
// org.freedesktop.FileManager1 and appends one line per call to RECORD_FILE.
// Usage: dtest_file_manager_peer [--methods] RECORD_FILE
// Plain, the line holds the items of a ShowItems call (separated by tabs) and READY is
// printed once the name is owned. With --methods every method is recorded, its name
// before its items, and the line READY is written to the record file instead.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method>"
    "<method name='ShowItemProperties'><arg type='as' direction='in'/>"
    "<arg type='s' direction='in'/></method>"
    "</interface></node>";

const char* g_record = nullptr;
bool g_methods = false;

void append(const std::string& line) {
    if (FILE* f = std::fopen(g_record, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (g_methods || std::string(method) == "ShowItems") {
        GVariantIter* items = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(params, "(as&s)", &items, &startup);
        std::string line = g_methods ? method : "";
        const gchar* uri = nullptr;
        while (g_variant_iter_next(items, "&s", &uri)) {
            if (!line.empty() || g_methods)
                line += '\t';
            line += uri;
        }
        g_variant_iter_free(items);
        append(line);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--methods") == 0) {
        g_methods = true;
        ++arg;
    }
    if (arg >= argc)
        return 2;
    g_record = argv[arg];
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* bus, const gchar*, gpointer data) {
            auto* node = static_cast<GDBusNodeInfo*>(data);
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                              node->interfaces[0], &kVTable, nullptr, nullptr,
                                              nullptr);
        },
        [](GDBusConnection*, const gchar*, gpointer) {
            if (g_methods) {
                append("READY");
                return;
            }
            std::printf("READY\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, info, nullptr);
    g_main_loop_run(loop);
    return 0;
}
