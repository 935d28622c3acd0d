// Injected faults, each seen from the host's side of the line, and pacing.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <poll.h>
#include <unistd.h>

#include "host.h"

using namespace phonesim;
using namespace phonesim::test;

namespace {

// Checks what a host sees when faults are injected into a phone, that a paced line is no faster
// than its rate, and that many phones keep their data apart. Most tests start a phone directly in
// loader mode, send the set-address request 0x802 and compare the raw answer with a frame built
// beforehand. A fault is injected before the request or boot stage it is meant for. Counts and
// lasting effects carry over from one request to the next, so the order of requests within a test
// matters.
PhoneConfig plain_loader() {
    PhoneConfig c;
    c.start = StartMode::Loader;
    c.capabilities = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // 2048-byte packets, no prefix, no fast checksum
    return c;
}

const Bytes kAddress = le32(0xA0000000);
// Six payload bytes, framed to 16: start mark and code at 0 to 3, length at 4 and 5, payload at 6
// to 11, sum at 12 and 13, end mark at 14 and 15. The offsets of the faults below count from the
// start of the frame.
const Bytes kAnswer = cat({{1}, le32(0xA0000000), {0}});

// Sends ReqFlashSetAddress and reads the raw bytes of its answer: the `expected` bytes however long
// a loaded machine takes to bring them, then whatever follows them at once. An answer expected to
// be silence is a quiet line for quiet_ms.
Bytes raw_answer(Host& h, const Bytes& expected, int quiet_ms = 150) {
    h.write(frame(0x802, kAddress));
    if (expected.empty()) return h.read_quiet(quiet_ms);
    Bytes got = h.read(expected.size(), 20000);
    // Surplus bytes are added to the result, so an answer that is too long fails the comparison as
    // surely as a wrong one.
    const Bytes more = h.read_quiet(20);
    got.insert(got.end(), more.begin(), more.end());
    return got;
}

}  // namespace

TEST(Faults, AnswerFaultsAsTheHostSeesThem) {
    Fault drop = Fault::request(0x802, FaultAction::DropBytes);
    // Offset 6 with length 2 takes out the first two payload bytes, 01 00. The other 14 bytes stay
    // as they were, so the announced length and the sum no longer fit.
    drop.offset = 6;
    drop.length = 2;
    Fault corrupt = Fault::request(0x802, FaultAction::CorruptBytes);
    corrupt.offset = 7;
    Fault code = Fault::request(0x802, FaultAction::AnswerCode);
    code.answer_code = 0x081;
    Fault report = Fault::request(0x802, FaultAction::ErrorReport);
    report.bytes = error_report(1, 321, 13, Bytes(36, 0));
    Fault replace = Fault::request(0x802, FaultAction::Replace);
    replace.bytes = {0x12, 0x34};

    const Bytes good = frame(0x802, kAnswer);
    Bytes bad_sum = good;
    // The low byte of the sum, at index 12. The sum is 0x802 + 6 + 1 + 0xA0 = 0x8A9, so A9 becomes
    // AA and nothing carries into the high byte.
    bad_sum[good.size() - 4] += 1;
    Bytes dropped = good;
    dropped.erase(dropped.begin() + 6, dropped.begin() + 8);
    Bytes corrupted = good;
    // Byte 7 is the lowest byte of the address, 00, and turns into FF. The sum is left alone.
    corrupted[7] ^= 0xFF;
    struct Case {
        const char* what;
        Fault fault;
        Bytes expected;
    } cases[] = {
        {"silence", Fault::request(0x802, FaultAction::Silence), {}},
        {"bad checksum", Fault::request(0x802, FaultAction::BadChecksum), bad_sum},
        {"retransmission", code, frame(0x081, kAnswer)},
        {"error report", report, frame(0x041, report.bytes)},
        {"warning", Fault::request(0x802, FaultAction::WarningReport), frame(0x042, kAnswer)},
        {"info", Fault::request(0x802, FaultAction::InfoReport), frame(0x043, kAnswer)},
        {"drop bytes", drop, dropped},
        {"corrupt bytes", corrupt, corrupted},
        {"replace", replace, {0x12, 0x34}},
        {"any code", Fault::request(0, FaultAction::Silence), {}},
        {"other code", Fault::request(0x801, FaultAction::Silence), good},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each row gets a phone of its own, because the fault for 0x801 never fires here and would
        // otherwise stay armed for the next row.
        Rig r(plain_loader());
        r.phone.inject(k.fault);
        EXPECT_EQ(raw_answer(r.host, k.expected), k.expected);
        EXPECT_EQ(raw_answer(r.host, good), good) << "a fault fires once by default";
    }
}

TEST(Faults, ContentFaultsOfTheVerify) {
    Rig r(plain_loader());
    r.phone.inject(Fault::request(0x205, FaultAction::BadCompletion));
    EXPECT_EQ(exchange(r.host, 0x205, {0, 0}).payload, (Bytes{0, 0}));
    EXPECT_EQ(exchange(r.host, 0x205, {0, 0}).payload, (Bytes{1, 0}));
    // The write below goes to the address set here, which is also where the flash is read back.
    exchange(r.host, 0x802, kAddress);
    r.phone.inject(Fault::request(0x804, FaultAction::BadDataChecksum));
    Frame f = exchange(r.host, 0x804, {0x34, 0x12});
    // The two bytes form the single word 0x1234, which is its own XOR checksum; the fault makes
    // the answer one higher.
    EXPECT_EQ(get16(f.payload, 0), 0x1235);
    EXPECT_EQ(r.phone.read_flash(0xA0000000, 2), (Bytes{0x34, 0x12})) << "the data still land";
    // A corrupted request is what a line error looks like to the loader.
    r.phone.inject(Fault::request(0x802, FaultAction::CorruptRequest));
    f = exchange(r.host, 0x802, kAddress);
    EXPECT_EQ(f.code, 0x001);
}

TEST(Faults, CountingAndRepeating) {
    Rig r(plain_loader());
    // The count of 3 lets two matching requests pass, and times = 2 then silences the third and
    // the fourth. The fifth is answered again.
    Fault f = Fault::request(0x802, FaultAction::Silence, 3);
    f.times = 2;
    r.phone.inject(f);
    Bytes good = frame(0x802, kAnswer);
    EXPECT_EQ(raw_answer(r.host, good), good);
    EXPECT_EQ(raw_answer(r.host, good), good);
    EXPECT_TRUE(raw_answer(r.host, {}).empty());
    EXPECT_TRUE(raw_answer(r.host, {}).empty());
    EXPECT_EQ(raw_answer(r.host, good), good);
    Fault always = Fault::request(0x802, FaultAction::Silence);
    // Zero means no limit: the fault keeps firing until clear_faults().
    always.times = 0;
    r.phone.inject(always);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(raw_answer(r.host, {}, 60).empty());
    r.phone.clear_faults();
    EXPECT_EQ(raw_answer(r.host, good), good);
}

TEST(Faults, DelayStallAndOversize) {
    Rig r(plain_loader());
    Fault d = Fault::request(0x802, FaultAction::Delay);
    d.delay_ms = 1000;  // well beyond the quiet read, even when this thread is late to it
    r.phone.inject(d);
    r.host.write(frame(0x802, kAddress));
    EXPECT_TRUE(r.host.read_quiet(100).empty());
    EXPECT_EQ(r.host.read(16, 20000), frame(0x802, kAnswer));

    // The fault fires once but its effect lasts, so the second request meets silence too. After
    // clearing, exactly one answer arrives, which shows that the requests sent during the stall
    // are not answered late.
    r.phone.inject(Fault::request(0x802, FaultAction::Stall));
    EXPECT_TRUE(raw_answer(r.host, {}).empty());
    EXPECT_TRUE(raw_answer(r.host, {}).empty()) << "a stalled phone stays silent";
    r.phone.clear_faults();
    EXPECT_EQ(raw_answer(r.host, frame(0x802, kAnswer)), frame(0x802, kAnswer));

    r.phone.inject(Fault::request(0x802, FaultAction::Oversize));
    r.host.write(frame(0x802, kAddress));
    Frame f = read_frame(r.host, 3000);
    EXPECT_TRUE(f.ok) << "an oversized answer has a correct sum";
    // 0xFFFF is the largest length the 16-bit field can announce.
    EXPECT_EQ(f.payload.size(), 0xFFFFu);
}

TEST(Faults, StopReadingLeavesTheHostsWritesPending) {
    Rig r(plain_loader());
    r.phone.inject(Fault::request(0x802, FaultAction::StopReading));
    EXPECT_EQ(raw_answer(r.host, frame(0x802, kAnswer)), frame(0x802, kAnswer)) << "the request that stops it is still answered";
    Bytes big(4096, 0x77);
    size_t taken = 0;
    bool blocked = false;
    // At most 64 * 4096 = 262144 bytes are offered; the line has to refuse more before that. The
    // loop relies on a non-blocking descriptor, since a blocking write would hang here.
    for (int i = 0; i < 64 && !blocked; ++i) {
        ssize_t w = ::write(r.host.fd(), big.data(), big.size());
        if (w < 0 && errno == EAGAIN)
            blocked = true;
        else if (w > 0)
            taken += size_t(w);
    }
    EXPECT_TRUE(blocked) << taken << " bytes taken";
    r.phone.clear_faults();
    pollfd p{r.host.fd(), POLLOUT, 0};
    EXPECT_EQ(::poll(&p, 1, 2000), 1) << "the phone reads again";
}

TEST(Faults, HangUpInTheMiddleOfATransfer) {
    Rig r(plain_loader());
    // The 2 picks the second 0x804: the first packet is stored and answered, and the line drops on
    // the next.
    r.phone.inject(Fault::request(0x804, FaultAction::HangUp, 2));
    exchange(r.host, 0x802, kAddress);
    EXPECT_TRUE(exchange(r.host, 0x804, Bytes(2048, 1)).ok);
    r.host.write(frame(0x804, Bytes(2048, 2)));
    pollfd p{r.host.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    // poll reports POLLHUP without being asked for it, so requesting POLLIN is enough.
    EXPECT_TRUE(p.revents & POLLHUP);
    EXPECT_EQ(r.phone.mode(), Mode::Gone);
    // symlink_status looks at the link itself. Following it would also report nothing for a
    // dangling link left in the folder.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(r.phone.link_path())));
    EXPECT_EQ(r.phone.read_flash(0xA0000000, 2048), Bytes(2048, 1));
}

TEST(Faults, BootStages) {
    // Chipset 7's ROM answers 0x00 twice (ignored by a host), then its real byte.
    {
        PhoneConfig c;
        c.chipset = 7;
        Rig r(c);
        Fault f = Fault::boot(BootStage::RomAnswer, FaultAction::Replace);
        f.bytes = {0x00};
        // Two syncs get the replaced byte and the third gets the ROM's own, in the order the loop
        // expects.
        f.times = 2;
        r.phone.inject(f);
        for (uint8_t expected : {0x00, 0x00, 0xA0}) {
            r.host.write(Bytes{0x55});
            EXPECT_EQ(r.host.read(1), Bytes{expected});
        }
    }
    // A silent EBL: the boot information never comes.
    {
        PhoneConfig c;
        c.chipset = 5;
        Rig r(c);
        r.phone.inject(Fault::boot(BootStage::BootInfo, FaultAction::Silence));
        Bytes info = boot(r.host, 5, placeholder("PLACEHOLDER PSI C5", 3988), placeholder("PLACEHOLDER EBL C5", 33240));
        EXPECT_TRUE(info.empty());
    }
    // A hang-up during the EBL injection.
    {
        PhoneConfig c;
        c.chipset = 8;
        Rig r(c);
        r.phone.inject(Fault::boot(BootStage::PsiAck, FaultAction::HangUp));
        r.host.write(Bytes{0x55});
        r.host.read(3);
        Bytes psi = placeholder("PLACEHOLDER PSI C8", 236);
        r.host.write(cat({{0x30}, le16(236), psi, {xor8(psi)}}));
        pollfd p{r.host.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        EXPECT_TRUE(p.revents & POLLHUP);
    }
}

TEST(Pacing, BytesMoveNoFasterThanTheRate) {
    for (uint32_t pace : {9600u, kPaceLineRate}) {
        PhoneConfig c = plain_loader();
        c.pace_baud = pace;  // 960 bytes a second, fixed or from the line's rate
        Rig r(c);
        // In this case the pace follows the rate the host sets, so it has to be set before the
        // first byte is sent.
        if (pace == kPaceLineRate) {
            ASSERT_TRUE(r.host.set_rate(9600));
        }
        auto start = std::chrono::steady_clock::now();
        exchange(r.host, 0x802, kAddress);
        Frame f = exchange(r.host, 0x803, le16(300));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.payload.size(), 300u);
        // 14 + 16 + 12 + 310 bytes at 960 a second: at least about 360 ms.
        EXPECT_GE(ms, 300) << pace;
    }
}

TEST(ManyPhones, ThirtyTwoAtOnceWithoutCrossTalk) {
    TempDir dir;
    Simulator sim(dir.path);
    std::vector<Phone*> phones = add_phones(sim, plain_loader(), 32);
    sim.start();
    std::vector<std::unique_ptr<Host>> hosts;
    for (auto* p : phones) hosts.push_back(std::make_unique<Host>(p->link_path()));
    // Requests go to all phones before any answer is read, so the 32 conversations overlap. Each
    // host sends two frames in a row and later reads the answers in the same order.
    for (unsigned n = 0; n < 32; ++n) {
        hosts[n]->write(frame(0x802, le32(0xA0000000 + n * 0x1000)));
        hosts[n]->write(frame(0x804, Bytes(64, uint8_t(n))));
    }
    for (unsigned n = 0; n < 32; ++n) {
        Frame a = read_frame(*hosts[n]);
        Frame b = read_frame(*hosts[n]);
        ASSERT_TRUE(a.ok && b.ok) << n;
        // The address follows a two-byte checksum and has moved past the 64 bytes written: phone 3
        // reports 0xA0003040.
        EXPECT_EQ(get32(b.payload, 2), 0xA0000000 + n * 0x1000 + 64);
    }
    for (unsigned n = 0; n < 32; ++n) {
        EXPECT_EQ(phones[n]->read_flash(0xA0000000 + n * 0x1000, 64), Bytes(64, uint8_t(n)));
        // Looks where the next phone wrote, with phone 31 wrapping round to phone 0. An erased
        // 0xFF there shows that the neighbour's data did not land in this flash.
        EXPECT_EQ(phones[n]->read_flash(0xA0000000 + ((n + 1) % 32) * 0x1000, 1), Bytes{0xFF});
    }
}

TEST(Faults, ClearingFaultsDropsTheRestOfAnOversizedAnswer) {
    Rig r(plain_loader());
    r.phone.inject(Fault::request(0x802, FaultAction::Oversize));
    r.host.write(frame(0x802, kAddress));
    EXPECT_EQ(r.host.read(6).size(), 6u);  // the host reads the header and gives up
    // Clearing discards what the phone has not yet put on the line. If the remainder of the
    // 65545-byte frame stayed queued, it would come out ahead of the next answer and spoil the
    // comparison below.
    r.phone.clear_faults();
    r.host.read_quiet(100);                 // what was already on the line
    EXPECT_EQ(raw_answer(r.host, frame(0x802, kAnswer)), frame(0x802, kAnswer));
}
