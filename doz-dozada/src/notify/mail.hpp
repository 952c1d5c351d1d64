#pragma once
// The IMAP header poller: every few minutes a TLS connection to the user's IMAP server
// (TLS from the first byte, the server always verified), LOGIN, SELECT "INBOX",
// UID SEARCH UNSEEN and a header FETCH (From, Subject, Date) of at most 20 new UIDs with
// BODY.PEEK, so nothing is marked read. Each new mail becomes one InboxEvent::Mail.
// Error texts are the user-facing ones shown in the Mail status line.
//
// Threads: the poll runs on the thread "doz-island-mail"; the parsing helpers are pure
// and may run anywhere.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "doz/error.hpp"
#include "doz/thread.hpp"
#include "inbox/inbox.hpp"
#include "inbox/slots.hpp"

namespace doz::dozada {

// A server line or literal beyond these sizes fails the read, so a hostile server cannot
// exhaust memory.
inline constexpr size_t kImapMaxLineBytes = 64u << 10;
inline constexpr size_t kImapMaxLiteralBytes = 1u << 20;
// Most UIDs fetched per cycle; seen UIDs kept before the set is emptied.
inline constexpr size_t kImapMaxFetch = 20;
inline constexpr size_t kImapMaxSeen = 4096;

// The byte stream under one IMAP connection.
class ImapTransport {
  public:
    virtual ~ImapTransport() = default;
    // Up to buf.size() bytes; 0 when the server closed the stream.
    virtual Result<size_t> read(std::span<char> buf) = 0;
    virtual Status write_all(std::string_view bytes) = 0;
};

// One response item: the line, the literal it announced (if any) and the line read right
// after that literal (the rest of the item).
struct ImapLine {
    std::string line;
    std::optional<std::string> literal;
    std::string after_literal;
};

struct ImapResponse {
    std::vector<ImapLine> untagged;
    std::string tagged;
};

// A connection: the transport behind an 8192-byte read buffer, and the command counter.
class ImapConnection {
  public:
    explicit ImapConnection(std::unique_ptr<ImapTransport> transport)
        : transport_(std::move(transport)) {}

    // One line without its trailing CR and LF, as UTF-8 (U+FFFD for invalid bytes).
    Result<std::string> read_line();
    // Exactly n bytes; the error is the bare reason.
    Result<std::string> read_exact(size_t n);
    Status write_all(std::string_view bytes) { return transport_->write_all(bytes); }

    uint64_t counter = 0;

  private:
    Result<size_t> fill();

    std::unique_ptr<ImapTransport> transport_;
    char buf_[8192];
    size_t pos_ = 0;
    size_t len_ = 0;
};

// One piece of a command: plain command text, or a string sent as a synchronising
// literal ("{n}" CR LF, the server's "+" continuation, then the bytes).
struct ImapPiece {
    std::string text;
    bool literal = false;
};

// Sends one tagged command ("a{counter}") and collects the response.
Result<ImapResponse> imap_command(ImapConnection& conn, std::string_view command);
Result<ImapResponse> imap_command(ImapConnection& conn, const std::vector<ImapPiece>& pieces);

// A string argument: quoted, or a literal when it holds CR, LF or 8-bit bytes.
ImapPiece imap_string(std::string_view text);

// Whether a tagged completion line carries the status word OK.
bool imap_tagged_ok(std::string_view tagged_line);
// The human part of a status line: what follows the tag and the status word, trimmed and
// without control characters.
std::string imap_status_text(std::string_view line);
// The IMAP quoted-string form.
std::string imap_quote(std::string_view text);
// The announced literal size at the end of a line ("{123}"), if any.
std::optional<uint64_t> imap_literal_size(std::string_view line);
// The run of ASCII digits right after the first "UID " of a line ("" when none).
std::string imap_uid_of(std::string_view line);

// The value of header field `name` in a header block, folded lines joined by one space;
// nullopt when absent or empty.
std::optional<std::string> header_value(std::string_view block, std::string_view name);
// The value with its RFC 2047 encoded words decoded.
std::string decode_encoded_words(std::string_view text);
// Standard base64; white space and '=' skipped, any other foreign character fails.
std::optional<std::string> base64_decode(std::string_view text);

struct MailAccount {
    std::string host;
    uint16_t port = 993;
    std::string user;  // untrimmed
    std::string password;
    uint64_t poll_secs = 300;
    bool skip_backlog = true;
    std::optional<std::filesystem::path> ca_file;  // replaces the system's roots (tests)
    // The wait for each read or write, and for a whole cycle from the connect to LOGOUT,
    // however the server paces its bytes (the name's look-up aside).
    std::chrono::milliseconds io_timeout{25000};
    std::chrono::milliseconds cycle_deadline{60000};
};

// What the poller keeps for its whole life.
struct MailPollState {
    std::unordered_set<std::string> seen_uids;
    bool first_poll = true;
    uint64_t backoff_secs = 5;
};

// Opens the transport for one cycle; the error is the cycle's failure text.
using ImapConnector = std::function<Result<std::unique_ptr<ImapTransport>>(const MailAccount&)>;

// TCP to host:port, the account's time-outs and deadline, TLS handshake with the host as
// server name.
Result<std::unique_ptr<ImapTransport>> connect_imap_tls(const MailAccount& account);

// One poll cycle: the new mails in FETCH order, or the failure (its text the status line's;
// timed_out for a time-out, invalid_input for an account without user or password).
Result<std::vector<InboxEvent::Mail>> imap_poll_cycle(MailPollState& state,
                                                      const MailAccount& account,
                                                      const ImapConnector& connect);

// Poll cycles until `stop`, sending through mail_sender() and writing `mail_state`.
void imap_poll_loop(MailPollState& state, const MailAccount& account, StateSlot& mail_state,
                    const std::atomic<bool>& stop, const ImapConnector& connect);

// The body of "doz-island-mail".
void imap_poll_thread(MailAccount account, SharedState mail_state, StopFlag stop);

// The trusted roots that tests put in place of the system's (DOZ_INBOX_CA_FILE); only in
// a test program (dispatch/test_hooks.hpp).
std::optional<std::filesystem::path> inbox_ca_file();

}  // namespace doz::dozada
