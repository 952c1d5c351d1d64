/*
 * Builds the null-terminated pointer array that execv takes, over local writable copies of the
 * strings. A successful execv never comes back, so reaching the return statement already means
 * failure.
 */
#include "sys/exec_program.hpp"

#include <unistd.h>

namespace doz::search::sys {

Status exec_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::string name = program.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(name.data());
    std::vector<std::string> own(args);
    for (std::string& a : own)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(name.c_str(), argv.data());
    return fail_os("exec " + name);
}

}  // namespace doz::search::sys
