// Channel link layer: one LinkChannel per channel over an open serial port, a half-duplex byte
// channel with chunked sends and exact-length receives advanced by link_poll, the modem lines,
// and the AT mode in which every byte that arrives goes straight to the AT receiver.
#include "link.h"

#include <algorithm>
#include <cstring>

#include "core.h"
#include "messages.h"
#include "serial.h"

namespace {

enum : uint16_t { NORMAL_MODE = 1, AT_MODE = 0 };
enum : uint16_t { LINK_MODE_ACTIVE = 0, LINK_MODE_OPENED = 2 };

struct LinkChannel;
using LinkStateFunction = void (*)(LinkChannel* lc);

struct LinkChannel {
  uint8_t channel;
  uint16_t state;
  LinkStateFunction state_function;
  uint16_t normal_mode;  // send completions on success only in normal mode
  uint16_t link_mode;
  CommPort* port;
  ModemLines modem_lines;
  // The receive job.
  uint8_t* receive_buffer;
  uint32_t receive_length, receive_remaining, receive_chunk;
  uint32_t bytes_received;
  uint32_t last_read_count;
  uint32_t* receive_count;
  LinkReceiveCompletion receive_completion;
  // The send job.
  const uint8_t* send_buffer;
  uint32_t send_length, send_remaining, send_chunk, send_offset, last_write_count;
  LinkSendCompletion send_completion;
  TickTimer receive_timer, send_timer;
  uint16_t previous_result, result;
  uint16_t previous_detail, detail;
  uint32_t receive_chunk_size, transmit_chunk_size;
  // A write that failed at once: its completion follows on the next pass, as for any failed write.
  bool send_failure_pending;
  uint32_t at_buffer_size;  // the AT receive buffer's size: no AT read goes past it
  uint8_t* at_send_copy;    // the bytes of the AT send in progress, owned by the link
  uint32_t port_errors;     // failures the port reported: a queue count of 0 may be one
};

LinkChannel* g_links[MAX_CHANNEL + 1];
uint8_t g_poll_list[MAX_CHANNEL];
uint32_t g_poll_count;
LinkReceiveFunction g_receive = link_receive_serial;
bool g_usb_mode;
LinkHooks g_hooks;

void link_state_normal(LinkChannel* lc);
void link_state_at(LinkChannel* lc);

bool in_range(uint8_t channel) { return channel >= 1 && channel <= MAX_CHANNEL; }
LinkChannel* find(uint8_t channel) { return in_range(channel) ? g_links[channel] : nullptr; }

void set_result(LinkChannel* lc, uint16_t result) {
  lc->previous_result = lc->result;
  lc->result = result;
}
void set_detail(LinkChannel* lc, uint16_t detail) {
  lc->previous_detail = lc->detail;
  lc->detail = detail;
}
uint16_t give(LinkChannel* lc, uint16_t result) {
  set_result(lc, result);
  return result;
}

void error_text(uint8_t channel, uint32_t index) {
  if (g_hooks.error_text != nullptr) g_hooks.error_text(channel, msg_format(MSG_KIND_ERROR, index, channel));
}

// The port's error callback: the system error and the failing step into the result text.
void link_error(uint8_t channel, uint32_t error, uint32_t location) {
  if (LinkChannel* lc = find(channel)) ++lc->port_errors;
  if (g_hooks.error_text != nullptr) g_hooks.error_text(channel, msg_format(MSG_KIND_ERROR, 265, error, location));
}

void at_received(uint8_t channel, uint16_t count) {
  if (g_hooks.at_received != nullptr) g_hooks.at_received(channel, count);
}

// The port's last error as a link detail code.
uint16_t mapped_detail(LinkChannel* lc, uint16_t io_detail) {
  const uint32_t code = lc->port != nullptr ? lc->port->ops.map_error(lc->channel) : 9;
  switch (code) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 13:
      return io_detail;
    case 8: case 9: case 10: case 15: case 16:
      return LINK_DETAIL_PORT_GONE;
    case 0xFFFF:
      return LINK_DETAIL_UNKNOWN;
    default:
      return LINK_DETAIL_NONE;
  }
}

void clear_jobs(LinkChannel* lc) {
  lc->receive_buffer = nullptr;
  lc->receive_length = lc->receive_remaining = lc->receive_chunk = 0;
  lc->bytes_received = lc->last_read_count = 0;
  lc->receive_count = nullptr;
  lc->receive_completion = nullptr;
  lc->send_buffer = nullptr;
  lc->send_length = lc->send_remaining = lc->send_chunk = lc->send_offset = lc->last_write_count = 0;
  lc->send_completion = nullptr;
  lc->send_failure_pending = false;
  timer_stop(&lc->receive_timer);
  timer_stop(&lc->send_timer);
}

void free_link(uint8_t channel) {
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) return;
  dl_free(lc->at_send_copy);
  dl_free(lc);
  g_links[channel] = nullptr;
}

void rebuild_poll_list() {
  g_poll_count = 0;
  for (uint8_t channel = 1; channel <= MAX_CHANNEL; ++channel)
    if (g_links[channel] != nullptr) g_poll_list[g_poll_count++] = channel;
}

bool usb_port_name(const char* name) {
  return std::strncmp(name, "USB", 3) == 0 || (std::strlen(name) >= 7 && std::strncmp(name + 4, "USB", 3) == 0);
}

// ---- Completions from the port ---------------------------------------------------------------

// A chunk's end from the port: counted as late when its timer ran out before it.
void chunk_done(uint8_t index, uint32_t count, bool write) {
  LinkChannel* lc = find(index);
  if (lc == nullptr || lc->state != (write ? LINK_WRITE_OUTSTANDING : LINK_READ_OUTSTANDING)) return;
  if (timer_expired(write ? &lc->send_timer : &lc->receive_timer)) {
    lc->state = write ? LINK_WRITE_LATE : LINK_READ_LATE;
    return;
  }
  (write ? lc->last_write_count : lc->last_read_count) = count;
  lc->state = write ? LINK_WRITE_COMPLETE : LINK_READ_COMPLETE;
}
void write_completion(uint8_t index, uint32_t count) { chunk_done(index, count, true); }
void read_completion(uint8_t index, uint32_t count) { chunk_done(index, count, false); }

// ---- Send ------------------------------------------------------------------------------------

// Each completion is taken out of the record before it is called: it runs once per job, and the
// caller may start the next job from inside it.
void complete_send(LinkChannel* lc) {
  LinkSendCompletion done = lc->send_completion;
  lc->send_completion = nullptr;
  if (done != nullptr) done(lc->channel);
}
void complete_receive(LinkChannel* lc, uint32_t count) {
  LinkReceiveCompletion done = lc->receive_completion;
  lc->receive_completion = nullptr;
  if (done != nullptr) done(lc->channel, count);
}

void send_failed(LinkChannel* lc, uint16_t detail) {
  set_detail(lc, detail);
  set_result(lc, LINK_SEND_FAILED);
  lc->state = LINK_ERROR;
  complete_send(lc);  // a failed write is reported in either mode
}

// Writes the next chunk of the send job.
uint16_t send_chunk(LinkChannel* lc) {
  lc->send_chunk = std::min(lc->transmit_chunk_size, lc->send_remaining);
  timer_start_s(&lc->send_timer, kLinkJobTimeoutSeconds);
  const uint16_t write_state =
      lc->port->ops.write(lc->channel, lc->send_buffer + lc->send_offset, lc->send_chunk, nullptr, write_completion);
  if (write_state == COMM_WRITE_REFUSED) {
    // Failed at once: reported now, its completion follows on the next pass.
    set_detail(lc, mapped_detail(lc, LINK_DETAIL_WRITE_ERROR));
    set_result(lc, LINK_SEND_FAILED);
    lc->state = LINK_ERROR;
    lc->send_failure_pending = true;
    return LINK_SEND_FAILED;
  }
  lc->state = LINK_WRITE_OUTSTANDING;
  return give(lc, LINK_SEND_PENDING);
}

void write_check(LinkChannel* lc) {
  const uint32_t io = lc->port->ops.io_result(lc->channel);
  if (io == COMM_IO_WRITE_PENDING) return;
  if (io == COMM_IO_WRITE_DONE) {
    if (lc->state != LINK_WRITE_COMPLETE) return;  // the count comes with the port's completion
    if (lc->last_write_count > lc->send_remaining) {
      send_failed(lc, LINK_DETAIL_UNKNOWN);  // more written than asked: the port is not to be trusted
      return;
    }
    lc->state = LINK_IDLE;
    lc->send_remaining -= lc->last_write_count;
    if (lc->send_remaining > 0) {
      lc->state = LINK_WRITE_MORE;
      return;
    }
    set_result(lc, LINK_SEND_DONE);
    set_detail(lc, LINK_DETAIL_NONE);
    if (lc->normal_mode == NORMAL_MODE) complete_send(lc);
    return;
  }
  send_failed(lc, mapped_detail(lc, LINK_DETAIL_WRITE_ERROR));
}

// ---- Receive ---------------------------------------------------------------------------------

void read_check(LinkChannel* lc) {
  const uint32_t io = lc->port->ops.io_result(lc->channel);
  if (io == COMM_IO_READ_DONE) {
    lc->state = LINK_IDLE;
    const uint32_t count = std::min(lc->last_read_count, lc->receive_remaining);
    lc->receive_remaining -= count;
    lc->bytes_received += count;
    if (lc->receive_remaining == 0) {
      set_result(lc, LINK_RECEIVE_DONE);
      set_detail(lc, LINK_DETAIL_NONE);
      complete_receive(lc, lc->bytes_received);
    } else {
      lc->state = LINK_READ_MORE;
    }
    return;
  }
  if (io == COMM_IO_READ_PENDING) {
    set_result(lc, 0);
    return;
  }
  set_detail(lc, mapped_detail(lc, LINK_DETAIL_READ_ERROR));
  set_result(lc, LINK_RECEIVE_FAILED);
  lc->state = LINK_ERROR;
  complete_receive(lc, 0);
}

uint16_t receive(uint8_t channel, uint8_t* buffer, uint32_t length, uint32_t* count,
                 LinkReceiveCompletion completion, bool gate_on_queue) {
  if (!in_range(channel)) return LINK_OUT_OF_RANGE;
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) return LINK_NO_CHANNEL;
  if (lc->link_mode != LINK_MODE_ACTIVE) {
    lc->state = LINK_ERROR;
    return give(lc, LINK_WRONG_MODE);
  }
  const bool new_job = lc->state == LINK_IDLE;
  switch (lc->state) {
    case LINK_NOT_READY:
      set_detail(lc, LINK_DETAIL_NO_QUEUES);
      error_text(channel, 261);
      return give(lc, LINK_RECEIVE_FAILED);
    case LINK_WRITE_OUTSTANDING:
    case LINK_WRITE_MORE:
    case LINK_WRITE_COMPLETE:
      set_detail(lc, LINK_DETAIL_SEND_IN_PROGRESS);
      error_text(channel, 263);
      return give(lc, LINK_RECEIVE_FAILED);
    case LINK_ERROR:
      set_detail(lc, LINK_DETAIL_ERROR_STATE);
      error_text(channel, 264);
      return give(lc, LINK_RECEIVE_FAILED);
    case LINK_IDLE:
      lc->receive_buffer = buffer;
      lc->receive_length = lc->receive_remaining = length;
      lc->receive_count = count;
      lc->receive_completion = completion;
      lc->bytes_received = 0;
      lc->receive_chunk = std::min(lc->receive_chunk_size, length);
      timer_start_s(&lc->receive_timer, kLinkJobTimeoutSeconds);
      break;
    case LINK_WAIT_QUEUED:
      break;
    case LINK_READ_MORE:
      lc->receive_chunk = std::min(lc->receive_chunk_size, lc->receive_remaining);
      timer_start_s(&lc->receive_timer, kLinkJobTimeoutSeconds);
      break;
    default:
      set_detail(lc, LINK_DETAIL_BUSY);
      lc->state = LINK_ERROR;
      return give(lc, LINK_RECEIVE_FAILED);
  }
  if (lc->port == nullptr) {
    lc->state = LINK_ERROR;
    set_detail(lc, LINK_DETAIL_PORT_GONE);
    return give(lc, LINK_RECEIVE_FAILED);
  }
  if (gate_on_queue) {
    const uint32_t errors = lc->port_errors;
    const uint32_t queued = lc->port->ops.rx_queued(channel);
    if (lc->port_errors != errors) {
      // The port failed (a hang-up): the receive fails now instead of waiting for bytes forever.
      // A job that has only just started is refused; one that was waiting gets its completion.
      set_detail(lc, mapped_detail(lc, LINK_DETAIL_READ_ERROR));
      lc->state = LINK_ERROR;
      set_result(lc, LINK_RECEIVE_FAILED);
      if (!new_job) complete_receive(lc, 0);
      return LINK_RECEIVE_FAILED;
    }
    if (queued < lc->receive_chunk) {
      if (lc->receive_count != nullptr) *lc->receive_count = 0;
      lc->state = LINK_WAIT_QUEUED;
      return give(lc, LINK_RECEIVE_PENDING);
    }
  }
  uint8_t* destination = lc->receive_buffer + lc->bytes_received;
  lc->last_read_count = 0;
  lc->state = LINK_READ_OUTSTANDING;
  lc->port->ops.read(channel, &destination, lc->receive_chunk, &lc->last_read_count, read_completion);
  return give(lc, LINK_RECEIVE_PENDING);
}

// ---- State functions -------------------------------------------------------------------------

void deliver_failed_send(LinkChannel* lc) {
  if (lc->state == LINK_ERROR && lc->send_failure_pending) {
    lc->send_failure_pending = false;
    complete_send(lc);
  }
}

void send_states(LinkChannel* lc) {
  switch (lc->state) {
    case LINK_WRITE_OUTSTANDING:
      if (lc->port == nullptr) break;
      lc->port->ops.poll_events(lc->channel);
      if (lc->state == LINK_WRITE_OUTSTANDING || lc->state == LINK_WRITE_COMPLETE) write_check(lc);
      break;
    case LINK_WRITE_MORE:
      lc->send_offset += lc->last_write_count;
      send_chunk(lc);
      break;
    case LINK_WRITE_COMPLETE:
      write_check(lc);
      break;
    case LINK_WRITE_LATE:
      set_result(lc, LINK_SEND_TIMEOUT);
      set_detail(lc, LINK_DETAIL_SEND_TIMEOUT);
      break;
    case LINK_ERROR:
      deliver_failed_send(lc);
      break;
    default:
      break;
  }
}

void link_state_normal(LinkChannel* lc) {
  switch (lc->state) {
    case LINK_READ_OUTSTANDING:
      lc->port->ops.poll_events(lc->channel);
      if (lc->state == LINK_READ_OUTSTANDING || lc->state == LINK_READ_COMPLETE) read_check(lc);
      break;
    case LINK_WAIT_QUEUED:
    case LINK_READ_MORE:
      g_receive(lc->channel, lc->receive_buffer, lc->receive_length, lc->receive_count, lc->receive_completion);
      break;
    case LINK_READ_COMPLETE:
      read_check(lc);
      break;
    case LINK_READ_LATE:
      lc->state = LINK_ERROR;
      complete_receive(lc, 0);
      break;
    default:
      send_states(lc);
      break;
  }
}

// AT mode: whatever is queued is read into the AT receive buffer, at most its size per read, and
// handed to the AT receiver.
void at_read_result(LinkChannel* lc) {
  const uint32_t io = lc->port->ops.io_result(lc->channel);
  if (io == COMM_IO_READ_PENDING) {
    set_result(lc, LINK_RECEIVE_PENDING);
    lc->state = LINK_READ_OUTSTANDING;
    return;
  }
  if (io == COMM_IO_READ_DONE) {
    const uint32_t count = std::min(lc->last_read_count, lc->at_buffer_size);
    lc->state = LINK_IDLE;
    set_result(lc, LINK_RECEIVE_DONE);
    lc->bytes_received += count;
    at_received(lc->channel, uint16_t(count));
    return;
  }
  set_detail(lc, mapped_detail(lc, LINK_DETAIL_READ_ERROR));
  set_result(lc, LINK_RECEIVE_FAILED);
  lc->state = LINK_ERROR;
  at_received(lc->channel, 0);
}

void link_state_at(LinkChannel* lc) {
  if (lc->port == nullptr) return;
  switch (lc->state) {
    case LINK_IDLE: {
      const uint32_t errors = lc->port_errors;
      const uint32_t queued = lc->port->ops.rx_queued(lc->channel);
      if (lc->port_errors != errors) {  // the port failed: an AT read error, reported once
        set_detail(lc, mapped_detail(lc, LINK_DETAIL_READ_ERROR));
        set_result(lc, LINK_RECEIVE_FAILED);
        lc->state = LINK_ERROR;
        at_received(lc->channel, 0);
        break;
      }
      if (queued == 0 || lc->receive_buffer == nullptr || lc->at_buffer_size == 0) break;
      uint8_t* destination = lc->receive_buffer;
      lc->last_read_count = 0;
      lc->state = LINK_READ_OUTSTANDING;
      lc->port->ops.read(lc->channel, &destination, std::min(queued, lc->at_buffer_size), &lc->last_read_count,
                         read_completion);
      at_read_result(lc);
      break;
    }
    case LINK_READ_OUTSTANDING:
      lc->port->ops.poll_events(lc->channel);
      if (lc->state == LINK_READ_OUTSTANDING || lc->state == LINK_READ_COMPLETE) at_read_result(lc);
      break;
    case LINK_READ_COMPLETE:
      at_read_result(lc);
      break;
    default:
      send_states(lc);
      break;
  }
}

}  // namespace

// ---- Module ----------------------------------------------------------------------------------

void link_set_hooks(const LinkHooks& hooks) { g_hooks = hooks; }
void link_set_usb_mode(bool usb) { g_usb_mode = usb; }
bool link_usb_mode() { return g_usb_mode; }
LinkReceiveFunction link_receive_function() { return g_receive; }

void link_init() {
  std::fill(std::begin(g_links), std::end(g_links), nullptr);
  g_poll_count = 0;
  g_receive = link_receive_serial;
  g_usb_mode = false;
}

void link_exit() {
  for (uint8_t channel = 1; channel <= MAX_CHANNEL; ++channel) {
    LinkChannel* lc = g_links[channel];
    if (lc == nullptr) continue;
    if (lc->port != nullptr) lc->port->ops.close_port(channel);
    free_link(channel);
  }
  g_poll_count = 0;
}

void link_poll() {
  // A completion may close or open links: walk a copy, from the last entry to the first, and look
  // each record up again.
  uint8_t list[MAX_CHANNEL];
  const uint32_t count = g_poll_count;
  std::copy(g_poll_list, g_poll_list + count, list);
  for (uint32_t i = count; i-- > 0;) {
    LinkChannel* lc = find(list[i]);
    if (lc != nullptr && lc->state_function != nullptr) lc->state_function(lc);
  }
}

uint16_t link_open(uint8_t channel, const LinkPortName& request) {
  if (!in_range(channel)) {
    error_text(channel, 252);
    return LINK_OUT_OF_RANGE;
  }
  LinkChannel* lc = g_links[channel];
  if (lc != nullptr && !g_usb_mode) return LINK_ALREADY_OPEN;
  if (lc == nullptr) {
    lc = static_cast<LinkChannel*>(dl_alloc(sizeof(LinkChannel)));
    if (lc == nullptr) return LINK_NO_MEMORY;
    *lc = LinkChannel{};
    g_links[channel] = lc;
  } else {
    // A USB re-open (a second boot, or a phone that came back): the old port goes first, so that
    // the device is not left held by a descriptor nothing can reach.
    if (lc->port != nullptr) lc->port->ops.close_port(channel);
    dl_free(lc->at_send_copy);
    *lc = LinkChannel{};
  }
  lc->channel = channel;

  char name[sizeof request.name];
  std::memcpy(name, request.name, sizeof name);
  name[sizeof name - 1] = '\0';
  CommPortOptions options{};
  options.port_index = channel;
  options.port_name = name;
  options.baud_rate = request.baud_rate;
  options.data_bits = 8;
  options.stop_bits = 0;
  options.parity = 2;
  options.initial_rts = 0;
  options.initial_dtr = 0;
  lc->port = comm_open_port(channel, &options, link_error);

  lc->state_function = link_state_normal;
  lc->normal_mode = NORMAL_MODE;
  lc->detail = lc->previous_detail = LINK_DETAIL_NONE;
  lc->receive_chunk_size = lc->transmit_chunk_size = kLinkChunkSize;
  if (lc->port == nullptr) {
    if (g_usb_mode) {
      lc->link_mode = LINK_MODE_ACTIVE;  // kept: a later open finds the port
      return give(lc, LINK_ALREADY_OPEN);
    }
    free_link(channel);
    return LINK_OPEN_FAILED;
  }
  lc->link_mode = g_usb_mode ? LINK_MODE_ACTIVE : LINK_MODE_OPENED;
  lc->state = LINK_NOT_READY;
  g_receive = usb_port_name(name) ? link_receive_usb : link_receive_serial;
  return give(lc, LINK_OPENED);
}

uint16_t link_activate(uint8_t channel) {
  if (!in_range(channel)) {
    error_text(channel, 252);
    return LINK_OUT_OF_RANGE;
  }
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) {
    error_text(channel, 251);
    return LINK_WRONG_MODE;
  }
  if (lc->link_mode != LINK_MODE_OPENED && !g_usb_mode) {
    error_text(channel, 250);
    return give(lc, LINK_WRONG_MODE);
  }
  // A channel is polled once, however often it is activated.
  if (std::find(g_poll_list, g_poll_list + g_poll_count, channel) == g_poll_list + g_poll_count)
    g_poll_list[g_poll_count++] = channel;
  set_result(lc, LINK_ACTIVATED);
  lc->link_mode = LINK_MODE_ACTIVE;
  lc->state_function = link_state_normal;
  lc->receive_chunk_size = lc->transmit_chunk_size = kLinkChunkSize;
  if (!g_usb_mode) link_set_queues(channel, kLinkChunkSize, kLinkChunkSize);
  return lc->result;
}

uint16_t link_close(uint8_t channel) {
  if (!in_range(channel)) {
    error_text(channel, 252);
    return LINK_OUT_OF_RANGE;
  }
  LinkChannel* lc = g_links[channel];
  if (lc != nullptr) {
    if (lc->port != nullptr) lc->port->ops.close_port(channel);
    free_link(channel);
    rebuild_poll_list();
  }
  return LINK_CLOSED;
}

uint16_t link_close_port(uint8_t channel) {
  if (!in_range(channel)) {
    error_text(channel, 252);
    return LINK_OUT_OF_RANGE;
  }
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) return LINK_PORT_CLOSED;
  // The descriptor is released whatever the close reports; the record goes either way, so that
  // the channel can be opened again.
  const bool closed = lc->port == nullptr || lc->port->ops.close_port(channel);
  free_link(channel);
  rebuild_poll_list();
  return closed ? LINK_PORT_CLOSED : LINK_CLOSE_FAILED;
}

uint16_t link_reset(uint8_t channel) {
  if (!in_range(channel)) {
    error_text(channel, 252);
    return LINK_OUT_OF_RANGE;
  }
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) {
    error_text(channel, 250);
    return LINK_NO_CHANNEL;
  }
  // A USB serial device is purged too: an answer that came after its exchange ended must not answer
  // the next request.
  if (lc->port != nullptr) {
    lc->port->ops.purge_rx(channel);
    lc->port->ops.purge_tx(channel);
  }
  set_result(lc, LINK_RESET_DONE);
  lc->state = LINK_IDLE;
  lc->normal_mode = NORMAL_MODE;
  clear_jobs(lc);
  return LINK_RESET_DONE;
}

uint16_t link_set_queues(uint8_t channel, uint32_t receive_size, uint32_t transmit_size) {
  if (!in_range(channel)) {
    error_text(channel, 252);
    return LINK_OUT_OF_RANGE;
  }
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) return LINK_NO_CHANNEL;
  if (lc->link_mode != LINK_MODE_ACTIVE && lc->link_mode != LINK_MODE_OPENED) {
    lc->state = LINK_ERROR;
    return give(lc, LINK_WRONG_MODE);
  }
  if (lc->port != nullptr && lc->port->ops.set_queues(channel, receive_size, transmit_size) == COMM_OK) {
    lc->receive_chunk_size = receive_size;
    lc->transmit_chunk_size = transmit_size;
    if (lc->link_mode == LINK_MODE_ACTIVE) lc->state = LINK_IDLE;
    return give(lc, LINK_ACTIVATED);
  }
  set_detail(lc, LINK_DETAIL_QUEUES);
  lc->state = LINK_ERROR;
  return give(lc, LINK_QUEUES_FAILED);
}

uint16_t link_set_baudrate(uint8_t channel, uint32_t rate) {
  if (!in_range(channel)) {
    error_text(channel, 252);
    return LINK_OUT_OF_RANGE;
  }
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) {
    error_text(channel, 250);
    return LINK_NO_CHANNEL;
  }
  if (lc->link_mode != LINK_MODE_ACTIVE && lc->link_mode != LINK_MODE_OPENED) {
    lc->state = LINK_ERROR;
    error_text(channel, 254);
    return give(lc, LINK_WRONG_MODE);
  }
  if (g_usb_mode) link_set_queues(channel, kLinkChunkSize, kLinkChunkSize);
  if (lc->port != nullptr && lc->port->ops.set_baudrate(channel, rate) == COMM_OK) {
    set_detail(lc, LINK_DETAIL_NONE);
    return give(lc, LINK_BAUD_SET);
  }
  set_detail(lc, LINK_DETAIL_BAUD);
  lc->state = LINK_ERROR;
  return give(lc, LINK_BAUD_FAILED);
}

namespace {

uint16_t purge(uint8_t channel, bool receive_side) {
  LinkChannel* lc = find(channel);
  if (lc == nullptr) return in_range(channel) ? LINK_NO_CHANNEL : LINK_OUT_OF_RANGE;
  const bool done = lc->port != nullptr &&
                    (receive_side ? lc->port->ops.purge_rx(channel) : lc->port->ops.purge_tx(channel)) == COMM_OK;
  if (done) return give(lc, LINK_PURGE_DONE);
  set_detail(lc, LINK_DETAIL_PURGE);
  return give(lc, LINK_PURGE_FAILED);
}

}  // namespace

uint16_t link_purge_rx(uint8_t channel) { return purge(channel, true); }
uint16_t link_purge_tx(uint8_t channel) { return purge(channel, false); }

uint16_t link_set_rts(uint8_t channel, uint8_t value) {
  if (!in_range(channel)) return LINK_OUT_OF_RANGE;
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) return LINK_NO_CHANNEL;
  if (value > 1) {
    set_detail(lc, LINK_DETAIL_BAD_RTS);
    return LINK_BAD_LINE_VALUE;
  }
  if (lc->port == nullptr) return 0;
  return lc->port->ops.set_rts(channel, value);
}

uint16_t link_set_dtr(uint8_t channel, uint8_t value) {
  if (!in_range(channel)) return LINK_OUT_OF_RANGE;
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) return LINK_NO_CHANNEL;
  if (value > 1) {
    set_detail(lc, LINK_DETAIL_BAD_DTR);
    return LINK_BAD_LINE_VALUE;
  }
  if (lc->port == nullptr) return LINK_NO_CHANNEL;
  return lc->port->ops.set_dtr(channel, value);
}

uint16_t link_get_dsr(uint8_t channel, uint8_t* dsr) {
  if (!in_range(channel)) return LINK_OUT_OF_RANGE;
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr || lc->port == nullptr) return LINK_NO_CHANNEL;
  // A failed read keeps the lines of the last good one.
  ModemLines lines{};
  if (lc->port->ops.modem_status(channel, &lines) == COMM_OK) lc->modem_lines = lines;
  if (dsr != nullptr) *dsr = lc->modem_lines.dsr != 0 ? 1 : 0;
  return 0;
}

uint16_t link_last_result(uint8_t channel) {
  if (!in_range(channel)) return LINK_OUT_OF_RANGE;
  return g_links[channel] != nullptr ? g_links[channel]->result : uint16_t(LINK_NO_CHANNEL);
}

uint16_t link_last_detail(uint8_t channel) {
  if (!in_range(channel)) return 9;
  return g_links[channel] != nullptr ? g_links[channel]->detail : 8;
}

uint16_t link_state(uint8_t channel) {
  LinkChannel* lc = find(channel);
  return lc != nullptr ? lc->state : 0xFFFF;
}

uint16_t link_send(uint8_t channel, const uint8_t* buffer, uint32_t length, uint32_t* /*count*/,
                   LinkSendCompletion completion) {
  if (!in_range(channel)) return LINK_OUT_OF_RANGE;
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) return LINK_NO_CHANNEL;
  if (lc->link_mode != LINK_MODE_ACTIVE) {
    lc->state = LINK_ERROR;
    error_text(channel, 255);
    return give(lc, LINK_WRONG_MODE);
  }
  switch (lc->state) {
    case LINK_NOT_READY:
      set_detail(lc, LINK_DETAIL_NO_QUEUES);
      lc->state = LINK_ERROR;
      error_text(channel, 256);
      return give(lc, LINK_SEND_FAILED);
    case LINK_ERROR:
      set_detail(lc, LINK_DETAIL_ERROR_STATE);
      error_text(channel, 259);
      return give(lc, LINK_SEND_FAILED);
    case LINK_IDLE:
    case LINK_WAIT_QUEUED:  // a serial receive still waiting for its bytes is abandoned
      lc->receive_completion = nullptr;
      lc->send_buffer = buffer;
      lc->send_length = lc->send_remaining = length;
      lc->send_completion = completion;
      lc->send_offset = 0;
      break;
    default:  // the next chunk of a send in progress is the state function's, not the caller's
      set_detail(lc, LINK_DETAIL_BUSY);
      return give(lc, LINK_SEND_FAILED);
  }
  if (lc->port == nullptr) {
    set_detail(lc, LINK_DETAIL_PORT_GONE);
    lc->state = LINK_ERROR;
    return give(lc, LINK_SEND_FAILED);
  }
  return send_chunk(lc);
}

uint16_t link_receive_serial(uint8_t channel, uint8_t* buffer, uint32_t length, uint32_t* count,
                             LinkReceiveCompletion completion) {
  return receive(channel, buffer, length, count, completion, true);
}

uint16_t link_receive_usb(uint8_t channel, uint8_t* buffer, uint32_t length, uint32_t* count,
                          LinkReceiveCompletion completion) {
  return receive(channel, buffer, length, count, completion, false);
}

uint16_t link_receive(uint8_t channel, uint8_t* buffer, uint32_t length, uint32_t* count,
                      LinkReceiveCompletion completion) {
  return g_receive(channel, buffer, length, count, completion);
}

uint16_t link_at_start(uint8_t channel, uint8_t* receive_buffer, uint32_t size) {
  if (!in_range(channel)) return LINK_OUT_OF_RANGE;
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) return LINK_NO_CHANNEL;
  // A link that is not idle (no port yet, a job or an error in progress) cannot enter AT mode;
  // saying so lets the caller refuse instead of waiting for AT data that never comes.
  if (lc->state != LINK_IDLE || lc->port == nullptr) return LINK_WRONG_MODE;
  lc->normal_mode = AT_MODE;
  lc->state_function = link_state_at;
  clear_jobs(lc);
  lc->receive_buffer = receive_buffer;
  lc->at_buffer_size = receive_buffer != nullptr ? size : 0;
  return 0;
}

uint16_t link_at_stop(uint8_t channel) {
  if (!in_range(channel)) return LINK_OUT_OF_RANGE;
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) return LINK_NO_CHANNEL;
  if (lc->state_function != link_state_at) return 0;
  lc->state_function = link_state_normal;
  link_reset(channel);
  lc->state = LINK_IDLE;
  return 0;
}

uint16_t link_at_send(uint8_t channel, const uint8_t* buffer, uint16_t length, LinkSendCompletion completion) {
  if (!in_range(channel)) return LINK_OUT_OF_RANGE;
  LinkChannel* lc = g_links[channel];
  if (lc == nullptr) return LINK_NO_CHANNEL;
  if (lc->state == LINK_ERROR) {
    // An AT send leaves the error state of an earlier AT failure, with nothing of the old jobs.
    uint8_t* at_buffer = lc->receive_buffer;
    clear_jobs(lc);
    lc->receive_buffer = at_buffer;
    lc->state = LINK_IDLE;
  }
  // The caller's bytes may go as soon as this returns: the link sends its own copy. The copy of
  // an earlier AT send is still in use only while that send runs (and this one is then refused).
  if (!(lc->state >= LINK_WRITE_OUTSTANDING && lc->state <= LINK_WRITE_LATE)) {
    dl_free(lc->at_send_copy);
    lc->at_send_copy = nullptr;
  }
  uint8_t* copy = static_cast<uint8_t*>(dl_alloc(length > 0 ? length : 1));
  if (copy == nullptr) return give(lc, LINK_SEND_FAILED);
  if (length > 0) std::memcpy(copy, buffer, length);
  lc->bytes_received = 0;
  const uint16_t result = link_send(channel, copy, length, nullptr, completion);
  if (result != LINK_SEND_PENDING) {
    dl_free(copy);  // refused or failed at once: the port took nothing it will come back for
    return result;
  }
  lc->at_send_copy = copy;
  return 0;
}
