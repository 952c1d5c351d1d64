// The doz-dozada program's command line: help, the push options, the switched-off start
// and, in a private X session, the running island that answers pushes and second starts.

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include <fmt/format.h>

#include "../support/api_exchange.hpp"
#include "dtest/ports.hpp"
#include "dtest/xvfb_fixture.hpp"

namespace {

const std::string kBin = DOZ_DOZADA_BINARY;

// Runs the program with its own data folder and its own runtime folder, so that its
// single-instance lock is not shared with islands of other tests.
std::string in_home(const apitest::DataHome& home, const std::string& args) {
    std::filesystem::path run = home.root() / "run";
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    return fmt::format("cd {0} && LOCALAPPDATA={0} XDG_RUNTIME_DIR={1} {2} {3}",
                       home.root().string(), run.string(), kBin, args);
}

TEST(DozadaMainTest, HelpAndPushFileUsage) {
    apitest::DataHome home;
    auto help = dtest::run_shell(in_home(home, "--help --push x"));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out,
              "doz-island [--help]\n"
              "  (no option) : the island (normally started by dez-avav)\n"
              "  --push JSON : post one card to the running island's push API\n"
              "  --push-file PATH : same, JSON read from a UTF-8 file (use this from\n"
              "                     PowerShell 5.1 — its native quoting mangles embedded quotes)\n"
              "  --chime-test : play the reminder chime once and report whether Windows accepted "
              "it\n"
              "  settings     : edit in dez-avav.exe --settings → zudor\n");
    EXPECT_EQ(dtest::run_shell(in_home(home, "-h")).out, help.out);

    auto usage = dtest::run_shell(in_home(home, "--push-file '' 2>&1"));
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "用法：doz-island --push-file <utf8-json-path>\n");
    auto empty = dtest::run_shell(in_home(home, "--push 2>&1"));
    EXPECT_EQ(empty.status, 1);
    EXPECT_TRUE(empty.out.starts_with("用法：doz-island --push '<json>'")) << empty.out;
}

TEST(DozadaMainTest, DisabledIslandLogsAndEnds) {
    apitest::DataHome home;
    auto r = dtest::run_shell(in_home(home, "2>&1"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(home.read("dozada.log").find("disabled in dozada.toml; not creating a window"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home.data() / "dozada_api_token.txt"));
}

class DozadaMainWindowTest : public dtest::XvfbTest {
  protected:
    DozadaMainWindowTest() : XvfbTest("dozada-main", dtest::Compositor::none) {}
};

TEST_F(DozadaMainWindowTest, PushReachesTheRunningIslandAndASecondStartToggles) {
    apitest::DataHome home;
    uint16_t port = dtest::free_port();
    home.write("dozada.toml", fmt::format("enabled = true\n\n[api]\nport = {}\n", port));
    auto started = dtest::run_shell(in_home(home, ">/dev/null 2>&1 & echo $!"));
    pid_t island = std::stoi(started.out);
    // A whole island starting under a sanitizer on a busy machine: the session's long waits.
    ASSERT_TRUE(dtest::wait_until(
        [&] {
            return apitest::status_of(apitest::talk(port, "GET /v1/health HTTP/1.1\r\n\r\n")) ==
                   200;
        },
        dtest::kWaitMs));
    std::optional<uint64_t> window = x().wait_window("zudor", dtest::kWaitMs);
    ASSERT_TRUE(window);

    auto push = dtest::run_shell(in_home(home, R"(--push '{"id":"a","title":"t"}')"));
    EXPECT_EQ(push.status, 0);
    EXPECT_TRUE(push.out.starts_with(R"({"ok":true,"id":"a","expires_at":)")) << push.out;
    EXPECT_TRUE(push.out.ends_with("}\n"));

    home.write("card.json", "\xEF\xBB\xBF{\"id\":\"b\",\"title\":\"文件\"}");
    auto from_file =
        dtest::run_shell(in_home(home, "--push-file " + (home.data() / "card.json").string()));
    EXPECT_EQ(from_file.status, 0) << from_file.out;

    // The second start signals and ends; the island takes the signal and opens its panel.
    auto second = dtest::run_shell(in_home(home, "2>&1"));
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_TRUE(dtest::wait_until(
        [&] {
            auto g = x().geometry(*window);
            return g && g->h == 470 && !std::filesystem::exists(home.data() / "dozada_show");
        },
        dtest::kWaitMs));

    // A start with a runtime folder of its own meets the island through the data folder:
    // it signals and ends in the same way, rather than running a second island beside it
    // (the time limit ends such a second island so that the check fails, not hangs).
    const std::filesystem::path other_run = home.root() / "run2";
    std::filesystem::create_directories(other_run);
    std::filesystem::permissions(other_run, std::filesystem::perms::owner_all);
    auto elsewhere = dtest::run_shell(
        fmt::format("cd {0} && LOCALAPPDATA={0} XDG_RUNTIME_DIR={1} timeout 120 {2} 2>&1",
                    home.root().string(), other_run.string(), kBin));
    EXPECT_EQ(elsewhere.status, 0);
    EXPECT_EQ(elsewhere.out, "");
    EXPECT_TRUE(dtest::wait_until(
        [&] {
            auto g = x().geometry(*window);
            return g && g->h != 470 && !std::filesystem::exists(home.data() / "dozada_show");
        },
        dtest::kWaitMs));

    ::kill(island, SIGTERM);
    dtest::wait_until([&] { return ::kill(island, 0) != 0; }, dtest::kWaitMs);
}

}  // namespace
