// A loader's answer frame as the packet layer checks it once it is in: the header's length against
// the receive buffer, the checksum, and an error report's decoding into its log lines.
#include <cstring>
#include <vector>

#include "packet.h"
#include "targeterr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPacketHeaderSize) return 0;
  // The receive buffer holds exactly the input: a body the header announces beyond it is refused
  // before any of it is read, as the layer refuses a length its buffer cannot take.
  const uint16_t length = pkt_frame_length(data);
  if (kPacketOverhead + length > size) return 0;
  const uint16_t command = pkt_frame_command(data);
  if (command == IndErrorMsg) {
    TgtErrorText report{};
    tgt_decode_error(data + kPacketHeaderSize, length, report);
    size_t total = 0;
    tgt_report_lines(report, [](void* context, const char* line) { *static_cast<size_t*>(context) += std::strlen(line); },
                     &total);
  } else {
    (void)(pkt_checksum(data) == pkt_frame_checksum(data));
  }
  // Sealing a copy gives a frame whose checksum holds.
  std::vector<uint8_t> copy(data, data + kPacketOverhead + length);
  pkt_frame_seal(copy.data());
  if (pkt_checksum(copy.data()) != pkt_frame_checksum(copy.data())) __builtin_trap();
  return 0;
}
