// Opening a display whose server goes away part-way: the connection set-up is answered,
// then the server hangs up at the opening's look-up of the resource database. Xlib's default would
// end the test process there; the opening must fail instead and the process go on.

#include "ddesk/xlib_init.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

enum class HangUp { before_setup, at_resource_look_up };

// The least set-up reply Xlib takes: one screen, one depth, one visual.
std::vector<uint8_t> setup_reply() {
    std::vector<uint8_t> b;
    auto u8 = [&](uint32_t v) { b.push_back(uint8_t(v)); };
    auto u16 = [&](uint32_t v) { u8(v), u8(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(v), u16(v >> 16); };
    u8(1), u8(0), u16(11), u16(0), u16(116 / 4);
    u32(1), u32(0x00200000), u32(0x001FFFFF), u32(0);  // release, ids, motion buffer
    u16(4), u16(65535), u8(1), u8(1), u8(0), u8(0);    // vendor length, request size, ...
    u8(32), u8(32), u8(8), u8(255), u32(0);            // scanline, keycodes
    for (char c : std::string("fake"))
        u8(uint8_t(c));
    u8(24), u8(32), u8(32), u8(0), u32(0);                   // the pixmap format
    u32(0x100), u32(0x20), u32(0xFFFFFF), u32(0), u32(0);    // root, colormap, pixels
    u16(640), u16(480), u16(170), u16(130), u16(1), u16(1);  // sizes, colormaps
    u32(0x21), u8(0), u8(0), u8(24), u8(1);                  // visual, depth count
    u8(24), u8(0), u16(1), u32(0);                           // the depth
    u32(0x21), u8(4), u8(8), u16(256);                       // a TrueColor visual
    u32(0xFF0000), u32(0xFF00), u32(0xFF), u32(0);
    return b;
}

bool read_exactly_into(int fd, uint8_t* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        // A client that stops talking must not hold the test for good.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60'000) != 1)
            return false;
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

bool read_exactly(int fd, size_t n) {
    std::vector<uint8_t> buf(n);
    return read_exactly_into(fd, buf.data(), n);
}

// Reads requests up to the opening's resource look-up, answering its extension question
// with "absent"; the hang-up then meets the opening waiting, past what it has made.
void serve_requests_until_the_resource_look_up(int fd) {
    constexpr uint8_t kGetProperty = 20, kQueryExtension = 98;
    for (uint16_t sequence = 1;; ++sequence) {
        uint8_t head[4];
        if (!read_exactly_into(fd, head, 4))
            return;
        size_t words = head[2] | head[3] << 8;
        if (head[0] == kGetProperty || words == 0 || !read_exactly(fd, words * 4 - 4))
            return;
        if (head[0] == kQueryExtension) {
            uint8_t reply[32] = {1, 0, uint8_t(sequence), uint8_t(sequence >> 8)};
            if (::write(fd, reply, sizeof reply) != ssize_t(sizeof reply))
                return;
        }
    }
}

// A listener on 127.0.0.1:6000+number, serving one connection as `how` says.
class StandInServer {
  public:
    explicit StandInServer(HangUp how) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (int n = 40; n < 100 && number_ < 0; ++n) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(6000 + n));
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                number_ = n;
        }
        if (number_ < 0 || ::listen(fd_, 1) != 0) {
            number_ = -1;
            return;
        }
        thread_ = std::thread([this, how] { serve(how); });
    }
    ~StandInServer() {
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    std::string display() const { return "127.0.0.1:" + std::to_string(number_); }
    bool listening() const { return number_ >= 0; }

  private:
    void serve(HangUp how) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        uint8_t prefix[12];
        if (how == HangUp::at_resource_look_up && read_exactly_into(c, prefix, sizeof prefix)) {
            auto pad4 = [](unsigned n) { return (n + 3) & ~3u; };
            unsigned name = prefix[6] | prefix[7] << 8, data = prefix[8] | prefix[9] << 8;
            if (read_exactly(c, pad4(name) + pad4(data))) {
                auto reply = setup_reply();
                if (::write(c, reply.data(), reply.size()) == ssize_t(reply.size()))
                    serve_requests_until_the_resource_look_up(c);
            }
        }
        ::close(c);
    }

    int fd_ = -1;
    int number_ = -1;
    std::thread thread_;
};

TEST(OpenDisplay, AServerThatHangsUpMidOpeningIsAFailedOpeningNotTheProcessEnd) {
    ::setenv("XAUTHORITY", "/nonexistent", 1);
    for (HangUp how : {HangUp::before_setup, HangUp::at_resource_look_up}) {
        SCOPED_TRACE(how == HangUp::before_setup ? "before the set-up" : "at the resource look-up");
        StandInServer server(how);
        ASSERT_TRUE(server.listening()) << "no free display number";
        EXPECT_EQ(dgui::open_display(server.display().c_str()), nullptr);
    }
}

}  // namespace
