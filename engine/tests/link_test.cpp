// The channel link layer over pseudo-terminals, with the engine's worker polling it: chunked
// sends, gated receives, refusals, time-outs, port failures, modem lines, AT mode and USB mode.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "link_harness.h"
#include "serial.h"

namespace linktest {
namespace {

// Completions seen by the tests (touched by the worker under the engine lock).
struct Seen {
  int sends = 0;
  // Holds one entry per finished receive, so the size counts completions and each value is the
  // byte count handed over. A failed receive shows up as an entry of 0.
  std::vector<uint32_t> receives;
};
// The completions get only a channel and, for receives, a count, with no pointer of the test's
// own, so they have to report through this global. It outlives a single test, which is why SetUp
// clears it.
Seen g_seen;
void on_send(uint8_t) { ++g_seen.sends; }
void on_receive(uint8_t, uint32_t count) { g_seen.receives.push_back(count); }

std::vector<uint32_t> g_write_chunks;
// Stands in for the port's write operation. It notes the size of each piece the link asks for,
// then passes the call on to comm_write, so the bytes still go out and the completion still comes.
uint16_t recording_write(uint8_t index, const uint8_t* buffer, uint32_t count, uint32_t* unused, CommCompletion done) {
  g_write_chunks.push_back(count);
  return comm_write(index, buffer, count, unused, done);
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  // The i >> 8 term keeps the bytes from repeating every 256. With seed 0, byte 0 is 0, byte 16384
  // is 64 and byte 32768 is 128, so chunks that were swapped, repeated or dropped change the data
  // and fail the comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + seed + (i >> 8));
  return bytes;
}

// Each test opens a pseudo-terminal as the far end, drives the link through locked() and then
// waits for the worker to move it on. A test that needs two calls to see the same link state makes
// both inside one locked() block, since the worker cannot step in while the engine lock is held.
class Link : public Harness {
 protected:
  void SetUp() override {
    Harness::SetUp();
    g_seen = Seen{};
    g_write_chunks.clear();
  }

  // Reads `size` bytes from the far end while the worker runs.
  std::vector<uint8_t> collect(testsupport::PtyPort& port, size_t size, double seconds = 10) {
    std::vector<uint8_t> bytes;
    // The result of the wait is dropped on purpose: on a time-out the caller gets the bytes that
    // did arrive, and its comparison shows what is absent. More than `size` bytes can come back
    // too, because each poll takes whatever is available, so surplus output also fails an exact
    // comparison.
    wait_until([&] {
      std::vector<uint8_t> more = port.far_read_available();
      bytes.insert(bytes.end(), more.begin(), more.end());
      return bytes.size() >= size;
    }, seconds);
    return bytes;
  }

  uint16_t receive(uint8_t channel, uint8_t* buffer, uint32_t length) {
    // The count goes to a fixture member and not to a local variable, so its address is still
    // valid when the receive ends long after this call has returned.
    return locked([&] { return link_receive(channel, buffer, length, &count_, on_receive); });
  }

  // Starts at a value that is not 0, so a test can tell that link_receive itself set the count to
  // 0 while the receive is pending.
  uint32_t count_ = 0xDEAD;
};

TEST_F(Link, SendOfAnyLengthGoesOutInChunksWithOneCompletion) {
  testsupport::PtyPort com(folder_, "COM5");
  ASSERT_EQ(open_link(5, com.device_name()), LINK_ACTIVATED);
  const std::vector<uint8_t> data = pattern(40000);
  ASSERT_EQ(locked([&] {
              // The recorder is put in under the same lock as the send. Were the lock released
              // between the two steps the order would still matter: installed after link_send, it
              // could miss the first chunk.
              comm_port(5)->ops.write = recording_write;
              return link_send(5, data.data(), uint32_t(data.size()), nullptr, on_send);
            }),
            LINK_SEND_PENDING);
  EXPECT_EQ(collect(com, data.size()), data);
  ASSERT_TRUE(wait_until([] { return g_seen.sends > 0; }));
  // Gives the worker more time after the first completion. Without this a completion called once
  // per chunk could arrive after the check and go unnoticed.
  let_run();
  locked([] {
    EXPECT_EQ(g_seen.sends, 1);
    // 40000 bytes split into two full chunks of 16384, which make 32768, and a rest of 7232.
    EXPECT_EQ(g_write_chunks, (std::vector<uint32_t>{16384, 16384, 7232}));
    EXPECT_EQ(link_last_result(5), LINK_SEND_DONE);
    EXPECT_EQ(link_last_detail(5), LINK_DETAIL_NONE);
    EXPECT_EQ(link_state(5), LINK_IDLE);
  });
}

TEST_F(Link, SerialReceiveWaitsUntilTheWholeChunkIsQueued) {
  testsupport::PtyPort com(folder_, "COM5");
  ASSERT_EQ(open_link(5, com.device_name()), LINK_ACTIVATED);
  const std::vector<uint8_t> data = pattern(10, 3);
  // Six of the ten bytes are there before the receive starts. The link must neither hand over a
  // part nor start the read, so it stays in LINK_WAIT_QUEUED with a count of 0.
  com.far_write(data.data(), 6);
  uint8_t buffer[10] = {};
  ASSERT_EQ(receive(5, buffer, 10), LINK_RECEIVE_PENDING);
  let_run();
  locked([&] {
    EXPECT_EQ(link_state(5), LINK_WAIT_QUEUED);
    EXPECT_EQ(count_, 0u);
    EXPECT_TRUE(g_seen.receives.empty());
  });
  // These four bring the queue to ten, which opens the gate. The completion then reports the full
  // 10 and not the 4 that came last.
  com.far_write(data.data() + 6, 4);
  ASSERT_TRUE(wait_until([] { return !g_seen.receives.empty(); }));
  locked([&] {
    EXPECT_EQ(g_seen.receives, std::vector<uint32_t>{10});
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), data);
    EXPECT_EQ(link_last_result(5), LINK_RECEIVE_DONE);
  });

  // A receive longer than a chunk comes in chunk by chunk, with one completion.
  const std::vector<uint8_t> big = pattern(40000, 9);
  std::vector<uint8_t> into(big.size());
  ASSERT_EQ(receive(5, into.data(), uint32_t(into.size())), LINK_RECEIVE_PENDING);
  com.far_write(big);
  // The ten-byte receive above left the first entry, so two entries mean that this one has ended,
  // and index 1 below is its count.
  ASSERT_TRUE(wait_until([] { return g_seen.receives.size() == 2; }));
  EXPECT_EQ(g_seen.receives[1], 40000u);
  EXPECT_EQ(into, big);
}

TEST_F(Link, RefusedCallsGiveTheirCodesAndTexts) {
  testsupport::PtyPort com(folder_, "COM5");
  ASSERT_EQ(open_link(5, com.device_name()), LINK_ACTIVATED);
  uint8_t buffer[16];

  // A receive while the last write is still pending (the far end reads nothing).
  const std::vector<uint8_t> data = pattern(40000);
  // The send and the refused calls share one lock, so the worker cannot finish the write in
  // between. The refusals must also leave the send unharmed: the state stays
  // LINK_WRITE_OUTSTANDING, and the whole 40000 bytes still reach the far end below.
  locked([&] {
    ASSERT_EQ(link_send(5, data.data(), uint32_t(data.size()), nullptr, on_send), LINK_SEND_PENDING);
    EXPECT_EQ(link_receive(5, buffer, 4, &count_, on_receive), LINK_RECEIVE_FAILED);
    EXPECT_EQ(link_last_detail(5), LINK_DETAIL_SEND_IN_PROGRESS);
    EXPECT_EQ(link_state(5), LINK_WRITE_OUTSTANDING);
    // Nor may a caller push the next chunk of a send in progress.
    EXPECT_EQ(link_send(5, data.data(), 10, nullptr, on_send), LINK_SEND_FAILED);
    EXPECT_EQ(link_last_detail(5), LINK_DETAIL_BUSY);
  });
  // The list holds one text although two calls were refused: the refused receive leaves a text,
  // while the second send shows only in the detail code LINK_DETAIL_BUSY.
  EXPECT_EQ(error_texts(5), std::vector<std::string>{"RX transaction aborted. Last TX transaction not completed"});
  EXPECT_EQ(collect(com, data.size()), data);
  // The send has to be over before the next step, or the receive there would be refused with
  // LINK_DETAIL_SEND_IN_PROGRESS and never get as far as an outstanding read.
  ASSERT_TRUE(wait_until([] { return g_seen.sends == 1; }));

  // A second receive while a read is outstanding puts the link into its error state.
  com.far_write(pattern(8));
  locked([&] {
    ASSERT_EQ(link_receive(5, buffer, 8, &count_, on_receive), LINK_RECEIVE_PENDING);
    ASSERT_EQ(link_state(5), LINK_READ_OUTSTANDING);
    EXPECT_EQ(link_receive(5, buffer, 8, &count_, on_receive), LINK_RECEIVE_FAILED);
    EXPECT_EQ(link_last_detail(5), LINK_DETAIL_BUSY);
    EXPECT_EQ(link_state(5), LINK_ERROR);
    // In the error state both directions are refused with their texts.
    EXPECT_EQ(link_send(5, data.data(), 4, nullptr, on_send), LINK_SEND_FAILED);
    EXPECT_EQ(link_last_detail(5), LINK_DETAIL_ERROR_STATE);
    EXPECT_EQ(link_receive(5, buffer, 4, &count_, on_receive), LINK_RECEIVE_FAILED);
    EXPECT_EQ(link_last_detail(5), LINK_DETAIL_ERROR_STATE);
    // A reset makes the link usable again.
    EXPECT_EQ(link_reset(5), LINK_RESET_DONE);
    EXPECT_EQ(link_state(5), LINK_IDLE);
  });
  // The texts are kept in call order: the send was refused first and the receive after it, so the
  // receive's text is last and the send's is the one before.
  EXPECT_EQ(error_texts(5).back(), "COMM state machine in error state. RX transaction aborted");
  EXPECT_EQ(error_texts(5).end()[-2], "COMM state machine in error state. TX transaction aborted");

  // Opening again (not USB) changes nothing; the first link still works.
  LinkPortName again{};
  snprintf(again.name, sizeof again.name, "%s", com.device_name().c_str());
  // The answer is a code of its own, not a failure. The send that follows shows that the second
  // open neither replaced nor reset the working link.
  EXPECT_EQ(locked([&] { return link_open(5, again); }), LINK_ALREADY_OPEN);
  const uint8_t hello[] = {'h', 'i'};
  EXPECT_EQ(locked([&] { return link_send(5, hello, 2, nullptr, on_send); }), LINK_SEND_PENDING);
  EXPECT_EQ(collect(com, 2), std::vector<uint8_t>(hello, hello + 2));

  // Calls on channels that have no link, or are out of range.
  locked([&] {
    // Channel 7 is a valid number without a link, while 0 and 33 lie outside the range at either
    // end. The two cases have different codes, and link_activate differs again by answering
    // LINK_WRONG_MODE for a channel with no link.
    EXPECT_EQ(link_set_baudrate(7, 115200), LINK_NO_CHANNEL);
    EXPECT_EQ(link_activate(7), LINK_WRONG_MODE);
    EXPECT_EQ(link_open(0, again), LINK_OUT_OF_RANGE);
    EXPECT_EQ(link_reset(33), LINK_OUT_OF_RANGE);
    EXPECT_EQ(link_send(33, hello, 2, nullptr, on_send), LINK_OUT_OF_RANGE);
    EXPECT_EQ(link_send(7, hello, 2, nullptr, on_send), LINK_NO_CHANNEL);
    EXPECT_EQ(link_last_result(7), LINK_NO_CHANNEL);
    EXPECT_EQ(link_last_detail(7), 8);
    EXPECT_EQ(link_last_result(40), LINK_OUT_OF_RANGE);
    EXPECT_EQ(link_last_detail(40), 9);
    // Closing a channel that has no link counts as success, so clean-up code may close without
    // asking first whether the channel was ever opened.
    EXPECT_EQ(link_close_port(7), LINK_PORT_CLOSED);
    EXPECT_EQ(link_close(7), LINK_CLOSED);
  });
  // Not every refusal leaves a text. The baud rate, activate and send calls on channel 7 were all
  // refused, yet there are two texts; channel 33 was refused twice and has one.
  EXPECT_EQ(error_texts(7), (std::vector<std::string>{"The channel instance has not been created",
                                                      "The comport must be open before adding channel"}));
  EXPECT_EQ(error_texts(0), std::vector<std::string>{"Instance number out of range"});
  EXPECT_EQ(error_texts(33), std::vector<std::string>{"Instance number out of range"});
}

TEST_F(Link, OpenedButNotActivatedLinkRefusesTransfers) {
  testsupport::PtyPort com(folder_, "COM5");
  LinkPortName request{};
  snprintf(request.name, sizeof request.name, "%s", com.device_name().c_str());
  const uint8_t byte = 0;
  locked([&] {
    ASSERT_EQ(link_open(5, request), LINK_OPENED);
    // The refused send is not free of effects: it moves the link into LINK_ERROR. Here
    // link_activate brings it out again, with no link_reset in between.
    EXPECT_EQ(link_send(5, &byte, 1, nullptr, on_send), LINK_WRONG_MODE);
    EXPECT_EQ(link_state(5), LINK_ERROR);
    // Activation sizes the queues, which makes the link idle.
    EXPECT_EQ(link_activate(5), LINK_ACTIVATED);
    EXPECT_EQ(link_state(5), LINK_IDLE);
    EXPECT_EQ(link_set_baudrate(5, 921600), LINK_BAUD_SET);
  });
  EXPECT_EQ(error_texts(5), std::vector<std::string>{"Comport must be opened before a transmittion operation"});
  // Asks the terminal itself for its rate, which shows that link_set_baudrate changed the port and
  // not merely a value kept by the link.
  EXPECT_EQ(com.near_rate(), 921600u);
  // A port that is not there: nothing is kept.
  LinkPortName missing{};
  snprintf(missing.name, sizeof missing.name, "\\\\.\\COM9");
  locked([&] {
    EXPECT_EQ(link_open(9, missing), LINK_OPEN_FAILED);
    // 0xFFFF is what link_state gives for a channel without a link. A failed open outside USB mode
    // therefore drops the link, whereas USB mode keeps it.
    EXPECT_EQ(link_state(9), 0xFFFF);
  });
}

TEST_F(Link, ModemLinesGoThroughTheLineFiles) {
  testsupport::PtyPort com(folder_, "COM5");
  ASSERT_EQ(open_link(5, com.device_name()), LINK_ACTIVATED);
  // 0xAA is neither 0 nor 1, so a byte that was never written can be told from a line that reads
  // low or high. The last part of the test relies on the same value.
  uint8_t dsr = 0xAA;
  locked([&] {
    // The setters return 1 on success for either line value, while link_get_dsr returns 0 on
    // success. A caller cannot use one check for both.
    EXPECT_EQ(link_set_rts(5, 1), 1);
    EXPECT_EQ(link_set_dtr(5, 0), 1);
  });
  ASSERT_TRUE(com.output_lines().has_value());
  // The two lines are given opposite values, so a mix-up of RTS and DTR would show. The input
  // lines below are set opposite to each other for the same reason.
  EXPECT_EQ(*com.output_lines(), (portmap::OutputLines{.dtr = false, .rts = true}));
  locked([&] {
    // The setters take 0 or 1 and refuse other numbers instead of treating them as "on". The
    // result code is shared, and the detail tells which of the two lines was meant.
    EXPECT_EQ(link_set_rts(5, 2), LINK_BAD_LINE_VALUE);
    EXPECT_EQ(link_last_detail(5), LINK_DETAIL_BAD_RTS);
    EXPECT_EQ(link_set_dtr(5, 7), LINK_BAD_LINE_VALUE);
    EXPECT_EQ(link_last_detail(5), LINK_DETAIL_BAD_DTR);
  });
  EXPECT_EQ(*com.output_lines(), (portmap::OutputLines{.dtr = false, .rts = true}));  // as they were
  locked([&] { EXPECT_EQ(link_set_dtr(5, 1), 1); });
  EXPECT_EQ(*com.output_lines(), (portmap::OutputLines{.dtr = true, .rts = true}));

  com.set_input_lines({.cts = false, .dsr = true});
  EXPECT_EQ(locked([&] { return link_get_dsr(5, &dsr); }), 0);
  EXPECT_EQ(dsr, 1);
  com.set_input_lines({.cts = true, .dsr = false});
  locked([&] { link_get_dsr(5, &dsr); });
  EXPECT_EQ(dsr, 0);

  // No link: the lines are left alone and the out byte unwritten.
  dsr = 0xAA;
  locked([&] {
    EXPECT_EQ(link_get_dsr(6, &dsr), LINK_NO_CHANNEL);
    EXPECT_EQ(link_set_rts(6, 1), LINK_NO_CHANNEL);
    EXPECT_EQ(link_set_dtr(6, 1), LINK_NO_CHANNEL);
  });
  EXPECT_EQ(dsr, 0xAA);
}

TEST_F(Link, WriteThatEndsAfterItsTimerCountsAsTimedOut) {
  testsupport::PtyPort com(folder_, "COM5");
  ASSERT_EQ(open_link(5, com.device_name()), LINK_ACTIVATED);
  // 16384 bytes make exactly one chunk, so the late write is also the last one and no further
  // chunk can hide the outcome.
  const std::vector<uint8_t> data = pattern(16384);
  ASSERT_EQ(locked([&] { return link_send(5, data.data(), uint32_t(data.size()), nullptr, on_send); }),
            LINK_SEND_PENDING);
  let_run();
  locked([] {
    ASSERT_EQ(link_state(5), LINK_WRITE_OUTSTANDING);  // the far end has not read yet
    // Moves the tick count forward by 121000, past the write's timer, so the test need not wait
    // for it. The state is checked under the same lock, so the write is known to be unfinished
    // when the time jumps.
    os_set_tick_offset(121 * 1000);
  });
  EXPECT_EQ(collect(com, data.size()), data);
  // The far end has received every byte by now, and still the send is not counted as done: a write
  // that ends after its timer goes to LINK_WRITE_LATE.
  ASSERT_TRUE(wait_until([] { return link_state(5) == LINK_WRITE_LATE; }));
  let_run();
  locked([] {
    EXPECT_EQ(link_last_result(5), LINK_SEND_TIMEOUT);
    EXPECT_EQ(link_last_detail(5), LINK_DETAIL_SEND_TIMEOUT);
    EXPECT_EQ(g_seen.sends, 0);  // the caller's own time-out ends the exchange
  });
}

TEST_F(Link, HangUpFailsTheJobWithThePortsError) {
  struct Case {
    const char* what;
    bool sending;
  };
  for (const Case c : {Case{"receiving", false}, Case{"sending", true}}) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for both cases, so the completions of the first have to be cleared here.
    g_seen = Seen{};
    testsupport::PtyPort com(folder_, "COM5");
    ASSERT_EQ(open_link(5, com.device_name()), LINK_ACTIVATED);
    // The send is long and the far end reads nothing, and the receive has no bytes to take, so in
    // both cases the job is still pending when the port hangs up.
    const std::vector<uint8_t> data = pattern(40000);
    uint8_t buffer[10];
    if (c.sending)
      ASSERT_EQ(locked([&] { return link_send(5, data.data(), uint32_t(data.size()), nullptr, on_send); }),
                LINK_SEND_PENDING);
    else
      ASSERT_EQ(receive(5, buffer, 10), LINK_RECEIVE_PENDING);
    let_run();
    com.hang_up();
    ASSERT_TRUE(wait_until([] { return link_state(5) == LINK_ERROR; }));
    let_run();
    locked([&] {
      if (c.sending) {
        // A failed send calls its completion just like a good one, and that completion carries no
        // status. The caller must ask link_last_result to tell them apart.
        EXPECT_EQ(g_seen.sends, 1);
        EXPECT_EQ(link_last_result(5), LINK_SEND_FAILED);
      } else {
        EXPECT_EQ(g_seen.receives, std::vector<uint32_t>{0});
        EXPECT_EQ(link_last_result(5), LINK_RECEIVE_FAILED);
      }
      EXPECT_EQ(link_last_detail(5), LINK_DETAIL_PORT_GONE);
    });
    const std::vector<std::string> texts = error_texts(5);
    ASSERT_FALSE(texts.empty());
    // rfind with position 0 tests for a prefix. Only the start is fixed, because the number after
    // "Line" is not something the test can know in advance.
    EXPECT_EQ(texts[0].rfind("WIN32 Comport error " + std::to_string(EIO) + ". Line ", 0), 0u) << texts[0];
    // The channel closes cleanly.
    EXPECT_EQ(locked([] { return link_close_port(5); }), LINK_PORT_CLOSED);
    EXPECT_EQ(locked([] { return link_close(5); }), LINK_CLOSED);
    // texts[0] must belong to the current case, so the texts of the first are removed before the
    // second runs.
    locked([] { g_record.error_texts.clear(); });
  }
}

TEST_F(Link, AtModeHandsEveryReadToTheReceiver) {
  testsupport::PtyPort com(folder_, "COM5");
  ASSERT_EQ(open_link(5, com.device_name()), LINK_ACTIVATED);
  uint8_t at_buffer[16384];
  // The harness is given the same buffer as the link, and before AT mode starts, because from then
  // on the worker may read at any moment.
  g_record.at_buffer[5] = at_buffer;
  ASSERT_EQ(locked([&] { return link_at_start(5, at_buffer, sizeof at_buffer); }), 0);

  // An echoing phone: the command comes back with the answer, in one write.
  std::string command = "AT+CBC\r";
  ASSERT_EQ(locked([&] {
              return link_at_send(5, reinterpret_cast<const uint8_t*>(command.data()), uint16_t(command.size()),
                                  on_send);
            }),
            0);
  command.assign(command.size(), 'x');  // the link sent its own copy
  const std::vector<uint8_t> got = collect(com, 7);
  EXPECT_EQ(std::string(got.begin(), got.end()), "AT+CBC\r");
  const std::string answer = "AT+CBC\r\r\n+CBC: 0,45\r\n\r\nOK\r\n";
  com.far_write(answer.data(), answer.size());
  ASSERT_TRUE(wait_until([] { return !g_record.at_data.empty(); }));
  locked([&] {
    EXPECT_EQ(g_record.at_data[0].text, answer);
    EXPECT_EQ(g_seen.sends, 0);  // a good AT send calls no completion
  });

  // AT stop goes back to normal mode: bytes wait for a receive again.
  EXPECT_EQ(locked([] { return link_at_stop(5); }), 0);
  com.far_write("late", 4);
  let_run();
  EXPECT_EQ(locked([] { return g_record.at_data.size(); }), 1u);
}

TEST_F(Link, AtReadsAreBoundedByTheirBuffer) {
  testsupport::PtyPort com(folder_, "COM5");
  ASSERT_EQ(open_link(5, com.device_name()), LINK_ACTIVATED);
  std::vector<uint8_t> at_buffer(16 + 8, 0xEE);  // 16 usable, 8 guard bytes
  g_record.at_buffer[5] = at_buffer.data();
  ASSERT_EQ(locked([&] { return link_at_start(5, at_buffer.data(), 16); }), 0);
  const std::string input = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 bytes
  com.far_write(input.data(), input.size());
  std::string joined;
  ASSERT_TRUE(wait_until([&] {
    // Each poll builds the string anew from all records so far. Adding to the old string would
    // count the earlier records twice.
    joined.clear();
    for (const Text& t : g_record.at_data) joined += t.text;
    return joined.size() >= input.size();
  }));
  EXPECT_EQ(joined, input);
  locked([&] {
    // 40 bytes through a 16-byte buffer need at least three reads, 16 + 16 + 8. There may be more,
    // since a read can return before the buffer is full, so the test sets a lower bound.
    EXPECT_GE(g_record.at_counts.size(), 3u);
    for (uint16_t count : g_record.at_counts) EXPECT_LE(count, 16);
  });
  // The eight bytes after the usable part must still be 0xEE, which shows that no read went past
  // the length given to link_at_start.
  EXPECT_EQ(std::vector<uint8_t>(at_buffer.begin() + 16, at_buffer.end()), std::vector<uint8_t>(8, 0xEE));
}

TEST_F(Link, AtSendLeavesTheErrorStateAndAFailedOneIsReported) {
  testsupport::PtyPort com(folder_, "COM5");
  ASSERT_EQ(open_link(5, com.device_name()), LINK_ACTIVATED);
  uint8_t at_buffer[64];
  g_record.at_buffer[5] = at_buffer;
  ASSERT_EQ(locked([&] { return link_at_start(5, at_buffer, sizeof at_buffer); }), 0);
  uint8_t scratch[4];
  locked([&] {
    // Put the link into its error state: a second receive while one is outstanding.
    link_receive(5, scratch, 0, &count_, on_receive);
    link_receive(5, scratch, 0, &count_, on_receive);
    ASSERT_EQ(link_state(5), LINK_ERROR);
    const uint8_t at[] = {'A', 'T', '\r'};
    // link_send is refused in the error state, but link_at_send leaves that state and starts
    // writing. Its bytes lie in a local array that is gone once the block ends, which works
    // because the link sends its own copy.
    EXPECT_EQ(link_at_send(5, at, 3, on_send), 0);
    EXPECT_EQ(link_state(5), LINK_WRITE_OUTSTANDING);
  });
  EXPECT_EQ(collect(com, 3), (std::vector<uint8_t>{'A', 'T', '\r'}));

  // After a hang-up the read fails once, and a send that fails at once is reported as failed.
  ASSERT_TRUE(wait_until([] { return link_state(5) == LINK_IDLE; }));
  com.hang_up();
  ASSERT_TRUE(wait_until([] { return link_state(5) == LINK_ERROR; }));
  let_run();
  locked([] {
    ASSERT_FALSE(g_record.at_counts.empty());
    EXPECT_EQ(g_record.at_counts.back(), 0);
    // A count of 0 tells the receiver that the read failed. The worker keeps polling after the
    // hang-up, so exactly one such record means that it does not try the dead port again and
    // again.
    EXPECT_EQ(std::count(g_record.at_counts.begin(), g_record.at_counts.end(), 0), 1);
    const uint8_t at[] = {'A', 'T', '\r'};
    EXPECT_EQ(link_at_send(5, at, 3, on_send), LINK_SEND_FAILED);
    EXPECT_EQ(link_state(5), LINK_ERROR);  // not sending
  });
  let_run();
  EXPECT_EQ(locked([] { return g_seen.sends; }), 1);  // the failure's completion, once
}

TEST_F(Link, UsbModeKeepsTheLinkUntilThePortAppears) {
  locked([] { link_set_usb_mode(true); });
  LinkPortName request{};
  snprintf(request.name, sizeof request.name, "\\\\.\\USB3");
  locked([&] {
    // In USB mode LINK_ALREADY_OPEN also comes back when the port does not exist yet. The caller
    // repeats the same link_open later, and LINK_OPENED then says that the port was found.
    EXPECT_EQ(link_open(3, request), LINK_ALREADY_OPEN);  // no port yet, the link is kept
    EXPECT_EQ(link_state(3), LINK_NOT_READY);
    EXPECT_EQ(link_activate(3), LINK_ACTIVATED);
  });
  testsupport::PtyPort usb(folder_, "USB3");
  uint8_t buffer[10];
  locked([&] {
    EXPECT_EQ(link_open(3, request), LINK_OPENED);
    EXPECT_EQ(link_receive_function(), &link_receive_usb);
    EXPECT_EQ(link_state(3), LINK_NOT_READY);  // until the baud rate sizes the queues
    const uint8_t byte = 1;
    EXPECT_EQ(link_send(3, &byte, 1, nullptr, on_send), LINK_SEND_FAILED);
    EXPECT_EQ(link_last_detail(3), LINK_DETAIL_NO_QUEUES);
    // The reset is accepted while there are still no queues. It is link_set_baudrate after it that
    // makes the link idle, so a USB link needs that call before its first transfer.
    EXPECT_EQ(link_reset(3), LINK_RESET_DONE);
    EXPECT_EQ(link_set_baudrate(3, 115200), LINK_BAUD_SET);
    EXPECT_EQ(link_state(3), LINK_IDLE);
  });
  EXPECT_EQ(error_texts(3), std::vector<std::string>{"TX and RX internal buffers must be configured before TX transaction"});

  // A USB receive reads what comes, without waiting for the whole length to be queued.
  const std::vector<uint8_t> data = pattern(10);
  ASSERT_EQ(receive(3, buffer, 10), LINK_RECEIVE_PENDING);
  usb.far_write(data.data(), 4);
  let_run();
  locked([&] {
    // With four of ten bytes sent, a serial link would still be waiting for the rest. Here the
    // four are already in the buffer, yet the completion is held back until all ten have come.
    EXPECT_NE(link_state(3), LINK_WAIT_QUEUED);
    EXPECT_TRUE(g_seen.receives.empty());
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>(data.begin(), data.begin() + 4));
  });
  usb.far_write(data.data() + 4, 6);
  ASSERT_TRUE(wait_until([] { return !g_seen.receives.empty(); }));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), data);

  // A reset purges a USB port too: bytes that came before it are gone, those after it are read.
  usb.far_write(data.data(), 5);
  // The reset can purge only what has arrived. If it ran before these five bytes were queued, they
  // would come in afterwards and be taken for new data.
  ASSERT_TRUE(wait_until([] { return comm_rx_queued(3) == 5; }));
  locked([] { link_reset(3); });
  ASSERT_EQ(receive(3, buffer, 5), LINK_RECEIVE_PENDING);
  usb.far_write(data.data() + 5, 5);
  ASSERT_TRUE(wait_until([] { return g_seen.receives.size() == 2; }));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), std::vector<uint8_t>(data.begin() + 5, data.end()));
}

TEST_F(Link, SerialResetPurgesWhatCameBefore) {
  testsupport::PtyPort com(folder_, "COM5");
  ASSERT_EQ(open_link(5, com.device_name()), LINK_ACTIVATED);
  com.far_write("stale", 5);
  let_run();
  // Without the purge the receive below would be met at once by the old bytes and return "sta".
  locked([] { link_reset(5); });
  uint8_t buffer[3];
  ASSERT_EQ(receive(5, buffer, 3), LINK_RECEIVE_PENDING);
  com.far_write("new", 3);
  ASSERT_TRUE(wait_until([] { return !g_seen.receives.empty(); }));
  EXPECT_EQ(std::string(buffer, buffer + 3), "new");
}

}  // namespace
}  // namespace linktest
