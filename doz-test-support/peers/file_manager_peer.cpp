// A file manager on the session bus for the opening tests: owns
// org.freedesktop.FileManager1 and appends the items of each ShowItems call to a file, one
// line per call (items separated by tabs). Prints READY once the name is owned.
// Usage: fake_file_manager RECORD_FILE
#include <gio/gio.h>

#include <cstdio>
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

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(method) == "ShowItems") {
        GVariantIter* items = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(params, "(as&s)", &items, &startup);
        std::string line;
        const gchar* uri = nullptr;
        while (g_variant_iter_next(items, "&s", &uri))
            line += (line.empty() ? "" : "\t") + std::string(uri);
        g_variant_iter_free(items);
        if (FILE* f = std::fopen(g_record, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    g_record = argv[1];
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
            std::printf("READY\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, info, nullptr);
    g_main_loop_run(loop);
    return 0;
}
