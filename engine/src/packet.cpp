// Packet layer: the boot loader's packet frame, its checksum and command codes, and one
// PacketChannel per channel that sends a request frame and receives and checks its answer.
#include "packet.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "link.h"
#include "messages.h"

const char* const LoaderCommandNames[] = {
    "Errors",          "RspChecksumError",     "RspRxTimeoutError",
    "ErrorHandling",   "IndErrorMsg",          "IndWarningMsg",       "IndInfoMsg",     "IndDebugPackage",
    "MainStuff",       "ReqRetransmission",    "CnfBaudChange",       "ErrWrongBaudrate",
    "ReqCfiInfo_1",    "ReqCfiInfo_2",         "ReqSetProtConf",
    "TestAndDebug",    "RspRxLoopback",        "ReqSetLed",
    "LowLevelService", "ReqSetRamWorkAddress", "ReqWriteToRam",       "ReqExecuteFromRam",
    "ReqSecStart",     "ReqSecEnd",            "ReqCloseHandle",      "ReqBootloaderVer",
    "ReqForceHwReset",
    "FlashFunctions",  "ReqFlashId",           "ReqFlashSetAddress",  "ReqFlashReadBlock",
    "ReqFlashWriteBlock", "ReqFlashEraseStart", "ReqFlashEraseCheck", "ReqFlashReadChecksum",
    "ReqCompressedPackage",
    "Last_pack",
};
const size_t LoaderCommandNameCount = std::size(LoaderCommandNames);

namespace {

uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put_u16(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

}  // namespace

uint16_t pkt_frame_command(const uint8_t* frame) { return get_u16(frame + 2); }
uint16_t pkt_frame_length(const uint8_t* frame) { return get_u16(frame + 4); }
uint16_t pkt_frame_checksum(const uint8_t* frame) {
  return get_u16(frame + kPacketHeaderSize + pkt_frame_length(frame));
}

void pkt_frame_set_header(uint8_t* frame, uint16_t command, uint16_t length) {
  put_u16(frame + 2, command);
  put_u16(frame + 4, length);
}

uint16_t pkt_checksum(const uint8_t* frame) {
  const uint16_t length = pkt_frame_length(frame);
  uint32_t sum = uint32_t(pkt_frame_command(frame)) + length;
  const uint8_t* payload = frame + kPacketHeaderSize;
  for (uint32_t i = 0; i < length; ++i) sum += payload[i];
  return uint16_t(sum);
}

size_t pkt_frame_seal(uint8_t* frame) {
  const size_t length = pkt_frame_length(frame);
  put_u16(frame, kPacketStartWord);
  put_u16(frame + kPacketHeaderSize + length, pkt_checksum(frame));
  put_u16(frame + kPacketHeaderSize + length + 2, kPacketEndWord);
  return length + kPacketOverhead;
}

// ---- PacketChannel ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kDefaultAnswerTimeoutMs = 6000;

PacketChannel* g_channels[MAX_CHANNEL + 1];
uint8_t g_poll_list[MAX_CHANNEL];
uint32_t g_poll_count;
uint32_t g_record_count;
uint16_t g_previous_result, g_result;
uint16_t g_previous_detail, g_detail = PKT_DETAIL_NONE;
PacketHooks g_hooks;

void set_module(uint16_t result, uint16_t detail) {
  g_previous_result = g_result;
  g_result = result;
  g_previous_detail = g_detail;
  g_detail = detail;
}
uint16_t module_result(uint16_t result) {
  g_previous_result = g_result;
  g_result = result;
  return result;
}

void set_result(PacketChannel* pc, uint16_t result) {
  pc->previous_result = pc->result;
  pc->result = result;
}
void set_detail(PacketChannel* pc, uint16_t detail) {
  pc->previous_detail = pc->detail;
  pc->detail = detail;
}

// ErrorTexts `index`, formatted with the channel number, into the channel's result text.
void error_text(uint8_t channel, uint32_t index) {
  if (g_hooks.error_text != nullptr) g_hooks.error_text(channel, msg_format(MSG_KIND_ERROR, index, channel));
}

// Open, close and reset refuse channel 0 as well.
uint16_t refuse_out_of_range(uint8_t channel) {
  error_text(channel, 150);
  return module_result(PKT_OUT_OF_RANGE);
}

uint32_t answer_timeout(uint8_t channel) {
  return g_hooks.answer_timeout != nullptr ? g_hooks.answer_timeout(channel) : kDefaultAnswerTimeoutMs;
}

void note_activity() {
  if (Engine != nullptr) Engine->ActivityFlag = 1;
}

PacketChannel* find(uint8_t channel) { return channel <= MAX_CHANNEL ? g_channels[channel] : nullptr; }

// Each completion is taken out of the record before it is called, so that it runs once per
// exchange, and the record is not touched after the call (the completion may start the next
// exchange or reset the channel).
void complete_send(PacketChannel* pc, uint8_t success) {
  PktCompletion done = pc->send_completion;
  pc->send_completion = nullptr;
  if (done != nullptr) done(pc->channel, success);
}
void complete_receive(PacketChannel* pc, uint8_t success) {
  PktCompletion done = pc->receive_completion;
  pc->receive_completion = nullptr;
  if (done != nullptr) done(pc->channel, success);
}

void fail(PacketChannel* pc, uint16_t result, uint16_t detail) {
  set_result(pc, result);
  set_detail(pc, detail);
  pc->state = PKT_STATE_FAILED;
  pc->body_pending = 0;
}

// Refusal of a send or a receive while an exchange is in progress; it also ends that exchange,
// whose completion the poll then delivers with 0.
uint16_t refuse_busy(PacketChannel* pc) {
  uint16_t detail;
  uint32_t text;
  switch (pc->state) {
    case PKT_STATE_SENDING: detail = PKT_DETAIL_BUSY_SENDING, text = 158; break;
    case PKT_STATE_HEADER:
    case PKT_STATE_BODY: detail = PKT_DETAIL_BUSY_RECEIVING, text = 159; break;
    case PKT_STATE_FAILED: detail = PKT_DETAIL_FAILED_STATE, text = 161; break;
    default: detail = PKT_DETAIL_UNKNOWN, text = 160; break;
  }
  set_detail(pc, detail);
  error_text(pc->channel, text);
  set_result(pc, PKT_FAILED);
  pc->state = PKT_STATE_FAILED;
  return PKT_FAILED;
}

// The idle record of a channel for a new exchange; null with the refusal's result when there is none.
PacketChannel* exchange_record(uint8_t channel, uint16_t* refused) {
  if (channel > MAX_CHANNEL) {
    error_text(channel, 150);
    *refused = module_result(PKT_OUT_OF_RANGE);
    return nullptr;
  }
  PacketChannel* pc = g_channels[channel];
  if (pc == nullptr) {
    error_text(channel, 152);
    *refused = module_result(PKT_NO_CHANNEL);
    return nullptr;
  }
  note_activity();
  if (pc->state != PKT_IDLE) {
    *refused = refuse_busy(pc);
    return nullptr;
  }
  return pc;
}

void rebuild_poll_list() {
  g_poll_count = 0;
  for (uint8_t channel = 1; channel <= MAX_CHANNEL; ++channel)
    if (g_channels[channel] != nullptr) g_poll_list[g_poll_count++] = channel;
}

void send_done(uint8_t channel);
void receive_done(uint8_t channel, uint32_t count);

// The first line of a text that holds any, without its line breaks ("\nError in EBL target" gives
// "Error in EBL target").
std::string first_text_line(const char* text) {
  const char* from = text;
  while (*from == '\n' || *from == '\r') ++from;
  const char* to = from;
  while (*to != 0 && *to != '\n' && *to != '\r') ++to;
  return std::string(from, to);
}

void check_answer(PacketChannel* pc) {
  const uint8_t* frame = pc->receive_buffer;
  const uint16_t command = pkt_frame_command(frame);
  bool good = false;
  if (command == IndErrorMsg) {
    tgt_decode_error(frame + kPacketHeaderSize, pkt_frame_length(frame), pc->error_report);
    // A callback may abort or close the channel: the lines come from a copy, stop with the job, and
    // the record is not touched again once it was stopped.
    const TgtErrorText report = pc->error_report;
    struct Lines {
      uint8_t channel;
      uint32_t stops;
      std::string first;  // the report's first line of text: the exchange's reason
    } lines{pc->channel, dl_stop_count(pc->channel), {}};
    tgt_report_lines(report, [](void* context, const char* line) {
      auto* l = static_cast<Lines*>(context);
      if (l->first.empty()) l->first = first_text_line(line);
      if (dl_stop_count(l->channel) == l->stops) status_report(l->channel, DL_STATUS_MESSAGE, line);
    }, &lines);
    if (dl_stop_count(lines.channel) != lines.stops) return;
    if (g_hooks.error_text != nullptr && !lines.first.empty()) g_hooks.error_text(lines.channel, lines.first.c_str());
  } else if (command != RspChecksumError && command != RspRxTimeoutError && command != ReqRetransmission) {
    good = pkt_checksum(frame) == pkt_frame_checksum(frame);
  }
  if (good) {
    set_result(pc, PKT_ANSWER_OK);
    pc->state = PKT_IDLE;
    complete_receive(pc, 1);
  } else {
    fail(pc, PKT_FAILED, PKT_DETAIL_BAD_ANSWER);
    complete_receive(pc, 0);
  }
}

// Reads the n + 4 bytes behind the header, n as the header announces it.
void start_body(PacketChannel* pc) {
  pc->state = PKT_STATE_BODY;
  set_result(pc, PKT_RECEIVING);
  const uint32_t length = pkt_frame_length(pc->receive_buffer);
  if (kPacketOverhead + length > pc->receive_capacity) {
    fail(pc, PKT_FAILED, PKT_DETAIL_BAD_ANSWER);  // does not fit: a bad answer, nothing more is read
    complete_receive(pc, 0);
    return;
  }
  pc->body_length = length + kPacketTrailerSize;
  pc->body_pending = 1;
  timer_start_ms(&pc->receive_timer, answer_timeout(pc->channel));
  const uint16_t link = link_receive(pc->channel, pc->receive_buffer + kPacketHeaderSize, pc->body_length,
                                     &pc->link_count, receive_done);
  if (link == LINK_RECEIVE_DONE) {
    set_result(pc, PKT_ANSWER_OK);
    pc->body_pending = 0;
    check_answer(pc);
  } else if (link != LINK_RECEIVE_PENDING) {
    fail(pc, PKT_FAILED, PKT_DETAIL_BAD_ANSWER);
  }
}

void send_done(uint8_t channel) {
  PacketChannel* pc = find(channel);
  if (pc == nullptr || pc->state != PKT_STATE_SENDING) return;  // the exchange ended already
  if (timer_expired(&pc->send_timer)) {
    // Ran out before the write ended: the same time-out the poll would have found, with its text.
    fail(pc, PKT_SEND_TIMEOUT, pc->detail);  // the poll delivers the failure
    error_text(channel, 154);
    return;
  }
  if (link_last_result(channel) != LINK_SEND_DONE) {
    // The write failed: the port's error is in the result text already; the poll delivers it.
    fail(pc, PKT_FAILED, PKT_DETAIL_SEND_FAILED);
    return;
  }
  set_result(pc, PKT_SENT);
  pc->state = PKT_IDLE;
  complete_send(pc, 1);
}

void receive_done(uint8_t channel, uint32_t count) {
  PacketChannel* pc = find(channel);
  if (pc == nullptr || (pc->state != PKT_STATE_HEADER && pc->state != PKT_STATE_BODY)) return;
  if (timer_expired(&pc->receive_timer)) {
    // Bytes that come after the time-out are the same time-out the poll would have found, with
    // its text: otherwise which of the two notices it first decides whether the job has a reason.
    fail(pc, PKT_ANSWER_TIMEOUT, PKT_DETAIL_LATE_ANSWER);  // the poll delivers the failure
    error_text(channel, 155);
    return;
  }
  if (count == 0) {
    const uint16_t link_detail = link_last_detail(channel);
    fail(pc, PKT_FAILED, link_detail == LINK_DETAIL_UNKNOWN ? PKT_DETAIL_UNKNOWN : PKT_DETAIL_BAD_ANSWER);
    complete_receive(pc, 0);
    return;
  }
  if (pc->body_pending == 0) {
    set_result(pc, PKT_RECEIVING);  // the header is in; the next poll starts the body
    pc->state = PKT_STATE_BODY;
    return;
  }
  set_result(pc, PKT_ANSWER_OK);
  pc->body_pending = 0;
  check_answer(pc);
}

}  // namespace

void pkt_set_hooks(const PacketHooks& hooks) { g_hooks = hooks; }

void pkt_init() {
  std::fill(std::begin(g_channels), std::end(g_channels), nullptr);
  g_poll_count = 0;
  g_record_count = 0;
  g_previous_result = g_result = PKT_OK;
  g_previous_detail = g_detail = PKT_DETAIL_NONE;
}

void pkt_exit() {
  for (PacketChannel*& pc : g_channels) {
    dl_free(pc);
    pc = nullptr;
  }
  g_poll_count = 0;
  g_record_count = 0;
}

uint16_t pkt_open(uint8_t channel) {
  if (channel == 0 || channel > MAX_CHANNEL) return refuse_out_of_range(channel);
  if (g_channels[channel] != nullptr) return module_result(PKT_EXISTS);
  auto* pc = static_cast<PacketChannel*>(dl_alloc(sizeof(PacketChannel)));
  if (pc == nullptr) {
    error_text(channel, 153);
    return module_result(PKT_NO_MEMORY);
  }
  *pc = PacketChannel{};
  pc->channel = channel;
  pc->state = PKT_IDLE;
  pc->result = PKT_OK;
  pc->detail = pc->previous_detail = PKT_DETAIL_NONE;
  g_channels[channel] = pc;
  ++g_record_count;
  g_poll_list[g_poll_count++] = channel;
  set_module(PKT_OK, PKT_DETAIL_NONE);
  return PKT_OK;
}

uint16_t pkt_close(uint8_t channel) {
  if (channel == 0 || channel > MAX_CHANNEL) return refuse_out_of_range(channel);
  if (g_channels[channel] == nullptr) {
    error_text(channel, 151);
    return module_result(PKT_NOT_EXISTING);
  }
  dl_free(g_channels[channel]);
  g_channels[channel] = nullptr;
  --g_record_count;
  rebuild_poll_list();
  return module_result(PKT_OK);
}

uint16_t pkt_reset(uint8_t channel) {
  if (channel == 0 || channel > MAX_CHANNEL) return refuse_out_of_range(channel);
  PacketChannel* pc = g_channels[channel];
  if (pc == nullptr) {
    error_text(channel, 152);
    return module_result(PKT_NO_CHANNEL);
  }
  pc->state = PKT_IDLE;
  pc->body_pending = 0;
  // Nothing of the ended exchange is delivered after a reset.
  pc->send_completion = pc->receive_completion = nullptr;
  timer_stop(&pc->send_timer);
  timer_stop(&pc->receive_timer);
  set_module(PKT_OK, PKT_DETAIL_NONE);
  return PKT_OK;
}

uint16_t pkt_send(uint8_t channel, uint8_t* frame, PktCompletion completion) {
  uint16_t refused;
  PacketChannel* pc = exchange_record(channel, &refused);
  if (pc == nullptr) return refused;

  pc->state = PKT_STATE_SENDING;
  set_result(pc, PKT_SENDING);
  pc->send_frame = frame;
  pc->send_completion = completion;
  pc->frame_length = uint32_t(pkt_frame_seal(frame));
  timer_start_ms(&pc->send_timer, answer_timeout(channel));
  const uint16_t link = link_send(channel, frame, pc->frame_length, &pc->link_count, send_done);
  if (pc->state != PKT_STATE_SENDING) return pc->result;  // settled inside the link's call
  switch (link) {
    case LINK_SEND_DONE:
      set_result(pc, PKT_SENT);
      pc->state = PKT_IDLE;
      complete_send(pc, 1);
      return PKT_SENT;
    case LINK_SEND_PENDING:
      return PKT_SENDING;
    case LINK_SEND_FAILED:
      fail(pc, PKT_FAILED, PKT_DETAIL_SEND_FAILED);
      error_text(channel, 156);
      return PKT_FAILED;
    case LINK_SEND_TIMEOUT:
      fail(pc, PKT_SEND_TIMEOUT, PKT_DETAIL_LINK_TIMEOUT);
      error_text(channel, 154);
      return PKT_SEND_TIMEOUT;
    default:
      return PKT_SENDING;  // the send timer ends it
  }
}

uint16_t pkt_receive(uint8_t channel, uint8_t* buffer, size_t capacity, PktCompletion completion) {
  uint16_t refused;
  PacketChannel* pc = exchange_record(channel, &refused);
  if (pc == nullptr) return refused;

  pc->state = PKT_STATE_HEADER;
  set_result(pc, PKT_RECEIVING);
  pc->receive_buffer = buffer;
  pc->receive_capacity = capacity;
  pc->receive_completion = completion;
  pc->body_pending = 0;
  timer_start_ms(&pc->receive_timer, answer_timeout(channel));
  if (capacity < kPacketOverhead) {  // no answer frame fits
    fail(pc, PKT_FAILED, PKT_DETAIL_BAD_ANSWER);
    error_text(channel, 157);
    return PKT_FAILED;
  }
  const uint16_t link = link_receive(channel, buffer, kPacketHeaderSize, &pc->link_count, receive_done);
  if (pc->state != PKT_STATE_HEADER) return pc->result;
  if (link == LINK_RECEIVE_DONE) {
    start_body(pc);
  } else if (link != LINK_RECEIVE_PENDING) {
    fail(pc, PKT_FAILED, PKT_DETAIL_BAD_ANSWER);
    error_text(channel, 157);
  }
  return pc->result;
}

void pkt_poll() {
  // A completion may open, close or reset channels: walk a copy and look each record up again.
  uint8_t list[MAX_CHANNEL];
  const uint32_t count = g_poll_count;
  std::copy(g_poll_list, g_poll_list + count, list);
  for (uint32_t i = 0; i < count; ++i) {
    PacketChannel* pc = find(list[i]);
    if (pc == nullptr) continue;
    switch (pc->state) {
      case PKT_STATE_SENDING:
        if (timer_expired(&pc->send_timer)) {
          fail(pc, PKT_SEND_TIMEOUT, PKT_DETAIL_SEND_FAILED);
          error_text(pc->channel, 154);
          complete_send(pc, 0);
        }
        break;
      case PKT_STATE_BODY:
        if (pc->body_pending == 0) {
          start_body(pc);
          break;
        }
        [[fallthrough]];
      case PKT_STATE_HEADER:
        if (timer_expired(&pc->receive_timer)) {
          fail(pc, PKT_ANSWER_TIMEOUT, PKT_DETAIL_BAD_ANSWER);
          error_text(pc->channel, 155);
          complete_receive(pc, 0);
        }
        break;
      case PKT_STATE_FAILED:
        if (pc->send_completion != nullptr)
          complete_send(pc, 0);
        else if (pc->receive_completion != nullptr)
          complete_receive(pc, 0);
        break;
      default:
        break;
    }
  }
}

const PacketChannel* pkt_find(uint8_t channel) { return find(channel); }
uint16_t pkt_module_detail() { return g_detail; }
