/*
 * Creates a file through os::OwnFile and hands back the first error, whether from opening, writing
 * or closing.
 */
#include "sys/new_file.hpp"

#include "doz/os/own_files.hpp"

namespace doz::dozada::win {

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    os::OwnFile file = DOZ_TRY(os::OwnFile::open(path, os::OwnOpen::create_new));
    if (auto w = file.write(bytes); !w) {
        return w;
    }
    return file.close();
}

}  // namespace doz::dozada::win
