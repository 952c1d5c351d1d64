#include "dad/organizer.hpp"

#include <fmt/format.h>

#include "dad/move.hpp"
#include "dad/paths.hpp"
#include "doz/config_store.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "doz/utf8.hpp"
#include "lossy_path.hpp"

namespace dad {
namespace fs = std::filesystem;

namespace {

// A shell folder that gives a non-blank text, used as read; else `fallback_name` under
// the user's profile folder; else the current folder.
fs::path user_folder(std::string_view value_name, std::string_view fallback_name) {
    // The path itself, not its text: a name that is not UTF-8 must stay as it is.
    if (auto v = doz::os::shell_folder(value_name); v && !doz::is_blank(lossy(*v)))
        return *v;
    auto profile = doz::os::env("USERPROFILE");
    if (!profile)
        profile = doz::os::env("HOME");
    if (!profile)
        return fs::path(".");
    return fs::path(*profile) / fallback_name;
}

}  // namespace

std::optional<std::string> shell_folder(std::string_view value_name) {
    auto p = doz::os::shell_folder(value_name);
    if (!p)
        return std::nullopt;
    return lossy(*p);
}

fs::path configured_library_path(const OrganizerConfig& config) {
    if (config.library_root && !doz::is_blank(*config.library_root))
        return fs::path(std::string(doz::trim_white_space(*config.library_root)));
    return user_folder("Personal", "Documents") / "doz收纳";
}

Organizer resolve_library_root(OrganizerConfig config) {
    fs::path desktop = user_folder("Desktop", "Desktop");
    fs::path library = configured_library_path(config);

    if (path_starts_with(library, desktop)) {
        doz::write_stderr(
            fmt::format("[dad-izadezuze] library {} is inside the desktop; using LOCALAPPDATA\n",
                        lossy(library)));
        library = doz::os::data_dir() / "library";
        config.library_root = lossy(library);
    }

    if (auto made = doz::os::create_dirs(library); !made) {
        // The line names the library itself; the error's own context would name it again.
        const doz::Error& e = made.error();
        const std::string why = e.kind() == doz::ErrorKind::os
                                    ? doz::Error::from_os(e.os_code(), "").message()
                                    : e.message();
        doz::write_stderr(
            fmt::format("[dad-izadezuze] cannot create library {}: {}\n", lossy(library), why));
    }
    return Organizer{std::move(config), std::move(library), std::move(desktop), {}};
}

std::size_t sweep_move_leftovers(const Organizer& organizer) {
    std::size_t removed = sweep_move_leftovers(organizer.library);
    if (!paths_equal(organizer.desktop, organizer.library))
        removed += sweep_move_leftovers(organizer.desktop);
    return removed;
}

}  // namespace dad
