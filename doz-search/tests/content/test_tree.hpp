/*
 * Gives a test real files on disk: the constructor makes a uniquely named directory under the
 * system's temporary one, write and mkdir fill it by relative path and return the full path, and
 * the destructor deletes it.
 */
#pragma once
// A throwaway folder for one test, removed with everything in it afterwards.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace doz::search::testing {

class TestTree {
  public:
    TestTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "doz-h5-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
    }
    ~TestTree() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(root_, ec);
    }
    // Two copies would share one folder, and the first destroyed would delete it under the other.
    TestTree(const TestTree&) = delete;
    TestTree& operator=(const TestTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

    // Writes `bytes` to `rel`, making its folders.
    std::string write(std::string_view rel, std::string_view bytes) const {
        std::string p = path(rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::string mkdir(std::string_view rel) const {
        std::string p = path(rel);
        std::filesystem::create_directories(p);
        return p;
    }

  private:
    std::string root_;
};

}  // namespace doz::search::testing
