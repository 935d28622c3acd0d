// Transfer layer: splits one loader command exchange into packets, acknowledged or repeated as the
// exchange needs, with empty-packet skipping, a running checksum, progress and answer time-outs.
#include "transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bootmgr.h"
#include "channel.h"
#include "core.h"
#include "fileio.h"
#include "messages.h"
#include "packet.h"

namespace {

// ErrorTexts of this layer.
constexpr uint32_t E_CHANNEL_RANGE = 100;
constexpr uint32_t E_ALREADY_RECEIVING = 101;
constexpr uint32_t E_OPENED_TWICE = 102;
constexpr uint32_t E_BUSY = 103;
constexpr uint32_t E_NO_CHANNEL = 104;
constexpr uint32_t E_IN_USE = 105;
constexpr uint32_t E_WRITE_FILE = 106;
constexpr uint32_t E_FILE_WITH_LARGE_ANSWER = 107;
constexpr uint32_t E_COMMAND_TOO_LARGE = 108;
constexpr uint32_t E_NO_MEMORY = 109;
constexpr uint32_t E_FILE_NOT_FOUND = 111;
constexpr uint32_t E_SEEK = 112;
constexpr uint32_t E_FILE_ERROR = 113;
constexpr uint32_t E_READ = 114;
// The packet layer's texts for an exchange that failed without a reason of its own.
constexpr uint32_t E_PACKET_TRANSMISSION = 156;
constexpr uint32_t E_PACKET_RECEPTION = 157;

constexpr uint32_t kMaxAnswerLength = 0x40000000;
// The count of left-out packets travels in a 16-bit prefix field, so after 65535 of them the next
// packet is sent even when it is all 0xFF.
constexpr uint16_t kMaxSkipped = 0xFFFF;
constexpr uint32_t kSkipPrefixSize = 4;
constexpr uint32_t kMsPerSkippedPacket = 32;
constexpr uint32_t kSkipExtraMs = 1000;

// Serves both directions: where the data sent comes from and, in answer_destination, where the
// answer goes. SOURCE_NONE there means that no answer is set up.
enum Source : uint8_t { SOURCE_NONE = 0, SOURCE_MEMORY = 1, SOURCE_FILE = 2 };

// The request sent again for every answer chunk (case B), or the acknowledge every packet waits
// for (case A).
struct RepeatRequest {
  uint16_t command;
  // In case B this is the request's own payload, read again for every chunk, so the caller's
  // memory must outlive the last one. In case A only the length is used again, as the size of each
  // acknowledge.
  const uint8_t* data;
  uint32_t length;
};

struct XferChannel {
  uint8_t channel;
  uint8_t state;
  uint8_t acknowledged;  // every packet sent waits for its answer (case A)
  uint8_t checksum_mode;
  uint8_t last_progress;  // 255 = none reported yet
  bool repeat_set;
  RepeatRequest repeat;
  // A repeated read asks for each chunk by its count: the repeat sends this copy of its payload.
  bool repeat_counts;
  uint8_t repeat_count[2];

  uint16_t send_command;
  uint8_t send_progress;
  XferCompletion send_completion;
  uint8_t send_source;
  // send_remaining counts the bytes not yet taken into a packet. A packet read ahead is still
  // included until its turn to go out.
  uint32_t send_total, send_remaining;
  const uint8_t* memory_position;
  FileHandle send_file;
  uint8_t* send_buffer;
  uint32_t send_length;  // data bytes of the packet in the send buffer

  uint16_t answer_command;
  uint8_t answer_progress;
  XferCompletion answer_completion;
  uint8_t answer_destination;
  uint32_t answer_total, answer_remaining;
  // Bytes the next answer packet must bring. 16 bits are enough, since a packet holds at most 127
  // x 512 = 65024 bytes.
  uint16_t answer_chunk;
  uint8_t* write_position;
  uint8_t* memory_start;
  FileHandle answer_file;
  uint8_t* answer_buffer;

  uint32_t buffer_size;  // bytes of each of the two frame buffers
  uint16_t skipped;
  uint16_t last_skip_count;
  uint16_t running_checksum;
  uint16_t prefix_size;
  uint32_t packet_size;
  uint8_t prefetched, prefetch_ok;
  uint32_t prefetch_count;
  char answer_file_name[MESSAGE_BUFFER_SIZE];  // for the text of a failed write
  char send_file_name[MESSAGE_BUFFER_SIZE];    // for the text of a failed read
  char fill_error[MESSAGE_BUFFER_SIZE];        // why the last fill came up short, worded when it did
};

// Indexed by channel number, so slot 0 stays empty. The poll list holds the numbers of the open
// channels and must change together with this table.
XferChannel* g_channels[MAX_CHANNEL + 1];
uint8_t g_poll_list[MAX_CHANNEL];
uint32_t g_poll_count;

bool in_range(uint8_t channel) { return channel >= 1 && channel <= MAX_CHANNEL; }
XferChannel* find(uint8_t channel) { return in_range(channel) ? g_channels[channel] : nullptr; }

void note_activity() {
  if (Engine != nullptr) Engine->ActivityFlag = 1;
}

// A refusal's text into the channel's result text.
template <typename... Args>
void channel_error(uint8_t channel, uint32_t index, const Args&... args) {
  dl_set_error_text(channel, msg_format(MSG_KIND_ERROR, index, args...));
}

template <typename... Args>
void status_error(char* status, uint32_t index, const Args&... args) {
  msg_copy_text(status, msg_format(MSG_KIND_ERROR, index, args...));
}

void put_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

uint8_t units_of(uint8_t channel) {
  const uint8_t* caps = channel_capabilities(channel);
  return caps != nullptr ? caps[1] : 0;
}

bool skipping_agreed(uint8_t channel) {
  const uint8_t* caps = channel_capabilities(channel);
  return caps != nullptr && caps[5] == 1;
}

// False when the callback stopped the channel's job: the record may be reset or gone, and the
// caller returns without touching it.
[[nodiscard]] bool report_progress(XferChannel* x, uint32_t remaining, uint32_t total) {
  const uint8_t percent = xfer_percent(remaining, total);
  // Only a changed percentage is reported. The start value 255 lies outside 0..100, so the first
  // call of an exchange always reports.
  if (percent == x->last_progress) return true;
  x->last_progress = percent;
  char text[8];
  std::snprintf(text, sizeof text, "%i", int(percent));
  return dl_report(x->channel, DL_STATUS_PROGRESS, text);
}

void close_file(FileHandle& file) {
  if (file != nullptr) file_close(file);
  file = nullptr;
}

// Back to Idle; the completions stay.
void reset_record(XferChannel* x) {
  x->send_source = SOURCE_NONE;
  x->answer_destination = SOURCE_NONE;
  x->state = XFER_IDLE;
  x->repeat_set = false;
  x->repeat_counts = false;
  x->acknowledged = 0;
  x->skipped = 0;
  x->last_skip_count = 0;
  x->prefetched = 0;
  x->prefetch_ok = 0;
  x->prefetch_count = 0;
  close_file(x->answer_file);
  close_file(x->send_file);
  x->last_progress = 255;
}

// Data starts behind the frame header and, with skipping agreed, behind 4 bytes kept free for the
// prefix. send_packet can then write the prefix without moving the data.
uint8_t* data_area(XferChannel* x) { return x->send_buffer + kPacketHeaderSize + x->prefix_size; }

enum class Fill { Ok, Short, Stopped };

// Fills the send buffer with the next packet's data: Short when the file gave fewer bytes, Stopped
// when the progress callback stopped the job (nothing filled, the record left alone).
Fill fill_packet(XferChannel* x, bool prefetch) {
  if (x->send_progress && !report_progress(x, x->send_remaining, x->send_total)) return Fill::Stopped;
  const uint32_t n = std::min(x->send_remaining, x->packet_size);
  uint8_t* data = data_area(x);
  bool ok = true;
  if (x->send_source == SOURCE_FILE) {
    ok = file_read(x->send_file, data, n) == FILE_OK;
    // A prefetched packet fails only when its turn comes, after other file operations.
    if (!ok) {
      msg_copy_text(x->fill_error, msg_format(MSG_KIND_ERROR, E_FILE_ERROR, file_failure_text(x->send_file_name)));
    }
  } else if (n != 0) {
    std::memcpy(data, x->memory_position, n);
    x->memory_position += n;
  }
  if (prefetch) {
    x->prefetched = 1;
    x->prefetch_ok = ok ? 1 : 0;
    x->prefetch_count = n;
  } else {
    x->send_remaining -= n;
  }
  x->send_length = n;
  return ok ? Fill::Ok : Fill::Short;
}

void send_done(uint8_t channel, uint8_t success) {
  XferChannel* x = find(channel);
  // Only a channel in Tx is settled. A completion that comes after a reset to Idle changes
  // nothing.
  if (x == nullptr || x->state != XFER_TX) return;
  x->state = success ? XFER_TX_OK : XFER_TX_FAIL;
}

void receive_done(uint8_t channel, uint8_t success) {
  XferChannel* x = find(channel);
  if (x == nullptr || x->state != XFER_RX) return;
  x->state = success ? XFER_RX_OK : XFER_RX_FAIL;
}

// Sends the packet in the send buffer, or leaves it out when it is an all-0xFF packet that is not
// the last one.
void send_packet(XferChannel* x) {
  note_activity();
  const uint32_t n = x->send_length;
  uint8_t* data = data_area(x);
  // The last packet always goes out, since the skip count needs a packet to carry it. With packets
  // FF, FF, data, the first two are only counted and the third goes out with the prefix bytes 02
  // 00 00 00.
  if (x->prefix_size == kSkipPrefixSize && x->send_remaining != 0 && x->skipped < kMaxSkipped &&
      xfer_all_ff(data, n)) {
    ++x->skipped;
    // A left-out packet counts as sent at once, so the next poll goes on to the following one.
    x->state = XFER_TX_OK;
    return;
  }
  // The state must be Tx before pkt_send, because the completion may run inside that call and
  // send_done ignores every other state.
  x->state = XFER_TX;
  // Neither the prefix nor left-out packets enter the sum. Leaving a packet out does not change
  // it: such a packet is full, a multiple of 512 bytes, and an even number of 0xFFFF words XORs to
  // 0.
  if (x->checksum_mode) x->running_checksum ^= xfer_xor16(data, n);
  uint32_t length = n;
  if (x->prefix_size == kSkipPrefixSize) {
    length += kSkipPrefixSize;
    uint8_t* prefix = x->send_buffer + kPacketHeaderSize;
    put_u16(prefix, x->skipped);
    put_u16(prefix + 2, 0);
    x->last_skip_count = x->skipped;
    x->skipped = 0;
  }
  pkt_frame_set_header(x->send_buffer, x->send_command, uint16_t(length));
  const uint16_t result = pkt_send(x->channel, x->send_buffer, send_done);
  if (x->state != XFER_TX) return;  // settled by the completion inside the call
  if (result == PKT_SENDING) return;
  x->state = result == PKT_SENT ? XFER_TX_OK : XFER_TX_FAIL;
}

void post_answer_receive(XferChannel* x) {
  note_activity();
  // As in send_packet, the state comes first, so that a completion inside pkt_receive finds Rx and
  // can settle it.
  x->state = XFER_RX;
  const uint16_t result = pkt_receive(x->channel, x->answer_buffer, x->buffer_size, receive_done);
  if (x->state != XFER_RX) return;
  if (result == PKT_RECEIVING) return;
  x->state = result == PKT_ANSWER_OK ? XFER_RX_OK : XFER_RX_FAIL;
}

void rearm_acknowledge(XferChannel* x) {
  // Every acknowledge is stored over the one before, in memory or from the start of the file, so
  // only the answer to the last packet remains at the end.
  x->answer_total = x->answer_remaining = x->repeat.length;
  x->write_position = x->memory_start;
  if (x->answer_file != nullptr) file_seek(x->answer_file, 0);
  x->answer_chunk = uint16_t(std::min(x->repeat.length, x->packet_size));
}

// A file that ended before the exchange did: its text is the exchange's reason.
void fail_short_fill(XferChannel* x) {
  dl_set_error_text(x->channel, x->fill_error);
  x->state = XFER_TX_FAIL;
}

// The next packet after one that went out or was left out (steps 3 and 4 of a sent packet).
void send_next_packet(XferChannel* x) {
  if (x->prefetched) {
    x->prefetched = 0;
    if (!x->prefetch_ok) {
      fail_short_fill(x);
      return;
    }
    x->send_remaining -= x->prefetch_count;
    send_packet(x);
    return;
  }
  const Fill filled = fill_packet(x, false);
  if (filled == Fill::Stopped) return;
  if (filled == Fill::Short) {
    fail_short_fill(x);
    return;
  }
  send_packet(x);
}

void poll_tx_ok(XferChannel* x) {
  const bool answer_set = x->answer_destination != SOURCE_NONE;
  if (x->send_remaining == 0 && !x->prefetched) {
    x->skipped = 0;
    close_file(x->send_file);
    x->send_source = SOURCE_NONE;
    // The record is Idle before the callbacks run, so the completion may start a new exchange. The
    // answer is awaited only if the state is still Idle afterwards.
    x->state = XFER_IDLE;
    if (x->send_progress && !report_progress(x, 0, x->send_total)) return;
    if (XferCompletion done = x->send_completion) done(x->channel, 0, "");
    if (answer_set && x->state == XFER_IDLE) {
      // With the flag down, poll_rx_ok treats the coming answer as the final one and completes it,
      // instead of sending another packet.
      x->acknowledged = 0;
      post_answer_receive(x);
    }
    return;
  }
  // A packet that was left out never reached the loader, so there is no acknowledge to wait for; a
  // non-zero `skipped` goes straight to the next packet.
  if (x->acknowledged && answer_set && x->skipped == 0) {
    rearm_acknowledge(x);
    post_answer_receive(x);
    // The previous packet is out, so its buffer is free and the next one is read while the
    // acknowledge is on its way. The result can be ignored: a short read is kept in prefetch_ok,
    // and after a stop nothing here touches the record again.
    if (x->state == XFER_RX || x->state == XFER_RX_OK) (void)fill_packet(x, true);
    return;
  }
  send_next_packet(x);
}

// A failure's completions carry the packet layer's text for the failed direction, the reason for
// the channel unless a lower layer gave one already.
void fail_both(XferChannel* x) {
  XferCompletion send = x->send_completion;
  XferCompletion answer = x->answer_completion;
  const uint8_t channel = x->channel;
  const std::string text = msg_format(MSG_KIND_ERROR, E_PACKET_TRANSMISSION);
  if (send != nullptr) send(channel, 1, text.c_str());
  if (answer != nullptr) answer(channel, 1, text.c_str());
  if (XferChannel* again = find(channel)) reset_record(again);
}

void finish_answer(XferChannel* x, uint8_t code) {
  const uint8_t channel = x->channel;
  XferCompletion answer = x->answer_completion;
  reset_record(x);
  if (answer == nullptr) return;
  if (code == 0) answer(channel, 0, "");
  else answer(channel, code, std::string(msg_format(MSG_KIND_ERROR, E_PACKET_RECEPTION)).c_str());
}

void poll_rx_ok(XferChannel* x) {
  note_activity();
  // The answer must hold the whole chunk: a shorter one would leave stale bytes in the answer, a
  // longer one is cut to the chunk.
  const uint32_t announced = pkt_frame_length(x->answer_buffer);
  const uint32_t chunk = x->answer_chunk;
  if (announced < chunk) {
    finish_answer(x, 1);
    return;
  }
  const uint8_t* payload = x->answer_buffer + kPacketHeaderSize;
  if (x->answer_destination == SOURCE_FILE) {
    if (file_write(x->answer_file, payload, chunk) != FILE_OK) {
      // A file that did not take the bytes is a failed answer, never a complete one.
      channel_error(x->channel, E_WRITE_FILE, x->answer_file_name);
      finish_answer(x, 1);
      return;
    }
  } else if (x->write_position != nullptr && chunk != 0) {
    std::memcpy(x->write_position, payload, chunk);
    x->write_position += chunk;
  }
  x->answer_remaining -= std::min(x->answer_remaining, chunk);
  if (x->answer_progress && !report_progress(x, x->answer_remaining, x->answer_total)) return;

  if (x->answer_remaining == 0 && x->acknowledged) {
    rearm_acknowledge(x);
    send_next_packet(x);
    return;
  }
  if (x->answer_remaining == 0) {
    if (x->answer_destination == SOURCE_FILE) {
      const uint8_t closed = file_close(x->answer_file);
      x->answer_file = nullptr;
      if (closed != FILE_OK) {
        channel_error(x->channel, E_WRITE_FILE, x->answer_file_name);
        finish_answer(x, 1);
        return;
      }
    }
    finish_answer(x, 0);
    return;
  }
  if (!x->repeat_set) {
    finish_answer(x, 1);
    return;
  }
  // Case B: the same request again for the next chunk.
  x->send_completion = nullptr;
  x->answer_chunk = uint16_t(std::min(x->packet_size, x->answer_remaining));
  if (x->repeat_counts) put_u16(x->repeat_count, x->answer_chunk);
  x->send_source = SOURCE_MEMORY;
  x->memory_position = x->repeat.data;
  x->send_total = x->send_remaining = x->repeat.length;
  x->send_progress = 0;
  x->skipped = 0;
  x->last_skip_count = 0;
  if (fill_packet(x, false) == Fill::Stopped) return;
  send_packet(x);
}

void poll_one(XferChannel* x) {
  // Each call takes one step for a settled state. Tx and Rx wait for the packet layer, and Idle
  // has nothing to do.
  switch (x->state) {
    case XFER_TX_OK:
      if (x->send_source != SOURCE_NONE) poll_tx_ok(x);
      break;
    case XFER_TX_FAIL: fail_both(x); break;
    case XFER_RX_OK: poll_rx_ok(x); break;
    case XFER_RX_FAIL: finish_answer(x, 1); break;
    default: break;
  }
}

void free_record(XferChannel* x) {
  close_file(x->answer_file);
  close_file(x->send_file);
  dl_free(x->send_buffer);
  dl_free(x->answer_buffer);
  dl_free(x);
}

void rebuild_poll_list() {
  g_poll_count = 0;
  for (uint8_t channel = 1; channel <= MAX_CHANNEL; ++channel)
    if (g_channels[channel] != nullptr) g_poll_list[g_poll_count++] = channel;
}

// Starts a send once the refusals have been checked: the shape of the exchange, the first packet.
uint8_t start_send(XferChannel* x, uint16_t command, uint32_t length, uint8_t progress, XferCompletion completion) {
  x->send_command = command;
  x->send_total = x->send_remaining = length;
  x->send_progress = progress;
  x->send_completion = completion;
  x->running_checksum = 0;
  x->skipped = 0;
  x->last_skip_count = 0;
  x->repeat_set = false;
  x->repeat_counts = false;
  x->acknowledged = 0;
  x->prefetched = 0;
  if (x->answer_destination != SOURCE_NONE) {
    if (length > x->packet_size) {
      x->repeat = {command, x->memory_start, x->answer_total};
      x->repeat_set = true;
      x->acknowledged = 1;
    } else if (x->answer_total > x->packet_size) {
      x->repeat = {command, x->memory_position, length};
      x->repeat_set = true;
      // The loader refuses a read past the end of its flash: the last read of an area that ends
      // there must ask for no more than what remains.
      x->repeat_counts = command == ReqFlashReadBlock && length == sizeof x->repeat_count;
      if (x->repeat_counts) x->repeat.data = x->repeat_count;
    }
  }
  const Fill filled = fill_packet(x, false);
  if (filled == Fill::Stopped) return 1;
  if (filled == Fill::Short) {
    channel_error(x->channel, E_READ, x->send_source == SOURCE_FILE ? file_failure_text(x->send_file_name) : "");
    reset_record(x);
    return 1;
  }
  send_packet(x);
  if (x->state == XFER_TX_FAIL) {
    // The first packet could not go out: the exchange never started.
    reset_record(x);
    return 1;
  }
  return 0;
}

// The refusals every send shares.
XferChannel* send_record(uint8_t channel) {
  XferChannel* x = find(channel);
  if (x == nullptr) return nullptr;
  // Setting up an answer leaves the state at Idle, so a receive call followed by its send passes
  // this test.
  if (x->state != XFER_IDLE) {
    channel_error(channel, E_BUSY);
    return nullptr;
  }
  return x;
}

// A payload longer than one packet waits for one acknowledge per packet; that answer must fit in
// a packet.
bool answer_fits(XferChannel* x, uint32_t length) {
  if (x->answer_destination != SOURCE_NONE && length > x->packet_size && x->answer_total > x->packet_size) {
    channel_error(x->channel, E_COMMAND_TOO_LARGE);
    return false;
  }
  return true;
}

// The refusals of an answer set-up: false when refused; `x` stays null for a length of 0, which
// sets nothing up.
bool answer_record(uint8_t channel, uint32_t length, XferChannel*& x) {
  XferChannel* record = find(channel);
  if (record == nullptr || length > kMaxAnswerLength) return false;
  if (record->answer_destination != SOURCE_NONE) {
    channel_error(channel, E_ALREADY_RECEIVING);
    return false;
  }
  if (length != 0) x = record;
  return true;
}

void set_answer(XferChannel* x, uint16_t command, uint32_t length, uint8_t progress, XferCompletion completion,
                uint8_t destination, uint8_t* memory) {
  // The answer has to be set up before the send, because start_send chooses the shape of the
  // exchange from it. Nothing is received until the request has gone out.
  x->answer_command = command;
  x->answer_progress = progress;
  x->answer_completion = completion;
  x->answer_destination = destination;
  x->answer_total = x->answer_remaining = length;
  x->answer_chunk = uint16_t(std::min(length, x->packet_size));
  x->memory_start = x->write_position = memory;
}

// Gives both frame buffers `size` bytes; false (buffers unchanged) when memory is short.
bool size_buffers(XferChannel* x, uint32_t size) {
  auto* send = static_cast<uint8_t*>(dl_alloc(size));
  auto* answer = static_cast<uint8_t*>(dl_alloc(size));
  if (send == nullptr || answer == nullptr) {
    dl_free(send);
    dl_free(answer);
    return false;
  }
  // The old contents are not carried over, so this is for a record with no packet in either
  // buffer.
  dl_free(x->send_buffer);
  dl_free(x->answer_buffer);
  x->send_buffer = send;
  x->answer_buffer = answer;
  x->buffer_size = size;
  return true;
}

void apply_sizes(XferChannel* x) {
  const uint8_t units = units_of(x->channel);
  x->prefix_size = skipping_agreed(x->channel) ? kSkipPrefixSize : 0;
  x->packet_size = xfer_packet_size_for(units);
  // Never more than the buffers hold.
  const uint32_t room = x->buffer_size - kPacketOverhead - kSkipPrefixSize;
  // Matters when the buffers could not follow the capability bytes. 8 units ask for packets of
  // 4096 bytes, but buffers of 2062 hold the size at 2048.
  if (x->packet_size > room) x->packet_size = room;
}

}  // namespace

const char* xfer_state_name(uint8_t state) {
  static const char* const names[] = {"Idle", "Tx", "Tx Fail", "Tx Ok", "Rx", "Rx Fail", "Rx Ok"};
  return state < 7 ? names[state] : "";
}

uint32_t xfer_packet_size_for(uint8_t units) {
  if (units == 0) return kXferDefaultPacketSize;
  return uint32_t(std::min(units, kXferMaxUnits)) * kXferUnitBytes;
}

uint32_t xfer_buffer_size_for(uint8_t units) {
  const uint8_t u = std::min(units, kXferMaxUnits);
  return u > 4 ? u * kXferUnitBytes + kPacketOverhead + kSkipPrefixSize : kXferMinBufferSize;
}

uint8_t xfer_percent(uint32_t remaining, uint32_t total) {
  if (total == 0) return 100;
  uint64_t r = remaining, t = total;
  if (total > 10000000) {
    r /= 1000;
    t /= 1000;
  }
  // With 2048 of 5000 bytes left the part is 40 and the result 60. Because the part is rounded
  // down, 100 can appear while less than one percent is still left.
  const uint64_t part = r * 100 / t;
  return part >= 100 ? 0 : uint8_t(100 - part);
}

uint16_t xfer_xor16(const uint8_t* data, uint32_t length) {
  uint16_t sum = 0;
  // The bytes 01 02 03 04 05 give 0x0201 ^ 0x0403 = 0x0602; the fifth byte has no partner and is
  // ignored.
  for (uint32_t i = 0; i + 1 < length; i += 2) sum ^= uint16_t(data[i] | data[i + 1] << 8);
  return sum;
}

bool xfer_all_ff(const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (data[i] != 0xFF) return false;
  return true;
}

void xfer_init() {
  // The slots are overwritten and not freed, so records must be gone before this runs; xfer_exit
  // frees them.
  for (XferChannel*& x : g_channels) x = nullptr;
  g_poll_count = 0;
  // The packet layer words its failures into the channel's result text and times its packets by
  // this layer's answer time-out.
  pkt_set_hooks({dl_set_error_text, xfer_answer_timeout});
}

void xfer_exit() {
  for (XferChannel*& x : g_channels) {
    // Unlike xfer_close, this frees a record in any state and calls no completion.
    if (x != nullptr) free_record(x);
    x = nullptr;
  }
  g_poll_count = 0;
}

bool xfer_open(uint8_t channel, char* status) {
  if (!in_range(channel)) {
    status_error(status, E_CHANNEL_RANGE, int(channel));
    return false;
  }
  if (g_channels[channel] != nullptr) {
    status_error(status, E_OPENED_TWICE, int(channel));
    return false;
  }
  auto* x = static_cast<XferChannel*>(dl_alloc(sizeof(XferChannel)));
  if (x == nullptr) {
    status_error(status, E_NO_MEMORY);
    return false;
  }
  *x = XferChannel{};
  x->channel = channel;
  x->state = XFER_IDLE;
  x->last_progress = 255;
  if (!size_buffers(x, xfer_buffer_size_for(units_of(channel)))) {
    dl_free(x);
    status_error(status, E_NO_MEMORY);
    return false;
  }
  // Needs the buffers first, because the limit on the packet size is worked out from buffer_size.
  // The record enters the tables only after this, so the failures above have nothing to undo
  // there.
  apply_sizes(x);
  g_channels[channel] = x;
  g_poll_list[g_poll_count++] = channel;
  return true;
}

bool xfer_close(uint8_t channel, char* status) {
  XferChannel* x = find(channel);
  if (x == nullptr) {
    status_error(status, E_NO_CHANNEL, int(channel));
    return false;
  }
  // A channel in the middle of an exchange has to be reset before it can be closed. An answer that
  // is merely set up does not prevent closing; free_record closes its file.
  if (x->state != XFER_IDLE) {
    status_error(status, E_IN_USE);
    return false;
  }
  free_record(x);
  g_channels[channel] = nullptr;
  rebuild_poll_list();
  return true;
}

void xfer_resize(uint8_t channel) {
  XferChannel* x = find(channel);
  if (x == nullptr) return;
  const uint8_t units = std::min(units_of(channel), kXferMaxUnits);
  // The packet layer may still hold the buffers of an exchange in progress: only an idle record
  // gets new ones.
  if (units > 4 && x->state == XFER_IDLE && xfer_buffer_size_for(units) != x->buffer_size) {
    // When memory is short the old buffers stay in use and apply_sizes holds the packet size to
    // them. For 4 units or fewer larger buffers are kept and only the packets shrink.
    if (!size_buffers(x, xfer_buffer_size_for(units))) channel_error(channel, E_NO_MEMORY);
  }
  apply_sizes(x);
}

void xfer_reset_channel(uint8_t channel) {
  XferChannel* x = find(channel);
  if (x == nullptr) return;
  reset_record(x);
  x->send_completion = nullptr;
  x->answer_completion = nullptr;
}

uint8_t xfer_receive(uint8_t channel, uint16_t command, uint8_t* memory, uint32_t length, uint8_t progress,
                     XferCompletion completion) {
  XferChannel* x = nullptr;
  if (!answer_record(channel, length, x)) return 1;
  if (x != nullptr) set_answer(x, command, length, progress, completion, SOURCE_MEMORY, memory);
  return 0;
}

uint8_t xfer_receive_file(uint8_t channel, uint16_t command, const char* file_name, uint32_t, uint32_t length,
                          uint8_t progress, XferCompletion completion) {
  XferChannel* x = nullptr;
  if (!answer_record(channel, length, x)) return 1;
  if (x == nullptr) return 0;
  // Opened only after the refusals, so a refused call does not replace an existing file.
  FileHandle file = file_open(file_name, FILE_MODE_WRITE_NEW);
  if (file == nullptr) {
    channel_error(channel, E_WRITE_FILE, file_name);
    return 1;
  }
  x->answer_file = file;
  std::snprintf(x->answer_file_name, sizeof x->answer_file_name, "%s", file_name);
  set_answer(x, command, length, progress, completion, SOURCE_FILE, nullptr);
  return 0;
}

uint8_t xfer_send(uint8_t channel, uint16_t command, const uint8_t* memory, uint32_t length, uint8_t progress,
                  XferCompletion completion) {
  XferChannel* x = send_record(channel);
  if (x == nullptr || !answer_fits(x, length)) return 1;
  // The record is touched only after both checks, so a refused send leaves it, and an answer set
  // up earlier, as they were.
  x->send_source = SOURCE_MEMORY;
  x->memory_position = memory;
  return start_send(x, command, length, progress, completion);
}

uint8_t xfer_send_file(uint8_t channel, uint16_t command, const char* file_name, uint32_t file_offset,
                       uint32_t length, uint8_t progress, XferCompletion completion) {
  XferChannel* x = send_record(channel);
  if (x == nullptr) return 1;
  if (x->answer_destination == SOURCE_FILE ||
      (x->answer_destination != SOURCE_NONE && x->answer_total > x->packet_size)) {
    channel_error(channel, E_FILE_WITH_LARGE_ANSWER);
    return 1;
  }
  FileHandle file = file_open(file_name, FILE_MODE_READ);
  if (file == nullptr) {
    channel_error(channel, E_FILE_NOT_FOUND, file_name);
    return 1;
  }
  if (file_seek(file, file_offset) != FILE_OK) {
    file_close(file);
    channel_error(channel, E_SEEK, file_name);
    return 1;
  }
  // From here the record owns the handle; it is closed when the last packet is out or when the
  // record is reset. Until the seek has succeeded it has to be closed by hand.
  x->send_file = file;
  std::snprintf(x->send_file_name, sizeof x->send_file_name, "%s", file_name);
  x->send_source = SOURCE_FILE;
  x->memory_position = nullptr;
  return start_send(x, command, length, progress, completion);
}

uint16_t xfer_checksum(uint8_t channel) {
  XferChannel* x = find(channel);
  return x != nullptr ? x->running_checksum : 0;
}

void xfer_clear_checksum(uint8_t channel) {
  if (XferChannel* x = find(channel)) x->running_checksum = 0;
}

void xfer_set_checksum_mode(uint8_t channel, uint8_t value) {
  if (XferChannel* x = find(channel)) x->checksum_mode = value;
}

uint32_t xfer_answer_timeout(uint8_t channel) {
  XferChannel* x = find(channel);
  if (x == nullptr) return kXferNoRecordTimeoutMs;
  const uint32_t base = Engine != nullptr ? Engine->AnswerTimeout.load() : kXferNoRecordTimeoutMs;
  if (x->prefix_size == 0 || x->last_skip_count == 0) return base;
  // The loader gets extra time for the packets left out before the one last sent: with 100 of them
  // and a base of 2000 ms, 100 x 32 + 2000 + 1000 = 6200 ms.
  return uint32_t(x->last_skip_count) * kMsPerSkippedPacket + base + kSkipExtraMs;
}

uint32_t xfer_packet_size(uint8_t channel) {
  XferChannel* x = find(channel);
  return x != nullptr ? x->packet_size : kXferDefaultPacketSize;
}

uint16_t xfer_prefix_size(uint8_t channel) {
  XferChannel* x = find(channel);
  return x != nullptr ? x->prefix_size : 0;
}

uint8_t xfer_state(uint8_t channel) {
  XferChannel* x = find(channel);
  return x != nullptr ? x->state : uint8_t(XFER_IDLE);
}

void xfer_poll() {
  // A completion may reset channels: walk a copy and look each record up again.
  uint8_t list[MAX_CHANNEL];
  const uint32_t count = g_poll_count;
  std::copy(g_poll_list, g_poll_list + count, list);
  // A channel closed by an earlier completion in this pass is found as null and passed over; one
  // opened during the pass is first polled in the next.
  for (uint32_t i = 0; i < count; ++i)
    if (XferChannel* x = find(list[i])) poll_one(x);
}
