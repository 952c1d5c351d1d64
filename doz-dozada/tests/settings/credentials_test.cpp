// read_credential over a fake store, and read_api_token's trimming and length rules.
#include <gtest/gtest.h>

#include "../support/data_dir_fixture.hpp"
#include "settings/config.hpp"
#include "settings/credentials.hpp"

namespace doz::dozada {
namespace {

using testing::DataDirTest;

// Puts a fake store in place of the process-wide one. The fixture keeps its own pointer to it, so
// a test can add secrets after it is installed.
class Credentials : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_ = std::make_shared<FakeCredentialStore>();
        set_credential_store(fake_);
    }
    // Takes the fake out again so that later tests in this process don't read from it.
    void TearDown() override { set_credential_store(nullptr); }
    std::shared_ptr<FakeCredentialStore> fake_;
};

TEST_F(Credentials, SecretsAreReadByTargetAsUtf8) {
    EXPECT_EQ(credential_target("imap_password"), "DOZ/dozada/imap_password");
    // The trailing blank must survive: secrets are not trimmed, unlike the API token below.
    fake_->put("DOZ/dozada/imap_password", "pa55 word ");
    fake_->put("DOZ/dozada/wecom_key",
               "k\xff"
               "ey");
    fake_->put("DOZ/dozada/mail_password", "");
    fake_->put("imap_password", "not under the target");
    EXPECT_EQ(read_credential("imap_password"), "pa55 word ");
    // A byte that is not UTF-8 becomes U+FFFD and the rest of the secret is kept.
    EXPECT_EQ(read_credential("wecom_key"), "k\uFFFDey");
    // An empty secret reads the same as a missing one.
    EXPECT_EQ(read_credential("mail_password"), std::nullopt);
    EXPECT_EQ(read_credential("other"), std::nullopt);
}

class ApiToken : public DataDirTest {};

TEST_F(ApiToken, TrimmedTokenOfOneTo256Bytes) {
    const auto path = dozada_api_token_path();
    EXPECT_EQ(read_api_token(), std::nullopt);  // missing

    struct Case {
        std::string bytes;
        std::optional<std::string> token;
    };
    const std::string hex(64, 'a');
    // Trimming covers Unicode blanks such as U+3000 and comes before the length check, so 256
    // characters between a blank and a newline pass. The limit counts bytes. Invalid UTF-8 rejects
    // the token, where read_credential would replace the byte.
    const std::vector<Case> cases = {
        {hex, hex},
        {hex + "\r\n", hex},
        {"\u3000\t " + hex + "\u00a0\n", hex},
        {"a b", "a b"},
        {std::string(256, 'x'), std::string(256, 'x')},
        {" " + std::string(256, 'x') + "\n", std::string(256, 'x')},
        {std::string(257, 'x'), std::nullopt},
        {std::string(250, 'x') + "\u4e00\u4e00\u4e00", std::nullopt},  // 253 characters, 259 bytes
        {"  \n\t\r\n", std::nullopt},
        {"", std::nullopt},
        {"tok\xff"
         "en",
         std::nullopt},
    };
    for (const auto& c : cases) {
        write(path, c.bytes);
        EXPECT_EQ(read_api_token(), c.token) << c.bytes;
    }
}

}  // namespace
}  // namespace doz::dozada
