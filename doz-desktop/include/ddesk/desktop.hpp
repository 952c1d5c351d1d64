#pragma once
// Desktop services behind the GUI layer: open a file with its default application, show it
// in the file manager, move it to the trash, start a desktop entry. Paths are the file
// system's bytes (UTF-8 or not) and go as file URIs or argument lists, never through a
// shell. Every call blocks until the peer
// answers (a D-Bus call waits at most 25 s) and may be made from any thread; a failure
// carries the desktop's own message (GIO or D-Bus).

#include <optional>
#include <string>

#include "doz/error.hpp"

namespace dgui {

// Opens `path` with the default application for its type. Returns once the application
// was started. Fails with ErrorKind::not_found when no application opens the type.
doz::Status open_path(const std::string& path);
// The same for a URI ("https://…"): the default application of its scheme.
doz::Status open_uri(const std::string& uri);
// Shows `path` selected in the file manager (org.freedesktop.FileManager1, which the bus
// may start); when that fails, opens the folder holding it with the default application.
// Fails only when both fail, with both messages.
doz::Status reveal_path(const std::string& path);
// Opens the file manager's properties window of `path` (FileManager1 ShowItemProperties).
doz::Status show_properties(const std::string& path);
// Moves `path` (a file or a whole folder) to the desktop's trash. Where its file system has
// no trash the item stays where it is and the call fails.
doz::Status trash_path(const std::string& path);
// Starts the application of a desktop entry, given as the path of a `.desktop` file or as
// its id ("org.example.App.desktop", the ".desktop" may be left out), with no files.
doz::Status launch_desktop_entry(const std::string& path_or_id);
// Asks the user for a folder in the desktop's folder dialog (zenity), waiting like a modal
// dialog; nullopt when cancelled or when no dialog can be shown.
std::optional<std::string> pick_folder(const std::string& title);

}  // namespace dgui
