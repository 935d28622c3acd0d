// The phone's flash memory: sparse 64 KiB pages over the devices' sizes, erased = 0xFF, with
// NOR-like programming (bits only cleared) or overwriting, and erase by whole sectors.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "phonesim/phonesim.h"

namespace phonesim {

class Flash {
public:
    Flash(uint32_t base, const std::vector<FlashDevice>& devices);

    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    bool contains(uint32_t address, uint64_t length) const;

    std::vector<uint8_t> read(uint32_t address, uint32_t length) const;  // outside bytes read 0xFF
    void write(uint32_t address, const uint8_t* data, size_t length, bool and_mode);
    void fill(uint32_t address, uint32_t length, uint8_t value);
    // Erases every whole sector that [first, last] touches, clipped to the flash.
    void erase_range(uint64_t first, uint64_t last);

private:
    static constexpr uint32_t kPage = 0x10000;
    uint8_t* page(uint32_t offset, bool create);
    const uint8_t* page(uint32_t offset) const;
    template <typename Fn>
    void for_each_span(uint32_t address, size_t length, Fn fn) const;

    uint32_t base_;
    uint32_t size_ = 0;
    std::vector<uint32_t> sector_starts_;  // offsets from base, ascending, then size_
    std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>> pages_;
};

}  // namespace phonesim
