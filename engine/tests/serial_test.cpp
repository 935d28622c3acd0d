// Serial port driver over pseudo-terminals in a temporary port folder: opening, bytes both ways,
// pending writes, rates, hang-ups, purges, modem lines through the line files.
#include "serial.h"

#include "messages.h"
#include "pty_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// Exercises the serial driver through its comm_ calls, with a pseudo-terminal as the device and
// its far end as the connected equipment. The error, write and read callbacks append to vectors at
// namespace scope, which SetUp clears, so a test can compare what a call returned with what was
// reported. Typically a test opens a port by index, moves bytes across, and then looks at
// comm_io_result, the counters and those vectors. A finished write reaches its callback from
// comm_poll_events, so tests must poll before they expect a completion.
struct ErrorReport {
    uint8_t channel;
    uint32_t error;
    uint32_t location;
};
std::vector<ErrorReport> errors;
void record_error(uint8_t channel, uint32_t error, uint32_t location) { errors.push_back({channel, error, location}); }

struct Completion {
    uint8_t index;
    uint32_t count;
};
// Kept apart by direction, so a completion sent to the wrong callback shows up in the wrong
// vector.
std::vector<Completion> writes_done, reads_done;
void write_done(uint8_t index, uint32_t count) { writes_done.push_back({index, count}); }
void read_done(uint8_t index, uint32_t count) { reads_done.push_back({index, count}); }

// Multiplying by 31 alone would repeat every 256 bytes, so the index's high part is mixed in and a
// lost or swapped block is noticed. With seed 7, byte 0 is 7 and byte 1 is 38, while byte 256 is 7
// ^ 1 = 6.
std::vector<uint8_t> pattern(size_t size, unsigned seed = 7) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 8));
    return bytes;
}

// Bytes the far end writes reach the near end's line discipline a moment later; wait for that
// (bounded), without asserting any time.
bool eventually(const std::function<bool()>& condition) {
    // Up to 5000 tries with a 1 ms sleep after each, so giving up takes five seconds or more. The
    // condition may have side effects, such as sending more bytes, because it is not called again
    // once it has returned true.
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        ::usleep(1000);
    }
    // One more check, for a condition that came true during the last sleep.
    return condition();
}

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        comm_init();
        errors.clear();
        writes_done.clear();
        reads_done.clear();
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the driver is reset while
        // the folder and the terminal still exist.
        comm_init();
        // An override set by one test must not decide the capabilities seen by the next.
        os_serial_override_properties(nullptr);
    }

    // The index goes in twice, as an argument and inside the options. Here rts comes before dtr,
    // whereas portmap::OutputLines lists dtr first.
    CommPort* open(uint8_t index, const std::string& name, uint32_t rate = 115200, uint8_t rts = 0, uint8_t dtr = 0) {
        CommPortOptions options{index, name.c_str(), rate, 8, 0, COMM_PARITY_NONE, rts, dtr};
        return comm_open_port(index, &options, record_error);
    }

    // Must stay declared before com5, which is built from it: members are constructed in this
    // order and destroyed in reverse.
    testsupport::PortFolder folder;
    testsupport::PtyPort com5{folder, "COM5"};
};

TEST_F(SerialTest, FailedOpensLeaveNoPortAndNoCallback) {
    // Index 2 holds the terminal for the whole test, which makes the last row of the table fail
    // and shows that failed opens leave other ports alone.
    ASSERT_TRUE(open(2, com5.device_name()));
    ::symlink("/dev/null", folder.file("COM8").c_str());
    struct Case {
        uint8_t index;
        std::string name;
        uint32_t error;
    } cases[] = {
        {1, "\\\\.\\COM9", ENOENT},          // no link in the port folder
        {1, "\\\\.\\COM1", ENOENT},          // never falls back to a real device in a test folder
        {1, "InvalidPortName", ENOENT},
        {1, "\\\\.\\COM0", ENOENT},
        {1, com5.near_path(), ENOENT},       // a device path is no port name
        {1, "\\\\.\\COM8", ENOTTY},          // a character device, but no terminal
        {1, com5.device_name(), EWOULDBLOCK},  // held by the open on index 2
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open(c.index, c.name), nullptr) << c.name;
        EXPECT_EQ(comm_open_error(), c.error) << c.name;
        EXPECT_EQ(comm_port(c.index), nullptr) << c.name;
    }
    EXPECT_TRUE(errors.empty());

    // Index 0, index 33 and null options each give a null port without calling the error callback,
    // and the port on index 2 stays in the table.
    CommPortOptions options{0, "\\\\.\\COM5", 115200, 8, 0, COMM_PARITY_NONE, 0, 0};
    EXPECT_EQ(comm_open_port(0, &options, record_error), nullptr);
    options.port_index = 33;
    EXPECT_EQ(comm_open_port(33, &options, record_error), nullptr);
    EXPECT_EQ(comm_open_port(1, nullptr, record_error), nullptr);
    EXPECT_NE(comm_port(2), nullptr);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SerialTest, OpenSetsRawModeTheRateAndTheLinesAndFillsTheTable) {
    // The fixture's near end starts out raw, so it is made cooked first; otherwise the raw check
    // below would pass even if the open changed nothing.
    com5.make_near_cooked();
    CommPort* port = open(4, com5.device_name(), 38400);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(comm_port(4), port);
    EXPECT_EQ(comm_open_error(), 0u);
    EXPECT_TRUE(com5.near_is_raw());
    EXPECT_EQ(com5.near_rate(), 38400u);
    EXPECT_EQ(port->options.baud_rate, 38400u);
    EXPECT_STREQ(port->options.port_name, "\\\\.\\COM5");
    EXPECT_EQ(com5.output_lines(), (portmap::OutputLines{false, false}));

    const CommOperations& ops = port->ops;
    EXPECT_EQ(ops.set_baudrate, comm_set_baudrate);
    EXPECT_EQ(ops.modem_status, comm_modem_status);
    EXPECT_EQ(ops.close_port, comm_close_port);
    EXPECT_EQ(ops.set_queues, comm_set_queues);
    EXPECT_EQ(ops.rx_queued, comm_rx_queued);
    EXPECT_EQ(ops.read, comm_read);
    EXPECT_EQ(ops.tx_queue_size, comm_tx_queue_size);
    EXPECT_EQ(ops.tx_queue_size_2, comm_tx_queue_size);
    EXPECT_EQ(ops.write, comm_write);
    EXPECT_EQ(ops.set_rts, comm_set_rts);
    EXPECT_EQ(ops.set_dtr, comm_set_dtr);
    EXPECT_EQ(ops.purge_rx, comm_purge_rx);
    EXPECT_EQ(ops.purge_tx, comm_purge_tx);
    EXPECT_EQ(ops.map_error, comm_map_error);
    EXPECT_EQ(ops.io_result, comm_io_result);
    EXPECT_EQ(ops.poll_events, comm_poll_events);
    EXPECT_EQ(port->last_slot, comm_nop);
    // Pins the table layout at compile time: 21 pointer-sized slots come before poll_events, so
    // adding or removing one ahead of it stops the build.
    static_assert(offsetof(CommOperations, poll_events) == 21 * sizeof(void*));
    EXPECT_EQ(comm_rx_queue_size(4), 16384u);
    EXPECT_EQ(comm_tx_queue_size(4), 16384u);

    // Opened again on the same index (the USB re-open): the old descriptor goes first.
    CommPort* again = open(4, com5.device_name(), 9600, 1, 1);
    // A terminal held by one open refuses another with EWOULDBLOCK, as the failed-open test shows,
    // so success here depends on the old descriptor being released before the new open.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(comm_port(4), again);
    EXPECT_EQ(com5.near_rate(), 9600u);
    EXPECT_EQ(com5.output_lines(), (portmap::OutputLines{true, true}));

    EXPECT_TRUE(comm_close_port(4));
    EXPECT_EQ(comm_port(4), nullptr);
    // Closing is repeatable: an index already closed, and index 0, return true as well.
    EXPECT_TRUE(comm_close_port(4));
    EXPECT_TRUE(comm_close_port(0));
    EXPECT_EQ(com5.output_lines(), (portmap::OutputLines{false, false}));  // dropped at close
    EXPECT_EQ(comm_map_error(4), COMM_ERROR_NOT_OPEN);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SerialTest, ReadsTakeWholeChunksBeyondTheTerminalsLimit) {
    ASSERT_TRUE(open(1, com5.device_name()));
    for (size_t size : {size_t{10000}, size_t{16384}}) {
        auto sent = pattern(size, static_cast<unsigned>(size));
        // The terminal holds less than 16 KiB: the driver's queue takes it in while the far end writes.
        size_t written = 0;
        // Each try sends what the terminal accepts and resumes at written, and comm_rx_queued then
        // moves those bytes into the driver's queue, making room for the next try. Without that
        // call inside the loop the far end would stall on a full terminal.
        ASSERT_TRUE(eventually([&] {
            written += com5.far_write(sent.data() + written, size - written, 0);
            return comm_rx_queued(1) == size;
        })) << comm_rx_queued(1);
        // 10000 bytes leave 6384 free; 16384 leave 0, so the second round fills the queue to its
        // last byte.
        EXPECT_EQ(comm_rx_free(1), 16384u - size);

        std::vector<uint8_t> got(size);
        uint8_t* buffer = got.data();
        uint32_t counter = 0;
        // The return value is 0 even for a full read; the byte count comes back through the
        // counter and success through comm_io_result.
        EXPECT_EQ(comm_read(1, &buffer, static_cast<uint32_t>(size), &counter, read_done), 0);
        EXPECT_EQ(counter, size);
        EXPECT_EQ(comm_io_result(1), COMM_IO_READ_DONE);
        EXPECT_EQ(got, sent);
        comm_poll_events(1);
        EXPECT_TRUE(reads_done.empty());  // an at-once read reports only through the counter
    }
    uint8_t byte = 0, *buffer = &byte;
    // Starts at 99 so that the 0 expected below must have been stored by the read.
    uint32_t counter = 99;
    EXPECT_EQ(comm_read(1, &buffer, 1, &counter, read_done), 0);
    EXPECT_EQ(counter, 0u);  // nothing queued: done at once with no bytes
    EXPECT_TRUE(errors.empty());
}

TEST_F(SerialTest, WritesEndThroughTheEventPoll) {
    ASSERT_TRUE(open(3, com5.device_name()));
    auto small = pattern(100);
    // The write is complete on return, yet its callback waits for the next poll. The second poll
    // below shows that the completion is delivered once and not repeated.
    EXPECT_EQ(comm_write(3, small.data(), 100, nullptr, write_done), COMM_WRITE_DONE);
    EXPECT_EQ(comm_io_result(3), COMM_IO_WRITE_DONE);
    EXPECT_TRUE(writes_done.empty());
    comm_poll_events(3);
    comm_poll_events(3);
    ASSERT_EQ(writes_done.size(), 1u);
    EXPECT_EQ(writes_done[0].index, 3);
    EXPECT_EQ(writes_done[0].count, 100u);
    EXPECT_EQ(com5.far_read(100), small);

    // 16 KiB is more than the terminal takes at once: pending, finished by later polls.
    writes_done.clear();
    auto big = pattern(16384, 3);
    std::vector<uint8_t> copy = big;
    EXPECT_EQ(comm_write(3, copy.data(), 16384, nullptr, write_done), COMM_WRITE_PENDING);
    std::fill(copy.begin(), copy.end(), 0);  // the driver holds its own copy
    EXPECT_EQ(comm_io_result(3), COMM_IO_WRITE_PENDING);
    // Size minus free is what still waits in the transmit queue, so a pending write must leave
    // this above zero.
    EXPECT_GT(comm_tx_queue_size(3) - comm_tx_free(3), 0u);
    std::vector<uint8_t> far;
    int polls = 0;
    // Reading the far end after each poll makes room in the terminal for the next part of the
    // write. Without these reads the terminal would stay full and the write would never end; the
    // limit of 10000 polls keeps a stuck driver from hanging the test.
    while (writes_done.empty() && polls < 10000) {
        comm_poll_events(3);
        ++polls;
        auto got = com5.far_read(4096, 1);
        far.insert(far.end(), got.begin(), got.end());
    }
    // The completion can arrive while bytes already handed to the terminal are still unread, so
    // the remainder is collected before comparing.
    auto rest = com5.far_read(16384 - far.size());
    far.insert(far.end(), rest.begin(), rest.end());
    ASSERT_EQ(writes_done.size(), 1u);
    EXPECT_GT(polls, 1);
    EXPECT_EQ(writes_done[0].count, 16384u);
    EXPECT_EQ(comm_io_result(3), COMM_IO_WRITE_DONE);
    EXPECT_EQ(far, big);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SerialTest, RatesFollowTheTable) {
    ASSERT_TRUE(open(1, com5.device_name()));
    // Rates outside the table become 115200, whether too high (1295000), too low (300) or in
    // between (12345). The call still returns COMM_OK, and the options keep the rate that was set,
    // not the one requested.
    struct Case {
        uint32_t requested, set;
    } cases[] = {
        {1200, 1200},     {9600, 9600},     {14400, 14400},   {38400, 38400},   {56000, 56000},
        {57600, 57600},   {128000, 128000}, {230400, 230400}, {460800, 460800}, {921600, 921600},
        {115200, 115200}, {1295000, 115200}, {12345, 115200}, {300, 115200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(comm_set_baudrate(1, c.requested), COMM_OK) << c.requested;
        EXPECT_EQ(com5.near_rate(), c.set) << c.requested;
        EXPECT_EQ(comm_port(1)->options.baud_rate, c.set) << c.requested;
    }
    // Index 7 was not opened, so there is no port to set.
    EXPECT_EQ(comm_set_baudrate(7, 9600), COMM_FAILED);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SerialTest, CapabilitiesOfThePortDecide) {
    OsSerialProperties properties{};
    properties.length = sizeof properties;
    properties.settable_params = OS_SERIAL_CAN_ALL_SIX;
    properties.settable_rates = OS_SERIAL_RATE_9600 | OS_SERIAL_RATE_115200;  // no free rates
    properties.data_bits = OS_SERIAL_DATA_8;
    properties.stop_parity = OS_SERIAL_STOP_1 | OS_SERIAL_PARITY_NONE;
    properties.timeout_caps = OS_SERIAL_TOTAL_TIMEOUTS | OS_SERIAL_INTERVAL_TIMEOUTS;
    properties.max_rx_queue = 4096;
    // Must come before the open, whose queue sizes are already expected to respect these
    // capabilities.
    os_serial_override_properties(&properties);
    ASSERT_TRUE(open(1, com5.device_name(), 9600));
    // The open asks for 16384 in each direction: receive is cut to the maximum of 4096, while
    // transmit has no maximum and keeps 16384.
    EXPECT_EQ(comm_rx_queue_size(1), 4096u);
    EXPECT_EQ(comm_tx_queue_size(1), 16384u);  // a maximum of 0 is no limit
    // The same limit applies to later requests: 16384 is cut to 4096 and 20000 passes, both with
    // COMM_OK.
    EXPECT_EQ(comm_set_queues(1, 16384, 20000), COMM_OK);
    EXPECT_EQ(comm_rx_queue_size(1), 4096u);
    EXPECT_EQ(comm_tx_queue_size(1), 20000u);

    // 1295000 is not in the rate table, so it turns into 115200, which the mask offers.
    EXPECT_EQ(comm_set_baudrate(1, 1295000), COMM_OK);
    EXPECT_EQ(com5.near_rate(), 115200u);
    EXPECT_EQ(comm_set_baudrate(1, 460800), COMM_OK);  // never tested against the mask
    EXPECT_EQ(com5.near_rate(), 460800u);
    EXPECT_TRUE(errors.empty());
    // Unlike 460800, this rate is checked against the mask. The refusal leaves the terminal at
    // 460800 and gives one error report naming the step that failed.
    EXPECT_EQ(comm_set_baudrate(1, 56000), COMM_FAILED);  // neither 56K nor free rates offered
    EXPECT_EQ(com5.near_rate(), 460800u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].location, static_cast<uint32_t>(LOC_RATE_SET_SETTINGS));
    EXPECT_EQ(comm_close_port(1), true);

    // A port that cannot set its rate: 255, and the rate stays.
    properties.settable_params = OS_SERIAL_CAN_ALL_SIX & ~OS_SERIAL_CAN_BAUD;
    os_serial_override_properties(&properties);
    // Cooked again, so that the raw check at the end proves what this second open did.
    com5.make_near_cooked();
    ASSERT_TRUE(open(1, com5.device_name(), 9600));
    // Still the rate from before the close: the 9600 passed to the open was not applied.
    EXPECT_EQ(com5.near_rate(), 460800u);
    // COMM_OK does not prove that the rate changed; on such a port the request is accepted and has
    // no effect.
    EXPECT_EQ(comm_set_baudrate(1, 38400), COMM_OK);
    EXPECT_EQ(com5.near_rate(), 460800u);
    // It lacks one of the six: the line settings stay, but the terminal is raw all the same.
    EXPECT_TRUE(com5.near_is_raw());
}

TEST_F(SerialTest, HangUpDuringAPendingWriteFailsItAtOnce) {
    ASSERT_TRUE(open(2, com5.device_name()));
    auto small = pattern(10);
    // This small write finishes before the hang-up, so writes_done already holds one entry, and a
    // second would mean the failed write had been reported as complete.
    comm_write(2, small.data(), 10, nullptr, write_done);
    comm_poll_events(2);
    auto big = pattern(16384);
    ASSERT_EQ(comm_write(2, big.data(), 16384, nullptr, write_done), COMM_WRITE_PENDING);
    com5.hang_up();
    // The poll that meets the hang-up ends the pending write as failed and reports EIO through the
    // error callback, with LOC_POLL_WRITE as the place.
    comm_poll_events(2);
    EXPECT_EQ(comm_io_result(2), COMM_IO_WRITE_FAILED);
    EXPECT_EQ(comm_port(2)->write_state, COMM_WRITE_REFUSED);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].channel, 2);
    EXPECT_EQ(errors[0].error, static_cast<uint32_t>(EIO));
    EXPECT_EQ(errors[0].location, static_cast<uint32_t>(LOC_POLL_WRITE));
    EXPECT_EQ(comm_map_error(2), 15);
    EXPECT_EQ(writes_done.size(), 1u);  // only the small write's end

    // Everything after the hang-up fails, and says so.
    errors.clear();
    EXPECT_EQ(comm_write(2, small.data(), 10, nullptr, write_done), COMM_WRITE_REFUSED);
    EXPECT_EQ(comm_io_result(2), COMM_IO_WRITE_FAILED);
    // A failed query also returns 0, like an empty queue; the difference shows in the error
    // callback.
    EXPECT_EQ(comm_rx_queued(2), 0u);
    uint8_t byte = 0, *buffer = &byte;
    uint32_t counter = 0;
    // Returns 0, as a good read does, so a caller has to ask comm_io_result to learn that it
    // failed.
    EXPECT_EQ(comm_read(2, &buffer, 1, &counter, read_done), 0);
    EXPECT_EQ(comm_io_result(2), COMM_IO_READ_FAILED);
    // One report from the queue query and one from the read; the refused write added none.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].location, static_cast<uint32_t>(LOC_RX_QUEUED_CLEAR));
    EXPECT_EQ(errors[1].location, static_cast<uint32_t>(LOC_READ_CLEAR));
    EXPECT_EQ(comm_map_error(2), 15);
    // The link layer's text for such an error carries the errno.
    EXPECT_STREQ(msg_format(MSG_KIND_ERROR, 265, errors[1].error, errors[1].location),
                 "WIN32 Comport error 5. Line 651");
    EXPECT_TRUE(comm_close_port(2));
}

TEST_F(SerialTest, ReadAfterAFailedWriteIsNotTakenAsDone) {
    ASSERT_TRUE(open(2, com5.device_name()));
    ASSERT_EQ(com5.far_write(pattern(8)), 8u);
    ASSERT_TRUE(eventually([] { return comm_rx_queued(2) == 8; }));
    uint8_t bytes[8], *buffer = bytes;
    uint32_t counter = 0;
    // A good read first leaves the result at COMM_IO_READ_DONE, so the failure seen after the
    // break must come from the next read.
    comm_read(2, &buffer, 8, &counter, read_done);
    ASSERT_EQ(comm_io_result(2), COMM_IO_READ_DONE);
    os_serial_inject_break(comm_port(2)->handle);
    // A break ends the read with 0 and marks it failed; the next read works again.
    EXPECT_EQ(comm_read(2, &buffer, 8, &counter, read_done), 0);
    EXPECT_EQ(comm_io_result(2), COMM_IO_READ_FAILED);
    // Nothing is queued now, so this read is done with no bytes; the break marked one read and did
    // not stick. No error callback came with it either.
    EXPECT_EQ(comm_read(2, &buffer, 8, &counter, read_done), 0);
    EXPECT_EQ(comm_io_result(2), COMM_IO_READ_DONE);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SerialTest, PurgeEmptiesTheQueueAndEndsAPendingWrite) {
    ASSERT_TRUE(open(1, com5.device_name()));
    ASSERT_EQ(com5.far_write(pattern(3000)), 3000u);
    // All 3000 bytes must be in before the purge, since late arrivals would be counted by the
    // check after it.
    ASSERT_TRUE(eventually([] { return comm_rx_queued(1) == 3000; }));
    EXPECT_EQ(comm_purge_rx(1), COMM_OK);
    EXPECT_EQ(comm_rx_queued(1), 0u);

    auto big = pattern(16384);
    ASSERT_EQ(comm_write(1, big.data(), 16384, nullptr, write_done), COMM_WRITE_PENDING);
    // Purging turns the pending write into a failed one, with neither a completion nor an error
    // report: to the driver it is a cancel, not a fault.
    EXPECT_EQ(comm_purge_tx(1), COMM_OK);
    EXPECT_EQ(comm_io_result(1), COMM_IO_WRITE_FAILED);
    comm_poll_events(1);
    EXPECT_TRUE(writes_done.empty());
    EXPECT_TRUE(errors.empty());
    // Part of the big write may have reached the far end before the purge; it is drained so that
    // the 50 bytes below are compared alone.
    com5.far_read_available();

    auto small = pattern(50, 9);
    // The purge ends only the write that was pending: a new one goes through and completes as
    // usual.
    EXPECT_EQ(comm_write(1, small.data(), 50, nullptr, write_done), COMM_WRITE_DONE);
    comm_poll_events(1);
    EXPECT_EQ(writes_done.size(), 1u);
    EXPECT_EQ(com5.far_read(50), small);
    EXPECT_EQ(comm_purge_rx(9), COMM_FAILED);
}

TEST_F(SerialTest, ModemLinesLiveInTheLineFiles) {
    testsupport::PtyPort usb3(folder, "USB3");
    ASSERT_TRUE(open(1, com5.device_name()));
    ASSERT_TRUE(open(2, usb3.device_name()));
    ModemLines lines{};
    EXPECT_EQ(comm_modem_status(1, &lines), COMM_OK);  // no file: every input off
    EXPECT_EQ(lines.dsr, 0);
    EXPECT_EQ(lines.cts, 0);

    com5.set_input_lines({false, true, false, false});
    ASSERT_EQ(comm_modem_status(1, &lines), COMM_OK);
    // Lines are reported as 0xFF for on and 0 for off, not as 1, so compare with zero.
    EXPECT_EQ(lines.dsr, 0xFF);
    EXPECT_EQ(lines.cts, 0);
    com5.set_input_lines({true, false, true, true});
    ASSERT_EQ(comm_modem_status(1, &lines), COMM_OK);
    // InputLines runs cts, dsr, ring, rlsd: {true, false, true, true} gives 0xFF, 0, 0xFF, 0xFF.
    EXPECT_EQ((std::vector<uint8_t>{lines.cts, lines.dsr, lines.ring, lines.rlsd}),
              (std::vector<uint8_t>{0xFF, 0, 0xFF, 0xFF}));
    // With the file gone the inputs read as off again; the last state is not remembered.
    com5.remove_input_lines();
    ASSERT_EQ(comm_modem_status(1, &lines), COMM_OK);
    EXPECT_EQ(lines.cts, 0);

    // The setters for dtr and rts return 1 on success and 0 for a port that is not open, unlike
    // the calls that return COMM_OK or COMM_FAILED.
    EXPECT_EQ(comm_set_dtr(1, 1), 1);
    EXPECT_EQ(com5.output_lines(), (portmap::OutputLines{true, false}));
    EXPECT_EQ(comm_set_rts(1, 1), 1);
    EXPECT_EQ(com5.output_lines(), (portmap::OutputLines{true, true}));
    ASSERT_EQ(comm_modem_status(1, &lines), COMM_OK);
    EXPECT_EQ(lines.rts_control, 0xFF);
    EXPECT_EQ(lines.dtr_control, 0xFF);
    // Dropping dtr must leave rts on, as each call changes its own line only.
    EXPECT_EQ(comm_set_dtr(1, 0), 1);
    EXPECT_EQ(com5.output_lines(), (portmap::OutputLines{false, true}));
    ASSERT_EQ(comm_modem_status(1, &lines), COMM_OK);
    EXPECT_EQ(lines.dtr_control, 0);

    // The second port has its own line files, so its lines move independently of those on index 1.
    usb3.set_input_lines({false, true, false, false});
    ASSERT_EQ(comm_modem_status(2, &lines), COMM_OK);
    EXPECT_EQ(lines.dsr, 0xFF);
    EXPECT_EQ(comm_set_rts(2, 1), 1);
    EXPECT_EQ(usb3.output_lines(), (portmap::OutputLines{false, true}));
    EXPECT_EQ(comm_set_rts(5, 1), 0);
    EXPECT_EQ(comm_modem_status(5, &lines), COMM_FAILED);

    uint8_t mode = 9;
    // Mode 4 is refused and mode 2 accepted; the 9 in mode shows that the getter stores the value.
    EXPECT_EQ(comm_set_rts_control(1, 4), COMM_FAILED);
    EXPECT_EQ(comm_set_rts_control(1, 2), COMM_OK);
    EXPECT_EQ(comm_get_rts_control(1, &mode), COMM_OK);
    EXPECT_EQ(mode, 2);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SerialTest, ErrorsMapByTheFailureTheyStandFor) {
    ASSERT_TRUE(open(1, com5.device_name()));
    CommPort* port = comm_port(1);
    struct Case {
        uint32_t error;
        uint16_t code;
    } cases[] = {
        {ENOENT, 4}, {EACCES, 9}, {EBUSY, 9}, {EWOULDBLOCK, 9}, {EIO, 15},
        {ENOMEM, 1}, {EPERM, 0xFFFF}, {ENOTTY, 0xFFFF}, {0, 0xFFFF},
    };
    // The previous error starts at 1234, so the check sees that mapping also copies last_error
    // there. EACCES, EBUSY and EWOULDBLOCK share code 9, while an unmapped error, or none at all,
    // gives 0xFFFF.
    for (const auto& c : cases) {
        port->last_error = c.error;
        port->previous_error = 1234;
        EXPECT_EQ(comm_map_error(1), c.code) << c.error;
        EXPECT_EQ(port->previous_error, c.error);
    }
    port->last_error = EIO;
    // Clearing moves the error to previous_error before zeroing it, so the last failure can still
    // be looked up.
    EXPECT_EQ(comm_clear_error(1), COMM_OK);
    EXPECT_EQ(port->last_error, 0u);
    EXPECT_EQ(port->previous_error, static_cast<uint32_t>(EIO));
}

// The worker's pass brackets the layers' port calls with one readiness query over every open port.
void in_pass(const std::function<void()>& calls) {
    os_serial_pass_begin();
    calls();
    os_serial_pass_end();
}

TEST_F(SerialTest, InAPassInputBreaksAndHangUpsAreFoundByItsQuery) {
    testsupport::PtyPort com6(folder, "COM6");
    ASSERT_TRUE(open(1, com5.device_name()));
    ASSERT_TRUE(open(2, com6.device_name()));
    const auto sent = pattern(10000);
    size_t written = 0;
    uint32_t queued = 0;
    ASSERT_TRUE(eventually([&] {
        written += com5.far_write(sent.data() + written, sent.size() - written, 0);
        in_pass([&] { queued = comm_rx_queued(1); });
        return queued == sent.size();
    })) << queued;
    in_pass([&] { EXPECT_EQ(comm_rx_queued(2), 0u); });

    std::vector<uint8_t> got(sent.size());
    uint8_t* buffer = got.data();
    uint32_t counter = 0;
    in_pass([&] {
        EXPECT_EQ(comm_read(1, &buffer, static_cast<uint32_t>(got.size()), &counter, read_done), 0);
        EXPECT_EQ(comm_io_result(1), COMM_IO_READ_DONE);
    });
    EXPECT_EQ(counter, sent.size());
    EXPECT_EQ(got, sent);

    // A break is still the error flag it was: the read that finds it fails, the next one works.
    os_serial_inject_break(comm_port(1)->handle);
    in_pass([&] {
        EXPECT_EQ(comm_read(1, &buffer, 1, &counter, read_done), 0);
        EXPECT_EQ(comm_io_result(1), COMM_IO_READ_FAILED);
        EXPECT_EQ(comm_read(1, &buffer, 1, &counter, read_done), 0);
        EXPECT_EQ(comm_io_result(1), COMM_IO_READ_DONE);
    });
    EXPECT_TRUE(errors.empty());

    // A hang-up found by a pass's query fails the queue count and the read that follow, each with
    // its own location, and the port is no longer watched: a wait on the ports runs out.
    com5.hang_up();
    ASSERT_TRUE(eventually([&] {
        in_pass([&] { comm_rx_queued(1); });
        return !errors.empty();
    }));
    EXPECT_EQ(errors[0].channel, 1);
    EXPECT_EQ(errors[0].error, static_cast<uint32_t>(EIO));
    EXPECT_EQ(errors[0].location, static_cast<uint32_t>(LOC_RX_QUEUED_CLEAR));
    in_pass([&] {
        EXPECT_EQ(comm_read(1, &buffer, 1, &counter, read_done), 0);
        EXPECT_EQ(comm_io_result(1), COMM_IO_READ_FAILED);
    });
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].location, static_cast<uint32_t>(LOC_READ_CLEAR));
    EXPECT_EQ(comm_map_error(1), 15);
    EXPECT_FALSE(os_serial_wait_any(1));

    // The other port goes on as before.
    ASSERT_EQ(com6.far_write(pattern(5)), 5u);
    ASSERT_TRUE(eventually([&] {
        in_pass([&] { queued = comm_rx_queued(2); });
        return queued == 5;
    }));
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(SerialTest, InAPassWritesGoOnWhereTheQueryFoundRoom) {
    ASSERT_TRUE(open(3, com5.device_name()));
    // A write that fits goes out in the pass that starts it.
    const auto small = pattern(100);
    in_pass([&] { EXPECT_EQ(comm_write(3, small.data(), 100, nullptr, write_done), COMM_WRITE_DONE); });
    in_pass([&] { comm_poll_events(3); });
    ASSERT_EQ(writes_done.size(), 1u);
    EXPECT_EQ(writes_done[0].count, 100u);
    EXPECT_EQ(com5.far_read(100), small);

    // One the terminal cannot take at once goes on in the passes as the far end reads.
    const auto big = pattern(16384, 5);
    in_pass([&] {
        EXPECT_EQ(comm_write(3, big.data(), 16384, nullptr, write_done), COMM_WRITE_PENDING);
        EXPECT_GT(comm_tx_queue_size(3) - comm_tx_free(3), 0u);
    });
    std::vector<uint8_t> far;
    for (int passes = 0; writes_done.size() < 2 && passes < 20000; ++passes) {
        in_pass([&] { comm_poll_events(3); });
        const auto got = com5.far_read(4096, 1);
        far.insert(far.end(), got.begin(), got.end());
    }
    const auto rest = com5.far_read(big.size() - far.size());
    far.insert(far.end(), rest.begin(), rest.end());
    ASSERT_EQ(writes_done.size(), 2u);
    EXPECT_EQ(writes_done[1].count, 16384u);
    EXPECT_EQ(comm_io_result(3), COMM_IO_WRITE_DONE);
    EXPECT_EQ(far, big);
    in_pass([&] { EXPECT_EQ(comm_tx_free(3), comm_tx_queue_size(3)); });

    // A hang-up while a write is pending ends it failed in the pass that finds it.
    in_pass([&] { ASSERT_EQ(comm_write(3, big.data(), 16384, nullptr, write_done), COMM_WRITE_PENDING); });
    com5.hang_up();
    ASSERT_TRUE(eventually([&] {
        in_pass([&] { comm_poll_events(3); });
        return comm_io_result(3) != COMM_IO_WRITE_PENDING;
    }));
    EXPECT_EQ(comm_io_result(3), COMM_IO_WRITE_FAILED);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].location, static_cast<uint32_t>(LOC_POLL_WRITE));
    EXPECT_EQ(writes_done.size(), 2u);
}

// A port opened during a pass was not in its query: until the next pass it asks its terminal itself.
TEST_F(SerialTest, APortOpenedInAPassAsksItsTerminalUntilTheNextQuery) {
    os_serial_pass_begin();
    ASSERT_TRUE(open(4, com5.device_name()));
    ASSERT_EQ(com5.far_write(pattern(20)), 20u);
    EXPECT_TRUE(eventually([] { return comm_rx_queued(4) == 20; })) << comm_rx_queued(4);
    os_serial_pass_end();
    EXPECT_TRUE(errors.empty());
}

}  // namespace

// The worker's low-CPU yield waits on every open port: input ends it long before its limit, a port
// with nothing to read lets it run out, and a hung-up terminal, which reports its hang-up on every
// poll, is no longer watched.
TEST_F(SerialTest, WaitOnThePortsEndsWhenAPortHasInput) {
    // Opened at the os_serial level, without a comm index, so the test has to close the device
    // itself.
    OsSerial* device = nullptr;
    ASSERT_EQ(os_serial_open(com5.device_name().c_str(), &device), 0u);
    EXPECT_FALSE(os_serial_wait_any(1));

    // -1 means the waiter has not returned, 0 that its limit ran out and 1 that input ended the
    // wait.
    std::atomic<int> woke{-1};
    std::thread waiter([&] { woke = os_serial_wait_any(120000) ? 1 : 0; });
    // The byte may be sent before the thread has begun to wait. The outcome is the same, since
    // unread input also ends a wait that starts later.
    ASSERT_EQ(com5.far_write(std::vector<uint8_t>{0x55}), 1u);
    EXPECT_TRUE(eventually([&] { return woke.load() >= 0; }));
    waiter.join();
    EXPECT_EQ(woke.load(), 1);

    com5.hang_up();
    bool read_signalled = false, write_signalled = false;
    // This poll lets the device notice the hang-up; after it the wait runs out its limit instead
    // of returning at once.
    os_serial_poll(device, &read_signalled, &write_signalled);
    EXPECT_FALSE(os_serial_wait_any(1));
    EXPECT_EQ(os_serial_close(device), 0u);
}
