// The loader, once the EBL runs: request frames, the framing the host and the phone agree on, and
// the commands over the flash.
#include <algorithm>

#include "driver.h"
#include "wire.h"

namespace phonesim {

namespace {

using wire::le16;
using wire::le32;
using wire::put16;
using wire::put32;

// Commands whose payload has a length of its own, which the host splits into packets when it is
// longer than one packet; the phone carries them out once the whole payload is in.
size_t assembled_length(uint16_t code) {
    // A result of 0 makes handle_frame() pass each frame on as it came; any other has it collect
    // payloads up to that length. A ReqSecStart in 512-byte packets thus takes four frames.
    switch (code) {
    case 0x086: return 80;    // ReqSetProtConf
    case 0x801: return 172;   // ReqFlashId
    case 0x085: return 256;   // ReqCfiInfo_2
    case 0x204: return 2048;  // ReqSecStart
    default: return 0;
    }
}

}  // namespace

// Forgets the session's framing, sums and half-collected payload, and ends a running erase. The
// flash contents stay as they are.
void PhoneDriver::reset_loader() {
    s.framing_agreed = false;
    s.agreed.clear();
    s.expected_rate = 0;
    s.address = 0;
    s.write_xor = 0;
    s.sec_xor = 0;
    s.assembling = 0;
    s.assembly.clear();
    s.erase_left = 0;
}

// Gives the nine framing bytes in force: the agreed ones, else the phone's offer when its first
// byte is not 1, else zeros until ReqSetProtConf settles them. A short configuration is padded
// with zeros.
std::vector<uint8_t> PhoneDriver::caps() const {
    if (s.framing_agreed) return s.agreed;
    std::vector<uint8_t> offer(9, 0);
    std::copy_n(s.cfg.capabilities.begin(), std::min<size_t>(9, s.cfg.capabilities.size()), offer.begin());
    if (offer[0] != 1) return offer;  // no negotiation: the offer frames every request
    return std::vector<uint8_t>(9, 0);
}

// Byte 1 counts units of 512 bytes, so 1 means 512 and 4 means 2048; 0 also stands for 2048.
uint32_t PhoneDriver::packet_size() const {
    auto c = caps();
    return c[1] ? uint32_t(c[1]) * 512 : 2048;
}

void PhoneDriver::answer_running_loader() {
    Received r(Received::Kind::Sync);
    r.code = 0x41;
    record(r);
    emit({0x0B}, match(true, 0, BootStage::RomAnswer));
    // A fault may make emit() unlink the port, so the mode is looked at again before more is sent.
    if (s.mode != Mode::Loader) return;
    send_boot_info();  // a new session: the framing is negotiated again
}

// Takes whole frames off the front of the input and drops what lies between them. An unfinished
// frame stays at the front, where partial_frame() looks for it to time it out. The mode is tested
// each round because a command can leave the loader.
void PhoneDriver::loader_bytes() {
    while (s.mode == Mode::Loader && !s.in.empty()) {
        size_t k = 0;
        while (k + 1 < s.in.size() && !(s.in[k] == 0x02 && s.in[k + 1] == 0x00)) ++k;
        // Bytes ahead of the frame mark are noise; without a mark that is the whole input.
        size_t noise = k + 1 >= s.in.size() ? s.in.size() : k;
        // A sequence-A sync between frames: the host boots a phone whose loader already runs.
        if (sequence_a(s.cfg.chipset) && s.cfg.answer_sync_in_loader) {
            size_t j = 0;
            // Only the noise is searched, so "AT" inside a complete frame's payload is no sync.
            // pending_a carries an 'A' over to the next call, for a sync whose 'T' arrives in a
            // later read.
            for (; j < noise; ++j) {
                bool at = s.in[j] == 'T' && s.pending_a;
                s.pending_a = s.in[j] == 'A';
                if (at) break;
            }
            if (j < noise) {
                s.in.erase(s.in.begin(), s.in.begin() + j + 1);
                s.pending_a = false;
                answer_running_loader();
                continue;
            }
        }
        if (k + 1 >= s.in.size()) {
            // A last 0x02 may be the first half of a frame mark whose 0x00 has yet to arrive, so
            // it is kept.
            bool keep = s.in.back() == 0x02;
            s.in.erase(s.in.begin(), s.in.end() - (keep ? 1 : 0));
            return;
        }
        s.in.erase(s.in.begin(), s.in.begin() + k);
        if (s.in.size() < 6) return;
        // Six bytes come before the payload and four after it: a length of 512 makes a frame of
        // 522 bytes.
        size_t total = size_t(le16(s.in.data() + 4)) + 10;
        if (s.in.size() < total) return;
        std::vector<uint8_t> frame(s.in.begin(), s.in.begin() + total);
        s.in.erase(s.in.begin(), s.in.begin() + total);
        handle_frame(frame);
    }
}

// The detail is 36 bytes long, so the whole report has 44. Reads pass function 14 and writes 13.
std::vector<uint8_t> PhoneDriver::flash_error(uint16_t function, uint32_t address) const {
    std::vector<uint8_t> d;
    put32(d, s.flash.base());  // root
    put32(d, s.flash.base());  // start
    put32(d, address);
    for (int i = 0; i < 5; ++i) put32(d, 0);
    d.push_back(3);  // Flash_error_state
    d.insert(d.end(), 3, 0);
    return error_report(1, 100, function, d);
}

void PhoneDriver::handle_frame(std::vector<uint8_t>& frame) {
    uint16_t code = le16(frame.data() + 2);
    size_t n = frame.size() - 10;
    // Matched before any check, so requests that are later dropped or refused count towards a
    // fault's nth too.
    auto f = match(false, code, BootStage::RomAnswer);
    spoil_request(f, frame);
    // After a rate change the host must really have switched its line: a request at any other rate
    // is recorded and gets no answer, as if it had been garbled.
    if (s.cfg.check_rate && s.expected_rate) {
        uint32_t r = line_rate();
        if (r != s.expected_rate) {
            Received d(Received::Kind::Dropped);
            d.code = code;
            d.rate = r;
            record(d);
            return;
        }
    }
    // The sum covers code, length and payload bytes, cut to 16 bits. Code 0x806 with the single
    // payload byte 5 gives 0x806 + 1 + 5 = 0x80C.
    uint32_t sum = code + uint32_t(n);
    for (size_t i = 0; i < n; ++i) sum += frame[6 + i];
    if (uint16_t(sum) != le16(frame.data() + 6 + n) || le16(frame.data() + 8 + n) != 0x0003) {
        Received b(Received::Kind::BadFrame);
        b.code = code;
        b.ok = false;
        b.data = frame;
        record(b);
        emit_frame(0x001, {}, f);
        return;
    }
    const uint8_t* payload = frame.data() + 6;
    // With this framing four bytes precede the payload proper, the first two being the number of
    // packets left out. They are taken off here, so dispatch() never sees them.
    const bool prefix = caps()[5] == 1;
    Received r(Received::Kind::Request);
    r.code = code;
    if (prefix) {
        if (n < 4) {
            r.ok = false;
            r.data.assign(payload, payload + n);
            record(r);
            emit_frame(0x041, error_report(2, 200, 0), f);
            return;
        }
        r.skip = le16(payload);
        payload += 4;
        n -= 4;
    }
    // The packets left out just before this one held erased bytes only, a whole packet each.
    const size_t skipped = size_t(r.skip) * packet_size();
    const uint8_t* data = payload;
    size_t length = n;
    bool partial = false;
    if (size_t total = assembled_length(code)) {
        // Another command's unfinished payload is dropped, or its bytes would end up in front of
        // this one.
        if (s.assembling != code) s.assembly.clear();
        // Left-out packets are put back as erased bytes, keeping later data at its right offset: a
        // skip of 2 with 512-byte packets adds 1024 bytes of 0xFF.
        s.assembly.insert(s.assembly.end(), skipped, 0xFF);
        s.assembly.insert(s.assembly.end(), payload, payload + n);
        // Only a full packet can have a next one; a shorter one is the last.
        partial = s.assembly.size() < total && n == packet_size();
        s.assembling = partial ? code : 0;
        data = s.assembly.data();
        length = s.assembly.size();
    } else {
        s.assembling = 0;
        // For a write, moving the address on is enough: a skip of 3 with 2048-byte packets
        // advances it by 6144 and leaves those cells alone.
        if (code == 0x804) s.address += uint32_t(skipped);
    }
    // Recorded after the skip and before dispatch() moves the address, so it is where this
    // request's data begins.
    r.address = s.address;
    r.data.assign(payload, payload + n);
    record(std::move(r));
    dispatch(code, data, length, partial, f);
    if (!partial) s.assembly.clear();
}

// Commands that break out of the switch leave their answer in a, sent at the end under the
// request's own code; those that return have sent theirs already. Packets of an unfinished payload
// are acknowledged without being acted on.
void PhoneDriver::dispatch(uint16_t code, const uint8_t* p, size_t n, bool partial, const std::optional<Fault>& f) {
    std::vector<uint8_t> a;
    switch (code) {
    case 0x086:  // ReqSetProtConf
        if (!partial) {
            if (!prot_conf_ok(p, n)) {
                std::vector<uint8_t> d;
                put16(d, 6);  // ebl_state_prot_conf_error
                emit_frame(0x041, error_report(3, 300, 1, d), f);
                return;
            }
            if (n >= 53) {
                // From the next request on, caps() returns these nine bytes, so packet size and
                // prefix change there and not within this one.
                s.agreed.assign(p + 44, p + 53);
                s.framing_agreed = true;
            }
        }
        a = {0x01, 0x00};
        break;
    case 0x082: {  // CnfBaudChange
        uint32_t rate = n >= 4 ? le32(p) : 0;
        put32(a, rate);
        emit_frame(code, a, f);
        // Set after the answer, so the check starts with the next request. A payload shorter than
        // four bytes gives rate 0, which turns the check off.
        s.expected_rate = rate;
        return;
    }
    case 0x801: {  // ReqFlashId
        const FlashDevice& d = s.cfg.devices.empty() ? FlashDevice{} : s.cfg.devices[0];
        put32(a, d.manufacturer_id);
        put32(a, d.device_id);
        put32(a, s.flash.size());
        put32(a, s.flash.base());
        put32(a, uint32_t(s.cfg.devices.size()));
        break;
    }
    case 0x084:  // ReqCfiInfo_1
        a = flash_description();
        break;
    case 0x085:  // ReqCfiInfo_2
    case 0x102:  // ReqSetLed
        a = {0x01, 0x00};
        break;
    case 0x204:  // ReqSecStart: every packet answered, the pack taken once whole
        if (!partial) {
            s.sec_pack.assign(p, p + n);
            s.sec_packs.push_back(s.sec_pack);
            // The section sum starts anew with each pack and runs on across address changes until
            // the next one.
            s.sec_xor = 0;
        }
        a = {0x01, 0x00};
        break;
    case 0x205:  // ReqSecEnd
        a = {0x01, 0x00};
        // Under this framing the answer grows from two bytes to four, the last two being the sum
        // of all blocks stored since the pack.
        if (caps()[2] == 1) put16(a, s.sec_xor);
        break;
    case 0x802:  // ReqFlashSetAddress
        s.address = n >= 4 ? le32(p) : 0;
        // Setting an address restarts the block sum only; sec_xor goes on.
        s.write_xor = 0;
        a.push_back(0x01);
        put32(a, s.address);
        a.push_back(0x00);
        break;
    case 0x803: {  // ReqFlashReadBlock
        uint16_t count = n >= 2 ? le16(p) : 0;
        // The whole count must fit, so a read is never cut short, and a refused one leaves the
        // address where it was.
        if (!s.flash.contains(s.address, count)) {
            emit_frame(0x041, flash_error(14, s.address), f);
            return;
        }
        a = s.flash.read(s.address, count);
        s.address += count;
        break;
    }
    case 0x804:  // ReqFlashWriteBlock
        write_block(p, n, f);
        return;
    case 0x805: {  // ReqFlashEraseStart
        if (n < 8) {
            emit_frame(0x041, error_report(2, 201, 0), f);
            return;
        }
        uint32_t first = le32(p), last = le32(p + 4);
        s.flash.erase_range(first, uint64_t(last) + 1);
        // The cells are already erased at this point; these fields only feed the progress that
        // erase_check() reports.
        s.erase_first = first;
        s.erase_last = last;
        s.erase_left = last < first ? 0 : s.cfg.erase_busy_polls;  // an empty range is done at once
        a = {0x01, 0x00};
        break;
    }
    case 0x806:  // ReqFlashEraseCheck
        a = erase_check();
        break;
    case 0x208:  // ReqForceHwReset
        emit_frame(code, {0x01, 0x00}, f);
        if (s.mode == Mode::Loader) enter(Mode::Boot);
        if (s.cfg.unplug_on_reset) {
            // service() does the unplugging, once the output has been empty for a while and the
            // host has read it, or after a second at the latest.
            s.unplug_when_sent = true;
            s.unplug_by = Clock::now() + std::chrono::seconds(1);
            s.unplug_quiet = Clock::now() + std::chrono::milliseconds(50);
        }
        return;
    default:
        emit_frame(0x041, error_report(2, 202, 0), f);
        return;
    }
    emit_frame(code, a, f);
}

// A block that does not fit is refused whole, before anything is stored or any sum changes.
void PhoneDriver::write_block(const uint8_t* p, size_t n, const std::optional<Fault>& f) {
    if (!s.flash.contains(s.address, n)) {
        emit_frame(0x041, flash_error(13, s.address), f);
        return;
    }
    std::vector<uint8_t> data(p, p + n);
    spoil_store(s.address, data);
    // Unless the phone is set to nand, bits are only cleared, so 0xF0 written over 0x0F stores
    // 0x00 and the sum in the answer shows the missing erase.
    s.flash.write(s.address, data.data(), n, !s.cfg.nand);
    // The loader sums what it stored, read back, not what it was sent.
    const std::vector<uint8_t> stored = s.flash.read(s.address, uint32_t(n));
    uint16_t x = wire::xor16(stored.data(), n);
    s.write_xor ^= x;
    s.sec_xor ^= x;
    s.address += uint32_t(n);
    std::vector<uint8_t> a;
    // The answer carries the sum since the last set address and the address after this block,
    // where the next write will go.
    put16(a, s.write_xor);
    put32(a, s.address);
    emit_frame(0x804, a, f);
}

// The erase runs for erase_busy_polls checks, its address moving through the range.
std::vector<uint8_t> PhoneDriver::erase_check() {
    std::vector<uint8_t> a;
    const uint32_t total = s.cfg.erase_busy_polls;
    if (s.erase_left > 0) {
        uint64_t span = uint64_t(s.erase_last) - s.erase_first;
        // With three polls over 0 to 0x30000 the checks report 0, 0x10000 and 0x20000, and the
        // fourth reports the end as done. The 64-bit span keeps the product from overflowing.
        uint32_t at = uint32_t(s.erase_first + span * (total - s.erase_left) / total);
        --s.erase_left;
        a.push_back(0);
        put32(a, at);
    } else {
        a.push_back(1);
        put32(a, s.erase_last);
    }
    a.push_back(0);
    return a;
}

// In strict mode the host must send back the 76 bytes of boot information unchanged except for
// bytes 44 to 52, its choice of framing, and end with 1, 1, 0, 0.
bool PhoneDriver::prot_conf_ok(const uint8_t* p, size_t n) const {
    if (!s.cfg.strict_prot_conf) return true;
    if (n != 80) return false;
    auto info = boot_information(s.cfg);
    for (size_t i = 0; i < 76; ++i)
        if ((i < 44 || i > 52) && p[i] != info[i]) return false;
    if (p[76] != 1 || p[77] != 1 || p[78] != 0 || p[79] != 0) return false;
    const uint8_t* offer = info.data() + 44;
    if (p[44] != 1) return false;
    // The packet size may be lowered but not raised: an offer of 4 allows 1 to 4, and an offer of
    // 0 only 0.
    if (offer[1] == 0 ? p[45] != 0 : (p[45] < 1 || p[45] > offer[1])) return false;
    // Each remaining capability is either switched off or taken exactly as offered.
    for (int i = 2; i <= 8; ++i)
        if (p[44 + i] != 0 && p[44 + i] != offer[i]) return false;
    return true;
}

// The answer is 256 bytes whatever the number of devices: four records of 64 bytes, each eight
// words and four pairs of sector count and size, with zeros for absent devices.
std::vector<uint8_t> PhoneDriver::flash_description() const {
    std::vector<uint8_t> a;
    for (size_t i = 0; i < 4; ++i) {
        if (i >= s.cfg.devices.size()) {
            a.insert(a.end(), 64, 0);
            continue;
        }
        const FlashDevice& d = s.cfg.devices[i];
        put32(a, 1);
        put32(a, d.manufacturer_id);
        put32(a, d.device_id);
        put32(a, d.algorithm);
        put32(a, d.pre_erase);
        put32(a, d.max_buffer_write);
        // Only four sections fit in a record, while size() still counts them all.
        put32(a, uint32_t(std::min<size_t>(4, d.sections.size())));
        put32(a, d.size());
        for (size_t k = 0; k < 4; ++k) {
            put32(a, k < d.sections.size() ? d.sections[k].sectors : 0);
            put32(a, k < d.sections.size() ? d.sections[k].sector_size : 0);
        }
    }
    return a;
}

}  // namespace phonesim
