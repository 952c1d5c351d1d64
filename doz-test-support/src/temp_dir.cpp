#include "dtest/temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <system_error>
#include <utility>

namespace dtest {

TempDir::TempDir(std::string_view prefix, Options options) {
    std::error_code ec;
    std::filesystem::path base = options.base;
    if (base.empty())
        base = std::filesystem::temp_directory_path(ec);
    std::string tmpl = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        return;
    path_ = tmpl;
    if (options.mode != 0700)
        ::chmod(path_.c_str(), options.mode);
}

TempDir::~TempDir() {
    if (path_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        TempDir gone(std::move(*this));
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

}  // namespace dtest
