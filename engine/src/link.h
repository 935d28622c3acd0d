// Channel link layer: one LinkChannel per channel over an open serial port, a half-duplex byte
// channel with chunked sends and exact-length receives advanced by link_poll, the modem lines,
// and the AT mode in which every byte that arrives goes straight to the AT receiver.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes (the stored result and what the operations return).
enum : uint16_t {
  LINK_OPENED = 0,
  LINK_RESET_DONE = 1,
  LINK_NO_CHANNEL = 3,
  LINK_ACTIVATED = 4,
  LINK_NO_MEMORY = 7,
  LINK_OUT_OF_RANGE = 8,
  LINK_WRONG_MODE = 9,
  LINK_CLOSED = 10,
  LINK_ALREADY_OPEN = 12,
  LINK_OPEN_FAILED = 16,
  LINK_PORT_CLOSED = 18,
  LINK_CLOSE_FAILED = 19,
  LINK_BAUD_SET = 22,
  LINK_BAUD_FAILED = 23,
  LINK_RECEIVE_DONE = 24,
  LINK_RECEIVE_PENDING = 25,
  LINK_RECEIVE_FAILED = 26,
  LINK_SEND_DONE = 28,
  LINK_SEND_PENDING = 29,
  LINK_SEND_FAILED = 30,
  LINK_SEND_TIMEOUT = 31,
  LINK_QUEUES_FAILED = 33,
  LINK_PURGE_FAILED = 34,
  LINK_PURGE_DONE = 35,
  LINK_BAD_LINE_VALUE = 36,
};

// Detail codes.
enum : uint16_t {
  LINK_DETAIL_ERROR_STATE = 10,
  LINK_DETAIL_BUSY = 11,
  LINK_DETAIL_NO_QUEUES = 12,
  LINK_DETAIL_READ_ERROR = 14,
  LINK_DETAIL_SEND_TIMEOUT = 17,
  LINK_DETAIL_WRITE_ERROR = 18,
  LINK_DETAIL_SEND_IN_PROGRESS = 19,
  LINK_DETAIL_PORT_GONE = 20,
  LINK_DETAIL_QUEUES = 27,
  LINK_DETAIL_BAUD = 28,
  LINK_DETAIL_CLOSE = 29,
  LINK_DETAIL_PURGE = 30,
  LINK_DETAIL_BAD_RTS = 31,
  LINK_DETAIL_BAD_DTR = 32,
  LINK_DETAIL_NONE = 33,
  LINK_DETAIL_UNKNOWN = 0xFFFF,
};

// Link states.
enum : uint16_t {
  LINK_NOT_READY = 0,
  LINK_IDLE = 1,
  LINK_READ_OUTSTANDING = 3,
  LINK_WAIT_QUEUED = 4,
  LINK_READ_MORE = 5,
  LINK_READ_COMPLETE = 6,
  LINK_READ_LATE = 7,
  LINK_WRITE_OUTSTANDING = 10,
  LINK_WRITE_MORE = 11,
  LINK_WRITE_COMPLETE = 12,
  LINK_WRITE_LATE = 15,
  LINK_ERROR = 16,
};

inline constexpr uint32_t kLinkChunkSize = 16384;
inline constexpr uint32_t kLinkJobTimeoutSeconds = 120;

// The open request: the port name and the baud rate.
struct LinkPortName {
  char name[128];
  uint32_t baud_rate;
};

// Completions, called from link_poll. A receive count of 0 means failure. A send completion is
// called once the last chunk went out or once the send failed; link_last_result tells which.
using LinkSendCompletion = void (*)(uint8_t channel);
using LinkReceiveCompletion = void (*)(uint8_t channel, uint32_t count);
using LinkReceiveFunction = uint16_t (*)(uint8_t channel, uint8_t* buffer, uint32_t length, uint32_t* count,
                                         LinkReceiveCompletion completion);

// What the link hands upwards, set by the channel records (and by tests): the channel's result
// text, and the AT receiver, which gets each AT read's byte count (0 = the read failed) with the
// bytes at the start of the AT receive buffer. Either may be null.
struct LinkHooks {
  void (*error_text)(uint8_t channel, const char* text);
  void (*at_received)(uint8_t channel, uint16_t count);
};
void link_set_hooks(const LinkHooks& hooks);

// The engine-wide USB mode: set from the port name at every channel open; it changes how open,
// activate and the baud rate behave.
void link_set_usb_mode(bool usb);
bool link_usb_mode();

// Management: each takes the channel number 1..32 first.
void link_init();
void link_exit();
void link_poll();
uint16_t link_open(uint8_t channel, const LinkPortName& port);
uint16_t link_activate(uint8_t channel);
uint16_t link_close(uint8_t channel);
uint16_t link_close_port(uint8_t channel);
uint16_t link_reset(uint8_t channel);
uint16_t link_set_baudrate(uint8_t channel, uint32_t rate);
uint16_t link_set_queues(uint8_t channel, uint32_t receive_size, uint32_t transmit_size);
uint16_t link_purge_rx(uint8_t channel);
uint16_t link_purge_tx(uint8_t channel);
uint16_t link_set_rts(uint8_t channel, uint8_t value);
uint16_t link_set_dtr(uint8_t channel, uint8_t value);
uint16_t link_get_dsr(uint8_t channel, uint8_t* dsr);
uint16_t link_last_result(uint8_t channel);
uint16_t link_last_detail(uint8_t channel);

// Data transfer. The send keeps `buffer` until its completion; `count` is not written.
uint16_t link_send(uint8_t channel, const uint8_t* buffer, uint32_t length, uint32_t* count,
                   LinkSendCompletion completion);
uint16_t link_receive_serial(uint8_t channel, uint8_t* buffer, uint32_t length, uint32_t* count,
                             LinkReceiveCompletion completion);
uint16_t link_receive_usb(uint8_t channel, uint8_t* buffer, uint32_t length, uint32_t* count,
                          LinkReceiveCompletion completion);
// The engine-wide receive function chosen by the last open (serial or USB).
LinkReceiveFunction link_receive_function();
uint16_t link_receive(uint8_t channel, uint8_t* buffer, uint32_t length, uint32_t* count,
                      LinkReceiveCompletion completion);

// AT mode. The AT receive buffer takes at most `size` bytes per read; longer input arrives in
// several reads. link_at_send copies the bytes, so the caller's buffer may go when it returns.
uint16_t link_at_start(uint8_t channel, uint8_t* receive_buffer, uint32_t size);
uint16_t link_at_stop(uint8_t channel);
uint16_t link_at_send(uint8_t channel, const uint8_t* buffer, uint16_t length, LinkSendCompletion completion);

// For tests and diagnostics: the channel's link state, or 0xFFFF without a LinkChannel.
uint16_t link_state(uint8_t channel);
