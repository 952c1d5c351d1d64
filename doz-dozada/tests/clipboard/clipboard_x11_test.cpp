// The listener and captures against a real X server (Xvfb) with xclip as the owner.
#include <gtest/gtest.h>

#include <random>

#include "../support/clipboard_session.hpp"
#include "../support/peers.hpp"
#include "../support/test_support.hpp"
#include "clipboard/capture.hpp"
#include "x11_owner.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;
using Targets = std::map<std::string, std::string>;

class ClipboardX11 : public testing::ClipboardSession {
  protected:
    std::optional<CapturedClip> next_clip() {
        auto r = listener_->rx().recv_timeout(std::chrono::seconds(60));
        if (!r)
            return std::nullopt;
        return std::move(r.value);
    }
};

TEST_F(ClipboardX11, TextCopiedByAnotherProgramIsCaptured) {
    testing::write_file(dir_ / "t.txt", "剪贴板 text\nline 2");
    own(dir_ / "t.txt", "UTF8_STRING");
    EXPECT_EQ(next_clip(), CapturedClip(ClipText{"剪贴板 text\nline 2"}));
}

TEST_F(ClipboardX11, PngCopiedIsCapturedAsItsPixels) {
    RgbaImage img{
        {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
        3,
        2};
    testing::write_file(dir_ / "i.png", *encode_png(img));
    own(dir_ / "i.png", "image/png");
    EXPECT_EQ(next_clip(), CapturedClip(img));
}

TEST_F(ClipboardX11, LargePngArrivesThroughIncrementalTransfer) {
    // Noise does not compress: the file is well above the size that xclip sends in one piece.
    RgbaImage img{std::vector<uint8_t>(700 * 700 * 4), 700, 700};
    std::mt19937 gen(7);
    for (auto& b : img.rgba)
        b = static_cast<uint8_t>(gen());
    auto png = encode_png(img);
    ASSERT_GT(png->size(), 1200000u);
    testing::write_file(dir_ / "big.png", *png);
    own(dir_ / "big.png", "image/png");
    auto clip = next_clip();
    ASSERT_TRUE(clip);
    ASSERT_TRUE(std::holds_alternative<RgbaImage>(*clip));
    EXPECT_TRUE(std::get<RgbaImage>(*clip) == img);
}

TEST_F(ClipboardX11, ImagesOffFallsBackToNothingForAPngOwner) {
    // xclip answers every target with its one data; the reader must not take PNG bytes
    // for text.
    set_clipboard_capture_images(false);
    uint32_t before = clipboard_sequence_number();
    testing::write_file(dir_ / "i.png", *encode_png(RgbaImage{{1, 2, 3, 4}, 1, 1}));
    own(dir_ / "i.png", "image/png");
    testing::write_file(dir_ / "t.txt", "after");
    // The next owner's text still comes through, and nothing came from the PNG.
    ASSERT_TRUE(testing::eventually([&] { return clipboard_sequence_number() > before; }));
    own(dir_ / "t.txt", "UTF8_STRING");
    EXPECT_EQ(next_clip(), CapturedClip(ClipText{"after"}));
    set_clipboard_capture_images(true);
}

TEST_F(ClipboardX11, OwnerOfferingSeveralTargets) {
    const std::string png = *encode_png(RgbaImage{{10, 20, 30, 40}, 1, 1});
    {
        // Image and text together: the image wins.
        testing::X11Owner owner({{"image/png", png}, {"UTF8_STRING", "caption"}});
        ASSERT_TRUE(owner.ok());
        EXPECT_EQ(next_clip(), CapturedClip(RgbaImage{{10, 20, 30, 40}, 1, 1}));
    }
    {
        // A password manager's secret is not recorded; the next plain copy is.
        uint32_t before = clipboard_sequence_number();
        testing::X11Owner secret(
            {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
        ASSERT_TRUE(secret.ok());
        ASSERT_TRUE(testing::eventually([&] { return clipboard_sequence_number() > before; }));
        testing::X11Owner plain(Targets{{"UTF8_STRING", "plain"}});
        ASSERT_TRUE(plain.ok());
        EXPECT_EQ(next_clip(), CapturedClip(ClipText{"plain"}));
    }
}

// Password managers answer their hint with a reply of their own type (UTF8_STRING, say);
// the secret is kept out whatever the type.
TEST_F(ClipboardX11, PasswordHintIsHonouredWhateverItsReplyType) {
    for (std::string type : {"x-kde-passwordManagerHint", "UTF8_STRING", "STRING"}) {
        testing::X11Owner secret(
            {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}},
            testing::ReplyTypes{{{"x-kde-passwordManagerHint", type}}});
        ASSERT_TRUE(secret.ok());
        auto reader = win::open_clipboard_reader();
        ASSERT_TRUE(reader) << reader.error().message();
        EXPECT_EQ(capture_from(**reader, [] { return CaptureSwitches{}; }), std::nullopt) << type;
    }
}

TEST_F(ClipboardX11, DroppingTheHandleEndsTheListenerThread) {
    ASSERT_EQ(testing::threads_named("doz-island-clip"), 1);
    listener_.reset();
    EXPECT_TRUE(testing::eventually([] { return testing::threads_named("doz-island-clip") == 0; },
                                    std::chrono::seconds(2)));
}

}  // namespace
}  // namespace doz::dozada
