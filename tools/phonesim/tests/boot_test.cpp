// The boot ROM of every chipset, driven over the pty with hand-built bytes.
#include <gtest/gtest.h>

#include "host.h"

using namespace phonesim;
using namespace phonesim::test;

namespace {

// Plays the host's side of the boot dialogue against a simulated phone and checks what the ROM and
// the loader answer. The steps depend on their order: sync, PSI header with image and XOR byte,
// acknowledge, EBL length, image and XOR byte, then 76 bytes of boot information. One variant of
// the dialogue is synced with "AT", the other with 0x55. Complete boots mostly go through the
// shared boot() helper, while refusals are written out byte by byte so that each answer on the way
// can be checked.
PhoneConfig boot_phone(uint32_t chipset) {
    PhoneConfig c;
    c.chipset = chipset;
    return c;
}

}  // namespace

TEST(Boot, EveryChipsetBootsWithItsPlaceholderImages) {
    // Some chipsets fill several rows because more than the number picks the images. On chipset 6
    // the nand flag changes the EBL. On chipset 9 the ROM's answer changes the PSI: 0xE1 and 0xC0
    // go with FIRST, 0xE3 with SECOND. On chipset 8 a third answer byte of 0x15 calls for the long
    // PSI, 0x05 and 0x25 for the short one.
    struct Case {
        uint32_t chipset;
        bool nand;
        Bytes rom;
        const char* psi_tag;
        uint32_t psi_len;
        const char* ebl_tag;
        uint32_t ebl_len;
    } cases[] = {
        {5, false, {}, "PLACEHOLDER PSI C5", 3988, "PLACEHOLDER EBL C5", 33240},
        {6, false, {}, "PLACEHOLDER PSI C6", 6780, "PLACEHOLDER EBL C6", 24628},
        {6, true, {}, "PLACEHOLDER PSI C6", 6780, "PLACEHOLDER EBL C6 NAND", 85260},
        {9, false, {0xE1}, "PLACEHOLDER PSI C9 FIRST", 4764, "PLACEHOLDER EBL C9", 37136},
        {9, false, {0xE3}, "PLACEHOLDER PSI C9 SECOND", 4764, "PLACEHOLDER EBL C9", 37136},
        {9, false, {0xC0}, "PLACEHOLDER PSI C9 FIRST", 4764, "PLACEHOLDER EBL C9", 37136},
        {8, false, {0x85, 0x00, 0x05}, "PLACEHOLDER PSI C8", 236, "PLACEHOLDER EBL C8", 30722},
        {8, false, {0x85, 0x00, 0x15}, "PLACEHOLDER PSI C8 LONG", 16383, "PLACEHOLDER EBL C8", 30722},
        {8, false, {0x80, 0x00, 0x25}, "PLACEHOLDER PSI C8", 236, "PLACEHOLDER EBL C8", 30722},
        {1, false, {}, "PLACEHOLDER PSI C1 C7", 255, "PLACEHOLDER EBL C1 C7", 32768},
        {7, false, {0x81}, "PLACEHOLDER PSI C1 C7", 255, "PLACEHOLDER EBL C1 C7", 32768},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string("chipset ") + std::to_string(k.chipset) + " " + k.psi_tag + " " + k.ebl_tag);
        PhoneConfig c = boot_phone(k.chipset);
        c.nand = k.nand;
        c.rom_answer = k.rom;
        c.ebl_version = "SIM 7.3";
        Rig r(c);
        Bytes info = boot(r.host, k.chipset, placeholder(k.psi_tag, k.psi_len), placeholder(k.ebl_tag, k.ebl_len));
        // The checks below read at fixed offsets, so a short answer has to end the test here; the
        // remaining rows are then not run.
        ASSERT_EQ(info.size(), 76u);
        EXPECT_EQ(get32(info, 0), 0u);
        EXPECT_EQ(get32(info, 4), 4u);
        EXPECT_EQ(get32(info, 8), 1u);
        // The version is read as a C string from offset 12, so the comparison also needs the zero
        // byte that ends it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 12)), "SIM 7.3");
        EXPECT_EQ(Bytes(info.begin() + 44, info.begin() + 53), (Bytes{1, 8, 1, 0, 0, 1, 0, 0, 0}));
        // The mode changes on the simulator's thread and may lag behind the last byte the host
        // read, hence a wait instead of a plain comparison.
        EXPECT_TRUE(r.sim.wait_for([&] { return r.phone.mode() == Mode::Loader; }, 1000));
        auto rec = r.phone.received();
        int psi = 0, ebl = 0;
        for (const auto& e : rec) {
            // ok counts as 0 or 1, so the sums are the numbers of accepted images; a refused
            // attempt would not add to them.
            if (e.kind == Received::Kind::Psi) psi += e.ok;
            if (e.kind == Received::Kind::Ebl) ebl += e.ok;
        }
        EXPECT_EQ(psi, 1);
        EXPECT_EQ(ebl, 1);
    }
}

TEST(Boot, AWrongImageFailsTheBoot) {
    // Sequence A: the PSI of the other chipset-9 answer is refused with a wrong acknowledge.
    {
        PhoneConfig c = boot_phone(9);
        c.rom_answer = {0xE3};
        Rig r(c);
        // This image has the right length and carries its own correct XOR byte, so only its
        // content can be the cause of the refusal.
        Bytes psi = placeholder("PLACEHOLDER PSI C9 FIRST", 4764);
        r.host.write(std::string("AT"));
        EXPECT_EQ(r.host.read(1), Bytes{0xE3});
        r.host.write(cat({{0x30}, le16(4764), psi, {xor8(psi)}}));
        EXPECT_EQ(r.host.read_answer(), Bytes{0xEE});
        // The ROM waits for a new sync; the right image then boots.
        Bytes info = boot(r.host, 9, placeholder("PLACEHOLDER PSI C9 SECOND", 4764),
                          placeholder("PLACEHOLDER EBL C9", 37136));
        EXPECT_EQ(info.size(), 76u);
    }
    // A bad XOR byte is refused likewise.
    {
        Rig r(boot_phone(5));
        Bytes psi = placeholder("PLACEHOLDER PSI C5", 3988);
        r.host.write(std::string("AT"));
        r.host.read(1);
        // The image is the right one and a single bit of its XOR byte is flipped, which leaves the
        // check byte as the only cause.
        r.host.write(cat({{0x30}, le16(3988), psi, {uint8_t(xor8(psi) ^ 1)}}));
        EXPECT_EQ(r.host.read_answer(), Bytes{0xEE});
    }
    // Sequence A: an EBL length that is not the chipset's is answered EE EE.
    {
        Rig r(boot_phone(6));  // NOR chipset 6 expects the 24628-byte EBL
        Bytes psi = placeholder("PLACEHOLDER PSI C6", 6780);
        r.host.write(std::string("AT"));
        r.host.read(1);
        r.host.write(cat({{0x30}, le16(6780), psi, {xor8(psi)}}));
        EXPECT_EQ(r.host.read(3), (Bytes{0x01, 0x00, 0xAA}));
        // 85260 is the length of the same chipset's NAND loader. The refusal follows the four
        // length bytes alone, before any image byte is sent.
        r.host.write(le32(85260));
        EXPECT_EQ(r.host.read_answer(), (Bytes{0xEE, 0xEE}));
    }
    // Sequence B: a wrong PSI gets EE 00, a wrong EBL its one byte and no boot information.
    {
        PhoneConfig c = boot_phone(8);
        c.rom_answer = {0x85, 0x00, 0x05};
        Rig r(c);
        r.host.write(Bytes{0x55});
        EXPECT_EQ(r.host.read(3), (Bytes{0x85, 0x00, 0x05}));
        // The long PSI belongs to a ROM that answers 0x15 in its third byte. This one answered
        // 0x05 and wants the 236-byte image.
        Bytes longpsi = placeholder("PLACEHOLDER PSI C8 LONG", 16383);
        r.host.write(cat({{0x30}, le16(16383), longpsi, {xor8(longpsi)}}));
        EXPECT_EQ(r.host.read_answer(), (Bytes{0xEE, 0x00}));
        // The refusal puts the ROM back to waiting for a sync, so the same phone can go on to the
        // EBL case once it has the right PSI.
        r.host.write(Bytes{0x55});
        r.host.read(3);
        Bytes psi = placeholder("PLACEHOLDER PSI C8", 236);
        r.host.write(cat({{0x30}, le16(236), psi, {xor8(psi)}}));
        EXPECT_EQ(r.host.read(2), (Bytes{0x01, 0x00}));
        // A loader of other chipsets, sent with its own length and a matching XOR byte. The phone
        // still sends one 0x01, so a host learns of the failure only from the missing boot
        // information and the mode that stays Boot.
        Bytes ebl = placeholder("PLACEHOLDER EBL C1 C7", 32768);
        r.host.write(cat({le16(32768), ebl, {xor8(ebl)}}));
        EXPECT_EQ(r.host.read_answer(200), Bytes{0x01});
        EXPECT_EQ(r.phone.mode(), Mode::Boot);
    }
}

TEST(Boot, BootFileLoadersAreCheckedByTheirXorAndRecorded) {
    PhoneConfig c = boot_phone(2);  // no built-in EBL: a boot file brings one
    c.ebl_check = LoaderCheck::Any;
    c.ebl_length_4 = false;
    Rig r(c);
    Bytes ebl(5000);
    // The values wrap at 256, so byte 37 is 259 - 256 = 3. Neighbouring bytes differ, and a lost
    // or shifted byte would show when the recorded image is compared.
    for (size_t i = 0; i < ebl.size(); ++i) ebl[i] = uint8_t(i * 7);
    r.host.write(std::string("ATATAT"));  // several syncs before the PSI header are answered and harmless
    EXPECT_EQ(r.host.read(3), (Bytes{0xC0, 0xC0, 0xC0}));
    Bytes psi = placeholder("PLACEHOLDER PSI C2", 16584);
    // 0x41 0x54 is one more "AT" directly before the header. It gets its own 0xC0, which has to be
    // read before the acknowledge of the PSI.
    r.host.write(cat({{0x41, 0x54, 0x30}, le16(16584), psi, {xor8(psi)}}));
    EXPECT_EQ(r.host.read(1), Bytes{0xC0});
    EXPECT_EQ(r.host.read(3), (Bytes{0x01, 0xAA, 0xAA}));
    // With ebl_length_4 off the length takes two bytes instead of four: 5000 is 0x1388 and goes
    // out as 88 13.
    r.host.write(le16(5000));
    EXPECT_EQ(r.host.read(2), (Bytes{0xCC, 0xCC}));
    r.host.write(cat({ebl, {xor8(ebl)}}));
    EXPECT_EQ(r.host.read(2), (Bytes{0x01, 0x01}));
    EXPECT_EQ(r.host.read(76).size(), 76u);
    bool found = false;
    for (const auto& e : r.phone.received())
        if (e.kind == Received::Kind::Ebl) {
            found = true;
            EXPECT_TRUE(e.ok);
            EXPECT_EQ(e.data, ebl);
        }
    EXPECT_TRUE(found);
}

TEST(Boot, ALoaderThatAlreadyRunsAnswersWithItsBootInformation) {
    {
        PhoneConfig c = boot_phone(5);
        c.rom_answer = {0x0B};
        Rig r(c);
        r.host.write(std::string("AT"));
        // 77 bytes are the one-byte ROM answer and the 76 bytes of boot information behind it; no
        // image has been sent.
        Bytes got = r.host.read(77);
        ASSERT_EQ(got.size(), 77u);
        EXPECT_EQ(got[0], 0x0B);
        EXPECT_TRUE(r.sim.wait_for([&] { return r.phone.mode() == Mode::Loader; }, 1000));
    }
    {
        PhoneConfig c = boot_phone(5);
        // Here the shortcut comes one step later: 0xB1 stands in place of the usual acknowledge,
        // and the boot information follows without an EBL.
        c.psi_ack = 0xB1;
        Rig r(c);
        r.host.write(std::string("AT"));
        r.host.read(1);
        Bytes psi = placeholder("PLACEHOLDER PSI C5", 3988);
        r.host.write(cat({{0x30}, le16(3988), psi, {xor8(psi)}}));
        Bytes got = r.host.read(77);
        ASSERT_EQ(got.size(), 77u);
        EXPECT_EQ(got[0], 0xB1);
    }
}

TEST(Boot, ABootedPhoneAnswersTheNextSyncAsARunningLoader) {
    Rig r(boot_phone(5));
    Bytes info = boot(r.host, 5, placeholder("PLACEHOLDER PSI C5", 3988), placeholder("PLACEHOLDER EBL C5", 33240));
    ASSERT_EQ(info.size(), 76u);
    Bytes conf = info;
    // The host sends the boot information back with four bytes added, 80 in all, and the phone
    // answers with the same code 0x086.
    conf.insert(conf.end(), {1, 1, 0, 0});
    ASSERT_EQ(exchange(r.host, 0x086, conf).code, 0x086);
    EXPECT_EQ(r.phone.agreed_capabilities()[0], 1);
    // A second boot job: "AT" between frames.
    r.host.write(std::string("AT"));
    Bytes again = r.host.read(77);
    ASSERT_EQ(again.size(), 77u);
    EXPECT_EQ(again[0], 0x0B);
    // The second sync must bring the same 76 bytes, while the agreed capabilities fall back to
    // nine zeros until 0x086 is exchanged again.
    EXPECT_EQ(Bytes(again.begin() + 1, again.end()), info);
    EXPECT_EQ(r.phone.agreed_capabilities(), Bytes(9, 0)) << "the framing starts afresh";
    EXPECT_EQ(exchange(r.host, 0x086, conf).code, 0x086);

    // Sequence B has no such answer: a booted chipset-8 phone ignores 0x55.
    PhoneConfig c = boot_phone(8);
    c.start = StartMode::Loader;
    Rig b(c);
    b.host.write(Bytes{0x55, 0x41, 0x54});
    EXPECT_TRUE(b.host.read_quiet().empty());
}

TEST(Boot, TheRomWaitsForTheBootRate) {
    PhoneConfig c = boot_phone(7);
    c.boot_baud = 115200;
    Rig r(c);
    ASSERT_TRUE(r.host.set_rate(57600));
    r.host.write(Bytes{0x55});
    // The line must be seen quiet before the rate changes; otherwise the 0xA0 read below could
    // belong to this first sync.
    EXPECT_TRUE(r.host.read_quiet().empty());
    ASSERT_TRUE(r.host.set_rate(115200));
    r.host.write(Bytes{0x55});
    EXPECT_EQ(r.host.read(1), Bytes{0xA0});
}
