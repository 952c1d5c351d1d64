// Copying history entries back onto the clipboard under Xvfb, read back with xclip as any
// other program would: the text targets, the image as its file and as a bitmap (also
// incrementally), the failures, the claim's end, and a running listener that records
// nothing of it.
#include <gtest/gtest.h>

#include <random>

#include "../support/test_support.hpp"
#include "actions/copy_back.hpp"
#include "clipboard/capture.hpp"
#include "dtest/xvfb_fixture.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

class ClipWriter : public dtest::XvfbTest {
  protected:
    ClipWriter() : XvfbTest("doz-clip-writer", dtest::Compositor::none) {}

    void TearDown() override {
        owner_.reset();
        for (int pid : pids_)
            dtest::kill_child(pid);
        dtest::XvfbTest::TearDown();
    }

    fs::path images() const { return dir() / "images"; }

    ClipItem text_entry(uint64_t id, std::string text) {
        ClipItem c;
        c.id = id;
        c.text = std::move(text);
        return c;
    }
    // An image entry with its "{id}.png" written from `image`; the file's bytes.
    std::string image_entry(uint64_t id, const RgbaImage& image, ClipItem& entry) {
        entry = ClipItem{};
        entry.id = id;
        entry.kind = ClipKind::image;
        entry.image = clip_image_name(id);
        entry.width = image.width;
        entry.height = image.height;
        std::string png = *encode_png(image);
        write_file(images() / *entry.image, png);
        return png;
    }

    // The clipboard's `target` as xclip reads it.
    std::string read(const std::string& target) {
        std::string out;
        x().run({"xclip", "-o", "-selection", "clipboard", "-t", target}, &out);
        return out;
    }

    // Makes xclip the owner of `text` and waits until it serves it.
    void xclip_owns(const std::string& text) {
        fs::path file = dir() / ("owned-" + std::to_string(pids_.size()) + ".txt");
        write_file(file, text);
        auto pid = x().spawn({"xclip", "-selection", "clipboard", "-quiet", "-i", file.string()},
                             {}, dir() / "xclip.log");
        ASSERT_TRUE(pid) << pid.error().message();
        pids_.push_back(*pid);
        ASSERT_TRUE(dtest::wait_until([&] { return read("UTF8_STRING") == text; }, dtest::kWaitMs));
    }

    // Copies entry `id` back and keeps the claim; the outcome's status and sequence.
    CopyBackOutcome copy(const std::vector<ClipItem>& clips, uint64_t id) {
        CopyBackOutcome out = copy_clip_back(clips, images(), id);
        if (out.owner)
            owner_ = std::move(out.owner);
        return out;
    }

    std::unique_ptr<win::ClipboardOwner> owner_;
    std::vector<int> pids_;
};

TEST_F(ClipWriter, TextIsOfferedAsUtf8AndAsLatin1) {
    const std::string text = "剪贴板 café\nline 2";
    uint32_t before = clipboard_sequence_number();
    auto out = copy({text_entry(3, "other"), text_entry(4, text)}, 4);
    EXPECT_EQ(out.status, "已复制到剪贴板");
    EXPECT_EQ(out.own_clipboard_seq, before + 1);
    ASSERT_TRUE(owner_ && owner_->owns());

    std::string targets = read("TARGETS");
    for (const char* t : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"})
        EXPECT_NE(targets.find(std::string(t) + "\n"), std::string::npos) << t << " in " << targets;
    EXPECT_EQ(read("UTF8_STRING"), text);
    EXPECT_EQ(read("text/plain;charset=utf-8"), text);
    EXPECT_EQ(read("STRING"), "??? caf\xe9\nline 2");
}

TEST_F(ClipWriter, ImageIsOfferedAsItsFileAndAsABottomUpBitmap) {
    struct Case {
        const char* name;
        std::vector<uint8_t> rgba;  // rows top to bottom
        uint32_t width, height;
        std::string pixels;  // the bitmap's pixel bytes, BGRA, bottom row first
    };
    const Case cases[] = {
        {"1 × 1", {10, 20, 30, 40}, 1, 1, "\x1e\x14\x0a\x28"},
        {"3 rows",
         {1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 0},
         1,
         3,
         std::string("\x09\x08\x07\x00\x06\x05\x04\x80\x03\x02\x01\xff", 12)},
        {"2 × 2",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         2,
         2,
         "\x0b\x0a\x09\x0c\x0f\x0e\x0d\x10\x03\x02\x01\x04\x07\x06\x05\x08"},
    };
    uint64_t id = 1;
    for (const auto& c : cases) {
        ClipItem entry;
        const RgbaImage image{c.rgba, c.width, c.height};
        std::string png = image_entry(id, image, entry);
        auto out = copy({entry}, id++);
        ASSERT_EQ(out.status, "已复制到剪贴板") << c.name;
        std::string targets = read("TARGETS");
        EXPECT_NE(targets.find("image/png\n"), std::string::npos) << c.name;
        EXPECT_NE(targets.find("image/bmp\n"), std::string::npos) << c.name;
        EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << c.name;
        EXPECT_TRUE(read("image/png") == png) << c.name;

        std::string bmp = read("image/bmp");
        const size_t size = 54 + size_t(c.width) * c.height * 4;
        ASSERT_EQ(bmp.size(), size) << c.name;
        EXPECT_EQ(bmp.substr(0, 2), "BM") << c.name;
        EXPECT_EQ(le32(bmp, 2), size) << c.name;
        EXPECT_EQ(le32(bmp, 10), 54u) << c.name;
        EXPECT_EQ(le32(bmp, 14), 40u) << c.name;
        EXPECT_EQ(le32(bmp, 18), c.width) << c.name;
        EXPECT_EQ(le32(bmp, 22), c.height) << c.name;
        EXPECT_EQ(le32(bmp, 26), 1u | 32u << 16) << c.name;  // planes, bits per pixel
        EXPECT_EQ(le32(bmp, 30), 0u) << c.name;
        EXPECT_EQ(le32(bmp, 34), size - 54) << c.name;
        EXPECT_EQ(bmp.substr(54), c.pixels) << c.name;
    }
    EXPECT_EQ(clipboard_bmp(RgbaImage{{10, 20, 30, 40}, 1, 1}).size(), 58u);
}

TEST_F(ClipWriter, LargeImageGoesIncrementally) {
    // Noise does not compress: both the file and the bitmap are above one chunk.
    RgbaImage img{std::vector<uint8_t>(700 * 700 * 4), 700, 700};
    std::mt19937 gen(11);
    for (auto& b : img.rgba)
        b = static_cast<uint8_t>(gen());
    ClipItem entry;
    std::string png = image_entry(9, img, entry);
    ASSERT_GT(png.size(), 4 * win::kClipboardChunkBytes);
    ASSERT_EQ(copy({entry}, 9).status, "已复制到剪贴板");
    EXPECT_TRUE(read("image/png") == png);
    std::string bmp = read("image/bmp");
    ASSERT_EQ(bmp.size(), 54u + 700 * 700 * 4);
    // The first pixel of the bitmap is the bottom row's first.
    const uint8_t* p = img.rgba.data() + size_t(699) * 700 * 4;
    EXPECT_EQ(bmp.substr(54, 4), std::string({char(p[2]), char(p[1]), char(p[0]), char(p[3])}));
}

TEST_F(ClipWriter, EveryFailureLeavesTheClipboardAsItWas) {
    ClipItem gone, foreign, broken;
    image_entry(5, RgbaImage{{1, 2, 3, 4}, 1, 1}, gone);
    fs::remove(images() / "5.png");
    // A stored name pointing elsewhere is never followed, even to a real image.
    image_entry(6, RgbaImage{{1, 2, 3, 4}, 1, 1}, foreign);
    foreign.image = "../6.png";
    fs::rename(images() / "6.png", dir() / "6.png");
    image_entry(7, RgbaImage{{1, 2, 3, 4}, 1, 1}, broken);
    write_file(images() / "7.png", "not a png");
    ClipItem nameless;
    nameless.id = 8;
    nameless.kind = ClipKind::image;
    const std::vector<ClipItem> clips{text_entry(1, "one"), gone, foreign, broken, nameless};

    xclip_owns("before");
    for (uint64_t id : {2, 5, 6, 7, 8}) {
        auto out = copy(clips, id);
        EXPECT_EQ(out.status, "条目文件已不存在") << id;
        EXPECT_FALSE(out.own_clipboard_seq) << id;
        EXPECT_FALSE(out.owner) << id;
        EXPECT_EQ(read("UTF8_STRING"), "before") << id;
    }
}

// A file with a PNG's header but broken pixels is claimed at once (the header is all the
// write reads); the bitmap made for it then fails, so that request is refused while the
// file itself is still served.
TEST_F(ClipWriter, ABitmapThatCannotBeMadeIsRefusedAndTheFileStillServed) {
    ClipItem entry;
    std::string png = image_entry(3, RgbaImage{{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1}, entry);
    png.resize(33);
    png += "broken pixels";
    write_file(images() / "3.png", png);
    ASSERT_EQ(copy({entry}, 3).status, "已复制到剪贴板");
    EXPECT_EQ(read("image/bmp"), "");
    EXPECT_TRUE(read("image/png") == png);
    EXPECT_EQ(read("image/bmp"), "") << "asked again, made and refused again";
}

TEST_F(ClipWriter, TheClaimEndsWhenAnotherProgramTakesTheClipboardOrWithTheHandle) {
    ASSERT_EQ(copy({text_entry(1, "ours")}, 1).status, "已复制到剪贴板");
    EXPECT_TRUE(
        testing::eventually([] { return testing::threads_named("doz-island-clip-owner") == 1; }));
    xclip_owns("theirs");
    EXPECT_TRUE(dtest::wait_until([&] { return !owner_->owns(); }, dtest::kWaitMs));
    EXPECT_TRUE(
        testing::eventually([] { return testing::threads_named("doz-island-clip-owner") == 0; },
                            std::chrono::milliseconds(dtest::kWaitMs)));

    // A new copy takes it back; the drop returns once the connection, and with it the
    // claim, is gone.
    ASSERT_EQ(copy({text_entry(1, "ours")}, 1).status, "已复制到剪贴板");
    EXPECT_EQ(read("UTF8_STRING"), "ours");
    owner_.reset();
    EXPECT_EQ(read("TARGETS"), "");
    EXPECT_TRUE(
        testing::eventually([] { return testing::threads_named("doz-island-clip-owner") == 0; },
                            std::chrono::milliseconds(dtest::kWaitMs)));
}

TEST_F(ClipWriter, DroppingTheClaimMidTransferAndLeavingMainAtOnceIsClean) {
    EXPECT_EQ(testing::unclean_exits(DOZ_CLIP_OWNER_EXIT_PROBE, 10, std::chrono::seconds(60)),
              std::vector<std::string>{});
}

TEST_F(ClipWriter, ARunningListenerCountsTheWriteBackButRecordsNothing) {
    auto listener = start_clipboard_listener(true);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(testing::eventually([&] { return listener->has_window(); }));
    ClipItem image;
    image_entry(2, RgbaImage{{9, 8, 7, 255}, 1, 1}, image);

    for (uint64_t id : {1, 2}) {
        auto out = copy({text_entry(1, "copied back"), image}, id);
        ASSERT_EQ(out.status, "已复制到剪贴板");
        EXPECT_TRUE(testing::eventually(
            [&] { return clipboard_sequence_number() == *out.own_clipboard_seq; },
            std::chrono::milliseconds(dtest::kWaitMs)))
            << id;
    }
    // Another program's copy is the next and only entry.
    xclip_owns("theirs");
    auto first = listener->rx().recv_timeout(std::chrono::milliseconds(dtest::kWaitMs));
    ASSERT_TRUE(first);
    EXPECT_EQ(first.value, CapturedClip(ClipText{"theirs"}));
    listener.reset();
    EXPECT_TRUE(testing::eventually([] { return testing::threads_named("doz-island-clip") == 0; },
                                    std::chrono::milliseconds(dtest::kWaitMs)));
}

}  // namespace
}  // namespace doz::dozada
