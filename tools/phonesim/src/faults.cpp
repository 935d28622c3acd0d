// The faults a test injects, and the output queue they act on: every answer of every stage goes
// out through emit(), where a matching fault may drop, change, delay or replace it.
#include "driver.h"
#include "wire.h"

namespace phonesim {

// The report is a four-byte module, a two-byte line and a two-byte function, followed by the
// detail as given; the order is what the host parses.
std::vector<uint8_t> error_report(uint32_t module, uint16_t line, uint16_t function,
                                  const std::vector<uint8_t>& detail) {
    std::vector<uint8_t> v;
    wire::put32(v, module);
    wire::put16(v, line);
    wire::put16(v, function);
    v.insert(v.end(), detail.begin(), detail.end());
    return v;
}

Fault Fault::request(uint16_t code, FaultAction action, unsigned nth) {
    Fault f;
    f.code = code;
    f.action = action;
    f.nth = nth;
    return f;
}

// The code stays 0, which for a request would match every code; on_boot makes match() compare the
// stage instead.
Fault Fault::boot(BootStage stage, FaultAction action, unsigned nth) {
    Fault f = request(0, action, nth);
    f.on_boot = true;
    f.stage = stage;
    return f;
}

// A frame has 10 bytes around its payload, the last four being the sum and the end mark, so the
// sum's low byte is fourth from the end. Clearing the fault lets the resulting error answer go out
// unaltered.
void PhoneDriver::spoil_request(std::optional<Fault>& f, std::vector<uint8_t>& frame) {
    if (!f || f->action != FaultAction::CorruptRequest || frame.size() < 10) return;
    frame[frame.size() - 4] ^= 0xFF;  // the sum's low byte: the request no longer checks
    f.reset();
}

// match() passes over this action, so the code 0x804 selects nothing; spoil_store() goes by the
// address alone.
Fault Fault::store_wrong(uint32_t address, uint8_t mask) {
    Fault f = request(0x804, FaultAction::StoreWrong);
    f.address = address;
    f.mask = mask;
    return f;
}

// Each write that covers the faulty address counts once, and several faults may change the same
// data. With data for 0x1000 and a fault at 0x1010, data[0x10] is changed. Testing f.address <
// address first keeps the subtraction from wrapping.
void PhoneDriver::spoil_store(uint32_t address, std::vector<uint8_t>& data) {
    for (auto& a : s.faults) {
        const Fault& f = a.fault;
        if (f.action != FaultAction::StoreWrong || f.address < address || f.address - address >= data.size())
            continue;
        ++a.seen;
        if (a.seen >= f.nth && (f.times == 0 || a.fired < f.times)) {
            ++a.fired;
            data[f.address - address] ^= f.mask;
        }
    }
}

// Returns a copy of the first fault in the list that is ready. The others still count the event,
// so nth refers to matching events and not to those left over by earlier faults. With nth 2 and
// times 1 a fault fires on the second event only; times 0 keeps it firing from the nth on.
std::optional<Fault> PhoneDriver::match(bool boot, uint16_t code, BootStage stage) {
    std::optional<Fault> hit;
    for (auto& a : s.faults) {
        const Fault& f = a.fault;
        if (f.action == FaultAction::StoreWrong) continue;  // counted by the writes it covers
        bool m = boot ? (f.on_boot && f.stage == stage) : (!f.on_boot && (f.code == 0 || f.code == code));
        if (!m) continue;
        ++a.seen;
        if (!hit && a.seen >= f.nth && (f.times == 0 || a.fired < f.times)) {
            ++a.fired;
            hit = f;
        }
    }
    return hit;
}

void PhoneDriver::queue(std::vector<uint8_t> bytes, uint32_t delay_ms, bool after_read) {
    if (bytes.empty()) return;
    // On a paced line answer_from is when the request finished arriving, so the delay runs from
    // there; the minimum keeps the start from lying in the future.
    const Clock::time_point from = s.answer_from ? std::min(*s.answer_from, Clock::now()) : Clock::now();
    s.out.push_back({from + std::chrono::milliseconds(delay_ms), std::move(bytes), 0, after_read});
}

void PhoneDriver::emit(std::vector<uint8_t> bytes, const std::optional<Fault>& f) {
    uint32_t delay = 0;
    bool stop_after = false;
    if (f) {
        switch (f->action) {
        case FaultAction::Silence: return;
        case FaultAction::Stall:
            // From here consume() throws all input away, while output queued earlier still goes
            // out.
            s.stalled = true;
            s.in.clear();
            return;
        case FaultAction::HangUp: unlink_port(); return;
        case FaultAction::StopReading: stop_after = true; break;
        case FaultAction::DropBytes:
            // The end is clipped to the answer: offset 8 and length 4 on 10 bytes drop just the
            // last two.
            if (f->offset < bytes.size())
                bytes.erase(bytes.begin() + f->offset,
                            bytes.begin() + std::min<size_t>(bytes.size(), size_t(f->offset) + f->length));
            break;
        case FaultAction::CorruptBytes:
            for (size_t i = f->offset; i < bytes.size() && i < size_t(f->offset) + f->length; ++i) bytes[i] ^= 0xFF;
            break;
        case FaultAction::Delay: delay = f->delay_ms; break;
        case FaultAction::Replace: bytes = f->bytes; break;
        default: break;
        }
    }
    queue(std::move(bytes), delay);
    // Only reading stops; write_out() does not look at this flag, so the answer just queued is
    // still sent.
    if (stop_after) s.stop_reading = true;
}

// Changes the code, payload or checksum before framing, then hands the same fault to emit() for
// those that act on raw bytes. No action is handled in both places, so none is applied twice.
void PhoneDriver::emit_frame(uint16_t code, std::vector<uint8_t> payload, const std::optional<Fault>& f) {
    bool bad = false;
    if (f) {
        switch (f->action) {
        case FaultAction::AnswerCode: code = f->answer_code; break;
        case FaultAction::ErrorReport:
            code = 0x041;
            payload = f->bytes;
            break;
        case FaultAction::WarningReport: code = 0x042; break;
        case FaultAction::InfoReport: code = 0x043; break;
        case FaultAction::BadChecksum: bad = true; break;
        case FaultAction::Oversize: payload.assign(f->announced, 0xA5); break;
        case FaultAction::BadCompletion:
            if (code == 0x205 && !payload.empty()) payload[0] = 0;
            break;
        case FaultAction::BadDataChecksum:
            // The write answer's first word, or the checksum word of a 4-byte ReqSecEnd answer.
            if (code == 0x804 && payload.size() >= 2) payload[0] ^= 1;
            if (code == 0x205 && payload.size() >= 4) payload[2] ^= 1;
            break;
        default: break;
        }
    }
    // The frame's length field has 16 bits, so payload and announced length are cut together to
    // stay equal.
    uint16_t n = uint16_t(std::min<size_t>(payload.size(), 0xFFFF));
    payload.resize(n);
    emit(wire::frame(code, payload, bad, n), f);
}

}  // namespace phonesim
