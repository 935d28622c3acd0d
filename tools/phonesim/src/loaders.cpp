// The PSI and EBL images the ROM takes, the checks it makes on them, and the boot information the
// EBL sends when it starts.
#include <algorithm>
#include <cstring>

#include "driver.h"
#include "wire.h"

namespace phonesim {

namespace {

// Carries a phone from a received PSI to a running loader. psi_done judges the first image,
// acknowledges it and prepares the ROM for an EBL length; ebl_length starts the second image, and
// ebl_done judges that one and goes on to send_boot_info. The handlers share the state s: image
// holds the collected bytes, need, acc and rom are set for the next stage, and mode is tested
// again after an emit because the phone may have left the boot stage by then. A rejected image
// leads to reset_rom instead.
uint8_t psi_ack(const PhoneConfig& c) {
    if (c.psi_ack) return c.psi_ack;
    return (sequence_a(c.chipset) || c.chipset == 8) ? 0x01 : 0xA5;
}

struct Placeholder {
    uint32_t length;
    const char* tag;
};

// The engine's built-in image this phone expects, by chipset and by its own ROM answer.
std::optional<Placeholder> expected_image(const PhoneConfig& c, bool psi) {
    auto answer = rom_answer(c);
    switch (c.chipset) {
    case 2:
        if (psi) return Placeholder{16584, "PLACEHOLDER PSI C2"};
        return std::nullopt;
    case 5:
        return psi ? Placeholder{3988, "PLACEHOLDER PSI C5"} : Placeholder{33240, "PLACEHOLDER EBL C5"};
    case 6:
        if (psi) return Placeholder{6780, "PLACEHOLDER PSI C6"};
        return c.nand ? Placeholder{85260, "PLACEHOLDER EBL C6 NAND"} : Placeholder{24628, "PLACEHOLDER EBL C6"};
    case 9:
        if (!psi) return Placeholder{37136, "PLACEHOLDER EBL C9"};
        // Both C9 images are 4764 bytes long, so only the tag tells them apart: an answer starting
        // with 0xE4 selects SECOND, one starting with 0xE7 selects FIRST.
        if (answer[0] >= 0xE2 && answer[0] <= 0xE6) return Placeholder{4764, "PLACEHOLDER PSI C9 SECOND"};
        return Placeholder{4764, "PLACEHOLDER PSI C9 FIRST"};
    case 8: {
        if (!psi) return Placeholder{30722, "PLACEHOLDER EBL C8"};
        // An answer of fewer than three bytes counts as a third byte of 0, which lies outside
        // 0x10..0x1F and so selects the 236-byte image.
        uint8_t third = answer.size() >= 3 ? answer[2] : 0;
        if (third >= 0x10 && third <= 0x1F) return Placeholder{16383, "PLACEHOLDER PSI C8 LONG"};
        return Placeholder{236, "PLACEHOLDER PSI C8"};
    }
    case 1:
    case 7:
        return psi ? Placeholder{255, "PLACEHOLDER PSI C1 C7"} : Placeholder{32768, "PLACEHOLDER EBL C1 C7"};
    default:
        // With no expected image, a Placeholder check fails whatever the checksum says.
        return std::nullopt;
    }
}

}  // namespace

std::vector<uint8_t> boot_information(const PhoneConfig& c) {
    std::vector<uint8_t> v;
    wire::put32(v, c.boot_mode);
    wire::put32(v, c.ebl_major);
    wire::put32(v, c.ebl_minor);
    std::vector<uint8_t> text(32, 0);
    // At most 31 bytes go into the zeroed 32, so the text always ends in a zero; a 40-character
    // version is cut to 31.
    std::memcpy(text.data(), c.ebl_version.data(), std::min<size_t>(31, c.ebl_version.size()));
    v.insert(v.end(), text.begin(), text.end());
    std::vector<uint8_t> caps(32, 0);
    // Capabilities are not text and may fill all 32 bytes; a shorter list is padded with zeros.
    std::copy_n(c.capabilities.begin(), std::min<size_t>(32, c.capabilities.size()), caps.begin());
    v.insert(v.end(), caps.begin(), caps.end());
    return v;
}

bool PhoneDriver::check_image(bool psi, uint8_t x) {
    uint8_t sum = 0;
    // The checksum is the XOR of all image bytes: 0x12 and 0x34 give 0x26, and an empty image
    // gives 0.
    for (uint8_t b : s.image) sum ^= b;
    bool ok = sum == x;
    LoaderCheck check = psi ? s.cfg.psi_check : s.cfg.ebl_check;
    if (ok && check == LoaderCheck::Placeholder) {
        auto e = expected_image(s.cfg, psi);
        size_t tl = e ? std::strlen(e->tag) : 0;
        // The size tests come first so that image[tl] is in range. The zero required after the tag
        // keeps a C8 LONG image from passing as plain C8, whose tag is a prefix of it.
        ok = e && s.image.size() == e->length && s.image.size() > tl &&
             std::memcmp(s.image.data(), e->tag, tl) == 0 && s.image[tl] == 0;
    }
    Received r(psi ? Received::Kind::Psi : Received::Kind::Ebl);
    r.ok = ok;
    // The record gets its own copy, for rejected images too, because both callers clear s.image
    // right after the check.
    r.data = s.image;
    record(std::move(r));
    return ok;
}

void PhoneDriver::send_boot_info() {
    emit(boot_information(s.cfg), match(true, 0, BootStage::BootInfo));
    if (s.mode == Mode::Gone) return;
    enter(Mode::Loader);
}

void PhoneDriver::psi_done(uint8_t x) {
    using Rom = Phone::State::Rom;
    const bool seq_a = sequence_a(s.cfg.chipset);
    bool ok = check_image(true, x);
    s.image.clear();
    auto f = match(true, 0, BootStage::PsiAck);
    if (!ok) {
        emit(seq_a ? std::vector<uint8_t>{0xEE} : std::vector<uint8_t>{0xEE, 0x00}, f);
        reset_rom();
        return;
    }
    uint8_t ack = psi_ack(s.cfg);
    if (seq_a) {
        emit({ack}, f);
        if (s.mode != Mode::Boot) return;
        // These two acknowledge values skip the EBL stage: the boot information follows at once
        // and no length is requested.
        if (ack == 0x0B || ack == 0xB1) {
            send_boot_info();
            return;
        }
        emit(s.cfg.ebl_length_4 ? std::vector<uint8_t>{0x00, 0xAA} : std::vector<uint8_t>{0xAA, 0xAA},
             match(true, 0, BootStage::EblRequest));
        // The count of length bytes to collect must agree with the request just sent: 0x00 0xAA
        // goes with four, 0xAA 0xAA with two.
        s.need = s.cfg.ebl_length_4 ? 4 : 2;
    } else {
        emit({ack, 0x00}, f);
        s.need = 2;
    }
    s.acc.clear();
    s.rom = Rom::EblLen;
}

void PhoneDriver::ebl_length(uint32_t length) {
    using Rom = Phone::State::Rom;
    // The limit is inclusive, so exactly 16777216 bytes still passes.
    bool ok = length <= 16u * 1024 * 1024;
    if (ok && s.cfg.ebl_check == LoaderCheck::Placeholder) {
        auto e = expected_image(s.cfg, false);
        ok = e && e->length == length;
    }
    if (sequence_a(s.cfg.chipset)) {
        auto f = match(true, 0, BootStage::EblAck);
        if (!ok) {
            Received r(Received::Kind::Ebl);
            r.ok = false;
            // No image bytes exist yet at this point, so the record carries the refused length in
            // its address field.
            r.address = length;
            record(r);
            emit({0xEE, 0xEE}, f);
            reset_rom();
            return;
        }
        emit({0xCC, 0xCC}, f);
        if (s.mode != Mode::Boot) return;
    }
    // Sequence B has no length acknowledge: the ROM takes the whole image (a u16 length) and
    // judges it after its XOR byte.
    start_image(Rom::EblData, length);
}

void PhoneDriver::ebl_done(uint8_t x) {
    bool ok = check_image(false, x);
    s.image.clear();
    emit(sequence_a(s.cfg.chipset) ? std::vector<uint8_t>{0x01, 0x01} : std::vector<uint8_t>{0x01},
         match(true, 0, BootStage::EblAnswer));
    if (s.mode != Mode::Boot) return;
    if (ok)
        send_boot_info();
    else
        reset_rom();
}

}  // namespace phonesim
