// The link and packet layers against simulated phones (tools/phonesim) over pseudo-terminals, with
// the engine's worker polling: exchanges the phone checks, its faults, AT mode, modem lines, USB
// ports, and 32 channels at once.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "link_harness.h"
#include "serial.h"

namespace linktest {
namespace {

// Sends request frames through the packet layer to simulated phones and checks both sides: what
// the engine's callbacks saw and what the phone logged. The shared state is g_ex, indexed by
// channel: start_request fills an entry's frame and sends it, on_send posts the receive of the
// answer, and on_receive notes how that ended. A test adds its phones, starts the simulator, opens
// the channels and then exchanges; after a failed exchange reset_channel has to come before the
// next request. Time-outs are not waited for but reached by moving the engine's tick offset.
constexpr size_t kAnswerSize = 4110;  // the largest answer a transfer takes: 4096 bytes of data

// One exchange per channel: the request frame, the answer buffer and what completed.
struct Exchange {
  std::vector<uint8_t> request;
  std::array<uint8_t, kAnswerSize> answer{};
  std::vector<uint8_t> sends, receives;
};
std::array<Exchange, MAX_CHANNEL + 1> g_ex;

void on_receive(uint8_t channel, uint8_t success) { g_ex[channel].receives.push_back(success); }
// A failed send posts no receive, so receives stays empty for it and a waiting test has to look at
// sends as well.
void on_send(uint8_t channel, uint8_t success) {
  g_ex[channel].sends.push_back(success);
  if (success) pkt_receive(channel, g_ex[channel].answer.data(), g_ex[channel].answer.size(), on_receive);
}
int g_at_sends;
void on_at_send(uint8_t) { ++g_at_sends; }

// Little-endian: the bytes 00 10 00 A0 give 0xA0001000. The top byte is widened before its shift,
// since 0xA0 shifted by 24 does not fit a signed int.
uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class PhonePacket : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    // The entries outlive a test, so results of the one before could satisfy the next wait.
    for (Exchange& e : g_ex) e = Exchange{};
    g_at_sends = 0;
    sim_ = std::make_unique<phonesim::Simulator>(folder_.path());
  }
  void TearDown() override {
    Harness::TearDown();  // the engine closes its ports before the phones go
    sim_.reset();
  }

  // The defaults give a plugged phone on a COM port that starts in its loader. The reference must
  // not be used after TearDown has destroyed the simulator.
  phonesim::Phone& phone(unsigned number, phonesim::StartMode start = phonesim::StartMode::Loader,
                         phonesim::PortKind kind = phonesim::PortKind::Com, bool plugged = true) {
    phonesim::PhoneConfig config;
    config.kind = kind;
    config.number = number;
    config.start = start;
    config.plugged = plugged;
    return sim_->add_phone(config);
  }

  // Opens the link and the packet record of a channel on a COM port.
  void open_channel(uint8_t channel, unsigned port) {
    ASSERT_EQ(open_link(channel, "\\\\.\\COM" + std::to_string(port)), LINK_ACTIVATED);
    ASSERT_EQ(locked([&] { return pkt_open(channel); }), PKT_OK);
  }

  // The answer's timer starts when our send has completed, which the phone cannot see: the clock
  // moves past it only once the receive is posted.
  bool time_out_the_answer(uint8_t channel) {
    return wait_until([this, channel] {
      return locked([channel] {
        // PKT_STATE_HEADER shows that the receive is posted. Until then the clock stays as it is,
        // since a jump made before the timer's start would time nothing out. The check and the
        // jump share one lock, so the state cannot change between them.
        if (pkt_find(channel)->state != PKT_STATE_HEADER) return false;
        os_set_tick_offset(os_tick_offset() + 6001);
        return true;
      });
    });
  }

  // Starts a request on a channel (the caller holds the lock); its answer's receive follows from
  // the send completion.
  static uint16_t start_request(uint8_t channel, uint16_t command, const std::vector<uint8_t>& payload) {
    Exchange& e = g_ex[channel];
    e.sends.clear();
    e.receives.clear();
    // The frame is ten bytes longer than its payload: a two-byte LED request makes 12 bytes, with
    // the payload at offset 6. The checksum is left to pkt_send, as it covers the payload copied
    // in after the header. The length field has 16 bits, so a payload may not exceed 65535 bytes.
    e.request.assign(payload.size() + kPacketOverhead, 0);
    pkt_frame_set_header(e.request.data(), command, uint16_t(payload.size()));
    std::copy(payload.begin(), payload.end(), e.request.begin() + kPacketHeaderSize);
    return pkt_send(channel, e.request.data(), on_send);
  }
  // A whole exchange: 1 for a good answer, 0 for a failed one, -1 when nothing completed.
  int exchange(uint8_t channel, uint16_t command, const std::vector<uint8_t>& payload) {
    if (locked([&] { return start_request(channel, command, payload); }) != PKT_SENDING) return 0;
    // A successful send does not end the wait, because its answer is still due; a failed send
    // does, because no receive follows it.
    if (!wait_until([&] { return !g_ex[channel].receives.empty() || g_ex[channel].sends == std::vector<uint8_t>{0}; }))
      return -1;
    let_run();
    return locked([&] { return g_ex[channel].receives.empty() ? 0 : g_ex[channel].receives[0]; });
  }
  // Drops what the phone still sends, until nothing has come for a while.
  void drain(uint8_t channel) {
    int quiet = 0;
    // Twenty empty looks in a row, 2 ms apart, make about 40 ms of silence; one byte in between
    // starts the count again. The 2000 rounds bound the loop at some 4 seconds for a phone that
    // does not stop.
    for (int i = 0; i < 2000 && quiet < 20; ++i) {
      const bool empty = locked([&] {
        // Looked at before the purge, which would make the queue look empty each time.
        const bool nothing = comm_rx_queued(channel) == 0;
        link_purge_rx(channel);
        return nothing;
      });
      quiet = empty ? quiet + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void reset_channel(uint8_t channel) {
    locked([&] {
      link_reset(channel);
      pkt_reset(channel);
      g_record.error_texts.clear();
    });
  }

  std::unique_ptr<phonesim::Simulator> sim_;
};

TEST_F(PhonePacket, ThePhoneAcceptsOurFramesAndWeItsAnswers) {
  phonesim::Phone& p = phone(2);
  sim_->start();
  open_channel(2, 2);
  ASSERT_EQ(exchange(2, ReqSetLed, {0x00, 0x00}), 1);
  EXPECT_EQ(std::vector<uint8_t>(g_ex[2].answer.begin() + 6, g_ex[2].answer.begin() + 8),
            (std::vector<uint8_t>{0x01, 0x00}));
  ASSERT_EQ(exchange(2, ReqFlashSetAddress, le32(0xA0001000)), 1);
  // The length counts the payload without the frame around it. This payload is one byte, the four
  // address bytes and one more, so the address starts at 6 + 1 = 7.
  EXPECT_EQ(pkt_frame_length(g_ex[2].answer.data()), 6);
  EXPECT_EQ(u32(g_ex[2].answer.data() + 7), 0xA0001000u);

  // A read of the largest chunk: the answer fills the transfer layer's buffer exactly.
  p.fill_flash(0xA0001000, 4096, 0x5C);
  // The count 00 10 is 0x1000, 4096 bytes. The read carries no address of its own and relies on
  // the one set by the request before.
  ASSERT_EQ(exchange(2, ReqFlashReadBlock, {0x00, 0x10}), 1);
  EXPECT_EQ(pkt_frame_length(g_ex[2].answer.data()), 4096);
  EXPECT_EQ(std::vector<uint8_t>(g_ex[2].answer.begin() + 6, g_ex[2].answer.begin() + 6 + 4096),
            std::vector<uint8_t>(4096, 0x5C));

  for (const phonesim::Received& r : p.received()) EXPECT_NE(r.kind, phonesim::Received::Kind::BadFrame);
  EXPECT_EQ(p.requests().size(), 3u);
  EXPECT_EQ(locked([] { return pkt_find(2)->state; }), PKT_IDLE);
  EXPECT_TRUE(error_texts(2).empty());
}

TEST_F(PhonePacket, FaultyAnswersFailTheExchange) {
  struct Case {
    const char* what;
    phonesim::Fault fault;
    std::vector<std::string> texts;  // what reaches the result text
  };
  auto with = [](phonesim::Fault f, auto change) {
    change(f);
    return f;
  };
  using phonesim::Fault;
  using phonesim::FaultAction;
  // Offset 6 is the first payload byte: the header stays intact and the answer fails at its
  // checksum. The silent phone alone leaves a text; a bad answer shows in the result and the
  // state.
  const std::vector<Case> cases = {
      {"corrupted answer", Fault::request(ReqSetLed, FaultAction::BadChecksum), {}},
      {"flipped answer byte", with(Fault::request(ReqSetLed, FaultAction::CorruptBytes), [](Fault& f) { f.offset = 6; }), {}},
      {"checksum error answer", with(Fault::request(ReqSetLed, FaultAction::AnswerCode), [](Fault& f) { f.answer_code = 0x001; }), {}},
      {"receive time-out answer", with(Fault::request(ReqSetLed, FaultAction::AnswerCode), [](Fault& f) { f.answer_code = 0x002; }), {}},
      {"resend request", with(Fault::request(ReqSetLed, FaultAction::AnswerCode), [](Fault& f) { f.answer_code = 0x081; }), {}},
      {"our frame corrupted on the way", Fault::request(ReqSetLed, FaultAction::CorruptRequest), {}},
      {"oversized answer", Fault::request(ReqSetLed, FaultAction::Oversize), {}},
      {"silent phone", Fault::request(ReqSetLed, FaultAction::Silence), {"Timeout occured during packet reception"}},
  };
  phonesim::Phone& p = phone(3);
  sim_->start();
  open_channel(3, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The phone's log grows over the cases, so the arrival of this request is seen as an increase.
    const size_t before = p.requests().size();
    p.inject(c.fault);
    locked([] { start_request(3, ReqSetLed, {0x00, 0x00}); });
    // No byte will come to end this receive, so the clock must. The other faults end it by what
    // arrives.
    if (c.fault.action == phonesim::FaultAction::Silence) {
      ASSERT_TRUE(wait_until([&] { return p.requests().size() > before; }));
      ASSERT_TRUE(time_out_the_answer(3));
    }
    ASSERT_TRUE(wait_until([] { return !g_ex[3].receives.empty(); }));
    let_run();
    locked([] {
      EXPECT_EQ(g_ex[3].sends, std::vector<uint8_t>{1});
      EXPECT_EQ(g_ex[3].receives, std::vector<uint8_t>{0});
      EXPECT_EQ(pkt_find(3)->state, PKT_STATE_FAILED);
    });
    EXPECT_EQ(error_texts(3), c.texts);
    // After the job's reset (which purges what is left of the answer) the channel works again.
    p.clear_faults();
    // The reset purges what has arrived by then; bytes still on their way would be taken for the
    // start of the next answer.
    drain(3);
    reset_channel(3);
    EXPECT_EQ(exchange(3, ReqSetLed, {0x00, 0x00}), 1);
  }
}

TEST_F(PhonePacket, ErrorReportReachesTheLog) {
  phonesim::Phone& p = phone(1);
  phonesim::Fault f = phonesim::Fault::request(ReqFlashEraseStart, phonesim::FaultAction::ErrorReport);
  f.bytes = phonesim::error_report(3, 1234, 2, {0x04, 0x00});  // ebl, ebl_timer_timeout_proc, flash error
  p.inject(f);
  sim_->start();
  open_channel(1, 1);
  EXPECT_EQ(exchange(1, ReqFlashEraseStart, {0, 0, 0, 0xA0, 0xFF, 0xFF, 0, 0xA0}), 0);
  locked([] {
    std::vector<std::string> lines;
    for (const Text& t : g_record.messages) lines.push_back(t.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"\nError in EBL target",
                                               "Target file name: ebl.\nFunction: ebl_timer_timeout_proc.\nLine:   1234",
                                               "state: ebl_state_flash_error\n"}));
  });
}

TEST_F(PhonePacket, PhoneThatStopsReadingTimesTheSendOut) {
  phonesim::Phone& p = phone(6);
  sim_->start();
  open_channel(6, 6);
  p.inject(phonesim::Fault::request(0, phonesim::FaultAction::StopReading));
  // The first request goes and is answered; the phone reads no more after it, so a large one
  // cannot go out.
  locked([] { start_request(6, ReqSetLed, {0x00, 0x00}); });
  ASSERT_TRUE(wait_until([] { return !g_ex[6].receives.empty(); }));
  EXPECT_EQ(locked([] { return g_ex[6].receives; }), std::vector<uint8_t>{1});
  reset_channel(6);
  // 60000 bytes are far more than a pseudo-terminal buffers, so the write stalls.
  locked([] { start_request(6, ReqFlashWriteBlock, std::vector<uint8_t>(60000, 0x12)); });
  let_run(200);
  // The send was started at the old tick, so this jump puts its whole waiting time behind it.
  locked([] { os_set_tick_offset(os_tick_offset() + 6001); });
  ASSERT_TRUE(wait_until([] { return !g_ex[6].sends.empty(); }));
  let_run();
  locked([] {
    EXPECT_EQ(g_ex[6].sends, std::vector<uint8_t>{0});
    EXPECT_TRUE(g_ex[6].receives.empty());
  });
  EXPECT_EQ(error_texts(6), std::vector<std::string>{"Timeout occured during packet transmission"});
}

TEST_F(PhonePacket, HangUpGivesThePortsErrorAndTheChannelCloses) {
  phonesim::Phone& p = phone(7);
  sim_->start();
  open_channel(7, 7);
  p.inject(phonesim::Fault::request(ReqSetLed, phonesim::FaultAction::HangUp));
  EXPECT_EQ(exchange(7, ReqSetLed, {0x00, 0x00}), 0);
  const std::vector<std::string> texts = error_texts(7);
  ASSERT_FALSE(texts.empty());
  // rfind from position 0 can match at the start alone, so this is a prefix test; the rest of the
  // text is left open.
  EXPECT_EQ(texts[0].rfind("WIN32 Comport error ", 0), 0u) << texts[0];
  EXPECT_NE(texts[0].find(". Line "), std::string::npos);
  locked([] {
    EXPECT_EQ(link_last_detail(7), LINK_DETAIL_PORT_GONE);
    // Closing goes from the packet record down to the port and the channel, and gives the usual
    // results though the port is gone.
    EXPECT_EQ(pkt_close(7), PKT_OK);
    EXPECT_EQ(link_close_port(7), LINK_PORT_CLOSED);
    EXPECT_EQ(link_close(7), LINK_CLOSED);
  });
}

TEST_F(PhonePacket, ModemLinesReachThePhone) {
  phonesim::Phone& p = phone(8);
  sim_->start();
  open_channel(8, 8);
  locked([] {
    // The two lines get opposite levels, then swapped ones, so a mix-up of RTS and DTR cannot
    // pass.
    link_set_rts(8, 1);
    link_set_dtr(8, 0);
  });
  EXPECT_TRUE(p.control().rts);
  EXPECT_FALSE(p.control().dtr);
  locked([] {
    link_set_rts(8, 0);
    link_set_dtr(8, 1);
  });
  EXPECT_FALSE(p.control().rts);
  EXPECT_TRUE(p.control().dtr);
  // Neither 0 nor 1, so a call that leaves it unwritten is noticed.
  uint8_t dsr = 0xAA;
  // CTS stays on while DSR changes; reading the wrong line would give 1 here.
  p.set_lines({.cts = true, .dsr = false});
  locked([&] { link_get_dsr(8, &dsr); });
  EXPECT_EQ(dsr, 0);
  p.set_lines({.cts = true, .dsr = true});
  locked([&] { link_get_dsr(8, &dsr); });
  EXPECT_EQ(dsr, 1);
}

TEST_F(PhonePacket, AtRoundTripWithAnEchoingPhone) {
  phonesim::Phone& p = phone(9, phonesim::StartMode::At);
  sim_->start();
  ASSERT_EQ(open_link(9, "\\\\.\\COM9"), LINK_ACTIVATED);
  // Handed to the link by address, so it has to live until link_at_stop.
  std::array<uint8_t, 16384> at_buffer{};
  g_record.at_buffer[9] = at_buffer.data();
  ASSERT_EQ(locked([&] { return link_at_start(9, at_buffer.data(), at_buffer.size()); }), 0);
  const std::string command = "AT+CBC\r";
  ASSERT_EQ(locked([&] {
              return link_at_send(9, reinterpret_cast<const uint8_t*>(command.data()), uint16_t(command.size()),
                                  on_at_send);
            }),
            0);
  // The echo of 7 bytes comes first, then 14 bytes of result and 6 of OK, both wrapped in CR LF:
  // 27 in all.
  const std::string expected = "AT+CBC\r\r\n+CBC: 0,45\r\n\r\nOK\r\n";
  std::string joined;
  ASSERT_TRUE(wait_until([&] {
    // Rebuilt at each look, as the data may come in pieces. Extra bytes also end the wait and then
    // fail the comparison.
    joined.clear();
    for (const Text& t : g_record.at_data) joined += t.text;
    return joined.size() >= expected.size();
  }));
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(g_at_sends, 0);
  ASSERT_FALSE(p.received().empty());
  EXPECT_EQ(p.received().back().text, "AT+CBC");
  EXPECT_EQ(locked([] { return link_at_stop(9); }), 0);
}

TEST_F(PhonePacket, UsbPortOpenedOnceThePhoneIsPlugged) {
  locked([] { link_set_usb_mode(true); });
  phonesim::Phone& p = phone(4, phonesim::StartMode::Loader, phonesim::PortKind::Usb, false);
  sim_->start();
  LinkPortName request{};
  snprintf(request.name, sizeof request.name, "\\\\.\\USB4");
  locked([&] {
    // Without a phone link_open answers LINK_ALREADY_OPEN, yet the channel can be activated and
    // get its packet record; the port follows with the second link_open.
    EXPECT_EQ(link_open(4, request), LINK_ALREADY_OPEN);
    EXPECT_EQ(link_activate(4), LINK_ACTIVATED);
    EXPECT_EQ(pkt_open(4), PKT_OK);
  });
  p.plug();
  locked([&] {
    EXPECT_EQ(link_open(4, request), LINK_OPENED);
    EXPECT_EQ(link_set_baudrate(4, 921600), LINK_BAUD_SET);
  });
  EXPECT_EQ(exchange(4, ReqSetLed, {0x00, 0x00}), 1);
  EXPECT_EQ(exchange(4, ReqFlashSetAddress, le32(0xA0000800)), 1);
  EXPECT_EQ(u32(g_ex[4].answer.data() + 7), 0xA0000800u);

  // A second boot opens the port again while the old one is open: the old one is let go first.
  locked([&] {
    EXPECT_EQ(link_open(4, request), LINK_OPENED);
    EXPECT_EQ(link_set_baudrate(4, 921600), LINK_BAUD_SET);
    pkt_reset(4);
  });
  EXPECT_EQ(exchange(4, ReqSetLed, {0x00, 0x00}), 1);

  // Unplugged: the exchange fails with the port's error.
  p.inject(phonesim::Fault::request(ReqSetLed, phonesim::FaultAction::HangUp));
  EXPECT_EQ(exchange(4, ReqSetLed, {0x00, 0x00}), 0);
  ASSERT_FALSE(error_texts(4).empty());
  EXPECT_EQ(error_texts(4)[0].rfind("WIN32 Comport error ", 0), 0u);
}

bool all_answered() {
  // A channel whose send failed gets no receive and keeps this false until the wait runs out.
  for (uint8_t channel = 1; channel <= MAX_CHANNEL; ++channel)
    if (g_ex[channel].receives.empty()) return false;
  return true;
}

TEST_F(PhonePacket, ThirtyTwoChannelsExchangeWithoutCrossTalk) {
  // Indexed by channel, so entry 0 stays null. The pointers are kept while more phones are added,
  // so add_phone must not move the earlier ones.
  std::vector<phonesim::Phone*> phones(MAX_CHANNEL + 1);
  for (uint8_t channel = 1; channel <= MAX_CHANNEL; ++channel) {
    phones[channel] = &phone(channel);
    // Each phone's flash holds its own channel number.
    phones[channel]->fill_flash(0xA0000000, 2048, channel);
  }
  sim_->start();
  for (uint8_t channel = 1; channel <= MAX_CHANNEL; ++channel) open_channel(channel, channel);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Sent under one lock, so the requests of the 32 channels overlap. The address tells channel
    // and round apart: channel 5 in round 2 asks for 0xA0000052.
    locked([&] {
      for (uint8_t channel = 1; channel <= MAX_CHANNEL; ++channel)
        ASSERT_EQ(start_request(channel, ReqFlashSetAddress, le32(0xA0000000 + channel * 16 + round)), PKT_SENDING);
    });
    ASSERT_TRUE(wait_until(all_answered, 30));
    locked([&] {
      for (uint8_t channel = 1; channel <= MAX_CHANNEL; ++channel) {
        EXPECT_EQ(g_ex[channel].receives, std::vector<uint8_t>{1}) << int(channel);
        EXPECT_EQ(u32(g_ex[channel].answer.data() + 7), 0xA0000000u + channel * 16 + round) << int(channel);
      }
    });
    // Read back from each phone: every channel gets its own phone's bytes.
    locked([&] {
      // The count 00 04 is 1024 bytes. The highest start is 32 * 16 + 2 = 514, so the read ends at
      // 1538, inside the 2048 bytes filled.
      for (uint8_t channel = 1; channel <= MAX_CHANNEL; ++channel)
        ASSERT_EQ(start_request(channel, ReqFlashReadBlock, {0x00, 0x04}), PKT_SENDING);
    });
    ASSERT_TRUE(wait_until(all_answered, 30));
    locked([&] {
      for (uint8_t channel = 1; channel <= MAX_CHANNEL; ++channel) {
        ASSERT_EQ(g_ex[channel].receives, std::vector<uint8_t>{1}) << int(channel);
        // Needed before the bytes are compared: the buffer is not cleared between requests and may
        // still hold this channel's bytes from the round before.
        ASSERT_EQ(pkt_frame_length(g_ex[channel].answer.data()), 1024);
        EXPECT_EQ(std::vector<uint8_t>(g_ex[channel].answer.begin() + 6, g_ex[channel].answer.begin() + 6 + 1024),
                  std::vector<uint8_t>(1024, channel))
            << int(channel);
      }
    });
  }
  for (uint8_t channel = 1; channel <= MAX_CHANNEL; ++channel) {
    EXPECT_EQ(phones[channel]->requests().size(), 6u) << int(channel);
    EXPECT_TRUE(error_texts(channel).empty()) << int(channel);
  }
}

}  // namespace
}  // namespace linktest
