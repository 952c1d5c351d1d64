#include "sys/local_url.hpp"

#include <gio/gio.h>

#include "doz/os/files.hpp"

namespace doz::dozada::win {

std::optional<std::string> read_local_url(std::string_view url, uint64_t max_bytes) {
    if (!url.starts_with("file://"))
        return std::nullopt;
    std::string u(url);
    gchar* raw = g_filename_from_uri(u.c_str(), nullptr, nullptr);
    if (!raw)
        return std::nullopt;
    std::string path(raw);
    g_free(raw);

    GFile* f = g_file_new_for_path(path.c_str());
    GFileInfo* info =
        g_file_query_info(f, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
                          G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    g_object_unref(f);
    if (!info)
        return std::nullopt;
    bool regular = g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR;
    goffset size = g_file_info_get_size(info);
    g_object_unref(info);
    // The test for size < 1 comes before the cast, since a negative size would turn into a huge
    // unsigned number.
    if (!regular || size < 1 || static_cast<uint64_t>(size) > max_bytes)
        return std::nullopt;
    auto bytes = os::read_file(path, max_bytes);
    // The file may have changed since it was measured.
    if (!bytes || bytes->empty() || bytes->size() > max_bytes)
        return std::nullopt;
    return std::move(*bytes);
}

}  // namespace doz::dozada::win
