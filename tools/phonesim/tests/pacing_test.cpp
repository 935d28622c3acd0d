// A paced line: no byte reaches the other end before the line could have carried it, in either
// direction, and an answer cannot start before the request that asked for it has arrived.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host.h"

using namespace phonesim;
using namespace phonesim::test;

namespace {

using Clock = std::chrono::steady_clock;

TEST(Pacing, NoByteArrivesBeforeTheLineCouldCarryIt) {
    // 9600 baud: a byte takes 1.04 ms, so a whole batch of the phone (5 ms of line time) is only
    // four bytes and a phone that hands over a batch early is seen at once.
    for (uint32_t rate : {9600u, 115200u}) {
        SCOPED_TRACE(rate);
        PhoneConfig c;
        c.number = 1;
        c.start = StartMode::At;
        c.pace_baud = rate;
        Rig rig(c);
        const std::string request = "AT\r";
        const std::string reply = "AT\r\r\nOK\r\n";  // the echo, then the answer
        const auto byte_time = std::chrono::nanoseconds(10'000'000'000ull / rate);
        const auto sent = Clock::now();
        rig.host.write(request);
        for (size_t k = 0; k < reply.size(); ++k) {
            Bytes b = rig.host.read(1);
            const auto at = Clock::now();
            ASSERT_EQ(b.size(), 1u) << "byte " << k;
            EXPECT_EQ(char(b[0]), reply[k]) << "byte " << k;
            // The request's bytes and this byte of the reply all went over the line first.
            EXPECT_GE(at - sent, byte_time * (request.size() + k + 1)) << "byte " << k;
        }
    }
}

}  // namespace
