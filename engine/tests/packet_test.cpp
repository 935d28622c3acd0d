// The packet layer over a pseudo-terminal whose far end the test plays as the loader, with the
// engine's worker polling: exchanges, bad and oversized answers, time-outs, refusals, lifecycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_harness.h"

namespace linktest {
namespace {

// Plays the loader's side of one channel by hand, so the answers on the line are under the test's
// control. request() sends a frame, compares what the far end received with a frame built here,
// and waits for the send completion, which posts the receive; the test then writes an answer,
// stays silent or hangs up. The callbacks note results in the global g_seen, whose answer pointer
// leads to the fixture's buffer and must be set again after g_seen is cleared if an answer is
// expected. After a failed exchange the packet record needs pkt_reset before it sends again.
struct Seen {
  std::vector<uint8_t> sends, receives;
  bool receive_after_send = false;
  uint8_t* answer_buffer = nullptr;
  size_t answer_capacity = 0;
};
Seen g_seen;
void on_send(uint8_t, uint8_t success) { g_seen.sends.push_back(success); }
void on_receive(uint8_t, uint8_t success) { g_seen.receives.push_back(success); }
// As the transfer layer does: the answer's receive starts from the send completion.
void on_send_then_receive(uint8_t channel, uint8_t success) {
  g_seen.sends.push_back(success);
  if (success) pkt_receive(channel, g_seen.answer_buffer, g_seen.answer_capacity, on_receive);
}

// A frame as the loader writes it, built here from the wire layout.
std::vector<uint8_t> frame(uint16_t command, const std::vector<uint8_t>& payload, int checksum_error = 0) {
  // Two start bytes, then command and payload length, low byte first; behind the payload come the
  // checksum and two end bytes. Command 0x0803 with payload 00 08 gives 02 00 03 08 02 00 00 08 0D
  // 08 03 00.
  std::vector<uint8_t> f = {0x02, 0x00, uint8_t(command), uint8_t(command >> 8), uint8_t(payload.size()),
                            uint8_t(payload.size() >> 8)};
  // Command, length and payload bytes are added up and the low 16 bits are sent: 0x0803 + 2 + 0 +
  // 8 = 0x080D. The start and end bytes are not counted.
  uint32_t sum = command + uint32_t(payload.size());
  for (uint8_t b : payload) {
    f.push_back(b);
    sum += b;
  }
  // A value of 1 spoils the checksum and leaves the rest of the frame valid.
  sum += checksum_error;
  f.push_back(uint8_t(sum));
  f.push_back(uint8_t(sum >> 8));
  f.push_back(0x03);
  f.push_back(0x00);
  return f;
}

class Packet : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    g_seen = Seen{};
    g_seen.answer_buffer = answer_.data();
    g_seen.answer_capacity = answer_.size();
    phone_ = std::make_unique<testsupport::PtyPort>(folder_, "COM4");
    ASSERT_EQ(open_link(4, phone_->device_name()), LINK_ACTIVATED);
    ASSERT_EQ(locked([] { return pkt_open(4); }), PKT_OK);
  }

  std::vector<uint8_t> collect(size_t size) {
    std::vector<uint8_t> bytes;
    // The bytes may come in pieces. If the wait runs out, what has come is returned and the
    // caller's comparison fails.
    wait_until([&] {
      std::vector<uint8_t> more = phone_->far_read_available();
      bytes.insert(bytes.end(), more.begin(), more.end());
      return bytes.size() >= size;
    });
    return bytes;
  }

  // Sends a request with `payload` and starts the answer's receive from its completion.
  void request(uint16_t command, const std::vector<uint8_t>& payload) {
    request_.assign(payload.size() + kPacketOverhead, 0);
    pkt_frame_set_header(request_.data(), command, uint16_t(payload.size()));
    std::copy(payload.begin(), payload.end(), request_.begin() + kPacketHeaderSize);
    ASSERT_EQ(locked([&] { return pkt_send(4, request_.data(), on_send_then_receive); }), PKT_SENDING);
    // No checksum was written above, so this comparison also shows that pkt_send fills it in.
    EXPECT_EQ(collect(request_.size()), frame(command, payload));
    ASSERT_TRUE(wait_until([] { return !g_seen.sends.empty(); }));
  }

  uint16_t state() { return locked([] { return pkt_find(4)->state; }); }

  std::unique_ptr<testsupport::PtyPort> phone_;
  std::vector<uint8_t> request_;
  // Room for a frame with 2062 - 10 = 2052 bytes of payload.
  std::vector<uint8_t> answer_ = std::vector<uint8_t>(2062);
};

TEST_F(Packet, RequestAndAnswerEachCompleteOnce) {
  request(ReqFlashSetAddress, {0x00, 0x00, 0x00, 0xA0});
  const std::vector<uint8_t> answer = frame(ReqFlashSetAddress, {0x01, 0x00, 0x00, 0x00, 0xA0, 0x00});
  phone_->far_write(answer);
  ASSERT_TRUE(wait_until([] { return !g_seen.receives.empty(); }));
  // Time for a second completion, which the one-element lists below would show.
  let_run();
  locked([&] {
    EXPECT_EQ(g_seen.sends, std::vector<uint8_t>{1});
    EXPECT_EQ(g_seen.receives, std::vector<uint8_t>{1});
    EXPECT_EQ(std::vector<uint8_t>(answer_.begin(), answer_.begin() + answer.size()), answer);
    EXPECT_EQ(pkt_find(4)->state, PKT_IDLE);
    EXPECT_EQ(pkt_find(4)->result, PKT_ANSWER_OK);
  });
  EXPECT_TRUE(error_texts(4).empty());

  // Another code than the request's is still a good answer, and so is a frame in two pieces.
  request(ReqFlashId, std::vector<uint8_t>(172, 0x11));
  const std::vector<uint8_t> other = frame(IndInfoMsg, std::vector<uint8_t>(20, 0x22));
  // The frame has 30 bytes. Nine are the header and three payload bytes, so the pause falls inside
  // the body and the other 21 must be joined to it.
  phone_->far_write(other.data(), 9);
  let_run();
  phone_->far_write(other.data() + 9, other.size() - 9);
  ASSERT_TRUE(wait_until([] { return g_seen.receives.size() == 2; }));
  EXPECT_EQ(g_seen.receives[1], 1);
}

TEST_F(Packet, BadAnswersFailTheExchangeWithoutATextOfTheirOwn) {
  struct Case {
    const char* what;
    std::vector<uint8_t> answer;
  };
  // The first frame has the right code and a checksum one too high; the other three are well
  // formed and fail by their code alone.
  const Case cases[] = {
      {"wrong checksum", frame(ReqSetLed, {0x01, 0x00}, 1)},
      {"checksum error answer", frame(RspChecksumError, {})},
      {"receive time-out answer", frame(RspRxTimeoutError, {})},
      {"retransmission request", frame(ReqRetransmission, {0x01, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_seen = Seen{};
    g_seen.answer_buffer = answer_.data();
    g_seen.answer_capacity = answer_.size();
    locked([] { g_record.error_texts.clear(); });
    request(ReqSetLed, {0x00, 0x00});
    phone_->far_write(c.answer);
    ASSERT_TRUE(wait_until([] { return !g_seen.receives.empty(); }));
    let_run();
    locked([] {
      EXPECT_EQ(g_seen.sends, std::vector<uint8_t>{1});  // not called again by the failure
      EXPECT_EQ(g_seen.receives, std::vector<uint8_t>{0});
      EXPECT_EQ(pkt_find(4)->state, PKT_STATE_FAILED);
      EXPECT_EQ(pkt_find(4)->detail, PKT_DETAIL_BAD_ANSWER);
      // Failed until a reset: the next send is refused.
      uint8_t next[kPacketOverhead] = {};
      // Refused at once, with no call of on_send; the count of sends at the end of the case shows
      // that.
      EXPECT_EQ(pkt_send(4, next, on_send), PKT_FAILED);
      // No link_reset is needed here, unlike after an answer whose body was left unread.
      EXPECT_EQ(pkt_reset(4), PKT_OK);
      EXPECT_EQ(pkt_find(4)->state, PKT_IDLE);
    });
    // This one text comes from the refused send; the bad answer itself added none.
    EXPECT_EQ(error_texts(4), std::vector<std::string>{"Protocol Handler is in error state"});
    let_run();
    EXPECT_EQ(locked([] { return g_seen.sends.size(); }), 1u);
  }
}

TEST_F(Packet, ErrorReportIsLoggedAndFailsTheExchange) {
  request(ReqFlashWriteBlock, std::vector<uint8_t>(64, 0x5A));
  std::vector<uint8_t> report = {0x01, 0, 0, 0, 0x2C, 0x01, 0x0D, 0x00};  // flash, line 300, flash_program
  for (uint32_t word : {0xA0000000u, 0xA0000100u, 0xA0000200u, 0xA0000300u, 0xA0000400u, 0xA0000500u,
                        0xA0000600u, 0xA0000700u})
    for (int i = 0; i < 4; ++i) report.push_back(uint8_t(word >> (8 * i)));
  report.insert(report.end(), {3, 0, 0, 0});  // Flash_error_state
  phone_->far_write(frame(IndErrorMsg, report));
  ASSERT_TRUE(wait_until([] { return !g_seen.receives.empty(); }));
  const std::vector<std::string> expected = {
      "\nError in EBL target", "Target file name: flash.\nFunction: flash_program.\nLine:   300",
      "\nFlash root address: 0xA0000000", "Flash start address: 0xA0000100", "Flash address: 0xA0000200",
      "Flash correction address: 0xA0000300", "Flash erase address: 0xA0000400",
      "Flash erase next address: 0xA0000600", "Flash erase next address: 0xA0000500",
      "Flash erase sec address: 0xA0000700", "state: Flash_error_state\n"};
  locked([&] {
    EXPECT_EQ(g_seen.receives, std::vector<uint8_t>{0});
    std::vector<std::string> lines;
    for (const Text& t : g_record.messages) {
      EXPECT_EQ(t.channel, 4);
      lines.push_back(t.text);
    }
    EXPECT_EQ(lines, expected);
    EXPECT_STREQ(pkt_find(4)->error_report.function_name, "flash_program");
  });
  // The report's first line is the exchange's reason.
  EXPECT_EQ(error_texts(4), std::vector<std::string>{"Error in EBL target"});
}

TEST_F(Packet, AnswerThatDoesNotFitFailsWithoutReadingIt) {
  // A filler unlike the 0x77 bytes the loader sends, so that a write into the buffer shows.
  answer_.assign(2062, 0xEE);
  request(ReqFlashReadBlock, {0x00, 0x08});
  // The header announces 65535 bytes; a few of them follow.
  std::vector<uint8_t> oversized = {0x02, 0x00, 0x03, 0x08, 0xFF, 0xFF};
  // 3000 bytes are more than the 2056 left behind the header in the buffer, so a read cut down to
  // the buffer's size would have completed and replaced the filler.
  oversized.resize(6 + 3000, 0x77);
  phone_->far_write(oversized);
  ASSERT_TRUE(wait_until([] { return !g_seen.receives.empty(); }));
  let_run();
  locked([&] {
    EXPECT_EQ(g_seen.receives, std::vector<uint8_t>{0});
    EXPECT_EQ(pkt_find(4)->state, PKT_STATE_FAILED);
    EXPECT_EQ(pkt_find(4)->detail, PKT_DETAIL_BAD_ANSWER);
    EXPECT_EQ(link_state(4), LINK_IDLE);  // no body read was posted
  });
  EXPECT_EQ(std::vector<uint8_t>(answer_.begin() + 6, answer_.end()), std::vector<uint8_t>(2056, 0xEE));
  EXPECT_TRUE(error_texts(4).empty());

  // The largest answer that fits is read whole.
  locked([] {
    pkt_reset(4);
    // The body was left unread, so the link needs its reset as well; otherwise the 0x77 bytes
    // would be taken for the next answer.
    link_reset(4);
  });
  g_seen = Seen{};
  g_seen.answer_buffer = answer_.data();
  g_seen.answer_capacity = answer_.size();
  request(ReqFlashReadBlock, {0x00, 0x08});
  // 2052 bytes of payload and 10 around them fill the 2062 exactly. The request asked for 2048:
  // the packet layer judges the answer by the buffer, not by the count requested.
  const std::vector<uint8_t> full = frame(ReqFlashReadBlock, std::vector<uint8_t>(2062 - 10, 0x42));
  phone_->far_write(full);
  ASSERT_TRUE(wait_until([] { return !g_seen.receives.empty(); }));
  EXPECT_EQ(g_seen.receives, std::vector<uint8_t>{1});
  EXPECT_EQ(answer_, full);
}

TEST_F(Packet, SendWhileReceivingIsRefusedAndEndsTheReceive) {
  request(ReqSetLed, {0x00, 0x00});  // the answer's receive is now waiting
  uint8_t next[kPacketOverhead] = {};
  // The refusal has a side effect: it also ends the receive that was waiting, with 0, and the
  // exchange is lost.
  EXPECT_EQ(locked([&] { return pkt_send(4, next, on_send); }), PKT_FAILED);
  ASSERT_TRUE(wait_until([] { return !g_seen.receives.empty(); }));
  let_run();
  locked([] {
    EXPECT_EQ(g_seen.receives, std::vector<uint8_t>{0});
    EXPECT_EQ(g_seen.sends, std::vector<uint8_t>{1});  // the refused send has no completion
    EXPECT_EQ(pkt_find(4)->detail, PKT_DETAIL_BUSY_RECEIVING);
  });
  EXPECT_EQ(error_texts(4), std::vector<std::string>{"Handler currently in receive state"});
}

TEST_F(Packet, TimeOutsEndTheExchangeWithTheirTexts) {
  // The tick counter is about to wrap: every time-out below ends across the wrap-around.
  const uint32_t near_wrap = 0xFFFFFFFFu - 3000 - (os_tick_count() - os_tick_offset());
  // Puts the counter 3000 ticks before its wrap. The later jump of 6001 brings it to 0xFFFFFFFF -
  // 3000 + 6001, which wraps to 3000, so elapsed time has to be taken as an unsigned difference.
  locked([&] { os_set_tick_offset(near_wrap); });
  // A silent loader: the answer's time-out.
  request(ReqSetLed, {0x00, 0x00});
  let_run();
  locked([] { EXPECT_TRUE(pkt_find(4)->receive_completion != nullptr); });  // not before its time
  locked([&] { os_set_tick_offset(near_wrap + 6001); });
  ASSERT_TRUE(wait_until([] { return !g_seen.receives.empty(); }));
  let_run();
  locked([] {
    EXPECT_EQ(g_seen.receives, std::vector<uint8_t>{0});
    EXPECT_EQ(pkt_find(4)->result, PKT_ANSWER_TIMEOUT);
    EXPECT_EQ(g_seen.sends, std::vector<uint8_t>{1});
  });
  EXPECT_EQ(error_texts(4), std::vector<std::string>{"Timeout occured during packet reception"});

  // A loader that reads nothing: the frame cannot go out before the send time-out.
  locked([] {
    pkt_reset(4);
    link_reset(4);
    g_record.error_texts.clear();
  });
  g_seen = Seen{};
  // 65535 is the largest payload the 16-bit length can announce; with the 10 bytes around it the
  // frame far exceeds what the pseudo-terminal holds while nobody reads.
  std::vector<uint8_t> big(65535 + kPacketOverhead, 0x33);
  pkt_frame_set_header(big.data(), ReqFlashWriteBlock, 65535);
  ASSERT_EQ(locked([&] { return pkt_send(4, big.data(), on_send); }), PKT_SENDING);
  let_run();
  // A second step of 6001 beyond the first, since the offset is set, not added to.
  locked([&] { os_set_tick_offset(near_wrap + 2 * 6001); });
  ASSERT_TRUE(wait_until([] { return !g_seen.sends.empty(); }));
  EXPECT_EQ(error_texts(4), std::vector<std::string>{"Timeout occured during packet transmission"});
  // The rest of the frame drains; its late end calls nothing more.
  collect(big.size());
  let_run(100);
  locked([] {
    // Still the one 0: the write's late end does not replace the time-out.
    EXPECT_EQ(g_seen.sends, std::vector<uint8_t>{0});
    EXPECT_EQ(pkt_find(4)->result, PKT_SEND_TIMEOUT);
  });
}

TEST_F(Packet, AnswerFinishedAfterItsTimerIsLate) {
  request(ReqSetLed, {0x00, 0x00});
  // Once the link has read the header, the timer runs out before its completion is seen.
  locked([&] {
    // Holding the lock through the header's arrival and the clock's jump keeps the worker from
    // seeing the completion in between.
    phone_->far_write(frame(ReqSetLed, {0x01, 0x00}).data(), 6);  // the header only
    for (int i = 0; i < 100 && link_state(4) != LINK_READ_OUTSTANDING; ++i) pass();
    ASSERT_EQ(link_state(4), LINK_READ_OUTSTANDING);
    os_set_tick_offset(6001);
  });
  ASSERT_TRUE(wait_until([] { return !g_seen.receives.empty(); }));
  locked([] {
    EXPECT_EQ(g_seen.receives, std::vector<uint8_t>{0});
    EXPECT_EQ(pkt_find(4)->result, PKT_ANSWER_TIMEOUT);
    // The result equals that of an ordinary time-out; the detail tells the late answer apart.
    EXPECT_EQ(pkt_find(4)->detail, PKT_DETAIL_LATE_ANSWER);
  });
  // The same time-out the poll finds, with the same text: the job's reason must not depend on
  // which of the two saw it first.
  EXPECT_EQ(error_texts(4), std::vector<std::string>{"Timeout occured during packet reception"});
}

TEST_F(Packet, HangUpFailsTheExchangeWithThePortsError) {
  request(ReqSetLed, {0x00, 0x00});
  phone_->hang_up();
  ASSERT_TRUE(wait_until([] { return !g_seen.receives.empty(); }));
  EXPECT_EQ(g_seen.receives, std::vector<uint8_t>{0});
  const std::vector<std::string> texts = error_texts(4);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0].rfind("WIN32 Comport error ", 0), 0u) << texts[0];
  locked([] {
    EXPECT_EQ(pkt_close(4), PKT_OK);
    EXPECT_EQ(link_close_port(4), LINK_PORT_CLOSED);
  });
}

TEST_F(Packet, RecordsLiveFromOpenToCloseOrExit) {
  locked([] {
    EXPECT_EQ(pkt_open(4), PKT_EXISTS);
    EXPECT_NE(pkt_find(4), nullptr);
    // Valid channels are 1 to 32, so 0 and 33 lie just outside.
    EXPECT_EQ(pkt_open(0), PKT_OUT_OF_RANGE);
    EXPECT_EQ(pkt_open(33), PKT_OUT_OF_RANGE);
    EXPECT_EQ(pkt_close(9), PKT_NOT_EXISTING);
    EXPECT_EQ(pkt_reset(9), PKT_NO_CHANNEL);
    uint8_t f[kPacketOverhead] = {};
    // pkt_send tells the two apart, unlike pkt_open: 0 counts as a channel that does not exist, 33
    // as out of range. The texts below differ in the same way.
    EXPECT_EQ(pkt_send(0, f, on_send), PKT_NO_CHANNEL);
    EXPECT_EQ(pkt_send(33, f, on_send), PKT_OUT_OF_RANGE);
    EXPECT_EQ(pkt_receive(9, f, sizeof f, on_receive), PKT_NO_CHANNEL);
    EXPECT_EQ(pkt_open(1), PKT_OK);
    EXPECT_EQ(pkt_open(32), PKT_OK);
    EXPECT_EQ(pkt_reset(32), PKT_OK);
    EXPECT_EQ(pkt_module_detail(), PKT_DETAIL_NONE);
    pkt_exit();
    for (uint8_t channel = 0; channel <= 33; ++channel) EXPECT_EQ(pkt_find(channel), nullptr);
    // Brings the module back for the teardown that follows.
    pkt_init();
  });
  EXPECT_EQ(error_texts(0), (std::vector<std::string>{"Channel number 0 is outside the valid range",
                                                      "channel instance 0 does not exist"}));
  EXPECT_EQ(error_texts(33), (std::vector<std::string>{"Channel number 33 is outside the valid range",
                                                       "Channel number 33 is outside the valid range"}));
  // One text for each refused call, in call order: pkt_close, pkt_reset, pkt_receive.
  EXPECT_EQ(error_texts(9), (std::vector<std::string>{"Cannot delete the non-existing Instance of the channel 9",
                                                      "channel instance 9 does not exist",
                                                      "channel instance 9 does not exist"}));
  EXPECT_TRUE(g_seen.sends.empty() && g_seen.receives.empty());
}

}  // namespace
}  // namespace linktest
