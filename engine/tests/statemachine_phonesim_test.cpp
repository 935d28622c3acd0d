// The boot job, the reset and the end-of-process jobs of the state machine against simulated phones:
// the message and detail lines of a full boot, the capability negotiation and the change of framing,
// the file size check, USB ports that come late, faults that end a boot and leave the channel able
// to boot again, a reset that replaces a busy job, and many channels at once.
#include <gtest/gtest.h>

#include <phonesim/phonesim.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bootmgr.h"
#include "job_phone.h"
#include "link.h"
#include "serial.h"
#include "messages.h"
#include "packet.h"
#include "statemachine.h"
#include "transfer.h"

namespace {

using phonesim::Fault;
using phonesim::FaultAction;
using Bytes = std::vector<uint8_t>;
using jobtest::JobPhones;

phonesim::PhoneConfig com_phone(unsigned number, uint32_t chipset = 5) {
  phonesim::PhoneConfig c;
  c.number = number;
  c.chipset = chipset;
  return c;
}

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

std::vector<uint16_t> request_codes(const phonesim::Phone& p) {
  std::vector<uint16_t> codes;
  for (const phonesim::Received& r : p.requests()) codes.push_back(r.code);
  return codes;
}

class StateMachineBoot : public ::testing::Test {
protected:
  JobPhones J;
};

TEST_F(StateMachineBoot, FullBootReportsItsLinesAndEndsDone) {
  phonesim::Phone& p = J.phone(com_phone(1));
  J.open_com(1);
  ASSERT_EQ(J.boot(1, JobPhones::boot_header()), JOB_STARTED) << J.setup_text();
  ASSERT_TRUE(J.wait_end(1));

  EXPECT_EQ(J.log().texts(1, DL_STATUS_DETAIL),
            (std::vector<std::string>{"Boot-loader is active", "EBL version: PHONESIM EBL 4.1", "Boot mode is: 00",
                                      "Package length is 4096", "Baud rate set to 115200", "Get flash id.",
                                      "CFI stage 1", "Flash ID is: 88170089", "Boot process finished"}));
  const std::vector<std::string> messages = J.log().texts(1, DL_STATUS_MESSAGE);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Using: Faster CRC, Skipping Empty blocks, , ");
  const auto ends = J.log().ends(1);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].code, DL_STATUS_DONE);
  EXPECT_EQ(ends[0].text, "");

  EXPECT_EQ(request_codes(p), (std::vector<uint16_t>{0x086, 0x082, 0x801, 0x084, 0x085}));
  // ReqSetProtConf goes out with the boot's framing: 2048-byte packets and no skip prefix.
  const auto prot = p.requests(0x086);
  ASSERT_EQ(prot.size(), 1u);
  ASSERT_EQ(prot[0].data.size(), 80u);
  EXPECT_EQ(Bytes(prot[0].data.begin() + 76, prot[0].data.end()), (Bytes{1, 1, 0, 0}));
  EXPECT_EQ(Bytes(prot[0].data.begin() + 44, prot[0].data.begin() + 53), (Bytes{1, 8, 1, 0, 0, 1, 0, 0, 0}));
  // CnfBaudChange is the first request with the agreed framing: the phone strips the prefix.
  const auto baud = p.requests(0x082);
  ASSERT_EQ(baud.size(), 1u);
  EXPECT_EQ(baud[0].data, le32(115200));
  EXPECT_EQ(p.requests(0x801).at(0).data.size(), 172u);
  EXPECT_EQ(p.requests(0x085).at(0).data.size(), 256u);
  EXPECT_EQ(J.state(1), DS_IDLE);
  {
    LoopLock lock(Engine->LoopMutex);
    EXPECT_EQ(xfer_packet_size(1), 4096u);
    EXPECT_EQ(xfer_prefix_size(1), 4);
  }
}

TEST_F(StateMachineBoot, AVersionTextThatFillsItsFieldIsPrintedBounded) {
  phonesim::PhoneConfig config = com_phone(1);
  config.strict_prot_conf = false;
  phonesim::Phone& p = J.phone(config);
  // Boot information whose version text fills its 32 bytes, no NUL among them.
  Bytes info = le32(0);
  for (uint32_t v : {4u, 1u}) {
    const Bytes word = le32(v);
    info.insert(info.end(), word.begin(), word.end());
  }
  info.insert(info.end(), 32, 'V');
  const Bytes caps = {1, 8, 1, 0, 0, 1, 0, 0, 0};
  info.insert(info.end(), caps.begin(), caps.end());
  info.resize(76, 0);
  Fault replace = Fault::boot(phonesim::BootStage::BootInfo, FaultAction::Replace);
  replace.bytes = info;
  p.inject(replace);
  J.open_com(1);
  ASSERT_EQ(J.boot(1, JobPhones::boot_header()), JOB_STARTED);
  ASSERT_TRUE(J.wait_end(1));
  const auto details = J.log().texts(1, DL_STATUS_DETAIL);
  ASSERT_GE(details.size(), 2u);
  EXPECT_EQ(details[1], "EBL version: " + std::string(32, 'V') + " 4.1");
}

TEST_F(StateMachineBoot, NegotiationAndFramingFollowTheLoadersOffer) {
  struct Case {
    Bytes offer;
    bool prot_conf;           // ReqSetProtConf sent
    uint32_t packet_size;     // after the boot
    uint16_t prefix;          // skip prefix after the boot
    const char* package_line; // "" when none is reported
  } cases[] = {
      {{1, 16, 1, 0, 0, 1, 0, 0, 0}, true, 4096, 4, "Package length is 4096"},  // 16 units become 8
      {{1, 4, 0, 0, 0, 0, 0, 0, 0}, true, 2048, 0, "Package length is 2048"},
      {{1, 0, 1, 0, 0, 1, 0, 0, 0}, true, 2048, 4, "Package length is 2048"},
      // Without negotiation the offer is taken as it comes.
      {{0, 2, 0, 0, 0, 1, 0, 0, 0}, false, 1024, 4, ""},
      {{0, 3, 0, 0, 0, 0, 0, 0, 0}, false, 1536, 0, ""},
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(ch);
    phonesim::PhoneConfig config = com_phone(ch);
    config.capabilities = c.offer;
    phonesim::Phone& p = J.phone(config);
    J.open_com(ch);
    ASSERT_EQ(J.boot(ch, JobPhones::boot_header()), JOB_STARTED) << J.setup_text();
    ASSERT_TRUE(J.wait_end(ch));
    ASSERT_EQ(J.log().ends(ch).at(0).code, DL_STATUS_DONE) << J.log().ends(ch).at(0).text;
    EXPECT_EQ(p.requests(0x086).size(), c.prot_conf ? 1u : 0u);
    EXPECT_EQ(p.requests(0x082).at(0).data, le32(115200));
    EXPECT_EQ(p.requests(0x085).size(), 1u);
    const auto details = J.log().texts(ch, DL_STATUS_DETAIL);
    const bool has_line = std::find(details.begin(), details.end(), c.package_line) != details.end();
    EXPECT_EQ(has_line, c.package_line[0] != 0);
    LoopLock lock(Engine->LoopMutex);
    EXPECT_EQ(xfer_packet_size(ch), c.packet_size);
    EXPECT_EQ(xfer_prefix_size(ch), c.prefix);
    ++ch;
  }
}

TEST_F(StateMachineBoot, FileSizeCheckFailsBeforeReqCfiInfo2AndNandSkipsIt) {
  struct Case {
    uint32_t flash_size;
    bool region_outside;
    uint32_t nand;
    uint32_t check;
    const char* failure;  // "" = the boot ends done
  } cases[] = {
      {0x800000, false, 0, 1, "The file size 0x00800000 does not match the target flash size 0x00400000"},
      {0x41FFFF, true, 0, 1, "A load region is outside the target flash size 0x00400000."},
      {0x41FFFF, false, 0, 1, ""},  // the low 17 bits do not count
      {0x800000, true, 1, 1, ""},   // NAND: no check
      {0x800000, true, 0, 0, ""},   // check off
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(ch);
    phonesim::Phone& p = J.phone(com_phone(ch));
    J.open_com(ch);
    Engine->FileSizeCheck = uint8_t(c.check);
    prgfile::Header h = JobPhones::boot_header();
    h.set32(prgfile::off::FlashSize, c.flash_size).set32(prgfile::off::NandFlash, c.nand);
    h.region(0, 0xA0000000u, 0x100000, 0x100);
    if (c.region_outside) h.region(1, 0xA0380000u, 0x100000, 0x10);
    ASSERT_EQ(J.boot(ch, h), JOB_STARTED) << J.setup_text();
    ASSERT_TRUE(J.wait_end(ch));
    const auto end = J.log().ends(ch).at(0);
    const auto details = J.log().texts(ch, DL_STATUS_DETAIL);
    const bool stage_1 = std::find(details.begin(), details.end(), "CFI stage 1") != details.end();
    const bool stage_2 = std::find(details.begin(), details.end(), "CFI stage 2") != details.end();
    EXPECT_EQ(stage_1, c.nand == 0);
    EXPECT_EQ(stage_2, c.nand == 0 && c.check == 0);
    if (c.failure[0]) {
      EXPECT_EQ(end.code, DL_STATUS_FAILED);
      EXPECT_EQ(end.text, c.failure);
      EXPECT_TRUE(p.requests(0x085).empty());
      // The failed job's time comes before its end.
      const auto messages = J.log().texts(ch, DL_STATUS_MESSAGE);
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back().rfind("Process time was ", 0), 0u) << messages.back();
    } else {
      EXPECT_EQ(end.code, DL_STATUS_DONE) << end.text;
      EXPECT_EQ(p.requests(0x085).size(), 1u);
    }
    ++ch;
  }
}

TEST_F(StateMachineBoot, FaultsEndTheBootAndTheChannelBootsAgain) {
  Engine->AnswerTimeout = 1000;
  struct Case {
    Fault fault;
    const char* text;  // expected failure text; null = not compared
  } cases[] = {
      {Fault::request(0x801, FaultAction::BadChecksum), nullptr},
      {Fault::request(0x084, FaultAction::Silence), "Timeout occured during packet reception"},
      {[] {
         Fault f = Fault::request(0x085, FaultAction::ErrorReport);
         f.bytes = phonesim::error_report(1, 77, 3, {3, 0, 0, 0});
         return f;
       }(),
       nullptr},
      {[] {
         Fault f = Fault::request(0x082, FaultAction::AnswerCode);
         f.answer_code = 0x001;
         return f;
       }(),
       nullptr},
  };
  uint8_t ch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(ch);
    phonesim::Phone& p = J.phone(com_phone(ch));
    J.open_com(ch);
    p.inject(c.fault);
    ASSERT_EQ(J.boot(ch, JobPhones::boot_header()), JOB_STARTED);
    ASSERT_TRUE(J.wait_end(ch));
    const auto first = J.log().ends(ch).at(0);
    EXPECT_EQ(first.code, DL_STATUS_FAILED);
    if (c.text) {
      EXPECT_EQ(first.text, c.text);
    }
    EXPECT_EQ(J.state(ch), DS_IDLE);
    {
      LoopLock lock(Engine->LoopMutex);
      EXPECT_EQ(xfer_state(ch), XFER_IDLE);
    }
    p.clear_faults();
    p.set_mode(phonesim::Mode::Boot);
    ASSERT_EQ(J.boot(ch, JobPhones::boot_header()), JOB_STARTED) << J.setup_text();
    ASSERT_TRUE(J.wait_end(ch, 1));
    const auto second = J.log().ends(ch).at(1);
    EXPECT_EQ(second.code, DL_STATUS_DONE) << second.text;
    ++ch;
  }
}

TEST_F(StateMachineBoot, ResetSendsItsBytesAndEndsDoneAfterItsWait) {
  phonesim::Phone& p = J.phone(com_phone(1));
  J.open_com(1);
  ASSERT_EQ(J.boot(1, JobPhones::boot_header()), JOB_STARTED);
  ASSERT_TRUE(J.wait_end(1));
  J.log().clear();
  ASSERT_EQ(J.reset(1, 1, 16, 17, 0), JOB_STARTED) << J.setup_text();
  ASSERT_TRUE(J.wait_state(1, DS_RESET_WAIT));
  ASSERT_TRUE(J.sim().wait_for([&] { return !p.requests(0x208).empty(); }, 5000));
  EXPECT_EQ(p.requests(0x208).at(0).data, (Bytes{1, 16, 17, 0}));
  EXPECT_TRUE(J.log().ends(1).empty());  // the wait is 2 s
  JobPhones::skip_ms(2001);
  ASSERT_TRUE(J.wait_end(1));
  EXPECT_EQ(J.log().ends(1).at(0).code, DL_STATUS_DONE);
  const auto messages = J.log().texts(1, DL_STATUS_MESSAGE);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Total time was ", 0), 0u) << messages[0];
  // The phone is back in its boot ROM: the channel boots it again.
  ASSERT_EQ(J.boot(1, JobPhones::boot_header()), JOB_STARTED);
  ASSERT_TRUE(J.wait_end(1, 1));
  EXPECT_EQ(J.log().ends(1).at(1).code, DL_STATUS_DONE) << J.log().ends(1).at(1).text;
}

TEST_F(StateMachineBoot, EndOfProcessWithoutABootReportsTheTimeSinceTheOpening) {
  phonesim::PhoneConfig config = com_phone(1);
  config.start = phonesim::StartMode::Loader;
  phonesim::Phone& p = J.phone(config);
  J.open_com(1);
  {
    LoopLock lock(Engine->LoopMutex);
    link_set_baudrate(1, 115200);
  }
  ASSERT_EQ(J.end_of_process(1), JOB_STARTED) << J.setup_text();
  ASSERT_TRUE(J.wait_end(1));
  EXPECT_EQ(J.log().ends(1).at(0).code, DL_STATUS_DONE) << J.log().ends(1).at(0).text;
  EXPECT_EQ(p.requests(0x102).at(0).data, (Bytes{0, 0}));
  const auto messages = J.log().texts(1, DL_STATUS_MESSAGE);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().find(" msec."), messages.back().size() - 6) << messages.back();
}

TEST_F(StateMachineBoot, ResetAndEndOfProcessReplaceABusyJob) {
  phonesim::Phone& p = J.phone(com_phone(1));
  J.open_com(1);
  // The boot hangs waiting for the flash description.
  p.inject(Fault::request(0x084, FaultAction::Silence));
  ASSERT_EQ(J.boot(1, JobPhones::boot_header()), JOB_STARTED);
  ASSERT_TRUE(J.sim().wait_for([&] { return !p.requests(0x084).empty(); }, 15000));
  ASSERT_TRUE(J.wait_state(1, DS_WAIT_ANSWER));
  {
    // An old job's text must not become the text of the job that replaces it.
    LoopLock lock(Engine->LoopMutex);
    msg_copy_text(dl_find_channel(1)->result_text, "stale text of the old job");
  }
  ASSERT_EQ(J.end_of_process(1), JOB_STARTED) << J.setup_text();
  ASSERT_TRUE(J.wait_end(1));
  EXPECT_EQ(J.log().ends(1).size(), 1u);
  EXPECT_EQ(J.log().ends(1).at(0).code, DL_STATUS_DONE) << J.log().ends(1).at(0).text;
  EXPECT_EQ(p.requests(0x102).size(), 1u);
  {
    LoopLock lock(Engine->LoopMutex);
    EXPECT_STREQ(dl_find_channel(1)->result_text, "");
  }

  p.inject(Fault::request(0x102, FaultAction::Silence));
  ASSERT_EQ(J.end_of_process(1), JOB_STARTED);
  ASSERT_TRUE(J.sim().wait_for([&] { return p.requests(0x102).size() == 2; }, 5000));
  ASSERT_EQ(J.reset(1), JOB_STARTED) << J.setup_text();
  ASSERT_TRUE(J.sim().wait_for([&] { return !p.requests(0x208).empty(); }, 5000));
  ASSERT_TRUE(J.wait_state(1, DS_RESET_WAIT));
  JobPhones::skip_ms(2001);
  ASSERT_TRUE(J.wait_end(1, 1));
  const auto ends = J.log().ends(1);
  ASSERT_EQ(ends.size(), 2u);  // the replaced end of process never ends
  EXPECT_EQ(ends[1].code, DL_STATUS_DONE);
}

TEST_F(StateMachineBoot, UsbBootWaitsForThePortAndOpensItAgainNextTime) {
  phonesim::PhoneConfig config = com_phone(2);
  config.kind = phonesim::PortKind::Usb;
  config.plugged = false;
  phonesim::Phone& p = J.phone(config);
  J.open(1, "\\\\.\\USB2");
  ASSERT_EQ(J.boot(1, JobPhones::boot_header()), JOB_STARTED) << J.setup_text();
  ASSERT_TRUE(J.wait_state(1, DS_BOOT_WAIT_USB));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(J.state(1), DS_BOOT_WAIT_USB);
  p.plug();
  ASSERT_TRUE(J.wait_end(1));
  ASSERT_EQ(J.log().ends(1).at(0).code, DL_STATUS_DONE) << J.log().ends(1).at(0).text;

  // The phone leaves and comes back on a new port of the same name: the next boot opens it anew.
  p.unplug();
  p.plug();
  ASSERT_EQ(J.boot(1, JobPhones::boot_header()), JOB_STARTED);
  ASSERT_TRUE(J.wait_end(1, 1));
  EXPECT_EQ(J.log().ends(1).at(1).code, DL_STATUS_DONE) << J.log().ends(1).at(1).text;

  // A reset on USB waits 2 ms, not 2 s.
  ASSERT_EQ(J.reset(1), JOB_STARTED);
  ASSERT_TRUE(J.wait_end(1, 2, 3000));
  EXPECT_EQ(J.log().ends(1).at(2).code, DL_STATUS_DONE);
}

TEST_F(StateMachineBoot, UsbBootTimeOutAndNoLimit) {
  J.open(1, "\\\\.\\USB9");
  Engine->BootTimeout = 500;
  ASSERT_EQ(J.boot(1, JobPhones::boot_header()), JOB_STARTED);
  ASSERT_TRUE(J.wait_state(1, DS_BOOT_WAIT_USB));
  JobPhones::skip_ms(501);
  ASSERT_TRUE(J.wait_end(1));
  EXPECT_EQ(J.log().ends(1).at(0).code, DL_STATUS_FAILED);
  EXPECT_EQ(J.log().ends(1).at(0).text, "USB Boot Timeout");

  // With time-out 0 the boot waits until it is aborted.
  Engine->BootTimeout = 0;
  ASSERT_EQ(J.boot(1, JobPhones::boot_header()), JOB_STARTED);
  ASSERT_TRUE(J.wait_state(1, DS_BOOT_WAIT_USB));
  JobPhones::skip_ms(3600 * 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(J.state(1), DS_BOOT_WAIT_USB);
  {
    LoopLock lock(Engine->LoopMutex);
    char status[400];
    EXPECT_EQ(dl_abort(1, status), JOB_STARTED);
  }
  EXPECT_EQ(J.state(1), DS_IDLE);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(J.log().ends(1).size(), 1u);
}

TEST_F(StateMachineBoot, ThirtyTwoChannelsBootAtOnce) {
  std::vector<phonesim::Phone*> phones;
  for (uint8_t ch = 1; ch <= 32; ++ch) {
    phones.push_back(&J.phone(com_phone(ch)));
    J.open_com(ch);
  }
  for (uint8_t ch = 1; ch <= 32; ++ch) ASSERT_EQ(J.boot(ch, JobPhones::boot_header()), JOB_STARTED);
  for (uint8_t ch = 1; ch <= 32; ++ch) {
    ASSERT_TRUE(J.wait_end(ch, 0, 60000)) << int(ch);
    EXPECT_EQ(J.log().ends(ch).at(0).code, DL_STATUS_DONE) << int(ch) << " " << J.log().ends(ch).at(0).text;
    EXPECT_EQ(phones[ch - 1]->requests(0x085).size(), 1u);
  }
}

TEST_F(StateMachineBoot, AnAnswerThatCameLateAnswersNoLaterRequest) {
  // On a COM port and on a USB one alike: the late answer is dropped before the next job's request.
  for (const phonesim::PortKind kind : {phonesim::PortKind::Com, phonesim::PortKind::Usb}) {
    const uint8_t ch = kind == phonesim::PortKind::Com ? 1 : 2;
    SCOPED_TRACE(int(ch));
    phonesim::PhoneConfig config = com_phone(ch);
    config.kind = kind;
    phonesim::Phone& p = J.phone(config);
    J.open(ch, std::string(kind == phonesim::PortKind::Com ? "\\\\.\\COM" : "\\\\.\\USB") + std::to_string(ch));
    ASSERT_EQ(J.boot(ch, JobPhones::boot_header()), JOB_STARTED) << J.setup_text();
    ASSERT_TRUE(J.wait_end(ch));
    ASSERT_EQ(J.log().ends(ch).at(0).code, DL_STATUS_DONE) << J.log().ends(ch).at(0).text;

    // The phone answers the first end of process only after the engine has given up on it.
    Fault late = Fault::request(0x102, FaultAction::Delay);
    late.delay_ms = 100;
    p.inject(late);
    ASSERT_EQ(J.end_of_process(ch), JOB_STARTED);
    ASSERT_TRUE(J.sim().wait_for([&] { return p.requests(0x102).size() == 1; }, 5000));
    // The phone has the request before the engine has seen its write end: move the clock only
    // once the answer's receive is posted, or the time-out is the send's.
    const auto receive_posted = [&] {
      LoopLock lock(Engine->LoopMutex);
      const PacketChannel* pc = pkt_find(ch);
      return pc != nullptr && pc->state == PKT_STATE_HEADER;
    };
    ASSERT_TRUE(enginetest::wait_until(receive_posted));
    JobPhones::skip_ms(Engine->AnswerTimeout.load() + 1);
    ASSERT_TRUE(J.wait_end(ch, 1));
    EXPECT_EQ(J.log().ends(ch).at(1).text, "Timeout occured during packet reception");
    ASSERT_TRUE(enginetest::wait_until([&] {
      LoopLock lock(Engine->LoopMutex);
      return comm_rx_queued(ch) > 0;
    }));

    // The next one the phone never answers: it must time out, not end done on the old answer.
    p.inject(Fault::request(0x102, FaultAction::Silence));
    ASSERT_EQ(J.end_of_process(ch), JOB_STARTED);
    ASSERT_TRUE(J.sim().wait_for([&] { return p.requests(0x102).size() == 2; }, 5000));
    ASSERT_TRUE(enginetest::wait_until([&] { return receive_posted() || J.log().ends(ch).size() > 2; }));
    JobPhones::skip_ms(Engine->AnswerTimeout.load() + 1);
    ASSERT_TRUE(J.wait_end(ch, 2));
    EXPECT_EQ(J.log().ends(ch).at(2).code, DL_STATUS_FAILED);
    EXPECT_EQ(J.log().ends(ch).at(2).text, "Timeout occured during packet reception");
  }
}

// A port that takes every rate but the one the loader was told to switch to.
uint8_t refuse_230400(uint8_t index, uint32_t rate) { return rate == 230400 ? COMM_FAILED : comm_set_baudrate(index, rate); }

TEST_F(StateMachineBoot, ARefusedRateChangeStaysTheBootsReason) {
  J.phone(com_phone(1));
  J.open_com(1, 230400);
  {
    LoopLock lock(Engine->LoopMutex);
    comm_port(1)->ops.set_baudrate = refuse_230400;
  }
  ASSERT_EQ(J.boot(1, JobPhones::boot_header(5, 115200)), JOB_STARTED) << J.setup_text();
  ASSERT_TRUE(J.wait_end(1));
  EXPECT_EQ(J.log().ends(1).at(0).code, DL_STATUS_FAILED);
  EXPECT_EQ(J.log().ends(1).at(0).text, "Could not change baudrate");
}

TEST_F(StateMachineBoot, AResetWhoseAnswerTimesOutDuringItsWaitEndsDoneWithoutText) {
  phonesim::Phone& p = J.phone(com_phone(1));
  J.open_com(1);
  ASSERT_EQ(J.boot(1, JobPhones::boot_header()), JOB_STARTED);
  ASSERT_TRUE(J.wait_end(1));
  // The phone resets without an answer; the answer time-out is shorter than the reset's wait.
  Engine->AnswerTimeout = 500;
  p.inject(Fault::request(0x208, FaultAction::Silence));
  ASSERT_EQ(J.reset(1), JOB_STARTED);
  ASSERT_TRUE(J.wait_state(1, DS_RESET_WAIT));
  ASSERT_TRUE(J.sim().wait_for([&] { return !p.requests(0x208).empty(); }, 5000));
  JobPhones::skip_ms(501);
  ASSERT_TRUE(enginetest::wait_until([] {
    LoopLock lock(Engine->LoopMutex);
    return dl_find_channel(1)->result_text[0] != 0;
  }));
  JobPhones::skip_ms(1500);
  ASSERT_TRUE(J.wait_end(1, 1));
  EXPECT_EQ(J.log().ends(1).at(1).code, DL_STATUS_DONE);
  LoopLock lock(Engine->LoopMutex);
  char status[400] = "x";
  EXPECT_EQ(dl_fetch_result(1, status), 0);
  EXPECT_STREQ(status, "");
}

TEST_F(StateMachineBoot, ABootAtItsOwnRateSwitchesTheLineToTheChannelsRate) {
  // The phone ignores syncs at any rate but its boot rate, and requests at any rate but the one the
  // rate change announced.
  phonesim::PhoneConfig config = com_phone(1);
  config.boot_baud = 57600;
  config.check_rate = true;
  phonesim::Phone& p = J.phone(config);
  J.open_com(1, 230400);
  ASSERT_EQ(J.boot(1, JobPhones::boot_header(5, 57600)), JOB_STARTED) << J.setup_text();
  ASSERT_TRUE(J.wait_end(1));
  ASSERT_EQ(J.log().ends(1).at(0).code, DL_STATUS_DONE) << J.log().ends(1).at(0).text;
  EXPECT_EQ(p.requests(0x082).at(0).data, le32(230400));
  EXPECT_EQ(p.line_rate(), 230400u);
  EXPECT_EQ(p.requests(0x085).size(), 1u);
  for (const phonesim::Received& r : p.received()) EXPECT_NE(r.kind, phonesim::Received::Kind::Dropped);
}

TEST_F(StateMachineBoot, FlashIdAndCfiRequestsCarryWhatTheLoaderExpects) {
  phonesim::Phone& p = J.phone(com_phone(1));
  J.open_com(1);
  prgfile::Header h = JobPhones::boot_header();
  Bytes rest(148);
  for (size_t i = 0; i < rest.size(); ++i) rest[i] = uint8_t(i * 5 + 3);
  h.set_bytes(72, rest.data(), rest.size());
  ASSERT_EQ(J.boot(1, h), JOB_STARTED) << J.setup_text();
  ASSERT_TRUE(J.wait_end(1));
  ASSERT_EQ(J.log().ends(1).at(0).code, DL_STATUS_DONE) << J.log().ends(1).at(0).text;
  // ReqFlashId: the boot header's whole target configuration, bytes 48..219, unchanged.
  EXPECT_EQ(p.requests(0x801).at(0).data, Bytes(h.data() + 48, h.data() + 220));
  // ReqCfiInfo_1: a zero word.
  EXPECT_EQ(p.requests(0x084).at(0).data, (Bytes{0, 0}));
  // ReqCfiInfo_2: the flash description the loader gave back, four 64-byte devices.
  const Bytes cfi = p.requests(0x085).at(0).data;
  ASSERT_EQ(cfi.size(), 256u);
  auto word = [&](size_t at) { return uint32_t(cfi[at] | cfi[at + 1] << 8 | cfi[at + 2] << 16 | uint32_t(cfi[at + 3]) << 24); };
  EXPECT_EQ(word(4), 0x0089u);
  EXPECT_EQ(word(8), 0x8817u);
  EXPECT_EQ(word(28), 0x400000u);
  for (size_t device = 1; device < 4; ++device) EXPECT_EQ(word(device * 64 + 28), 0u) << device;
}

}  // namespace
