// Test fixture writer: program files and boot files with a 2468-byte little-endian header, built
// byte by byte from the file format (not with the engine's own reader).
#include "prgfile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace prgfile {

// Builds program and boot files in memory and saves them, giving a test control over header words
// and payload bytes. Header holds the raw header bytes, while File keeps the payloads apart until
// bytes() lays everything out; write() saves that result. The setters return their object so calls
// chain, and the last write to a header word wins, so a deliberately wrong length or checksum must
// be set after image().
std::uint16_t xor16(const std::vector<std::uint8_t>& data) {
  std::uint16_t sum = 0;
  // Testing i + 1 instead of subtracting from size() keeps an empty vector from wrapping around;
  // it gives 0. Bytes 01 02 03 04 05 give 0x0201 ^ 0x0403 = 0x0602, with 05 left out.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    sum ^= static_cast<std::uint16_t>(data[i] | data[i + 1] << 8);
  return sum;
}

Header::Header() {
  set32(off::PrgFormat, FORMAT_BOOT);
  set32(off::DataOffset, HEADER_SIZE);
}

Header& Header::set32(std::size_t offset, std::uint32_t value) {
  if (offset + 4 > HEADER_SIZE) throw std::out_of_range("header word beyond the header");
  // The low byte goes first on any host: 0x01FEDABE is stored as BE DA FE 01.
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return *this;
}

std::uint32_t Header::get32(std::size_t offset) const {
  if (offset + 4 > HEADER_SIZE) throw std::out_of_range("header word beyond the header");
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | bytes_[offset + i];
  return v;
}

Header& Header::set_bytes(std::size_t offset, const void* data, std::size_t size) {
  if (offset + size > HEADER_SIZE) throw std::out_of_range("header bytes beyond the header");
  std::memcpy(bytes_.data() + offset, data, size);
  return *this;
}

Header& Header::set_text(std::size_t offset, const std::string& text, std::size_t field_size) {
  if (offset + field_size > HEADER_SIZE) throw std::out_of_range("header text beyond the header");
  std::memset(bytes_.data() + offset, 0, field_size);
  // The field was zeroed first, so a shorter text ends in zeros; one that fills the field has no
  // closing zero.
  std::memcpy(bytes_.data() + offset, text.data(), std::min(text.size(), field_size));
  return *this;
}

Header& Header::region(int i, std::uint32_t start, std::uint32_t area_length, std::uint32_t used_length,
                       std::uint32_t flags) {
  if (i < 0 || i > 7) throw std::out_of_range("load region index");
  // Region 7 starts at 2340 + 16 * 7 = 2452 and its fourth word ends at 2468, exactly the end of
  // the header.
  const std::size_t base = off::LoadRegions + 16 * static_cast<std::size_t>(i);
  set32(base, start).set32(base + 4, area_length).set32(base + 8, used_length).set32(base + 12, flags);
  return set32(off::RegionTableMark, REGION_TABLE_MARK);
}

Header& Header::digest(const std::array<std::uint32_t, 5>& words) {
  for (std::size_t i = 0; i < 5; ++i) set32(off::BootDigest + 4 * i, words[i]);
  return *this;
}

Header& Header::copy_area(const Header& from, std::size_t offset, std::size_t size) {
  if (offset + size > HEADER_SIZE) throw std::out_of_range("header area beyond the header");
  std::memcpy(bytes_.data() + offset, from.bytes_.data() + offset, size);
  return *this;
}

File& File::image(std::vector<std::uint8_t> data, bool set_checksum) {
  image_ = std::move(data);
  header.set32(off::DataLength, static_cast<std::uint32_t>(image_.size()));
  if (set_checksum) header.set32(off::Checksum, xor16(image_));
  return *this;
}

File& File::psi(std::vector<std::uint8_t> loader) {
  psi_ = std::move(loader);
  return *this;
}

File& File::ebl(std::vector<std::uint8_t> loader) {
  ebl_ = std::move(loader);
  return *this;
}

File& File::place(std::size_t file_offset, const std::vector<std::uint8_t>& bytes) {
  placed_.emplace_back(file_offset, bytes);
  return *this;
}

File& File::truncate(std::size_t size) {
  truncate_ = size;
  return *this;
}

// Works on a copy of the header, so the loader offsets computed here never reach the public one
// and repeated calls give the same file. For a non-empty loader they replace values a test set
// itself; place() can still override them in the output.
std::vector<std::uint8_t> File::bytes() const {
  Header h = header;
  const std::size_t data_offset = h.get32(off::DataOffset);
  // With DataOffset 2468, a 100-byte image, a 10-byte PSI and a 20-byte EBL, the PSI lands at
  // 2568, the EBL at 2578 and the file ends at 2598. The maximum keeps room for the whole header
  // when DataOffset is set lower.
  std::size_t end = std::max<std::size_t>(HEADER_SIZE, data_offset + image_.size());
  // The loaders follow the image data; their offsets and lengths go into the header.
  const std::size_t psi_at = end, ebl_at = psi_at + psi_.size();
  if (!psi_.empty()) {
    h.set32(off::PsiOffset, static_cast<std::uint32_t>(psi_at));
    h.set32(off::PsiLength, static_cast<std::uint32_t>(psi_.size()));
  }
  if (!ebl_.empty()) {
    h.set32(off::EblOffset, static_cast<std::uint32_t>(ebl_at));
    h.set32(off::EblLength, static_cast<std::uint32_t>(ebl_.size()));
  }
  end = ebl_at + ebl_.size();
  std::vector<std::uint8_t> out(end, 0);
  auto put = [&out](std::size_t at, const std::vector<std::uint8_t>& b) {
    if (out.size() < at + b.size()) out.resize(at + b.size(), 0);
    std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  };
  std::copy(h.bytes().begin(), h.bytes().end(), out.begin());
  put(data_offset, image_);
  put(psi_at, psi_);
  put(ebl_at, ebl_);
  // Placed bytes go in after header, image and loaders, so they overwrite them; of two overlapping
  // placements the later one stays.
  for (const auto& [at, b] : placed_) put(at, b);
  // Cutting comes last and only shortens: a size beyond the end changes nothing.
  if (out.size() > truncate_) out.resize(truncate_);
  return out;
}

std::string File::write(const std::string& path) const {
  const auto b = bytes();
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  // A failed open is caught here too, since writing to a failed stream leaves it failed.
  if (!f) throw std::runtime_error("cannot write " + path);
  return path;
}

File boot_file(std::uint32_t chipset, std::vector<std::uint8_t> psi, std::vector<std::uint8_t> ebl) {
  File f;
  f.header.set32(off::PrgFormat, FORMAT_BOOT).set32(off::ChipsetId, chipset).set32(off::BootBaudRate, 115200);
  f.psi(std::move(psi)).ebl(std::move(ebl));
  return f;
}

File program_file(std::vector<std::uint8_t> data, std::uint32_t load_address, std::uint32_t format) {
  File f;
  f.header.set32(off::PrgFormat, format).set32(off::LoadAddress, load_address);
  f.image(std::move(data));
  return f;
}

File program_file_for(const Header& boot, std::vector<std::uint8_t> data, std::uint32_t format) {
  File f = program_file(std::move(data), boot.get32(off::LoadAddress), format);
  f.header.copy_area(boot, off::MemoryMap, MEMORY_MAP_SIZE);
  return f;
}

Header phone_boot_header(std::uint32_t chipset, std::uint32_t boot_baud) {
  Header h;
  h.set32(off::ChipsetId, chipset)
      .set32(off::BootBaudRate, boot_baud)
      .set32(off::FlashStart, PHONE_FLASH_START)
      .set32(off::FlashLength, PHONE_FLASH_SIZE)
      .set32(off::FlashSize, PHONE_FLASH_SIZE);
  return h;
}

Header phone_program_header(std::uint32_t eep_start, std::uint32_t eep_length, std::uint32_t chipset) {
  Header h = phone_boot_header(chipset);
  h.set32(off::LoadAddress, PHONE_FLASH_START)
      .set32(off::MainImageAddress, PHONE_FLASH_START)
      .set32(off::SwEepVersionAddr, PHONE_FLASH_START)
      .set32(off::EepStart, eep_start)
      .set32(off::EepLength, eep_length);
  return h;
}

}  // namespace prgfile
