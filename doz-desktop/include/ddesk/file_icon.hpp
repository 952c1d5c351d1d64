#pragma once
// File icons from the desktop's icon theme: the file's type is guessed from its name (the
// file is never read), and the theme's first 32 to 64 px picture for that type is decoded.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dgui {

struct FileIcon {
    std::string name;  // the theme's icon name, e.g. "text-x-generic"
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // straight alpha, rows top to bottom
};

// The icon for `path` (a UTF-8 path; only its name is looked at, folders when `is_folder`),
// searched in the user's icon theme, then hicolor, then Adwaita. nullptr when the type is
// unknown or the themes have no picture for it. Results are cached per type for the life
// of the process and never change, so callers may key their own caches (textures) on the
// returned pointer. The first lookup of a type reads the theme from disk; later ones do
// not. Any thread may call.
std::shared_ptr<const FileIcon> file_icon(const std::string& path, bool is_folder);

}  // namespace dgui
