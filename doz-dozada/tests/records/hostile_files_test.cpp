// Files of the data folder that are not what they seem: a FIFO, a link to an endless
// device and a huge sparse file in place of each file the island reads. Every load must
// come back quickly, without reading the thing whole, under a small address-space limit,
// and treat the file as unreadable (never as missing, so nothing overwrites it).

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../support/data_dir_fixture.hpp"
#include "dad/config.hpp"
#include "doz/config_store.hpp"
#include "dtest/waits.hpp"
#include "records/clip.hpp"
#include "records/task.hpp"
#include "settings/config.hpp"
#include "settings/credentials.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define DOZ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOZ_TEST_ASAN 1
#endif
#endif

namespace doz::dozada::testing {
namespace {

namespace fs = std::filesystem;

enum class Kind { fifo, link_to_zero, sparse_100mb };

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::fifo:
            return "fifo";
        case Kind::link_to_zero:
            return "link to /dev/zero";
        case Kind::sparse_100mb:
            return "100 MB sparse file";
    }
    return "?";
}

void plant(const fs::path& p, Kind k) {
    fs::remove(p);
    switch (k) {
        case Kind::fifo:
            ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
            break;
        case Kind::link_to_zero:
            fs::create_symlink("/dev/zero", p);
            break;
        case Kind::sparse_100mb: {
            {
                std::ofstream(p, std::ios::binary);
            }
            fs::resize_file(p, 100ull << 20);
            break;
        }
    }
}

// The load in a child: it returns whether the load behaved as an unreadable file.
struct Reader {
    const char* file;
    std::function<fs::path()> path;
    std::function<bool()> load_is_unreadable;
};

// Runs `body` in a forked child with the address space limited; the child's exit code is
// 0 when `body` returned true. Returns a description of what went wrong, empty on success.
std::string run_limited(const std::function<bool()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
#ifndef DOZ_TEST_ASAN
        // The sanitizer reserves terabytes of shadow space: no limit there.
        rlimit lim{256ull << 20, 256ull << 20};
        ::setrlimit(RLIMIT_AS, &lim);
#endif
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(ok ? 0 : 2);
    }
    if (pid < 0)
        return "fork failed";
    // The load should take well under a second; on a loaded machine allow far more, and
    // treat a child that is still running after that as stuck.
    const std::optional<int> code = dtest::wait_child(pid, 20000);
    if (!code) {
        dtest::kill_child(pid);
        return "load did not return (blocked or reading without end)";
    }
    // The child exits 0, 2 or 3; from 128 on, the code names the signal it died of.
    if (*code >= 128)
        return "child died of signal " + std::to_string(*code - 128);
    if (*code == 2)
        return "load did not treat the file as unreadable";
    if (*code != 0)
        return "child exited with " + std::to_string(*code);
    return {};
}

class HostileFilesTest : public DataDirTest {};

TEST_F(HostileFilesTest, EveryReaderRefusesFifosDevicesAndHugeFilesAsUnreadable) {
    const Reader readers[] = {
        {"dozada_api_token.txt", [] { return dozada_api_token_path(); },
         [] { return !read_api_token().has_value(); }},
        {"dozada.toml", [] { return dozada_toml_path(); },
         [] {
             DozadaConfig c = load_dozada_config();
             return c == DozadaConfig{} && is_read_only(dozada_toml_path());
         }},
        {"organizer.toml", [] { return dad::organizer_toml_path(); },
         [] {
             dad::OrganizerConfig::load();
             return is_read_only(dad::organizer_toml_path());
         }},
        {"dozada_tasks.json", [] { return dozada_tasks_path(); },
         [] {
             TaskFile f = load_task_file();
             return f.tasks.empty() && is_read_only(dozada_tasks_path());
         }},
        {"dozada_clipboard.json", [] { return dozada_clipboard_path(); },
         [] {
             ClipFile f = load_clip_file();
             return f.items.empty() && is_read_only(dozada_clipboard_path());
         }},
    };
    for (const Reader& r : readers) {
        for (Kind k : {Kind::fifo, Kind::link_to_zero, Kind::sparse_100mb}) {
            SCOPED_TRACE(std::string(r.file) + " as " + kind_name(k));
            fs::path p = r.path();
            ASSERT_EQ(p.filename(), r.file);
            plant(p, k);
            EXPECT_EQ(run_limited(r.load_is_unreadable), "");
            // The planted thing is left as it was: a load never replaces it.
            std::error_code ec;
            auto st = fs::symlink_status(p, ec);
            EXPECT_FALSE(ec);
            if (k == Kind::sparse_100mb)
                EXPECT_EQ(fs::file_size(p, ec), 100ull << 20);
            else
                EXPECT_NE(st.type(), fs::file_type::regular) << "replaced";
            fs::remove(p);
        }
    }
}

// A file that another user put in the data folder is never read: each reader takes it
// for missing. Its broken text would otherwise fail to parse and mark it read-only, and
// the token would open the API.
TEST_F(HostileFilesTest, EveryReaderTakesAFileOfAnotherUserForMissing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    struct Case {
        const char* file;
        std::function<fs::path()> path;
        std::function<bool()> loaded_as_missing;
    };
    const Case cases[] = {
        {"dozada_api_token.txt", [] { return dozada_api_token_path(); },
         [] { return !read_api_token().has_value(); }},
        {"dozada.toml", [] { return dozada_toml_path(); },
         [] {
             DozadaConfig c = load_dozada_config();
             return c == DozadaConfig{} && !is_read_only(dozada_toml_path());
         }},
        {"organizer.toml", [] { return dad::organizer_toml_path(); },
         [] {
             dad::OrganizerConfig::load();
             return !is_read_only(dad::organizer_toml_path());
         }},
        {"dozada_tasks.json", [] { return dozada_tasks_path(); },
         [] {
             TaskFile f = load_task_file();
             return f.tasks.empty() && !is_read_only(dozada_tasks_path());
         }},
        {"dozada_clipboard.json", [] { return dozada_clipboard_path(); },
         [] {
             ClipFile f = load_clip_file();
             return f.items.empty() && !is_read_only(dozada_clipboard_path());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path p = c.path();
        write(p, "attacker-token [not a record");
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(c.loaded_as_missing());
        fs::remove(p);
    }
}

}  // namespace
}  // namespace doz::dozada::testing
