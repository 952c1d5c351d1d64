// The IMAP header poller: connection, commands, header decoding and the poll cycle.
//
// Index of sections:
//   [SECTION] Connection
//   [SECTION] Commands
//   [SECTION] Header decoding
//   [SECTION] Poll cycle

#include "notify/mail.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

#include "dispatch/test_hooks.hpp"
#include "dispatch/tls_stream.hpp"
#include "doz/hex.hpp"
#include "doz/line_part.hpp"
#include "doz/os/folders.hpp"
#include "doz/os/socket.hpp"
#include "doz/utf8.hpp"
#include "notify/charset.hpp"

namespace doz::dozada {

namespace {

// Plain ASCII comparison, independent of the locale and defined for negative char values too,
// which std::isdigit is not.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// [SECTION] Connection

Result<size_t> ImapConnection::fill() {
    // Discards whatever the buffer holds, so call it only when pos_ == len_. After a failed read
    // or the end of the stream the buffer counts as empty.
    pos_ = 0;
    len_ = 0;
    auto n = transport_->read(std::span<char>(buf_, sizeof buf_));
    if (!n)
        return n;
    len_ = *n;
    return *n;
}

// Collects one line across as many buffer fills as it takes and returns it without its line
// ending, invalid UTF-8 replaced. The length limit keeps a server that sends no line feed from
// growing the string without end.
Result<std::string> ImapConnection::read_line() {
    std::string raw;
    for (;;) {
        if (pos_ == len_) {
            auto n = fill();
            if (!n)
                return fail(os::exchange_error(n.error(),
                                               fmt::format("读取失败：{}", n.error().message())));
            // End of the stream. With nothing collected it is an error; text that arrived without
            // a line feed is still returned as a last line.
            if (*n == 0) {
                if (raw.empty())
                    return fail(ErrorKind::other, "连接被服务器关闭");
                break;
            }
        }
        const LinePart part = take_line_part({buf_, len_}, pos_, raw, kImapMaxLineBytes);
        if (part == LinePart::too_long)
            return fail(ErrorKind::other,
                        fmt::format("读取失败：line longer than {} bytes", kImapMaxLineBytes));
        if (part == LinePart::whole)
            break;
    }
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r'))
        raw.pop_back();
    return decode_utf8_lossy(raw);
}

// Takes bytes left over from the last read_line first, then refills. The bytes are returned
// undecoded, because a literal's size counts raw bytes. `n` is reserved up front, so the caller
// has to limit it beforehand, as read_response does.
Result<std::string> ImapConnection::read_exact(size_t n) {
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
        if (pos_ == len_) {
            auto got = fill();
            if (!got)
                return fail(os::exchange_error(got.error(), got.error().message()));
            if (*got == 0)
                return fail(ErrorKind::other, "连接被服务器关闭");
        }
        size_t take = std::min(n - out.size(), len_ - pos_);
        out.append(buf_ + pos_, take);
        pos_ += take;
    }
    return out;
}

// [SECTION] Commands

std::optional<uint64_t> imap_literal_size(std::string_view line) {
    // Finds the byte count in braces that announces a literal: a line ending in "{342}" gives 342.
    // The search runs from the right, so earlier braces in the line do not matter. The test for
    // `close == 0` keeps `close - 1` from wrapping around.
    size_t close = line.rfind('}');
    if (close == std::string_view::npos || close == 0)
        return std::nullopt;
    size_t open = line.rfind('{', close - 1);
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view num = line.substr(open + 1, close - open - 1);
    if (num.starts_with('+'))
        num.remove_prefix(1);
    if (num.empty())
        return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    // The whole text between the braces has to be a number that fits 64 bits; "12x" or an
    // overflowing count means that there is no literal.
    if (ec != std::errc() || p != num.data() + num.size())
        return std::nullopt;
    return v;
}

namespace {

// The space after the tag matters: without it, "a1" would also match the reply "a10 OK".
bool is_tagged(std::string_view line, std::string_view tag) {
    return line.size() > tag.size() && line.starts_with(tag) && line[tag.size()] == ' ';
}

// Reads response lines until the tagged one; `stop_at_continuation` also ends at a "+"
// line (the server's go-ahead for a literal), which is then returned as the tagged line.
Status read_response(ImapConnection& conn, std::string_view tag, ImapResponse& resp,
                     bool stop_at_continuation) {
    for (;;) {
        std::string line = DOZ_TRY(conn.read_line());
        if (is_tagged(line, tag) || (stop_at_continuation && line.starts_with('+'))) {
            resp.tagged = std::move(line);
            return {};
        }
        ImapLine item{std::move(line), std::nullopt, {}};
        if (auto size = imap_literal_size(item.line)) {
            // Checked before read_exact, which reserves the announced size at once: the number
            // comes from the server and could be huge.
            if (*size > kImapMaxLiteralBytes)
                return fail(ErrorKind::other,
                            fmt::format("读取邮件头失败：literal of {} bytes is over {}", *size,
                                        kImapMaxLiteralBytes));
            auto bytes = conn.read_exact(static_cast<size_t>(*size));
            if (!bytes)
                return fail(Error(bytes.error().kind(),
                                  fmt::format("读取邮件头失败：{}", bytes.error().text())));
            item.literal = std::move(*bytes);
            // The response goes on after the literal, usually with the closing parenthesis and
            // sometimes with the UID. Left unread, this rest would be taken for a response line of
            // its own.
            item.after_literal = DOZ_TRY(conn.read_line());
        }
        resp.untagged.push_back(std::move(item));
    }
}

}  // namespace

// Sends one command under a fresh tag and collects the replies. Ordinary pieces gather in
// `pending`; a literal piece first sends its size and waits for the server's "+". With the user
// "bob" and a password of 3 raw bytes, `a1 LOGIN "bob" {3}` goes out, then, after the go-ahead,
// the 3 bytes and the line end. Success means that a tagged reply came, not that it was OK;
// imap_step checks that.
Result<ImapResponse> imap_command(ImapConnection& conn, const std::vector<ImapPiece>& pieces) {
    ++conn.counter;
    std::string tag = fmt::format("a{}", conn.counter);
    ImapResponse resp;
    std::string pending = tag + " ";
    for (const ImapPiece& piece : pieces) {
        if (!piece.literal) {
            pending += piece.text;
            continue;
        }
        // The doubled braces are fmt's escape for single ones. The size is in bytes, not
        // characters.
        pending += fmt::format("{{{}}}\r\n", piece.text.size());
        if (auto w = conn.write_all(pending); !w)
            return fail(
                os::exchange_error(w.error(), fmt::format("发送失败：{}", w.error().message())));
        pending.clear();
        DOZ_TRYV(read_response(conn, tag, resp, /*stop_at_continuation=*/true));
        if (!resp.tagged.starts_with('+'))
            return resp;  // the server refused the literal
        // The "+" line has to go, as the next read_response puts the real tagged reply here.
        // Untagged lines received so far are kept.
        resp.tagged.clear();
        pending = piece.text;
    }
    pending += "\r\n";
    if (auto w = conn.write_all(pending); !w)
        return fail(
            os::exchange_error(w.error(), fmt::format("发送失败：{}", w.error().message())));
    DOZ_TRYV(read_response(conn, tag, resp, /*stop_at_continuation=*/false));
    return resp;
}

Result<ImapResponse> imap_command(ImapConnection& conn, std::string_view command) {
    return imap_command(conn, std::vector<ImapPiece>{{std::string(command), false}});
}

// A quoted string cannot hold line breaks or 8-bit bytes, so text with one of these is sent as a
// literal; other text is quoted, which saves a round trip.
ImapPiece imap_string(std::string_view text) {
    bool raw = std::any_of(text.begin(), text.end(), [](char c) {
        return c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= 0x80;
    });
    if (raw)
        return {std::string(text), true};
    return {imap_quote(text), false};
}

// Compares the second word, ignoring case: "a3 OK done" passes, "a3 NO [AUTH] x" does not, nor
// does a line without a space.
bool imap_tagged_ok(std::string_view tagged_line) {
    size_t sp = tagged_line.find(' ');
    if (sp == std::string_view::npos)
        return false;
    std::string_view rest = tagged_line.substr(sp + 1);
    std::string_view word = rest.substr(0, rest.find(' '));
    return to_lower_ascii(word) == "ok";
}

// Drops the first two words, so "a1 NO Login failed" gives "Login failed". A line with fewer than
// two spaces is kept whole. Control characters are removed because the text comes from the server
// and ends up in an error message.
std::string imap_status_text(std::string_view line) {
    size_t a = line.find(' ');
    if (a != std::string_view::npos) {
        size_t b = line.find(' ', a + 1);
        if (b != std::string_view::npos)
            return without_controls(trim_white_space(line.substr(b + 1)));
    }
    return without_controls(trim_white_space(line));
}

// Escapes backslash and double quote: `a"b` becomes `"a\"b"`. Line breaks pass through unchanged,
// which is why imap_string picks a literal for text that has them.
std::string imap_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// "* 1 FETCH (UID 42 BODY" gives "42". The result is empty when there is no "UID " or no digit
// after it; the caller then looks in the text behind the literal.
std::string imap_uid_of(std::string_view line) {
    size_t at = line.find("UID ");
    if (at == std::string_view::npos)
        return {};
    size_t i = at + 4;
    size_t j = i;
    while (j < line.size() && is_digit(line[j]))
        ++j;
    return std::string(line.substr(i, j - i));
}

// [SECTION] Header decoding

std::optional<std::string> header_value(std::string_view block, std::string_view name) {
    // The colon belongs to the pattern, so that "From" does not match a header such as
    // "From-Address:". The first header of that name wins.
    std::string pattern = to_lower_ascii(name) + ":";
    std::string value;
    bool matched = false;
    size_t pos = 0;
    while (pos < block.size()) {
        size_t lf = block.find('\n', pos);
        std::string_view line = block.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
        pos = lf == std::string_view::npos ? block.size() : lf + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (!matched) {
            // A folded line seen before the match continues some other header, so its text must
            // not be taken for a header name.
            if (line.empty() || folded)
                continue;
            if (to_lower_ascii(line).starts_with(pattern)) {
                value = std::string(trim_white_space(line.substr(pattern.size())));
                matched = true;
            }
            continue;
        }
        // The next header or the blank line ends the value. Until then continuation lines are
        // joined with a single space.
        if (!folded)
            break;
        value += ' ';
        value += trim_white_space(line);
    }
    if (!matched || value.empty())
        return std::nullopt;
    return value;
}

// Lenient about layout: white space and "=" are skipped wherever they stand, while another foreign
// character fails the whole text. "TWE=" collects 6, then 12 bits and emits "M" with 4 left, then
// 10 bits and emits "a"; the last 2 bits are dropped.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=')
            continue;
        else
            return std::nullopt;
        // Bits shifted out at the top were emitted before, since fewer than 8 are pending when a
        // new character comes in.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

namespace {

// Undoes the Q encoding, in which "_" stands for a space: "a_b=3D" gives "a b=". A "=" without two
// characters after it is kept as it is, but one followed by something other than hex digits makes
// the word malformed.
std::optional<std::string> q_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '=' && i + 2 < s.size()) {
            int hi = doz::hex_value(s[i + 1]), lo = doz::hex_value(s[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '_') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Decodes the encoded word starting at t[at] ("=?"); the decoded text and the index
// after its "?=", or nullopt when it is not a well-formed word.
std::optional<std::pair<std::string, size_t>> encoded_word_at(std::string_view t, size_t at) {
    // For "=?utf-8?B?5Lit?=" at 0, the charset ends at 7, the encoding letter is at 8 and the
    // payload runs from 10 to 14; the three decoded bytes are one Chinese character, and 16 is
    // returned as the place to go on.
    size_t cs_end = t.find('?', at + 2);
    if (cs_end == std::string_view::npos || cs_end + 2 >= t.size())
        return std::nullopt;
    char enc = t[cs_end + 1];
    if (t[cs_end + 2] != '?')
        return std::nullopt;
    size_t text_start = cs_end + 3;
    size_t text_end = t.find('?', text_start);
    if (text_end == std::string_view::npos || text_end + 1 >= t.size() || t[text_end + 1] != '=')
        return std::nullopt;
    std::string_view charset = t.substr(at + 2, cs_end - at - 2);
    std::string_view payload = t.substr(text_start, text_end - text_start);
    std::optional<std::string> bytes;
    if (enc == 'B' || enc == 'b')
        bytes = base64_decode(payload);
    else if (enc == 'Q' || enc == 'q')
        bytes = q_decode(payload);
    if (!bytes)
        return std::nullopt;
    return std::pair{decode_with_label(charset, *bytes), text_end + 2};
}

}  // namespace

// Replaces the well-formed encoded words and copies everything else byte by byte. A malformed word
// is not an error: its "=" is copied and the scan goes on at the next character, so the reader
// sees the raw text.
std::string decode_encoded_words(std::string_view t) {
    std::string out;
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] == '=' && i + 1 < t.size() && t[i + 1] == '?') {
            if (auto word = encoded_word_at(t, i)) {
                out += word->first;
                i = word->second;
                continue;
            }
        }
        out += t[i++];
    }
    return out;
}

// [SECTION] Poll cycle

namespace {

// Fits the TLS stream to the transport interface that ImapConnection reads and writes through. It
// owns the stream and closes it when destroyed, so leaving a poll cycle at whatever point ends the
// connection.
class TlsTransport final : public ImapTransport {
  public:
    explicit TlsTransport(TlsStream s) : stream_(std::move(s)) {}
    ~TlsTransport() override { stream_.close(); }
    Result<size_t> read(std::span<char> buf) override { return stream_.read(buf); }
    Status write_all(std::string_view bytes) override { return stream_.write_all(bytes); }

  private:
    TlsStream stream_;
};

}  // namespace

// Connects, then sets the time-outs on the socket before it is moved into the TLS stream. The host
// name is handed to the TLS layer as well as to the connection.
Result<std::unique_ptr<ImapTransport>> connect_imap_tls(const MailAccount& account) {
    auto tcp = os::TcpStream::connect_host(account.host, account.port, account.cycle_deadline);
    if (!tcp)
        return fail(os::exchange_error(
            tcp.error(),
            fmt::format("无法连接 {}:{}：{}", account.host, account.port, tcp.error().message())));
    (void)tcp->set_read_timeout(account.io_timeout);
    (void)tcp->set_write_timeout(account.io_timeout);
    auto tls = TlsStream::connect(std::move(*tcp), account.host, account.ca_file);
    if (!tls) {
        // The format is chosen at run time, hence fmt::runtime, and is not checked by the
        // compiler: both texts need exactly one placeholder.
        const char* what = tls.error().stage == TlsFailure::Stage::init ? "TLS 初始化失败：{}"
                                                                        : "TLS 握手失败：{}";
        return fail(ErrorKind::other, fmt::format(fmt::runtime(what), tls.error().text));
    }
    return std::make_unique<TlsTransport>(std::move(*tls));
}

namespace {

using CycleResult = Result<std::vector<InboxEvent::Mail>>;

// One command whose tagged reply must be OK; `what` opens the failure's text.
Result<ImapResponse> imap_step(ImapConnection& conn, const std::vector<ImapPiece>& pieces,
                               std::string_view what) {
    auto reply = imap_command(conn, pieces);
    if (!reply)
        return fail(reply.error());
    if (!imap_tagged_ok(reply->tagged))
        return fail(ErrorKind::other, fmt::format("{}：{}", what, imap_status_text(reply->tagged)));
    return reply;
}

Result<ImapResponse> imap_step(ImapConnection& conn, std::string_view command,
                               std::string_view what) {
    return imap_step(conn, std::vector<ImapPiece>{{std::string(command), false}}, what);
}

// Steps after the greeting; the caller sends LOGOUT whatever happens here.
CycleResult logged_in_steps(ImapConnection& conn, MailPollState& state,
                            const MailAccount& account) {
    DOZ_TRYV(imap_step(
        conn,
        {{"LOGIN ", false}, imap_string(account.user), {" ", false}, imap_string(account.password)},
        "登录失败"));
    DOZ_TRYV(imap_step(conn, "SELECT \"INBOX\"", "无法打开收件箱"));
    const ImapResponse search = DOZ_TRY(imap_step(conn, "UID SEARCH UNSEEN", "搜索未读失败"));
    std::vector<std::string> uids;
    for (const ImapLine& l : search.untagged) {
        if (!l.line.starts_with("* SEARCH"))
            continue;
        // Skips the 8 characters of "* SEARCH". From "* SEARCH 4 7 9" the loop takes 4, 7 and 9;
        // pieces that are not purely digits are ignored, as they would otherwise be put into the
        // FETCH command below.
        std::string_view rest = std::string_view(l.line).substr(8);
        size_t p = 0;
        while (p < rest.size()) {
            while (p < rest.size() && (rest[p] == ' ' || rest[p] == '\t'))
                ++p;
            size_t q = p;
            while (q < rest.size() && rest[q] != ' ' && rest[q] != '\t')
                ++q;
            std::string_view piece = rest.substr(p, q - p);
            if (!piece.empty() && std::all_of(piece.begin(), piece.end(), is_digit))
                uids.emplace_back(piece);
            p = q;
        }
    }
    // Keeps the UIDs at the end of the server's list. The ones cut off are not marked as seen, so
    // a later poll may still pick them up.
    if (uids.size() > kImapMaxFetch)
        uids.erase(uids.begin(), uids.end() - kImapMaxFetch);

    std::vector<std::string> fresh;
    for (auto& u : uids)
        if (!state.seen_uids.contains(u))
            fresh.push_back(u);
    std::vector<InboxEvent::Mail> mails;
    // Has to return here, because a FETCH with an empty UID set would be a syntax error.
    if (fresh.empty())
        return mails;

    std::string set;
    for (const auto& u : fresh)
        set += (set.empty() ? "" : ",") + u;
    // PEEK leaves the mails unread on the server; a plain BODY fetch would set their \Seen flag.
    const ImapResponse fetch = DOZ_TRY(imap_step(
        conn, fmt::format("UID FETCH {} (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])", set),
        "拉取邮件头失败"));
    std::unordered_set<std::string> wanted(fresh.begin(), fresh.end());
    for (const ImapLine& l : fetch.untagged) {
        if (!l.literal)
            continue;
        // Servers may put the UID before or after the header literal.
        std::string uid = imap_uid_of(l.line);
        if (uid.empty())
            uid = imap_uid_of(l.after_literal);
        // Only what was asked for, once each: a server cannot grow the batch.
        if (!wanted.erase(uid))
            continue;
        // Encoded words are plain ASCII and pass through unchanged; raw 8-bit bytes that are not
        // UTF-8 turn into U+FFFD.
        std::string headers = decode_utf8_lossy(*l.literal);
        InboxEvent::Mail m;
        m.uid = std::move(uid);
        m.from = decode_encoded_words(header_value(headers, "From").value_or(""));
        m.subject = decode_encoded_words(header_value(headers, "Subject").value_or(""));
        mails.push_back(std::move(m));
    }
    // Marked only after the FETCH succeeded, so that a failed cycle asks for the same UIDs again.
    // UIDs for which the server sent no header are marked too and not asked for anew.
    for (auto& u : fresh)
        state.seen_uids.insert(u);
    if (state.seen_uids.size() > kImapMaxSeen)
        state.seen_uids.clear();
    // The mails are dropped after their UIDs were marked as seen, which is what keeps the old
    // backlog from being reported by the next poll.
    if (state.first_poll && account.skip_backlog)
        mails.clear();
    return mails;
}

}  // namespace

// One complete poll over a connection of its own; what has to last between polls is in `state`.
// Missing credentials are refused before the network is touched. `connect` supplies the transport,
// so the cycle itself does not depend on TLS.
CycleResult imap_poll_cycle(MailPollState& state, const MailAccount& account,
                            const ImapConnector& connect) {
    if (is_blank(account.user) || account.password.empty())
        return fail(ErrorKind::invalid_input, "未配置邮箱账号或授权码");
    ImapConnection conn(DOZ_TRY(connect(account)));
    std::string greeting = DOZ_TRY(conn.read_line());
    if (!greeting.starts_with("* OK") && !greeting.starts_with("* PREAUTH"))
        return fail(ErrorKind::other,
                    fmt::format("服务器拒绝连接：{}", without_controls(greeting)));
    CycleResult result = logged_in_steps(conn, state, account);
    // The reply is ignored, so it is not awaited: a stalled server would cost another
    // read time-out after the one that failed the cycle.
    ++conn.counter;
    (void)conn.write_all(fmt::format("a{} LOGOUT\r\n", conn.counter));
    return result;
}

namespace {

// Waits `secs` in slices of at most 200 ms, looking at `stop` before each.
void wait_with_stop(uint64_t secs, const std::atomic<bool>& stop) {
    // One second is five slices of 200 ms, so a raised stop flag is noticed after about one slice,
    // however long the wait. Zero seconds return at once.
    uint64_t left_ms = secs * 1000;
    while (left_ms > 0 && !stop.load()) {
        uint64_t slice = std::min<uint64_t>(left_ms, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        left_ms -= slice;
    }
}

}  // namespace

// Polls until `stop` is set, handing new mails to the process-wide sender and the outcome to
// `mail_state`. The flag is looked at between cycles and while waiting, not during a cycle, so a
// running poll is finished first.
void imap_poll_loop(MailPollState& state, const MailAccount& account, StateSlot& mail_state,
                    const std::atomic<bool>& stop, const ImapConnector& connect) {
    while (!stop.load()) {
        auto result = imap_poll_cycle(state, account, connect);
        if (result) {
            set_channel_status(mail_state, SourceState::connected());
            for (auto& m : *result)
                mail_sender().send(std::move(m));
            state.backoff_secs = 5;
            wait_with_stop(std::max<uint64_t>(account.poll_secs, 60), stop);
            // Cleared after a successful cycle only: if the first attempts fail, the first one
            // that works still counts as the first poll for skip_backlog.
            state.first_poll = false;
        } else {
            set_channel_status(mail_state, SourceState::failed(result.error().text()));
            wait_with_stop(state.backoff_secs, stop);
            // Doubles after the wait, up to 600 seconds: 5, 10, 20, 40, 80, 160, 320, 600, then
            // 600 again. A success sets it back to 5.
            state.backoff_secs = std::min<uint64_t>(state.backoff_secs, 300) * 2;
        }
    }
}

// Takes its arguments by value because the thread may outlive the handle that started it. The poll
// state lives on this stack, so a restarted listener begins with no seen UIDs and a new first
// poll.
void imap_poll_thread(MailAccount account, SharedState mail_state, StopFlag stop) {
    // Without this, writing to a connection that the server has closed could end the whole process
    // by signal instead of returning an error.
    os::ignore_broken_pipe();
    MailPollState state;
    imap_poll_loop(state, account, *mail_state, *stop, connect_imap_tls);
}

// Gives a file only if the hook exists, returns true and the variable is not empty; otherwise
// nullopt is passed on as the account's `ca_file`. The hook is compared with null before it is
// called, so a program without one takes the nullopt path.
std::optional<std::filesystem::path> inbox_ca_file() {
    // Only a test program may replace the trusted roots (see dispatch/test_hooks.hpp).
    if (!doz_dozada_test_hooks_enabled || !doz_dozada_test_hooks_enabled())
        return std::nullopt;
    auto v = os::env("DOZ_INBOX_CA_FILE");
    if (!v || v->empty())
        return std::nullopt;
    return std::filesystem::path(*v);
}

}  // namespace doz::dozada
