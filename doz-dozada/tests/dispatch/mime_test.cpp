// Base64, the reminder mail's form and the SMTP reply reader.

#include <gtest/gtest.h>

#include <deque>

#include "dispatch/mime.hpp"
#include "dispatch/smtp.hpp"

namespace {

using namespace doz::dozada;

TEST(Base64Test, Cases) {
    // The inputs cover each padding: one leftover byte gives two '=' signs, two give one, three
    // give none. "zudor提醒" is 5 + 6 = 11 UTF-8 bytes, so it ends with two leftover bytes and one
    // '='. The last input passes its length because a plain literal would stop at the NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"zudor提醒", "enVkb3Lmj5DphpI="},
        {std::string("\0\xff", 2), "AP8="}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(base64_encode(in), out);
}

TEST(ReminderMailTest, ExactForm) {
    std::string text(100, 'r');
    std::string body = base64_encode(text);
    // 100 bytes make 33 full groups and one partial, 34 * 4 = 136 characters, which wrap below
    // into lines of 76 and 60. The blank recipient makes To repeat the sender.
    ASSERT_EQ(body.size(), 136u);
    EXPECT_EQ(build_reminder_mail("me@example.test", "  ", text),
              "From: me@example.test\r\nTo: me@example.test\r\nSubject: "
              "=?utf-8?B?enVkb3Lmj5DphpI=?=\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                  body.substr(0, 76) + "\r\n" + body.substr(76) + "\r\n");
    // An empty text leaves nothing after the blank line that ends the headers, not even a line
    // break.
    EXPECT_TRUE(build_reminder_mail("a@x", "b@y", "")
                    .ends_with("To: b@y\r\nSubject: "
                               "=?utf-8?B?enVkb3Lmj5DphpI=?="
                               "\r\nMIME-Version: 1.0\r\nContent-"
                               "Type: text/plain; charset=utf-8\r"
                               "\nContent-Transfer-Encoding: "
                               "base64\r\n\r\n"));
}

// A reader over fixed chunks of server output.
LineReader reader_of(std::deque<std::string> chunks) {
    // The lambda shares ownership of the queue, so the chunks outlive this call and copies of the
    // callable would drain the same queue.
    auto state = std::make_shared<std::deque<std::string>>(std::move(chunks));
    return LineReader([state](std::span<char> buf) -> doz::Result<size_t> {
        // Zero bytes mean end of stream, which the case without chunks expects as a closed
        // connection.
        if (state->empty())
            return size_t{0};
        std::string& front = state->front();
        // A read never crosses a chunk boundary, so "25" and "0 HELP" arrive separately and the
        // reader must join them.
        size_t n = std::min(buf.size(), front.size());
        std::copy_n(front.data(), n, buf.data());
        front.erase(0, n);
        if (front.empty())
            state->pop_front();
        return n;
    });
}

TEST(SmtpReplyTest, Cases) {
    auto refused = [](const char* text) { return doz::fail(doz::ErrorKind::other, text); };
    struct Case {
        std::deque<std::string> chunks;
        std::string code;
        doz::Result<std::string> result;
    };
    const std::vector<Case> cases = {
        {{"220 smtp ready\r\n"}, "220", "220 smtp ready"},
        {{"554 go away\r\n"}, "220", refused("SMTP 返回：554 go away")},
        {{"250-localhost\r\n250-AUTH LOGIN\r\n25", "0 HELP\r\n"}, "250", "250 HELP"},
        {{"25\r\n"}, "250", refused("SMTP 返回：25")},
        {{}, "250", refused("SMTP 连接被关闭")},
        {{"250 \xff\r\n"},
         "250",
         refused("读取 SMTP 响应失败：stream did not contain valid UTF-8")},
    };
    for (const Case& c : cases) {
        LineReader reader = reader_of(c.chunks);
        EXPECT_EQ(smtp_read_reply(reader, c.code), c.result);
    }
}

TEST(SmtpReplyTest, EndlessLineFailsTheRead) {
    // No newline ever comes, so only the length limit can end this read.
    LineReader reader([](std::span<char> buf) -> doz::Result<size_t> {
        std::fill(buf.begin(), buf.end(), '2');
        return buf.size();
    });
    auto reply = smtp_read_reply(reader, "220");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().text(), "读取 SMTP 响应失败：reply line longer than 65536 bytes");
}

}  // namespace
