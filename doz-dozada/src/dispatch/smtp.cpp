/*
 * Delivers one reminder mail as a lock-step SMTP dialogue: each command before QUIT waits for its
 * expected reply code, and the first mismatch ends the delivery with an error. send_reminder_mail
 * checks the addresses, opens TCP, wraps it in TLS and then talks through smtp_send_command and
 * smtp_read_reply. One LineReader serves the whole connection, because its buffer may already hold
 * bytes of the next reply.
 */
#include "dispatch/smtp.hpp"

#include <chrono>

#include <fmt/format.h>

#include "dispatch/mime.hpp"
#include "dispatch/test_hooks.hpp"
#include "doz/line_part.hpp"
#include "doz/os/socket.hpp"
#include "doz/utf8.hpp"

namespace doz::dozada {

Result<std::string> LineReader::read_line() {
    std::string line;
    for (;;) {
        // Refilled only when used up, so bytes after one line feed stay for the next call.
        if (pos_ == len_) {
            size_t n = DOZ_TRY(read_(std::span<char>(buf_, sizeof buf_)));
            // At the end of the stream the gathered part is returned; if that is empty,
            // smtp_read_reply takes it for a closed connection.
            if (n == 0)
                return line;
            pos_ = 0;
            len_ = n;
        }
        switch (take_line_part({buf_, len_}, pos_, line, kSmtpMaxLineBytes)) {
            case LinePart::whole:
                return line;
            // The buffer ran out before a line feed: line keeps its part and the outer loop reads
            // on.
            case LinePart::partial:
                break;
            case LinePart::too_long:
                return fail(ErrorKind::invalid_data,
                            fmt::format("reply line longer than {} bytes", kSmtpMaxLineBytes));
        }
    }
}

Result<std::string> smtp_read_reply(LineReader& reader, std::string_view code) {
    for (;;) {
        auto line = reader.read_line();
        if (!line)
            return fail(os::exchange_error(
                line.error(), fmt::format("读取 SMTP 响应失败：{}", line.error().message())));
        if (!is_valid_utf8(*line))
            return fail(ErrorKind::other, "读取 SMTP 响应失败：stream did not contain valid UTF-8");
        if (line->empty())
            return fail(ErrorKind::other, "SMTP 连接被关闭");
        // A hyphen after the code announces more lines: of "250-SIZE" and "250 OK" only the second
        // is compared with the expected code.
        if (line->size() >= 4 && (*line)[3] == '-')
            continue;
        std::string trimmed(trim_white_space(*line));
        if (line->size() >= 3 && line->compare(0, 3, code) == 0)
            return trimmed;
        return fail(ErrorKind::other, fmt::format("SMTP 返回：{}", without_controls(trimmed)));
    }
}

Status smtp_send_command(TlsStream& stream, std::string_view line) {
    std::string bytes;
    bytes.reserve(line.size() + 2);
    bytes.append(line);
    bytes += "\r\n";
    auto sent = stream.write_all(bytes);
    if (!sent)
        return fail(os::exchange_error(
            sent.error(), fmt::format("发送 SMTP 命令失败：{}", sent.error().message())));
    return {};
}

Status check_mail_address(std::string_view address) {
    for (char c : address) {
        if (c == '\r' || c == '\n' || c == '\0' || c == '<' || c == '>')
            return fail(ErrorKind::invalid_input,
                        "邮箱地址含不允许的字符（回车、换行、NUL、< 或 >）");
    }
    return {};
}

Status send_reminder_mail(const MailCfg& mail, std::string_view user, std::string_view password,
                          std::string_view text, const SmtpLimits& limits) {
    // Resolved before connecting, so the address checked here is the one later used in RCPT TO.
    std::string_view to = mail_recipient(user, mail.to);
    DOZ_TRYV(check_mail_address(user));
    DOZ_TRYV(check_mail_address(to));

    auto tcp = os::TcpStream::connect_host(mail.smtp_host, mail.smtp_port, limits.exchange);
    if (!tcp)
        return fail(
            os::exchange_error(tcp.error(), fmt::format("无法连接 {}:{}：{}", mail.smtp_host,
                                                        mail.smtp_port, tcp.error().message())));
    (void)tcp->set_read_timeout(limits.receive);

    auto tls = TlsStream::connect(std::move(*tcp), mail.smtp_host, dispatch_ca_file());
    if (!tls) {
        if (tls.error().stage == TlsFailure::Stage::init)
            return fail(ErrorKind::other, fmt::format("TLS 初始化失败：{}", tls.error().text));
        return fail(ErrorKind::other, fmt::format("TLS 握手失败：{}", tls.error().text));
    }
    TlsStream& stream = *tls;
    // The reader holds a reference to the stream, so tls must stay in place as long as the reader
    // is used.
    LineReader reader([&stream](std::span<char> buf) { return stream.read(buf); });

    auto expect = [&](std::string_view code) -> Status {
        if (auto reply = smtp_read_reply(reader, code); !reply)
            return fail(std::move(reply).error());
        return {};
    };
    auto command = [&](std::string_view line, std::string_view code) -> Status {
        DOZ_TRYV(smtp_send_command(stream, line));
        return expect(code);
    };

    // The server speaks first. Its greeting has to be read before EHLO, or every later reply would
    // be matched with the wrong command.
    DOZ_TRYV(expect("220"));
    DOZ_TRYV(command("EHLO doz-island", "250"));
    // AUTH LOGIN is answered with 334 twice, once to ask for the user name and once for the
    // password; 235 then confirms the login.
    DOZ_TRYV(command("AUTH LOGIN", "334"));
    DOZ_TRYV(command(base64_encode(user), "334"));
    DOZ_TRYV(command(base64_encode(password), "235"));
    DOZ_TRYV(command(fmt::format("MAIL FROM:<{}>", user), "250"));
    DOZ_TRYV(command(fmt::format("RCPT TO:<{}>", to), "250"));
    DOZ_TRYV(command("DATA", "354"));

    // Takes mail.to unresolved, since the builder applies the same blank rule through
    // mail_recipient; the To line and the envelope therefore agree.
    std::string message = build_reminder_mail(user, mail.to, text);
    std::string_view rest = message;
    for (;;) {
        size_t end = rest.find("\r\n");
        std::string_view piece = rest.substr(0, end);
        // A leading dot is doubled and the server removes the extra one: ".x" travels as "..x".
        // Without this, a line holding a single dot would end the message early.
        if (!piece.empty() && piece.front() == '.') {
            DOZ_TRYV(smtp_send_command(stream, fmt::format(".{}", piece)));
        } else {
            DOZ_TRYV(smtp_send_command(stream, piece));
        }
        // The message ends with a line break, so the last piece is empty and sends one blank line
        // before the closing dot.
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 2);
    }
    // The lone dot ends the data, and this 250 is the server's word that it has accepted the
    // message.
    DOZ_TRYV(command(".", "250"));
    DOZ_TRYV(smtp_send_command(stream, "QUIT"));
    stream.close();
    return {};
}

}  // namespace doz::dozada
