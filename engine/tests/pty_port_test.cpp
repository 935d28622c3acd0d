// The pseudo-terminal fixture: the port name resolves to its near end, bytes and rates cross it.
#include "pty_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

// Works a pseudo-terminal from both sides: the near end is opened through the resolved port name,
// while the fixture plays the far end. Bytes, rate, raw mode and line files set on one side are
// checked from the other.
TEST(PtyPortFixture, NearEndIsReachedByPortName) {
    testsupport::PortFolder folder;
    EXPECT_STREQ(std::getenv("ZELK_PORT_DIR"), folder.path().c_str());
    testsupport::PtyPort com(folder, "COM5");
    EXPECT_EQ(com.device_name(), "\\\\.\\COM5");
    EXPECT_TRUE(com.near_is_raw());

    auto resolved = portmap::resolve_port(com.device_name());
    ASSERT_TRUE(resolved);
    int near = ::open(resolved->device_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(near, 0);

    // With output processing on, the newline would cross as CR LF, so these three bytes arriving
    // unchanged also show raw mode at work.
    ASSERT_EQ(::write(near, "\x03\n\x11", 3), 3);
    EXPECT_EQ(com.far_read(3), (std::vector<uint8_t>{0x03, '\n', 0x11}));
    EXPECT_EQ(com.far_write(std::vector<uint8_t>{1, 2, 3}), 3u);
    uint8_t got[3] = {};
    // The near end is non-blocking, so read returns -1 until the bytes have crossed; the loop
    // makes up to 100 tries.
    for (int i = 0; i < 100 && ::read(near, got, 3) <= 0; ++i) ::usleep(1000);
    EXPECT_EQ(got[2], 3);

    struct termios t {};
    ::tcgetattr(near, &t);
    ::cfsetspeed(&t, B38400);
    ::tcsetattr(near, TCSANOW, &t);
    EXPECT_EQ(com.near_rate(), 38400u);

    com.make_near_cooked();
    EXPECT_FALSE(com.near_is_raw());

    com.set_input_lines({false, true, false, false});
    EXPECT_EQ(portmap::read_input_lines(folder.file("COM5.lines")), (portmap::InputLines{false, true, false, false}));
    EXPECT_FALSE(com.output_lines());
    ::close(near);

    com.unlink_entry();
    EXPECT_FALSE(portmap::resolve_port("\\\\.\\COM5"));
    EXPECT_THROW(testsupport::PtyPort(folder, "ttyS0"), std::invalid_argument);
}
