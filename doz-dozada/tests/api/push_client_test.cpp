// The push client against the running server and against stand-ins that misbehave.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "../support/api_exchange.hpp"
#include "api/push_client.hpp"
#include "api/server.hpp"
#include "dtest/ports.hpp"

namespace {

using namespace doz::dozada;

class PushClientTest : public ::testing::Test {
  protected:
    // Nothing listens on this port until a test starts a server or a listener there.
    void SetUp() override { port_ = dtest::free_port(); }
    // push_client takes no port argument; it learns the port and the API switch from this file, so
    // tests write it before they push.
    void write_config(bool api_enabled) {
        home_.write("dozada.toml", fmt::format("enabled = true\n\n[api]\nenabled = {}\nport = {}\n",
                                               api_enabled ? "true" : "false", port_));
    }
    // Clears both texts first, so that each call's output is judged alone, and returns the exit
    // code.
    int push(std::string_view text) {
        out_.clear();
        err_.clear();
        return push_client(text, out_, err_);
    }

    apitest::DataHome home_;
    uint16_t port_ = 0;
    std::string out_, err_;
};

TEST_F(PushClientTest, PostsToTheRunningServerAndPrintsItsBody) {
    write_config(true);
    auto server = start_api_server(true, port_);
    ASSERT_TRUE(server.has_value());

    EXPECT_EQ(push(" {\"id\":\"a\",\"title\":\"你好\"}\n"), 0) << err_;
    EXPECT_TRUE(out_.starts_with(R"({"ok":true,"id":"a","expires_at":)")) << out_;
    EXPECT_TRUE(out_.ends_with("}\n"));
    EXPECT_EQ(err_, "");
    // The event shows that the title came through the client, the socket and the server's parser
    // with its UTF-8 intact.
    auto event = server->events.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<ApiPush>(*event.value).card.title, "你好");

    // Valid JSON that is not a card: the server's refusal is printed, exit 1.
    EXPECT_EQ(push("42"), 1);
    EXPECT_TRUE(out_.starts_with(R"({"error":"JSON 解析失败：)")) << out_;
    EXPECT_EQ(err_, "");
}

TEST_F(PushClientTest, RefusesBeforeConnecting) {
    struct Case {
        std::string text;
        bool api_enabled;
        bool token;
        std::string message;
    };
    // Each row breaks one condition and keeps the others right: blank text, malformed JSON, API
    // switched off, no token file, and last, nobody listening on the port.
    const std::vector<Case> cases = {
        {"   ", true, true,
         "用法：doz-island --push '<json>' 或 --push-file <utf8-json-path>（文件和参数都为空）\n"},
        {"{oops", true, true, "JSON 解析失败："},
        {"{}", false, true, "推送 API 未启用（设置中心 → zudor → 推送 API）\n"},
        {"{}", true, false, "token 不存在：请先启动vad生成\n"},
        {"{}", true, true,
         fmt::format("无法连接 127.0.0.1:{}（vad未运行或 API 端口不符）\n", port_)},
    };
    for (const Case& c : cases) {
        // Config and token are set again for each row, so nothing carries over: the token removed
        // for the fourth row is back for the fifth.
        write_config(c.api_enabled);
        if (c.token)
            home_.write("dozada_api_token.txt", "tok");
        else
            std::filesystem::remove(home_.data() / "dozada_api_token.txt");
        EXPECT_EQ(push(c.text), 1);
        // Only the start is compared, because the parser's own detail follows the JSON message.
        EXPECT_TRUE(err_.starts_with(c.message)) << err_;
        EXPECT_EQ(out_, "");
    }
}

// A listener that takes the request and never answers: the read times out.
TEST_F(PushClientTest, SilentServerGivesReadFailure) {
    write_config(true);
    // No real server runs here to make a token, so the test writes one; without it the client
    // would stop before connecting.
    home_.write("dozada_api_token.txt", "tok");
    auto listener = doz::os::TcpListener::bind_loopback(port_, 4);
    ASSERT_TRUE(listener.has_value());
    std::string seen;
    std::thread server([&] {
        auto conn = listener->accept();
        char buf[4096];
        while (conn) {
            auto n = conn->read(buf);
            if (!n || *n == 0)
                break;
            seen.append(buf, *n);
        }
        // Keeps the connection open for 5.5 s after the request has been read, so the client meets
        // silence and not a closed connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    });
    EXPECT_EQ(push("{\"a\": \"字\"}"), 1);
    // The thread appends to `seen` without a lock, so it must have ended before the string is
    // compared.
    server.join();
    EXPECT_EQ(err_, "读取响应失败\n");
    // Content-Length counts bytes, not characters: the body has 10 characters, but the Chinese one
    // takes 3 bytes in UTF-8, which gives 12.
    EXPECT_EQ(seen,
              "POST /v1/dozada/push HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
              "tok\r\nContent-Type: application/json\r\nContent-Length: 12\r\nConnection: "
              "close\r\n\r\n{\"a\": \"字\"}");
}

// A listener that answers a byte at a time, each well inside the read time-out: the
// exchange's deadline ends the wait, and the error line says why.
TEST_F(PushClientTest, TricklingServerIsCutOffAtTheDeadline) {
    write_config(true);
    home_.write("dozada_api_token.txt", "tok");
    auto listener = doz::os::TcpListener::bind_loopback(port_, 4);
    ASSERT_TRUE(listener.has_value());
    std::atomic<bool> done{false};
    std::thread server([&] {
        auto conn = listener->accept();
        // The reply is 40 bytes long, so at 300 ms a byte it would take about 12 s; the 1 s
        // deadline falls after roughly four bytes.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
        for (size_t i = 0; conn && i < reply.size() && !done; ++i) {
            if (!conn->write_all(reply.substr(i, 1)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    out_.clear();
    err_.clear();
    // Calls the client directly, since the push() helper has no parameter for the deadline.
    EXPECT_EQ(push_client("{}", out_, err_, std::chrono::milliseconds(1000)), 1);
    // Set before the join, so that the thread stops at its next byte and does not play out the
    // whole reply.
    done = true;
    server.join();
    EXPECT_EQ(err_, "读取响应失败：the peer did not finish within the 1 s allowed\n");
    EXPECT_EQ(out_, "");
}

// The token never goes to a listener of another user.
TEST_F(PushClientTest, ForeignListenerGetsNoToken) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as another user";
    write_config(true);
    home_.write("dozada_api_token.txt", "secret-token");
    // The script prints "up" once it listens, then the bytes it received. An accept that times out
    // after 5 s raises outside the try block and prints nothing, so b'' at the end means that a
    // client did connect and sent no byte.
    std::string script = fmt::format(
        "import socket,sys\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1',{})); s.listen(4); print('up', flush=True)\n"
        "s.settimeout(5)\n"
        "c,_=s.accept(); c.settimeout(2)\n"
        "d=b''\n"
        "try:\n"
        "  while True:\n"
        "    b=c.recv(4096)\n"
        "    if not b: break\n"
        "    d+=b\n"
        "except Exception: pass\n"
        "sys.stdout.write(repr(d))\n",
        port_);
    std::filesystem::path path = home_.root() / "listen.py";
    std::ofstream(path) << script;
    // The script runs as uid 65534 and must be able to read a file that root wrote.
    std::filesystem::permissions(path, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    FILE* p = ::popen(fmt::format("setpriv --reuid=65534 --regid=65534 --clear-groups "
                                  "/usr/bin/python3 {}",
                                  path.string())
                          .c_str(),
                      "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    // Waiting for this line keeps the push from running before the port is open, which would give
    // the "cannot connect" message instead.
    ASSERT_EQ(std::string(line), "up\n");
    EXPECT_EQ(push("{}"), 1);
    std::string rest;
    char buf[256];
    size_t n;
    // Reads until the script closes its output, so its final line is complete before it is
    // compared.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        rest.append(buf, n);
    ::pclose(p);
    EXPECT_EQ(err_, fmt::format("127.0.0.1:{} 上的服务不属于当前用户，未发送 token\n", port_));
    EXPECT_EQ(rest, "b''");
}

TEST(ReadPushFileTest, Cases) {
    apitest::DataHome home;
    // Two byte order marks in a row, and both must be gone from the result.
    home.write("bom.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"id\":\"a\"}");
    // The byte 0xFF never occurs in valid UTF-8.
    home.write("bad.json", "{\"id\":\"\xff\"}");
    std::string bom = home.data() / "bom.json";
    std::string bad = home.data() / "bad.json";
    std::string missing = home.data() / "missing.json";
    EXPECT_EQ(read_push_file(bom), "{\"id\":\"a\"}");
    EXPECT_EQ(read_push_file(""), doz::fail(doz::ErrorKind::invalid_input,
                                            "用法：doz-island --push-file <utf8-json-path>"));
    EXPECT_EQ(
        read_push_file(bad),
        doz::fail(doz::ErrorKind::invalid_data,
                  fmt::format("读取推送文件失败：{}：stream did not contain valid UTF-8", bad)));
    auto gone = read_push_file(missing);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind(), doz::ErrorKind::not_found);
    EXPECT_TRUE(gone.error().text().starts_with(fmt::format("读取推送文件失败：{}：", missing)))
        << gone.error().text();
    // On Linux, error 2 is ENOENT, so the system's own reason is kept in the message.
    EXPECT_NE(gone.error().text().find("os error 2"), std::string::npos) << gone.error().text();
}

}  // namespace
