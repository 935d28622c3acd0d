// The phone's flash memory.
#include "flash.h"

#include <algorithm>
#include <cstring>

namespace phonesim {

// Summed in 64 bits and capped, so sections totalling 4 GiB give 0xFFFFFFFF rather than wrapping
// to 0.
uint32_t FlashDevice::size() const {
    uint64_t total = 0;
    for (const auto& s : sections) total += uint64_t(s.sectors) * s.sector_size;
    return uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

// Lays the sectors of all devices end to end. Two sectors of 0x8000 and one of 0x10000 give starts
// 0, 0x8000 and 0x10000, then the closing entry 0x20000. Sections with sector size 0 are skipped,
// as they would only repeat a start.
Flash::Flash(uint32_t base, const std::vector<FlashDevice>& devices) : base_(base) {
    uint64_t offset = 0;
    for (const auto& d : devices)
        for (const auto& s : d.sections)
            for (uint32_t i = 0; i < s.sectors && s.sector_size; ++i) {
                sector_starts_.push_back(uint32_t(offset));
                offset += s.sector_size;
            }
    // The flash may not run past the 32-bit address space: a base of 0xA0000000 leaves at most
    // 0x60000000 bytes.
    uint64_t limit = 0x100000000ull - base;
    size_ = uint32_t(std::min<uint64_t>(offset, std::min<uint64_t>(limit, 0xFFFFFFFFu)));
    sector_starts_.push_back(size_);
}

// Compares the length with the room left instead of adding, so nothing overflows. A zero length
// right at the end is accepted.
bool Flash::contains(uint32_t address, uint64_t length) const {
    if (address < base_) return false;
    uint64_t off = address - base_;
    return off <= size_ && length <= size_ - off;
}

// Returns the start of the page, to which callers add off % kPage. A new page is set to 0xFF
// because a page that does not exist reads as erased, and creating it must not change that.
uint8_t* Flash::page(uint32_t offset, bool create) {
    uint32_t key = offset / kPage;
    auto it = pages_.find(key);
    if (it != pages_.end()) return it->second.get();
    if (!create) return nullptr;
    auto p = std::make_unique<uint8_t[]>(kPage);
    std::memset(p.get(), 0xFF, kPage);
    uint8_t* raw = p.get();
    pages_.emplace(key, std::move(p));
    return raw;
}

// fn gets the index in the caller's buffer, the flash offset and the count. For 0x20 bytes at
// offset 0xFFF0 it is called with (0, 0xFFF0, 0x10) and (0x10, 0x10000, 0x10).
template <typename Fn>
void Flash::for_each_span(uint32_t address, size_t length, Fn fn) const {
    // Pieces of [address, address + length) inside the flash and inside one page each; bytes
    // outside the flash are passed over.
    for (size_t i = 0; i < length;) {
        uint64_t a = uint64_t(address) + i;
        if (a < base_ || a - base_ >= size_) {
            ++i;
            continue;
        }
        uint32_t off = uint32_t(a - base_);
        size_t n = std::min<size_t>(length - i, kPage - off % kPage);
        n = std::min<size_t>(n, size_ - off);
        fn(i, off, n);
        i += n;
    }
}

const uint8_t* Flash::page(uint32_t offset) const {
    auto it = pages_.find(offset / kPage);
    return it == pages_.end() ? nullptr : it->second.get();
}

std::vector<uint8_t> Flash::read(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> out(length, 0xFF);
    for_each_span(address, length, [&](size_t i, uint32_t off, size_t n) {
        if (const uint8_t* p = page(off)) std::memcpy(out.data() + i, p + off % kPage, n);
    });
    return out;
}

void Flash::write(uint32_t address, const uint8_t* data, size_t length, bool and_mode) {
    for_each_span(address, length, [&](size_t i, uint32_t off, size_t n) {
        uint8_t* p = page(off, true) + off % kPage;
        // Programming only clears bits here: 0xF0 written over 0x3C leaves 0x30.
        if (and_mode)
            for (size_t k = 0; k < n; ++k) p[k] &= data[i + k];
        else
            std::memcpy(p, data + i, n);
    });
}

void Flash::fill(uint32_t address, uint32_t length, uint8_t value) {
    for_each_span(address, length, [&](size_t, uint32_t off, size_t n) {
        // An erased page needs no memory: a large flash filled with 0xFF stays cheap.
        if (value == 0xFF && off % kPage == 0 && n == kPage) {
            pages_.erase(off / kPage);
            return;
        }
        // Filling part of a missing page with 0xFF needs no page, since it already reads so.
        uint8_t* p = page(off, value != 0xFF);
        if (p) std::memset(p + off % kPage, value, n);
    });
}

// last is inclusive. With 0x10000-byte sectors and base 0, 0x12000 to 0x20000 erases 0x10000 up to
// 0x2FFFF.
void Flash::erase_range(uint64_t first, uint64_t last) {
    if (last < first) return;
    uint64_t lo = std::max<uint64_t>(first, base_);
    uint64_t hi = std::min<uint64_t>(last, uint64_t(base_) + size_ - 1);
    if (size_ == 0 || lo > hi) return;
    uint32_t a = uint32_t(lo - base_), b = uint32_t(hi - base_);
    // The sector holding a, up to the end of the sector holding b.
    auto it = std::upper_bound(sector_starts_.begin(), sector_starts_.end(), a);
    // upper_bound finds the first start beyond a, so the entry before it is a's sector; the first
    // start is 0, so there is one.
    uint32_t start = *(it - 1);
    auto jt = std::upper_bound(sector_starts_.begin(), sector_starts_.end(), b);
    uint32_t end = jt == sector_starts_.end() ? size_ : *jt;
    for (uint32_t off = start; off < end;) {
        uint32_t in_page = off % kPage;
        uint32_t n = std::min<uint32_t>(end - off, kPage - in_page);
        if (in_page == 0 && n == kPage)
            pages_.erase(off / kPage);
        else if (uint8_t* p = page(off, false))
            std::memset(p + in_page, 0xFF, n);
        off += n;
    }
}

}  // namespace phonesim
