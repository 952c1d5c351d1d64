#pragma once
// Desktop services behind the GUI layer: open a file with its default application and
// reveal it in the file manager. Paths go as URIs in argument lists, never through a shell.

#include <optional>
#include <string>

namespace dgui {

// Opens `path` with the default application; failures are ignored.
void open_path(const std::string& path);
// Shows `path` selected in the file manager (org.freedesktop.FileManager1), or opens its
// folder when no file manager answers; failures are ignored.
void reveal_path(const std::string& path);
// Asks the user for a folder in the desktop's folder dialog (zenity), waiting like a modal
// dialog; nullopt when cancelled or when no dialog can be shown.
std::optional<std::string> pick_folder(const std::string& title);

}  // namespace dgui
