/*
 * Gives a test a directory of its own and takes it away again. The constructor makes a uniquely
 * named directory, and the path it stores doubles as the mark of ownership: an empty path owns
 * nothing. Moves hand that path on, and the destructor passes it to the same retrying removal that
 * tests can call directly.
 */
#include "dtest/temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <system_error>
#include <utility>

#include "dtest/waits.hpp"

namespace dtest {

bool remove_tree(const std::filesystem::path& path) {
    std::error_code ec;
    const bool gone = wait_until(
        [&] {
            // Another process may still be writing in the tree, so the removal is repeated.
            // exists() overwrites ec, so what decides is that the path is gone.
            std::filesystem::remove_all(path, ec);
            return !std::filesystem::exists(path, ec) && !ec;
        },
        20000);
    if (gone)
        return true;
    std::cerr << "could not remove " << path << ":";
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::cerr << " " << it->path().lexically_relative(path).string();
    std::cerr << "\n";
    return false;
}

TempDir::TempDir(std::string_view prefix, Options options) {
    std::error_code ec;
    std::filesystem::path base = options.base;
    if (base.empty())
        base = std::filesystem::temp_directory_path(ec);
    std::string tmpl = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp fills in the X's in place. On failure path_ stays empty.
    if (!::mkdtemp(tmpl.data()))
        return;
    path_ = tmpl;
    // mkdtemp already gives 0700; chmod is not narrowed by the umask.
    if (options.mode != 0700)
        ::chmod(path_.c_str(), options.mode);
}

TempDir::~TempDir() {
    if (!path_.empty())
        remove_tree(path_);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // Takes the old directory and removes it at the end of this block.
        TempDir gone(std::move(*this));
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

}  // namespace dtest
