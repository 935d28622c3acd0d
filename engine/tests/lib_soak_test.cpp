// The soak: 32 phones flashed run after run through the public header in callback mode. Each run
// boots the phone from its ROM, downloads an FLS image unlike the one before and ends with the end
// of process; every image must land byte for byte, and the heap in use must stay flat once the
// first runs have warmed the engine up. The suite runs a short form (under the leak checker of the
// sanitized build); ZELK_SOAK_RUNS=50 runs the long one, which also judges the heap.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lib_phone_fixture.h"
#include "prgfile.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainHeap = false;  // a sanitizer's own allocator: mallinfo2 says nothing of the heap
#else
constexpr bool kPlainHeap = true;
#endif

constexpr uint32_t kBase = 0xA0000000u;
constexpr uint32_t kPhones = 32;
constexpr uint32_t kImage = 0x5000;

// What the callback keeps: counters only, so that the soak's own records do not grow the heap.
std::atomic<uint32_t> g_ends[kPhones + 1];
std::atomic<uint32_t> g_failures{0};
std::mutex g_text_guard;
char g_last_failure[400];

void count_end(uint8_t channel, StatusCode code, const char* text) {
  if (code != DL_STATUS_DONE && code != DL_STATUS_FAILED) return;
  if (code == DL_STATUS_FAILED) {
    std::lock_guard<std::mutex> hold(g_text_guard);
    std::snprintf(g_last_failure, sizeof g_last_failure, "channel %u: %s", unsigned(channel), text ? text : "");
    ++g_failures;
  }
  if (channel <= kPhones) ++g_ends[channel];
}

std::vector<uint8_t> image_of(uint32_t run, uint32_t channel) {
  std::vector<uint8_t> out(kImage);
  uint32_t x = (run * 977u + channel) * 2654435761u + 1;
  for (uint8_t& b : out) b = uint8_t((x = x * 1103515245u + 12345) >> 16);
  return out;
}

unsigned soak_runs() {
  const char* runs = std::getenv("ZELK_SOAK_RUNS");
  return runs && std::atoi(runs) > 2 ? unsigned(std::atoi(runs)) : 5;
}

class Soak : public enginetest::LibPhoneTest {};

TEST_F(Soak, ThirtyTwoPhonesRunAfterRunLandEveryImageAndKeepTheHeapFlat) {
  for (auto& e : g_ends) e = 0;
  g_failures = 0;
  A.init_callback(count_end);
  auto eop = A.end_of_process;
  ASSERT_NE(eop, nullptr);

  std::vector<phonesim::Phone*> phones;
  for (uint8_t ch = 1; ch <= kPhones; ++ch) phones.push_back(&com_phone(ch, phonesim::PhoneConfig{}));
  prgfile::Header boot;
  boot.set32(prgfile::off::ChipsetId, 5)
      .set32(prgfile::off::BootBaudRate, 115200)
      .set32(prgfile::off::FlashStart, kBase)
      .set32(prgfile::off::FlashLength, 0x400000)
      .set32(prgfile::off::FlashSize, 0x400000)
      .set32(prgfile::off::LoadAddress, kBase)
      .set32(prgfile::off::MainImageAddress, kBase)
      .set32(prgfile::off::EepStart, kBase + 0x380000)
      .set32(prgfile::off::EepLength, 0x2000)
      .set32(prgfile::off::SwEepVersionAddr, kBase)
      .set32(prgfile::off::EepVersionAddr, kBase + 0x380000)
      .set32(prgfile::off::SwVersionAddr, kBase + 0x3E0000);
  // Two files a channel, written in turn: each run's image differs from the one before.
  std::vector<std::string> files[2];
  for (uint32_t ch = 1; ch <= kPhones; ++ch)
    for (int i = 0; i < 2; ++i) files[i].push_back(Files.file("s" + std::to_string(ch) + "_" + std::to_string(i) + ".fls"));

  const unsigned runs = soak_runs();
  const unsigned warm_up = 2;
  std::vector<size_t> heap;
  const auto began = std::chrono::steady_clock::now();
  char status[400];
  for (unsigned run = 0; run < runs; ++run) {
    SCOPED_TRACE(run);
    // A new phone in every socket: each boots from its ROM.
    for (phonesim::Phone* p : phones) {
      p->set_mode(phonesim::Mode::Boot);
      p->clear_received();  // the simulated phone's own record of the run
    }
    for (uint8_t ch = 1; ch <= kPhones; ++ch) {
      prgfile::File f = prgfile::program_file(image_of(run, ch), kBase);
      f.header.copy_area(boot, prgfile::off::MemoryMap, prgfile::MEMORY_MAP_SIZE);
      f.write(files[run % 2][ch - 1]);
    }
    // Each step on every channel at once: boot, download, end of process.
    for (int step = 0; step < 3; ++step) {
      std::vector<uint32_t> before(kPhones + 1);
      for (uint8_t ch = 1; ch <= kPhones; ++ch) {
        before[ch] = g_ends[ch];
        int32_t result = DL_ERROR;
        if (step == 0) result = A.boot_bin(ch, boot.data(), nullptr, status);
        if (step == 1) result = A.fls(ch, files[run % 2][ch - 1].c_str(), status);
        if (step == 2) result = eop(ch, status);
        ASSERT_EQ(result, DL_OK) << int(ch) << " step " << step << ": " << status;
      }
      for (uint8_t ch = 1; ch <= kPhones; ++ch)
        ASSERT_TRUE(enginetest::wait_until([&] { return g_ends[ch] > before[ch]; }, 60000))
            << int(ch) << " step " << step;
      ASSERT_EQ(g_failures.load(), 0u) << g_last_failure;
    }
    for (uint8_t ch = 1; ch <= kPhones; ++ch)
      ASSERT_EQ(phones[ch - 1]->read_flash(kBase, kImage), image_of(run, ch)) << int(ch);
    heap.push_back(mallinfo2().uordblks);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%u runs of %u phones in %.1f s; heap in use after run 1, %u and %u: %zu, %zu, %zu bytes\n", runs,
              kPhones, seconds, warm_up, runs, heap.front(), heap[warm_up - 1], heap.back());
  // A few runs say nothing of a trend against the phones' noise: the long form judges the heap.
  if (kPlainHeap && runs >= 20) {
    // Flat: the engine's own allocations come back to the same figure run after run. The simulated
    // phones' input buffers share the process and grow by a few KiB a run, more on a loaded machine,
    // so the bound is 1 KiB a phone and run: far below one image leaked by a job (20 KiB each).
    const long long grown = static_cast<long long>(heap.back()) - static_cast<long long>(heap[warm_up - 1]);
    const long long bound = 1024 * kPhones * static_cast<long long>(runs - warm_up);
    EXPECT_LT(grown, bound) << "the heap grew by " << grown << " bytes over " << runs - warm_up << " runs";
  }
}

}  // namespace
