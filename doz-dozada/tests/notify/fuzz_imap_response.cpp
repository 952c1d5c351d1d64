// Fuzzes the IMAP poller as a hostile server would: the input after its first byte is
// everything the server sends on one connection (the first byte is the most the server
// hands over per read, 0 for all at once). A cycle must end with mails or a failure text,
// never more mails than one fetch takes, every text valid UTF-8. The header decoding
// helpers also get the input as a header block.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "doz/utf8.hpp"
#include "notify/mail.hpp"

namespace {
using namespace doz::dozada;

void require(bool ok, const char* what, std::string_view text) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_imap_response: %s\n%.*s\n", what, int(text.size()), text.data());
    std::abort();
}

class ScriptedServer final : public ImapTransport {
  public:
    ScriptedServer(std::string_view bytes, size_t chunk) : bytes_(bytes), chunk_(chunk) {}
    doz::Result<size_t> read(std::span<char> buf) override {
        size_t n = std::min({buf.size(), bytes_.size(), chunk_});
        std::copy_n(bytes_.data(), n, buf.data());
        bytes_.remove_prefix(n);
        return n;
    }
    doz::Status write_all(std::string_view) override { return {}; }

  private:
    std::string_view bytes_;
    size_t chunk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t chunk = data[0] == 0 ? size : data[0];
    const std::string_view script(reinterpret_cast<const char*>(data) + 1, size - 1);

    MailAccount account;
    account.user = "user@example.test";
    account.password = "secret";
    account.skip_backlog = false;
    MailPollState state;
    state.first_poll = false;
    ImapConnector connect = [&](const MailAccount&) -> doz::Result<std::unique_ptr<ImapTransport>> {
        return std::make_unique<ScriptedServer>(script, chunk);
    };
    auto mails = imap_poll_cycle(state, account, connect);
    if (mails) {
        require(mails->size() <= kImapMaxFetch, "more mails than one fetch takes", script);
        for (const auto& m : *mails) {
            require(!m.uid.empty() && std::all_of(m.uid.begin(), m.uid.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; }),
                    "a uid that is not digits", script);
            require(doz::is_valid_utf8(m.from) && doz::is_valid_utf8(m.subject),
                    "a mail text that is not UTF-8", script);
        }
    } else {
        require(doz::is_valid_utf8(mails.error().text()), "a failure text that is not UTF-8",
                script);
    }
    require(state.seen_uids.size() <= kImapMaxSeen, "too many seen uids kept", script);

    const std::string block = doz::decode_utf8_lossy(script);
    for (std::string_view name : {"From", "Subject"})
        if (auto value = header_value(block, name))
            require(doz::is_valid_utf8(decode_encoded_words(*value)),
                    "a decoded header that is not UTF-8", block);
    (void)base64_decode(script);
    (void)imap_literal_size(script);
    (void)imap_uid_of(script);
    (void)imap_status_text(script);
    return 0;
}
