// The virtual wire from the outside: a separate process runs the echo firmware in real time and
// this test plays the host over the Unix socket, including the bad input a host might send.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"

namespace {

// Default wait for next(). It is a per-call budget, not a per-recv one.
constexpr int kTimeoutMs = 3000;

// One wire frame. Type 0xFF is used only locally, as the time-out or end-of-stream marker.
struct Message {
    uint8_t type;
    std::string payload;
};

// Plays the host end of the wire. Frames are a type byte, a 16-bit little-endian length and the
// payload. buffer_ holds received bytes not yet returned as frames.
class WireHost {
public:
    ~WireHost() { disconnect(); }

    bool connect_to(const std::string& path) {
        fd_ = k40test::connect_unix(path);
        return fd_ >= 0;
    }

    // Clearing the buffer keeps a partial frame from a dropped connection from being parsed after
    // a reconnect. A second call is harmless since fd_ is already -1.
    void disconnect() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        buffer_.clear();
    }

    // The ASSERT only returns from this helper, so fatal failures in helpers are caught with
    // ASSERT_NO_FATAL_FAILURE by callers.
    void send_raw(const std::string& bytes) {
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    void send_message(uint8_t type, const std::string& payload) {
        std::string bytes;
        bytes += static_cast<char>(type);
        // Little-endian length: a 2000-byte payload sends 0xD0 then 0x07.
        bytes += static_cast<char>(payload.size() & 0xFF);
        bytes += static_cast<char>(payload.size() >> 8);
        send_raw(bytes + payload);
    }

    // The next whole message, or type 0xFF on time-out or end of stream.
    Message next(int timeout_ms = kTimeoutMs) {
        // The deadline is fixed once, so several recv calls share the one time budget.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // Frames already buffered are returned before any poll, so several frames from one
            // recv come out one per call.
            if (buffer_.size() >= 3) {
                // For example, length bytes 0x88 0x13 decode to 0x1388 = 5000.
                const size_t length = static_cast<uint8_t>(buffer_[1]) |
                                      static_cast<size_t>(static_cast<uint8_t>(buffer_[2])) << 8;
                if (buffer_.size() >= 3 + length) {
                    Message message{static_cast<uint8_t>(buffer_[0]), buffer_.substr(3, length)};
                    buffer_.erase(0, 3 + length);
                    return message;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{fd_, POLLIN, 0};
            // A poll time-out (0) and a poll error (negative) both end in the 0xFF marker.
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                return {0xFF, ""};
            }
            char chunk[4096];
            const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            // recv returning 0 means the peer closed the connection.
            if (got <= 0)
                return {0xFF, ""};
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

    // Collects DATA payloads until `size` bytes came; other messages go to `others`.
    std::string data(size_t size, std::vector<Message>* others = nullptr) {
        std::string bytes;
        while (bytes.size() < size) {
            const Message message = next();
            if (message.type == 0xFF)
                break;
            if (message.type == 0x01) {
                bytes += message.payload;
            } else if (others != nullptr) {
                others->push_back(message);
            }
        }
        return bytes;
    }

    void greet() {
        const Message hello = next();
        ASSERT_EQ(hello.type, 0x00);
        ASSERT_EQ(hello.payload, "k40-wire/1");
        send_message(0x00, "k40-wire/1");
        const Message line = next();  // the chip's present drive of the sync line
        ASSERT_EQ(line.type, 0x02);
        ASSERT_EQ(line.payload, std::string(1, '\1'));
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

class WireEndToEnd : public testing::Test {
protected:
    // The child sends stdout to /dev/null and becomes the echo firmware listening at the path.
    // _exit(127) runs only if execl fails.
    void SetUp() override {
        path_ = testing::TempDir() + "k40_wire_" + std::to_string(getpid());
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            const std::string link = "unix:" + path_;
            const int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, STDOUT_FILENO);
            execl(K40_WIRE_ECHO_FIRMWARE, K40_WIRE_ECHO_FIRMWARE, link.c_str(), nullptr);
            _exit(127);
        }
        ASSERT_TRUE(host_.connect_to(path_));
    }

    // Disconnects before signalling. The test then requires the firmware to exit with status 0 on
    // SIGTERM.
    void TearDown() override {
        host_.disconnect();
        if (child_ > 0) {
            kill(child_, SIGTERM);
            int status = 0;
            waitpid(child_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        unlink(path_.c_str());
    }

    std::string path_;
    pid_t child_ = -1;
    WireHost host_;
};

TEST_F(WireEndToEnd, BytesComeBackInOrderAndALinePulseIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(host_.greet());
    // Line values are echoed back in the order sent.
    host_.send_message(0x02, std::string(1, '\0'));
    host_.send_message(0x02, std::string(1, '\1'));
    EXPECT_EQ(host_.next().payload, std::string(1, '\0'));
    EXPECT_EQ(host_.next().payload, std::string(1, '\1'));

    std::string sent;
    // 3000 bytes of i * 13 truncated to char, sent as frames of 2000 and 1000. data() collects
    // 3000 bytes however the chip splits them.
    for (int i = 0; i < 3000; ++i)
        sent += static_cast<char>(i * 13);
    host_.send_message(0x01, sent.substr(0, 2000));
    host_.send_message(0x01, sent.substr(2000));
    EXPECT_EQ(host_.data(sent.size()), sent);
}

TEST_F(WireEndToEnd, HoldStopsTheChipsTransmitterUntilReleased) {
    ASSERT_NO_FATAL_FAILURE(host_.greet());
    // HOLD set: the chip must send nothing for 300 ms, and "held" arrives only after HOLD 0.
    host_.send_message(0x03, std::string(1, '\1'));
    host_.send_message(0x01, "held");
    EXPECT_EQ(host_.next(300).type, 0xFF) << "nothing while the host holds";
    host_.send_message(0x03, std::string(1, '\0'));
    EXPECT_EQ(host_.data(4), "held");
}

TEST_F(WireEndToEnd, MalformedMessagesAreSkippedAndTheLinkKeepsWorking) {
    ASSERT_NO_FATAL_FAILURE(host_.greet());
    // Each malformed frame has a length matching its payload, so it can be skipped whole. The last
    // of them is DATA with length 0x1388 = 5000, above 4096.
    host_.send_raw(
        std::string("\x7F\x05\x00"
                    "abcde",
                    8));                             // unknown type
    host_.send_raw(std::string("\x01\x00\x00", 3));  // empty DATA
    host_.send_raw(
        std::string("\x02\x02\x00"
                    "\x00\x00",
                    5));                                                      // LINE of 2 bytes
    host_.send_raw(std::string("\x01\x88\x13", 3) + std::string(5000, 'x'));  // DATA over 4096
    host_.send_raw(
        std::string("\x02\x01\x00"
                    "\x07",
                    4));  // LINE value 7
    host_.send_message(0x01, "still here");
    std::vector<Message> others;
    EXPECT_EQ(host_.data(10, &others), "still here");
    // None of the malformed frames produced any reply, not even a LINE echo.
    EXPECT_TRUE(others.empty());
}

TEST_F(WireEndToEnd, NothingArrivesBeforeHelloAndAReconnectStartsAfresh) {
    ASSERT_EQ(host_.next().type, 0x00);
    // If the pre-HELLO DATA had been echoed, data(5) would return "ignor" instead of "heard".
    host_.send_message(0x01, "ignored");  // the cable counts as unplugged until HELLO
    host_.send_message(0x00, "k40-wire/1");
    ASSERT_EQ(host_.next().type, 0x02);
    host_.send_message(0x01, "heard");
    EXPECT_EQ(host_.data(5), "heard");

    host_.disconnect();  // abruptly, while the line is held low
    // A fresh connection must go through the whole handshake again.
    ASSERT_TRUE(host_.connect_to(path_));
    ASSERT_NO_FATAL_FAILURE(host_.greet());
    host_.send_message(0x01, "again");
    EXPECT_EQ(host_.data(5), "again");
}

TEST_F(WireEndToEnd, AWrongHelloEndsTheConnectionAndASecondHostIsTurnedAway) {
    WireHost second;
    // The second host connects while host_ from SetUp already holds the link, and it receives
    // nothing.
    ASSERT_TRUE(second.connect_to(path_));
    EXPECT_EQ(second.next(300).type, 0xFF) << "one host at a time";
    ASSERT_EQ(host_.next().type, 0x00);
    host_.send_message(0x00, "k40-wire/2");
    // A wrong version ends host_'s connection, so next() sees end of stream or a time-out.
    EXPECT_EQ(host_.next().type, 0xFF);
}

}  // namespace
