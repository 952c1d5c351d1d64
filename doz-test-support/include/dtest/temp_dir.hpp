#pragma once
// A fresh folder per test, removed with its contents.

#include <filesystem>
#include <string_view>

namespace dtest {

// Removes a folder and everything in it. A program that ends while the folder goes (a
// launched child, a bus-started service) may still add a file, so the removal is retried
// until the folder is gone or a generous bound passes; false, and a line naming what is
// left, when it stays. Never throws.
bool remove_tree(const std::filesystem::path& path);

class TempDir {
  public:
    struct Options {
        // The folder's permissions; mkdtemp's own by default. Servers that drop privileges
        // (dovecot, nginx) need 0755 to traverse it.
        unsigned mode = 0700;
        // Where it is made; the temporary folder when empty.
        std::filesystem::path base{};
    };

    // Makes `base`/`prefix`-XXXXXX. path() is empty when it could not be made.
    explicit TempDir(std::string_view prefix = "doz-test") : TempDir(prefix, Options{}) {}
    TempDir(std::string_view prefix, Options options);
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace dtest
