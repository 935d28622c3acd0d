// The boot ROM: it answers syncs at the line's boot rate and waits for the PSI header of its
// chipset's sequence. The images themselves are taken in loaders.cpp.
#include "driver.h"
#include "wire.h"

namespace phonesim {

bool sequence_a(uint32_t chipset) { return chipset == 2 || chipset == 5 || chipset == 6 || chipset == 9; }

std::vector<uint8_t> rom_answer(const PhoneConfig& c) {
    if (!c.rom_answer.empty()) return c.rom_answer;
    if (sequence_a(c.chipset)) return {uint8_t(c.chipset == 9 ? 0xE1 : 0xC0)};
    if (c.chipset == 8) return {0x85, 0x00, 0x25};
    return {0xA0};
}

void PhoneDriver::reset_rom() {
    s.rom = Phone::State::Rom::Sync;
    s.synced = false;
    s.pending_a = false;
    s.acc.clear();
    s.image.clear();
}

// At a wrong line rate the sync is recorded as Dropped and gets no answer, and synced keeps its
// value. A boot_baud of 0 accepts every rate.
void PhoneDriver::answer_sync(uint8_t sync) {
    if (s.cfg.check_rate && s.cfg.boot_baud && line_rate() != s.cfg.boot_baud) {
        Received r(Received::Kind::Dropped);
        r.code = sync;
        r.rate = line_rate();
        record(r);
        return;
    }
    Received r(Received::Kind::Sync);
    r.code = sync;
    record(r);
    s.synced = true;
    emit(rom_answer(s.cfg), match(true, 0, BootStage::RomAnswer));
    // The answer may have carried a fault such as HangUp, so the mode is checked again before more
    // is sent.
    if (s.mode != Mode::Boot) return;
    // 0x0B: a loader already runs, and its boot information follows at once.
    if (sequence_a(s.cfg.chipset) && rom_answer(s.cfg)[0] == 0x0B) send_boot_info();
}

// Sets up the collecting of an image for rom_bytes(). With length 0 there is no data to wait for,
// so the very next byte is taken as the XOR byte.
void PhoneDriver::start_image(Phone::State::Rom data_state, uint32_t length) {
    using Rom = Phone::State::Rom;
    s.image.clear();
    s.image_length = length;
    s.rom = data_state;
    if (length == 0) s.rom = data_state == Rom::PsiData ? Rom::PsiXor : Rom::EblXor;
}

// The state lives in s.rom, s.acc and s.image, so a header or image may be split over any number
// of reads.
void PhoneDriver::rom_bytes() {
    using Rom = Phone::State::Rom;
    const bool seq_a = sequence_a(s.cfg.chipset);
    const bool c8 = s.cfg.chipset == 8;
    size_t i = 0;
    while (i < s.in.size() && s.mode == Mode::Boot) {
        if (s.rom == Rom::PsiData || s.rom == Rom::EblData) {
            // Takes no more than the image still lacks: with 600 of 1000 bytes held and 500
            // waiting, 400 are copied and the next byte goes to the XOR state.
            size_t n = std::min<size_t>(s.in.size() - i, s.image_length - s.image.size());
            s.image.insert(s.image.end(), s.in.begin() + i, s.in.begin() + i + n);
            i += n;
            if (s.image.size() == s.image_length) s.rom = s.rom == Rom::PsiData ? Rom::PsiXor : Rom::EblXor;
            continue;
        }
        uint8_t b = s.in[i++];
        switch (s.rom) {
        case Rom::Sync:
            if (seq_a) {
                if (b == 'A') {
                    // A repeated 'A' keeps the sync pending, so "AAT" is answered; another byte
                    // between 'A' and 'T' cancels it.
                    s.pending_a = true;
                    break;
                }
                bool at = b == 'T' && s.pending_a;
                s.pending_a = false;
                if (at)
                    answer_sync(0x41);
                else if (b == 0x30 && s.synced) {
                    s.rom = Rom::PsiLen;
                    s.acc.clear();
                    s.need = 2;
                }
            } else if (b == 0x55) {
                // Tested before the length, so a repeated sync byte is answered again and not
                // taken for a PSI length.
                answer_sync(0x55);
            } else if (s.synced) {
                if (c8) {
                    if (b == 0x30) {
                        s.rom = Rom::PsiLen;
                        s.acc.clear();
                        s.need = 2;
                    }
                } else {
                    start_image(Rom::PsiData, b);  // chipsets 1 and 7: a one-byte PSI length
                }
            }
            break;
        case Rom::PsiLen:
            s.acc.push_back(b);
            // The length comes low byte first: 00 10 announces 0x1000, or 4096, bytes.
            if (s.acc.size() == s.need) start_image(Rom::PsiData, wire::le16(s.acc.data()));
            break;
        case Rom::PsiXor: psi_done(b); break;
        case Rom::EblLen:
            s.acc.push_back(b);
            if (s.acc.size() == s.need)
                ebl_length(s.need == 4 ? wire::le32(s.acc.data()) : wire::le16(s.acc.data()));
            break;
        case Rom::EblXor: ebl_done(b); break;
        // In a state without a case here the byte is consumed and ignored.
        default: break;
        }
    }
    // Bytes after a change of mode are kept for the next mode's parser. The clamp keeps the erase
    // in range if a handler shortened s.in meanwhile.
    s.in.erase(s.in.begin(), s.in.begin() + std::min(i, s.in.size()));
}

}  // namespace phonesim
