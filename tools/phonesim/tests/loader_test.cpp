// The loader: frames, the capability negotiation, the baud change and the flash commands, driven
// with hand-built frames.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "host.h"

using namespace phonesim;
using namespace phonesim::test;

namespace {

PhoneConfig loader_phone() {
    PhoneConfig c;
    c.start = StartMode::Loader;
    return c;
}

// The 76 boot-information bytes a phone of this configuration sends, built from the layout.
Bytes info_of(const PhoneConfig& c) {
    // Three 4-byte numbers and two 32-byte fields make the 76 bytes. The version text must fit its
    // 32 bytes, and the capabilities begin at offset 12 + 32 = 44.
    Bytes text(32, 0);
    std::memcpy(text.data(), c.ebl_version.data(), c.ebl_version.size());
    Bytes caps(32, 0);
    std::copy(c.capabilities.begin(), c.capabilities.end(), caps.begin());
    return cat({le32(c.boot_mode), le32(c.ebl_major), le32(c.ebl_minor), text, caps});
}

Bytes prot_conf(const PhoneConfig& c, const Bytes& agreed) {
    // Starts from the phone's own information and overwrites only the nine capability bytes at
    // offset 44; the four bytes added behind bring the message to 80.
    Bytes p = info_of(c);
    std::copy(agreed.begin(), agreed.end(), p.begin() + 44);
    return cat({p, {1, 1, 0, 0}});
}

// Negotiates the given capability bytes and changes the rate to 921600 on both sides.
void negotiate(Rig& r, const Bytes& agreed) {
    // This request goes out without a prefix because the agreed framing applies only after it. A
    // failed ASSERT here leaves this helper alone, and the calling test runs on.
    Frame f = exchange(r.host, 0x086, prot_conf(r.phone.config(), agreed));
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.code, 0x086);
    ASSERT_EQ(f.payload, (Bytes{1, 0}));
    // Capability byte 5 switches the skip prefix on, so the rate request must already carry it
    // when that byte was agreed.
    f = exchange(r.host, 0x082, le32(921600), agreed[5] == 1);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.payload, le32(921600));
    // The host follows only after it has read the answer, which still arrives at the old rate.
    ASSERT_TRUE(r.host.set_rate(921600));
}

}  // namespace

TEST(Loader, NegotiationChangesTheFramingFromTheNextRequest) {
    Rig r(loader_phone());
    // Before ReqSetProtConf: no prefix; a 4-byte payload is the rate itself.
    Frame f = exchange(r.host, 0x086, prot_conf(r.phone.config(), {1, 4, 1, 0, 0, 1, 0, 0, 0}));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(r.phone.agreed_capabilities(), (Bytes{1, 4, 1, 0, 0, 1, 0, 0, 0}));
    // From now on every request carries the 4-byte prefix, answers carry none.
    f = exchange(r.host, 0x082, le32(115200), true);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.code, 0x082);
    EXPECT_EQ(f.payload, le32(115200));
    f = exchange(r.host, 0x801, Bytes(172, 0x5A), true);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.payload.size(), 20u);
    EXPECT_EQ(get32(f.payload, 0), 0x0089u);
    EXPECT_EQ(get32(f.payload, 4), 0x8817u);
    // With the base address checked next, this puts the default flash at 0xA0000000 to 0xA03FFFFF,
    // the range the other tests rely on.
    EXPECT_EQ(get32(f.payload, 8), 0x400000u);
    EXPECT_EQ(get32(f.payload, 12), 0xA0000000u);
    auto reqs = r.phone.requests(0x801);
    ASSERT_EQ(reqs.size(), 1u);
    // The phone records the data without the prefix: 172 bytes, not 176.
    EXPECT_EQ(reqs[0].data, Bytes(172, 0x5A));
}

// Every case spoils one byte of an otherwise good 80-byte message. Indexes from 44 to 52 are
// capability bytes, so index 45 is byte 1, where 8 is accepted and 16 is too much, and index 51 is
// byte 7.
TEST(Loader, ProtConfThatDoesNotFitTheOfferIsAnErrorReport) {
    const Bytes good{1, 8, 1, 0, 0, 1, 0, 0, 0};
    struct Case {
        const char* what;
        int index;
        uint8_t value;
    } cases[] = {
        {"more units than offered", 45, 16},
        {"no units", 45, 0},
        {"byte 0 not 1", 44, 0},
        {"a capability not offered", 51, 1},
        {"boot mode changed", 0, 7},
        {"boot-done flag", 76, 0},
        {"trailing zero", 79, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A new phone for each case, so that no earlier message can influence the verdict.
        Rig r(loader_phone());
        Bytes p = prot_conf(r.phone.config(), good);
        p[size_t(k.index)] = k.value;
        Frame f = exchange(r.host, 0x086, p);
        // The refusal is itself a well-formed frame, so ok is true and only the code tells it from
        // an acceptance.
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.code, 0x041);
        EXPECT_EQ(get32(f.payload, 0), 3u);   // ebl module
        EXPECT_EQ(get16(f.payload, 8), 6u);   // ebl_state_prot_conf_error
        // A refused message leaves nothing agreed, not even the bytes that were fine.
        EXPECT_EQ(r.phone.agreed_capabilities(), Bytes(9, 0));
    }
    // The 80 bytes taken from two bytes too early (status word and spare included) are refused.
    Rig r(loader_phone());
    // Four bytes in front move the capabilities from offset 44 to 48, and the resize cuts off the
    // closing 1, 1, 0, 0. The same phone then accepts a proper message, so a refusal does not
    // block a later attempt.
    Bytes p = cat({{2, 0, 0, 0}, prot_conf(r.phone.config(), good)});
    p.resize(80);
    EXPECT_EQ(exchange(r.host, 0x086, p).code, 0x041);
    // Capabilities reduced to what the host wants are fine.
    EXPECT_EQ(exchange(r.host, 0x086, prot_conf(r.phone.config(), {1, 2, 0, 0, 0, 0, 0, 0, 0})).code, 0x086);
}

TEST(Loader, WithoutNegotiationTheOfferFramesEveryRequest) {
    PhoneConfig c = loader_phone();
    c.capabilities = {0, 1, 0, 0, 0, 1, 0, 0, 0};  // no negotiation, 512-byte packets, skipping
    Rig r(c);
    // With capability byte 0 at zero the offer is in force from the start, so even the first
    // request below needs the prefix.
    EXPECT_EQ(r.phone.agreed_capabilities(), (Bytes{0, 1, 0, 0, 0, 1, 0, 0, 0}));
    ASSERT_TRUE(exchange(r.host, 0x802, le32(0xA0000000), true).ok);
    // Two skipped packets of 512 bytes before this one.
    Frame f = exchange(r.host, 0x804, Bytes(512, 0x11), true, 2);
    ASSERT_TRUE(f.ok);
    // The answer gives the address after the packet: two skipped and one written make 3 * 512 =
    // 0x600, while the data itself lands at offset 0x400.
    EXPECT_EQ(get32(f.payload, 2), 0xA0000000u + 3 * 512);
    EXPECT_EQ(r.phone.read_flash(0xA0000000, 1024), Bytes(1024, 0xFF));
    EXPECT_EQ(r.phone.read_flash(0xA0000400, 512), Bytes(512, 0x11));
}

TEST(Loader, TheBaudChangeIsCheckedAgainstTheLineRate) {
    Rig r(loader_phone());
    ASSERT_TRUE(exchange(r.host, 0x086, prot_conf(r.phone.config(), {1, 8, 1, 0, 0, 1, 0, 0, 0})).ok);
    // The phone now expects 921600, but the host's end of the line is deliberately left at 115200.
    Frame f = exchange(r.host, 0x082, le32(921600), true);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(r.phone.expected_rate(), 921600u);
    // The host forgot to change its rate: the phone hears garbage and stays silent.
    r.host.write(frame(0x801, cat({Bytes(4, 0), Bytes(172, 0)})));
    EXPECT_TRUE(r.host.read_quiet(150).empty());
    // The flag makes the test fail when the phone recorded no drop at all; the checks inside the
    // loop would then never run.
    bool dropped = false;
    for (const auto& e : r.phone.received())
        if (e.kind == Received::Kind::Dropped) {
            dropped = true;
            EXPECT_EQ(e.code, 0x801);
            EXPECT_EQ(e.rate, 115200u);
        }
    EXPECT_TRUE(dropped);
    // Correcting the host's rate is enough: the next request is answered without repeating the
    // rate change.
    ASSERT_TRUE(r.host.set_rate(921600));
    EXPECT_EQ(r.phone.line_rate(), 921600u);
    EXPECT_TRUE(exchange(r.host, 0x801, Bytes(172, 0), true).ok);
}

TEST(Loader, FlashDescriptionOfAConfiguredFlash) {
    // Two devices with different layouts show that each gets a block of its own and that one or
    // two regions are listed as configured.
    PhoneConfig c = loader_phone();
    FlashDevice a, b;
    a.manufacturer_id = 0x0001;
    a.device_id = 0x227E;
    a.sections = {{8, 0x2000}, {63, 0x10000}};
    b.manufacturer_id = 0x0020;
    b.device_id = 0x8822;
    b.algorithm = 2;
    b.sections = {{16, 0x20000}};
    c.devices = {a, b};
    Rig r(c);
    Frame f = exchange(r.host, 0x084, {0, 0});
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.payload.size(), 256u);
    // Each device takes 64 bytes: ids at 4 and 8, algorithm at 12, region count at 24, size at 28,
    // then a count and sector size per region from 32.
    const Bytes& d = f.payload;
    EXPECT_EQ(get32(d, 0), 1u);
    EXPECT_EQ(get32(d, 4), 0x0001u);
    EXPECT_EQ(get32(d, 8), 0x227Eu);
    EXPECT_EQ(get32(d, 24), 2u);  // Regions
    // 8 * 0x2000 is 0x10000 and 63 * 0x10000 is 0x3F0000, together 0x400000. The second device
    // adds 0x200000, so flash_size is 0x600000.
    EXPECT_EQ(get32(d, 28), 8u * 0x2000 + 63u * 0x10000);
    EXPECT_EQ(get32(d, 32), 8u);
    EXPECT_EQ(get32(d, 36), 0x2000u);
    EXPECT_EQ(get32(d, 40), 63u);
    EXPECT_EQ(get32(d, 44), 0x10000u);
    EXPECT_EQ(get32(d, 64 + 12), 2u);
    EXPECT_EQ(get32(d, 64 + 28), 16u * 0x20000);
    // Two devices fill 2 * 64 = 128 bytes; the rest of the 256 stays zero.
    EXPECT_EQ(Bytes(d.begin() + 128, d.end()), Bytes(128, 0));
    EXPECT_EQ(r.phone.flash_size(), 8u * 0x2000 + 63u * 0x10000 + 16u * 0x20000);
    EXPECT_EQ(exchange(r.host, 0x085, d).payload, (Bytes{1, 0}));
    EXPECT_EQ(r.phone.requests(0x085).at(0).data, d);
}

TEST(Loader, DownloadWithSkippingAndFastChecksumLandsByteForByte) {
    Rig r(loader_phone());
    negotiate(r, {1, 1, 1, 0, 0, 1, 0, 0, 0});  // 512-byte packets, fast checksum, skipping
    const uint32_t base = 0xA0020000;
    // 2637 bytes make five full packets and a last one of 77, which covers both a short and an
    // odd-sized end.
    Bytes image(512 * 5 + 77);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 1);
    std::fill(image.begin() + 1024, image.begin() + 2048, 0xFF);  // packets 2 and 3 are empty

    Bytes sec(2048, 0x42);
    // With the fast checksum agreed, the answer has its four-byte form even before any data was
    // written.
    EXPECT_EQ(exchange(r.host, 0x205, {0, 0}, true).payload.size(), 4u);
    EXPECT_EQ(exchange(r.host, 0x204, sec, true).payload, (Bytes{1, 0}));
    EXPECT_EQ(r.phone.sec_pack(), sec);
    // The second address is inclusive, here offset 2635 of the 2637 bytes.
    EXPECT_EQ(exchange(r.host, 0x805, cat({le32(base), le32(base + uint32_t(image.size()) - 2)}), true).payload,
              (Bytes{1, 0}));
    // The erase finishes over several polls: the first two answer 0, the second already with an
    // address past base, and the third answers 1 with the end address that was asked for.
    Frame f = exchange(r.host, 0x806, {0, 0}, true);
    EXPECT_EQ(f.payload[0], 0);
    f = exchange(r.host, 0x806, {0, 0}, true);
    EXPECT_EQ(f.payload[0], 0);
    EXPECT_GT(get32(f.payload, 1), base);
    f = exchange(r.host, 0x806, {0, 0}, true);
    EXPECT_EQ(f.payload[0], 1);
    EXPECT_EQ(get32(f.payload, 1), base + uint32_t(image.size()) - 2);

    EXPECT_EQ(exchange(r.host, 0x802, le32(base), true).payload, cat({{1}, le32(base), {0}}));
    // sent_xor runs over the whole download, as the phone's answer does. Joining packet checksums
    // this way works because every packet but the last has an even length, so no 16-bit word is
    // split.
    uint16_t skipped = 0, sent_xor = 0;
    Frame last;
    for (size_t off = 0; off < image.size(); off += 512) {
        Bytes pkt(image.begin() + off, image.begin() + std::min(image.size(), off + 512));
        bool empty = std::all_of(pkt.begin(), pkt.end(), [](uint8_t b) { return b == 0xFF; });
        // The last packet is sent even if it is empty: a skip count travels only with a later
        // packet, so a skipped tail could never be reported.
        if (empty && off + 512 < image.size()) {
            ++skipped;
            continue;
        }
        sent_xor ^= xor16(pkt);
        last = exchange(r.host, 0x804, pkt, true, skipped);
        ASSERT_TRUE(last.ok);
        ASSERT_EQ(last.payload.size(), 6u);
        EXPECT_EQ(get16(last.payload, 0), sent_xor);
        // The address moves past skipped packets too; after the 77-byte packet it is base + 2637.
        EXPECT_EQ(get32(last.payload, 2), base + uint32_t(std::min(image.size(), off + 512)));
        skipped = 0;
    }
    // An empty packet is 256 words of 0xFFFF, an even number that cancels to zero, so leaving it
    // out does not change the checksum.
    EXPECT_EQ(get16(last.payload, 0), xor16(image)) << "the empty packets XOR to nothing";
    f = exchange(r.host, 0x205, {0, 0}, true);
    ASSERT_EQ(f.payload.size(), 4u);
    EXPECT_EQ(f.payload[0], 1);
    EXPECT_EQ(get16(f.payload, 2), xor16(image));
    EXPECT_EQ(r.phone.read_flash(base, uint32_t(image.size())), image);
    EXPECT_EQ(r.phone.read_flash(base - 1, 1), Bytes{0xFF});

    // Read back with counts of the caller's choosing: exactly the count comes back.
    EXPECT_TRUE(exchange(r.host, 0x802, le32(base), true).ok);
    Bytes back;
    while (back.size() < image.size()) {
        // Five reads of 512 and one of 77. Asking for 512 at the end would bring back erased bytes
        // beyond the image.
        uint16_t count = uint16_t(std::min<size_t>(512, image.size() - back.size()));
        f = exchange(r.host, 0x803, le16(count), true);
        ASSERT_TRUE(f.ok);
        ASSERT_EQ(f.payload.size(), count);
        back.insert(back.end(), f.payload.begin(), f.payload.end());
    }
    EXPECT_EQ(back, image);
    auto writes = r.phone.requests(0x804);
    // Six packets less the two empty ones. The third one sent is packet 4, so it carries skip 2
    // and is recorded at 4 * 512 = 2048, where its data lands.
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[2].skip, 2u);
    EXPECT_EQ(writes[2].address, base + 2048);
}

TEST(Loader, FlashBehavesLikeNorAndNand) {
    for (bool nand : {false, true}) {
        PhoneConfig c = loader_phone();
        c.nand = nand;
        c.capabilities = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        Rig r(c);
        const uint32_t a = 0xA0000100;
        // Puts known bytes under the coming download, so that programming over old data can be
        // told from replacing it.
        r.phone.write_flash(a, {0xF0, 0x0F, 0xAA});
        exchange(r.host, 0x802, le32(a));
        exchange(r.host, 0x804, {0x3C, 0xFF, 0x55});
        // NOR can only clear bits, so old and new are ANDed: 0xF0 & 0x3C = 0x30, 0x0F & 0xFF =
        // 0x0F, 0xAA & 0x55 = 0x00. NAND takes the new bytes as they are.
        EXPECT_EQ(r.phone.read_flash(a, 3), nand ? (Bytes{0x3C, 0xFF, 0x55}) : (Bytes{0x30, 0x0F, 0x00}));
        // An erase clears the whole sector it touches, and nothing beyond.
        r.phone.write_flash(0xA0020000, {0x00});
        exchange(r.host, 0x805, cat({le32(a + 2), le32(a + 2)}));
        // The erase named only 0xA0000102, yet all 0x20000 bytes of its sector are cleared. The
        // zero byte at 0xA0020000 is the first of the next sector and has to survive.
        EXPECT_EQ(r.phone.read_flash(0xA0000000, 0x20000), Bytes(0x20000, 0xFF));
        EXPECT_EQ(r.phone.read_flash(0xA0020000, 1), Bytes{0x00});
        // Erase all clips to the flash.
        exchange(r.host, 0x805, cat({le32(0), le32(0xFFFFFFFF)}));
        EXPECT_EQ(r.phone.read_flash(0xA0020000, 1), Bytes{0xFF});
    }
}

TEST(Loader, BadFramesUnknownCommandsAndOutOfRangeAccesses) {
    PhoneConfig c = loader_phone();
    c.capabilities = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    Rig r(c);
    // Noise before a frame is skipped; a bad sum gets RspChecksumError.
    Bytes bad = frame(0x802, le32(0xA0000000));
    // The last four bytes are the sum and the end word, so this flips a bit in the low byte of the
    // sum and leaves the framing whole.
    bad[bad.size() - 4] ^= 1;
    // The noise ends in 0x02, the same byte that starts a frame. The phone sees 02 02 00 and must
    // not lose the real start after the false one.
    r.host.write(cat({{0x11, 0x54, 0x02}, bad}));
    Frame f = read_frame(r.host);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.code, 0x001);
    EXPECT_TRUE(f.payload.empty());
    // The worked frame: ReqFlashId with an empty payload.
    r.host.write(Bytes{0x02, 0x00, 0x01, 0x08, 0x00, 0x00, 0x01, 0x08, 0x03, 0x00});
    f = read_frame(r.host);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.code, 0x801);
    // A code the loader does not know.
    f = exchange(r.host, 0x807, {0, 0});
    EXPECT_EQ(f.code, 0x041);
    EXPECT_EQ(get32(f.payload, 0), 2u);
    // Outside the flash.
    exchange(r.host, 0x802, le32(0x10000000));
    // The address was set beyond the flash beforehand, but it is the write that brings the report,
    // with that address at offset 16.
    f = exchange(r.host, 0x804, Bytes(16, 0));
    EXPECT_EQ(f.code, 0x041);
    EXPECT_EQ(get32(f.payload, 0), 1u);
    EXPECT_EQ(get32(f.payload, 16), 0x10000000u);
    EXPECT_EQ(f.payload[40], 3);
    // These are the last two bytes of the flash. Reading four would run past the end and is
    // refused whole; the address does not move, so the two-byte read after it still succeeds.
    exchange(r.host, 0x802, le32(0xA03FFFFE));
    EXPECT_EQ(exchange(r.host, 0x803, le16(4)).code, 0x041);
    EXPECT_EQ(exchange(r.host, 0x803, le16(2)).payload, (Bytes{0xFF, 0xFF}));
    // Without fast checksum ReqSecEnd answers two bytes.
    EXPECT_EQ(exchange(r.host, 0x205, {0, 0}).payload, (Bytes{1, 0}));
}

TEST(Loader, ResetReturnsToTheBootRomAndEndOfProcessAnswers) {
    Rig r(loader_phone());
    EXPECT_EQ(exchange(r.host, 0x102, {0, 0}).payload, (Bytes{1, 0}));
    EXPECT_EQ(exchange(r.host, 0x208, {1, 16, 17, 0}).payload, (Bytes{1, 0}));
    // The answer can reach the host before the phone has changed its mode, so the test waits for
    // the change instead of checking at once.
    ASSERT_TRUE(r.sim.wait_for([&] { return r.phone.mode() == Mode::Boot; }, 1000));
    r.host.write(std::string("AT"));
    // Getting 0xC0 back for AT shows over the line, and not only through mode(), that the boot ROM
    // is listening again.
    EXPECT_EQ(r.host.read(1), Bytes{0xC0});
    EXPECT_EQ(r.phone.requests(0x208).at(0).data, (Bytes{1, 16, 17, 0}));
}

TEST(Loader, AUsbPhoneLeavesTheBusAfterItsReset) {
    PhoneConfig c = loader_phone();
    c.kind = PortKind::Usb;
    c.unplug_on_reset = true;
    Rig r(c);
    EXPECT_EQ(exchange(r.host, 0x208, {1, 16, 17, 0}).payload, (Bytes{1, 0})) << "the answer still goes out";
    ASSERT_TRUE(r.sim.wait_for([&] { return r.phone.mode() == Mode::Gone; }, 2000));
    // symlink_status looks at the link itself. Following it would also report nothing for a
    // dangling link and hide one that was left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(r.phone.link_path())));
    r.phone.plug();
    // Plugged in again, the phone is in the loader, the start mode configured here, not in the
    // boot ROM.
    EXPECT_EQ(r.phone.mode(), Mode::Loader);
}

TEST(Loader, FourKilobytePacketsAndLongAnswersPassThePty) {
    Rig r(loader_phone());
    // Eight units of 512 bytes give the 4096-byte packets.
    negotiate(r, {1, 8, 0, 0, 0, 0, 0, 0, 0});
    Bytes data(4096 * 3);
    // Mixing in i >> 8 makes the 256-byte blocks differ, so a lost or repeated block shows in the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ (i >> 8));
    exchange(r.host, 0x802, le32(0xA0100000));
    for (size_t off = 0; off < data.size(); off += 4096)
        ASSERT_TRUE(exchange(r.host, 0x804, Bytes(data.begin() + off, data.begin() + off + 4096)).ok);
    // The writes moved the address on by 12288, so it has to be set back before reading.
    exchange(r.host, 0x802, le32(0xA0100000));
    // One answer carries all three packets: 12288 bytes plus 10 of framing, which the host may
    // have to collect in several reads.
    Frame f = exchange(r.host, 0x803, le16(12288));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.payload, data);
}

TEST(Loader, SmallPacketsSplitTheSecurityPackAndTheFlashSavesToAFile) {
    Rig r(loader_phone());
    negotiate(r, {1, 1, 0, 0, 0, 0, 0, 0, 0});  // 512-byte packets
    Bytes sec(2048);
    // Each value fills 8 bytes, so the four packets hold 0 to 63, 64 to 127 and so on; packets
    // joined in the wrong order would not compare equal.
    for (size_t i = 0; i < sec.size(); ++i) sec[i] = uint8_t(i / 8);
    for (size_t off = 0; off < 2048; off += 512) {
        Frame f = exchange(r.host, 0x204, Bytes(sec.begin() + off, sec.begin() + off + 512));
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.payload, (Bytes{1, 0})) << "every packet gets its answer";
    }
    // The four parts are joined into one pack, while the request log keeps them as four entries.
    EXPECT_EQ(r.phone.sec_pack(), sec);
    EXPECT_EQ(r.phone.requests(0x204).size(), 4u);

    r.phone.write_flash(0xA0000010, {1, 2, 3});
    std::string path = r.dir.path + "/flash.bin";
    ASSERT_TRUE(r.phone.save_flash(path));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Bytes all(0x400000);
    EXPECT_EQ(std::fread(all.data(), 1, all.size() + 1, f), all.size());
    std::fclose(f);
    // File offsets count from the start of the flash, so address 0xA0000010 is at 0x10.
    EXPECT_EQ(Bytes(all.begin() + 0x10, all.begin() + 0x13), (Bytes{1, 2, 3}));
    EXPECT_EQ(all[0], 0xFF);
    EXPECT_EQ(all.back(), 0xFF);
}

TEST(Loader, PacketsLeftOutOfASplitSecurityPackAreErasedBytes) {
    // 512-byte packets with skipping: the host leaves out any all-0xFF packet but the last, and
    // the next packet sent says how many it left out.
    const std::vector<std::vector<bool>> empties = {
        {false, true, false, false},
        {true, true, false, false},
        {true, true, true, false},
        {false, false, true, true},
    };
    for (const auto& empty : empties) {
        Rig r(loader_phone());
        negotiate(r, {1, 1, 0, 0, 0, 1, 0, 0, 0});
        Bytes sec(2048);
        // The pattern is not 0xFF throughout in any packet, so only those marked in empty are left
        // out.
        for (size_t i = 0; i < sec.size(); ++i) sec[i] = uint8_t(i * 7 + 3);
        for (size_t k = 0; k < 4; ++k)
            if (empty[k]) std::fill(sec.begin() + long(k * 512), sec.begin() + long(k * 512 + 512), 0xFF);
        uint16_t skipped = 0;
        size_t sent = 0;
        for (size_t k = 0; k < 4; ++k) {
            // Packet 3 is sent even when empty, because only a later packet can report the skip.
            // In the last row packet 2 is left out and packet 3 goes out as all 0xFF with skip 1.
            if (empty[k] && k < 3) {
                ++skipped;
                continue;
            }
            Frame f = exchange(r.host, 0x204, Bytes(sec.begin() + long(k * 512), sec.begin() + long(k * 512 + 512)),
                               true, skipped);
            ASSERT_TRUE(f.ok);
            EXPECT_EQ(f.payload, (Bytes{1, 0}));
            skipped = 0;
            ++sent;
        }
        // For the row with three empty packets this is a single request with skip 3, and the phone
        // still has to complete a 2048-byte pack from it.
        EXPECT_EQ(r.phone.requests(0x204).size(), sent);
        EXPECT_EQ(r.phone.sec_pack(), sec);
    }
    // A pack cut short by another command starts again with the next ReqSecStart.
    Rig r(loader_phone());
    negotiate(r, {1, 1, 0, 0, 0, 1, 0, 0, 0});
    Bytes sec(2048, 0x5A);
    // A quarter of a pack filled with 0x11, then another command. Had the phone kept that quarter,
    // the pack checked at the end would begin with 0x11 instead of 0x5A.
    ASSERT_TRUE(exchange(r.host, 0x204, Bytes(512, 0x11), true).ok);
    ASSERT_TRUE(exchange(r.host, 0x205, {0, 0}, true).ok);
    for (size_t off = 0; off < 2048; off += 512)
        ASSERT_TRUE(exchange(r.host, 0x204, Bytes(sec.begin() + long(off), sec.begin() + long(off + 512)), true).ok);
    EXPECT_EQ(r.phone.sec_pack(), sec);
}

// A frame adds 10 bytes to its payload: start, code, length, sum and end, two each. An address
// request is therefore 10 + 4 = 14 bytes and its six-byte answer 16.
TEST(Loader, TrafficCountsEveryByteEachWay) {
    PhoneConfig c = loader_phone();
    c.capabilities = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    Rig r(c);
    EXPECT_EQ(r.phone.traffic().received, 0u);
    ASSERT_TRUE(exchange(r.host, 0x802, le32(0xA0000000)).ok);      // 14 bytes out, 16 back
    ASSERT_TRUE(exchange(r.host, 0x804, Bytes(1000, 0x12)).ok);     // 1010 out, 16 back
    ASSERT_TRUE(exchange(r.host, 0x803, le16(600)).ok);             // 12 out, 610 back
    r.host.write(Bytes{0x11, 0x22, 0x33});                          // noise counts too
    // Noise gets no answer that could show it has arrived, so the test waits for the counter to
    // reach 1039.
    ASSERT_TRUE(r.sim.wait_for([&] { return r.phone.traffic().received == 14 + 1010 + 12 + 3; }, 2000));
    EXPECT_EQ(r.phone.traffic().sent, 16u + 16 + 610);
    // Zeroing the counters before the unplug means the 14 and 16 at the end come from the one
    // exchange after the replug.
    r.phone.reset_traffic();
    EXPECT_EQ(r.phone.traffic().received, 0u);
    EXPECT_EQ(r.phone.traffic().sent, 0u);
    // A phone that left the bus and came back counts on.
    r.phone.unplug();
    r.phone.plug();
    // The host has to open the port again after the replug; open drops the old descriptor first.
    r.host.open(r.phone.link_path());
    ASSERT_TRUE(exchange(r.host, 0x802, le32(0xA0000000)).ok);
    EXPECT_EQ(r.phone.traffic().received, 14u);
    EXPECT_EQ(r.phone.traffic().sent, 16u);
}

TEST(Loader, AHalfSentRequestTimesOutWithRspRxTimeoutError) {
    PhoneConfig c = loader_phone();
    // Far below the 2000 ms read_frame waits by default, so the phone gives up first and its
    // answer is still read.
    c.rx_timeout_ms = 100;
    Rig r(c);
    Bytes f = frame(0x802, le32(0xA0000000));
    // Seven of 14 bytes: the whole header and one payload byte. The phone knows the length and is
    // left waiting for the other seven.
    r.host.write(Bytes(f.begin(), f.begin() + 7));
    Frame a = read_frame(r.host);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.code, 0x002);
    EXPECT_TRUE(a.payload.empty());
    EXPECT_TRUE(exchange(r.host, 0x802, le32(0xA0000000)).ok) << "the next request is heard";
}
