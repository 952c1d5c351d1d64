// The clipboard intake behind the real listener: xclip owns the clipboard of a private
// Xvfb, the listener captures, the intake keeps or drops, with the token file, clock and
// sequence number of the running system.

#include <gtest/gtest.h>

#include <random>

#include "../support/clipboard_session.hpp"
#include "../support/peers.hpp"
#include "../support/test_support.hpp"
#include "clipboard/image.hpp"
#include "passes/clip_intake.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;

class IntakeX11 : public testing::ClipboardSession {
  protected:
    void SetUp() override {
        testing::write_file(dir_ / "doz" / "dozada_api_token.txt", "  secret-token-42\n");
        state_.clips.image_dir = dir_ / "clips";
        fs::create_directories(state_.clips.image_dir);
        ClipboardSession::SetUp();
    }

    // Makes xclip the clipboard's owner and waits until the listener saw the change, so
    // owners started one after another take the clipboard in that order.
    void own(std::string_view bytes, const std::string& type) {
        const fs::path file = dir_ / ("owned" + std::to_string(owners_.size()));
        testing::write_file(file, bytes);
        const uint32_t before = clipboard_sequence_number();
        ClipboardSession::own(file, type);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(testing::eventually([&] { return clipboard_sequence_number() != before; },
                                        std::chrono::seconds(60)));
    }
    // Takes captures until the history holds `n` entries.
    bool until_entries(size_t n) {
        return testing::eventually(
            [&] {
                intake_.take_captures(listener_->rx(), state_);
                return state_.clips.file.items.size() >= n;
            },
            std::chrono::seconds(60));
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const ClipItem& c : state_.clips.file.items)
            out.push_back(c.text);
        return out;
    }

    testing::ScopedEnv data_env_{"LOCALAPPDATA", dir_.path().string()};
    DozadaState state_;
    ClipIntake intake_;
};

TEST_F(IntakeX11, CopiedTextBecomesAnEntry) {
    own("从别的程序复制的 text", "UTF8_STRING");
    ASSERT_TRUE(until_entries(1));
    EXPECT_EQ(texts(), std::vector<std::string>{"从别的程序复制的 text"});
    EXPECT_TRUE(state_.clips.dirty);
}

TEST_F(IntakeX11, TheTokenLeavesNoEntry) {
    own("Bearer secret-token-42", "UTF8_STRING");
    own("  secret-token-42 ", "UTF8_STRING");
    // Once the next text is in, everything before it was taken.
    own("after", "UTF8_STRING");
    ASSERT_TRUE(until_entries(1));
    EXPECT_EQ(texts(), std::vector<std::string>{"after"});
}

TEST_F(IntakeX11, LargePngBecomesItsIdPng) {
    // Noise does not compress: well above what xclip sends in one piece.
    RgbaImage img;
    img.width = 700;
    img.height = 700;
    img.rgba = PixelBuffer(size_t(700) * 700 * 4);
    std::mt19937 gen(11);
    for (auto& b : img.rgba)
        b = uint8_t(gen());
    auto png = encode_png(img);
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 1u << 20);
    state_.clips.file.next_id = 9;
    own(*png, "image/png");
    ASSERT_TRUE(until_entries(1));
    const ClipItem& item = state_.clips.file.items[0];
    EXPECT_EQ(item.image, "9.png");
    auto stored = decode_image_file(testing::read_all(state_.clips.image_dir / "9.png"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored == img);
}

}  // namespace
}  // namespace doz::dozada
