/*
 * Supplies the built-in category list and the exact-key lookups on any category list. The lookups
 * scan the vector they are given from front to back and keep no index, so they always see its
 * current content. Keys compare byte by byte: "Doc" does not find "doc".
 */
#include "dad/category.hpp"

#include <algorithm>

#include "ascii.hpp"

namespace dad {

// Lowers ASCII letters in the extensions, so "JPG" is stored as "jpg". Key and label are taken as
// given, and spaces or leading dots in an extension stay; clean_category strips those.
Category Category::make(std::string key, std::string label, std::vector<std::string> exts) {
    for (std::string& e : exts)
        ascii_lower_in_place(e);
    return Category{std::move(key), std::move(label), std::move(exts)};
}

// OrganizerConfig::normalize() puts this list in when none is configured. It already has the shape
// normalize() enforces: unique keys, "folder" and "other" without extensions, "other" last.
std::vector<Category> builtin_categories() {
    std::vector<Category> out;
    out.reserve(7);
    out.push_back(Category::make("folder", "文件夹", {}));
    out.push_back(Category::make(
        "doc", "文档", {"doc", "docx", "xls",  "xlsx", "ppt",  "pptx", "pdf", "txt", "md",
                        "rtf", "csv",  "wps",  "et",   "dps",  "odt",  "ods", "odp", "epub",
                        "caj", "tex",  "json", "xml",  "yaml", "yml",  "log", "ini"}));
    out.push_back(
        Category::make("image", "图片",
                       {"png", "jpg", "jpeg", "gif", "bmp", "webp", "svg", "ico", "tif", "tiff",
                        "heic", "raw", "psd", "cr2", "nef", "ai", "eps", "avif"}));
    out.push_back(
        Category::make("archive", "压缩",
                       {"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "zst", "iso", "cab", "001"}));
    out.push_back(
        Category::make("media", "音视频",
                       {"mp3", "wav", "flac", "aac", "m4a", "ogg", "wma", "mp4", "mkv", "avi",
                        "mov", "wmv", "flv", "webm", "m4v", "ts", "m4p", "mid", "aiff"}));
    out.push_back(Category::make("app", "程序",
                                 {"exe", "msi", "msix", "appx", "bat", "cmd", "ps1", "lnk", "url",
                                  "reg", "apk", "deb", "jar"}));
    out.push_back(Category::make("other", "其它", {}));
    return out;
}

// Returns a copy, so the result outlives changes to the vector. With duplicate keys the first one
// wins.
std::optional<Category> find_category(const std::vector<Category>& categories,
                                      std::string_view key) {
    auto it = std::find_if(categories.begin(), categories.end(),
                           [&](const Category& c) { return c.key == key; });
    if (it == categories.end())
        return std::nullopt;
    return *it;
}

bool has_category(const std::vector<Category>& categories, std::string_view key) {
    return std::any_of(categories.begin(), categories.end(),
                       [&](const Category& c) { return c.key == key; });
}

}  // namespace dad
