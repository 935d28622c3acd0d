// The flash as download jobs see it: checksums over what the phone stored, a cell that stores
// wrong, erase by sectors on a large flash, and many phones flashed at once.
#include <gtest/gtest.h>

#include <thread>

#include "host.h"

using namespace phonesim;
using namespace phonesim::test;

namespace {

// A loader that frames without a prefix, with 2048-byte packets and the fast checksum.
PhoneConfig fast_checksum_loader() {
    PhoneConfig c;
    c.start = StartMode::Loader;
    c.capabilities = {0, 0, 1, 0, 0, 0, 0, 0, 0};
    return c;
}

Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 31 + seed * 7 + (i >> 9)) ^ seed);
    return b;
}

struct Written {
    uint16_t last_answer = 0;  // first word of the last write answer
    uint16_t end_checksum = 0;
    bool ok = false;
};

// ReqSecStart, then the data in 2048-byte packets from address, then ReqSecEnd.
Written download(Host& h, uint32_t address, const Bytes& data) {
    Written w;
    if (!exchange(h, 0x204, Bytes(2048, 0x33)).ok || !exchange(h, 0x802, le32(address)).ok) return w;
    for (size_t off = 0; off < data.size(); off += 2048) {
        Frame f = exchange(h, 0x804, Bytes(data.begin() + long(off), data.begin() + long(std::min(data.size(), off + 2048))));
        if (!f.ok || f.code != 0x804) return w;
        w.last_answer = get16(f.payload, 0);
    }
    Frame e = exchange(h, 0x205, {0, 0});
    if (!e.ok || e.payload.size() != 4 || e.payload[0] != 1) return w;
    w.end_checksum = get16(e.payload, 2);
    w.ok = true;
    return w;
}

}  // namespace

TEST(Flash, TheWriteAnswerAndTheEndChecksumCoverWhatThePhoneStored) {
    const uint32_t base = 0xA0040000;
    const Bytes data = pattern(5000, 1);
    struct Case {
        const char* what;
        std::optional<Fault> fault;
        Bytes before;  // flash contents under the data before the write (empty: erased)
    } cases[] = {
        {"a good write", std::nullopt, {}},
        {"a cell that stores a wrong bit", Fault::store_wrong(base + 4097), {}},
        {"a cell that stores wrong in the short last packet", Fault::store_wrong(base + 4999 - 1, 0x80), {}},
        {"a write over data not erased", std::nullopt, Bytes(5000, 0x0F)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r(fast_checksum_loader());
        if (!k.before.empty()) r.phone.write_flash(base, k.before);
        if (k.fault) r.phone.inject(*k.fault);
        Written w = download(r.host, base, data);
        ASSERT_TRUE(w.ok);
        Bytes stored = r.phone.read_flash(base, uint32_t(data.size()));
        Bytes expected = data;
        if (k.fault) expected[k.fault->address - base] ^= k.fault->mask;
        for (size_t i = 0; i < k.before.size(); ++i) expected[i] &= k.before[i];
        EXPECT_EQ(stored, expected);
        EXPECT_EQ(w.last_answer, xor16(expected));
        EXPECT_EQ(w.end_checksum, xor16(expected));
        EXPECT_EQ(w.last_answer == xor16(data), !k.fault && k.before.empty());
    }
    // The cell stores wrong once by default: the next download over it lands right.
    Rig r(fast_checksum_loader());
    r.phone.inject(Fault::store_wrong(base + 10));
    ASSERT_TRUE(download(r.host, base, data).ok);
    exchange(r.host, 0x805, cat({le32(base), le32(base + 4998)}));
    Written again = download(r.host, base, data);
    EXPECT_EQ(r.phone.read_flash(base, uint32_t(data.size())), data);
    EXPECT_EQ(again.end_checksum, xor16(data));
    EXPECT_EQ(r.phone.sec_packs().size(), 2u);
}

TEST(Flash, LargeFlashErasesWholeSectorsAcrossTheSplitAndRefusesWritesBeyondIt) {
    PhoneConfig c = fast_checksum_loader();
    c.devices[0].sections = {{1024, 0x20000}};  // 128 MiB in sectors of 128 KiB
    Rig r(c);
    const uint32_t base = 0xA0000000, split = base + 0x4000000;
    ASSERT_EQ(r.phone.flash_size(), 0x8000000u);
    EXPECT_EQ(get32(exchange(r.host, 0x801, Bytes(172, 0)).payload, 8), 0x8000000u);
    r.phone.fill_flash(base, 0x8000000, 0x00);  // every byte programmed
    // An erase of the last word before the split and the first after it clears the two sectors
    // it touches, and nothing else.
    EXPECT_EQ(exchange(r.host, 0x805, cat({le32(split - 2), le32(split)})).payload, (Bytes{1, 0}));
    EXPECT_EQ(r.phone.read_flash(split - 0x20000 - 1, 1), Bytes{0x00});
    EXPECT_EQ(r.phone.read_flash(split - 0x20000, 0x40000), Bytes(0x40000, 0xFF));
    EXPECT_EQ(r.phone.read_flash(split + 0x20000, 1), Bytes{0x00});
    Frame done;
    for (int i = 0; i < 10 && !(done = exchange(r.host, 0x806, {0, 0})).payload.at(0); ++i) {
    }
    EXPECT_EQ(done.payload[0], 1);
    EXPECT_EQ(get32(done.payload, 1), split);

    // A write that runs past the end is refused whole with a flash report.
    exchange(r.host, 0x802, le32(base + 0x8000000 - 16));
    Frame f = exchange(r.host, 0x804, Bytes(32, 0x12));
    EXPECT_EQ(f.code, 0x041);
    EXPECT_EQ(get32(f.payload, 0), 1u);                         // flash module
    EXPECT_EQ(get32(f.payload, 16), base + 0x8000000 - 16);     // the address
    EXPECT_EQ(f.payload.at(40), 3);                             // Flash_error_state
    EXPECT_EQ(r.phone.read_flash(base + 0x8000000 - 16, 16), Bytes(16, 0x00));
    // Erasing it all brings the flash back to no memory in use.
    r.phone.fill_flash(base, 0x8000000, 0xFF);
    EXPECT_EQ(r.phone.read_flash(split, 4), Bytes(4, 0xFF));
}

TEST(Flash, ThirtyTwoPhonesAreFlashedAtOnceEachWithItsOwnImage) {
    TempDir dir;
    Simulator sim(dir.path);
    std::vector<Phone*> phones = add_phones(sim, fast_checksum_loader(), 32);
    sim.start();
    std::vector<Written> results(32);
    std::vector<std::thread> hosts;
    for (unsigned k = 0; k < 32; ++k)
        hosts.emplace_back([&, k] {
            Host h(phones[k]->link_path());
            results[k] = download(h, 0xA0000000 + k * 0x1000, pattern(20000, k));
        });
    for (auto& t : hosts) t.join();
    for (unsigned k = 0; k < 32; ++k) {
        SCOPED_TRACE(k + 1);
        ASSERT_TRUE(results[k].ok);
        EXPECT_EQ(phones[k]->read_flash(0xA0000000 + k * 0x1000, 20000), pattern(20000, k));
        EXPECT_EQ(results[k].end_checksum, xor16(pattern(20000, k)));
    }
}
