/*
 * Plays an IMAP server in memory, so a test can script replies and then look at what the client
 * sent. The client's write_all collects bytes into whole commands, passes each to
 * FakeImapServer::reply and queues the answer, which read then hands out piece by piece. Each
 * connection gets its own transport with its own buffers, while the server object is shared, so
 * its commands and connection count add up across reconnects.
 */
#pragma once
// A small scripted IMAP server behind the transport interface, for what a real server
// will not do: refusals that mention OK, UIDs after the literal, endless lines.

#include <charconv>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "notify/mail.hpp"

namespace doz::dozada::testing {

struct FakeImapServer {
    std::string greeting = "* OK ready\r\n";
    std::map<std::string, std::string> headers;  // uid -> header block
    std::vector<std::string> search;             // pieces of the SEARCH line
    // Replaces the reply to a command whose verb (first word) matches; gets the tag.
    std::map<std::string, std::function<std::string(const std::string& tag)>> override_reply;
    bool endless_after_greeting = false;  // then answers every command with one endless line

    std::vector<std::string> commands;  // as received, tag removed, literals inline
    int connections = 0;

    std::string reply(const std::string& tag, const std::string& cmd) {
        // UID commands are known by two words: "UID FETCH 7,9 (...)" gives the verb "UID FETCH",
        // which is also the key to use in override_reply.
        std::string verb = cmd.substr(0, cmd.find(' '));
        if (verb == "UID")
            verb += " " + cmd.substr(4, cmd.find(' ', 4) - 4);
        // Overrides are looked up before the built-in replies, so they can replace those too. The
        // function must supply the complete reply, tagged line included.
        if (auto it = override_reply.find(verb); it != override_reply.end())
            return it->second(tag);
        if (verb == "UID SEARCH") {
            std::string line = "* SEARCH";
            for (auto& p : search)
                line += " " + p;
            return line + "\r\n" + tag + " OK done\r\n";
        }
        if (verb == "UID FETCH") {
            std::string out;
            // "UID FETCH " is 10 characters long, so the set starts there and runs to the next
            // space.
            std::string set = cmd.substr(10, cmd.find(' ', 10) - 10);
            int seq = 1;
            size_t p = 0;
            // The last uid has no comma after it, so q becomes the size and p ends one past it:
            // for "7,9", p goes 0, 2, 4 and the loop stops. A uid without headers is left out and
            // takes no sequence number.
            while (p <= set.size()) {
                size_t q = set.find(',', p);
                if (q == std::string::npos)
                    q = set.size();
                std::string uid = set.substr(p, q - p);
                if (auto h = headers.find(uid); h != headers.end())
                    out += fmt::format(
                        "* {} FETCH (UID {} BODY[HEADER.FIELDS (FROM SUBJECT DATE)] "
                        "{{{}}}\r\n{})\r\n",
                        seq++, uid, h->second.size(), h->second);
                p = q + 1;
            }
            return out + tag + " OK fetched\r\n";
        }
        if (verb == "LOGOUT")
            return "* BYE\r\n" + tag + " OK bye\r\n";
        return tag + " OK done\r\n";
    }
};

class FakeImapTransport final : public ImapTransport {
  public:
    explicit FakeImapTransport(std::shared_ptr<FakeImapServer> s) : s_(std::move(s)) {
        ++s_->connections;
        out_ = s_->greeting;
    }
    Result<size_t> read(std::span<char> buf) override {
        // The greeting is drained first. After that each read fills the whole buffer without a
        // line end, so the client has to set its own limit.
        if (out_.empty() && s_->endless_after_greeting)
            out_.assign(buf.size(), 'x');
        size_t n = std::min(buf.size(), out_.size());
        std::copy_n(out_.data(), n, buf.data());
        out_.erase(0, n);
        return n;
    }
    Status write_all(std::string_view bytes) override {
        in_ += bytes;
        for (;;) {
            // Literal bytes are taken by count before any search for a line end, so a CRLF inside
            // a literal does not split the command.
            if (literal_left > 0) {
                size_t n = std::min(literal_left, in_.size());
                pending_ += in_.substr(0, n);
                in_.erase(0, n);
                literal_left -= n;
                if (literal_left > 0)
                    return {};
                continue;
            }
            size_t crlf = in_.find("\r\n");
            if (crlf == std::string::npos)
                return {};
            std::string line = pending_ + in_.substr(0, crlf);
            in_.erase(0, crlf + 2);
            if (line.ends_with('}')) {
                size_t open = line.rfind('{');
                size_t n = 0;
                std::from_chars(line.data() + open + 1, line.data() + line.size() - 1, n);
                // The literal replaces its marker: "a1 LOGIN {5}" leaves "a1 LOGIN " pending, and
                // the five bytes "alice" are then added to it. The rest of the command follows up
                // to the next CRLF.
                pending_ = line.substr(0, open);
                literal_left = n;
                out_ += "+ go ahead\r\n";
                continue;
            }
            pending_.clear();
            size_t sp = line.find(' ');
            std::string tag = line.substr(0, sp), cmd = line.substr(sp + 1);
            s_->commands.push_back(cmd);
            if (!s_->endless_after_greeting)
                out_ += s_->reply(tag, cmd);
        }
    }

  private:
    std::shared_ptr<FakeImapServer> s_;
    std::string out_, in_, pending_;
    size_t literal_left = 0;
};

inline ImapConnector fake_connector(std::shared_ptr<FakeImapServer> s) {
    return [s](const MailAccount&) -> doz::Result<std::unique_ptr<ImapTransport>> {
        return std::make_unique<FakeImapTransport>(s);
    };
}

}  // namespace doz::dozada::testing
