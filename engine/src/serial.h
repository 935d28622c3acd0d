// Serial port driver: the engine's open ports (COM and USB alike), each a CommPort with its table of
// operations; overlapped reads and writes that never wait, line settings, modem lines, purges and
// error bookkeeping. The link layer is its only client: it opens a port with comm_open_port and
// reaches every other operation through the port's operation table.
#pragma once

#include "os/serial_device.h"

#include <cstdint>

inline constexpr uint8_t COMM_MAX_PORTS = 32;

// Results of most operations.
inline constexpr uint8_t COMM_OK = 255;
inline constexpr uint8_t COMM_FAILED = 0;

// I/O results: the outcome of the latest read or write.
inline constexpr uint32_t COMM_IO_READ_DONE = 1;
inline constexpr uint32_t COMM_IO_READ_PENDING = 2;
inline constexpr uint32_t COMM_IO_READ_FAILED = 3;
inline constexpr uint32_t COMM_IO_WRITE_PENDING = 4;
inline constexpr uint32_t COMM_IO_WRITE_FAILED = 5;  // a write that failed, at once or while pending
inline constexpr uint32_t COMM_IO_WRITE_DONE = 0xFFFF;

// Write states.
inline constexpr uint16_t COMM_WRITE_DONE = 0;
inline constexpr uint16_t COMM_WRITE_PENDING = 1;
inline constexpr uint16_t COMM_WRITE_REFUSED = 5;

// comm_map_error's code for an error it does not know.
inline constexpr uint16_t COMM_ERROR_UNKNOWN = 0xFFFF;
inline constexpr uint16_t COMM_ERROR_NOT_OPEN = 9;

// Location codes: each names the step that failed.
enum CommLocation : uint32_t {
    LOC_OPEN_PURGE = 292,
    LOC_OPEN_QUEUES = 327,
    LOC_OPEN_SETTINGS = 358,
    LOC_OPEN_PURGE_AGAIN = 486,
    LOC_OPEN_EVENTS = 532,
    LOC_CLOSE = 573,
    LOC_READ_CLEAR = 651,
    LOC_READ_ERROR_FLAGS = 664,
    LOC_READ_START = 694,
    LOC_RATE_GET_SETTINGS = 1012,
    LOC_RATE_SET_SETTINGS = 1140,
    LOC_RATE_GET_TIMEOUTS = 1152,
    LOC_RATE_TIMEOUT_CAPS = 1174,
    LOC_STOP_CLEAR = 1221,
    LOC_STOP_CLEAR_2 = 1234,
    LOC_STOP_GET_SETTINGS = 1245,
    LOC_STOP_CLEAR_3 = 1254,
    LOC_STOP_SET_SETTINGS = 1286,
    LOC_SIZE_CLEAR = 1324,
    LOC_SIZE_GET_SETTINGS = 1341,
    LOC_SIZE_SET_SETTINGS = 1359,
    LOC_SIZE_CLEAR_2 = 1368,
    LOC_PARITY_CLEAR = 1405,
    LOC_PARITY_CLEAR_2 = 1418,
    LOC_PARITY_GET_SETTINGS = 1429,
    LOC_PARITY_CLEAR_3 = 1437,
    LOC_PARITY_SET_SETTINGS = 1478,
    LOC_PARITY_CLEAR_4 = 1486,
    LOC_TX_FREE_CLEAR = 1554,
    LOC_SET_QUEUES = 1625,
    LOC_RX_QUEUED_CLEAR = 1687,
    LOC_GET_RTS_CONTROL = 1756,
    LOC_RTS_CONTROL_GET_SETTINGS = 1817,
    LOC_RTS_CONTROL_CLEAR = 1826,
    LOC_RTS_CONTROL_SET_SETTINGS = 1860,
    LOC_RTS_CONTROL_CLEAR_2 = 1868,
    LOC_PURGE_RX = 1895,
    LOC_PURGE_TX = 1922,
    LOC_TIMEOUTS_GET = 1954,
    LOC_TIMEOUTS_CLEAR = 1961,
    LOC_TIMEOUTS_SET = 1974,
    LOC_TIMEOUTS_CLEAR_2 = 1981,
    LOC_TIMEOUTS_CAPS = 1990,
    LOC_FLOW_GET_SETTINGS = 2023,
    LOC_FLOW_CLEAR = 2032,
    LOC_FLOW_SET_SETTINGS = 2049,
    LOC_FLOW_CLEAR_2 = 2057,
    LOC_MODEM_STATUS = 2097,
    LOC_MODEM_SETTINGS = 2117,
    LOC_POLL_READ = 2236,
    LOC_POLL_WRITE = 2261,
};

// Called on a failing system call with the channel, the error (an errno value) and the location.
using CommErrorCallback = void (*)(uint8_t channel, uint32_t error, uint32_t location);
// Read and write completions: the port index and the byte count.
using CommCompletion = void (*)(uint8_t port_index, uint32_t count);

// The opener's request, copied into the port record.
struct CommPortOptions {
    uint8_t port_index;     // 1..32; the link layer passes the channel number
    const char* port_name;  // "\\.\COM<n>" or "\\.\USB<n>"
    uint32_t baud_rate;
    uint16_t data_bits;     // the link layer passes 8
    uint8_t stop_bits;      // 2 = two stop bits, any other value one
    uint8_t parity;         // 0 even, 1 mark, 2 none, 3 odd, 4 space
    uint8_t initial_rts;    // non-zero: RTS on after the open
    uint8_t initial_dtr;    // non-zero: DTR on after the open
};

inline constexpr uint8_t COMM_PARITY_EVEN = 0;
inline constexpr uint8_t COMM_PARITY_MARK = 1;
inline constexpr uint8_t COMM_PARITY_NONE = 2;
inline constexpr uint8_t COMM_PARITY_ODD = 3;
inline constexpr uint8_t COMM_PARITY_SPACE = 4;

// The modem-status result: 0xFF on, 0 off.
struct ModemLines {
    uint8_t cts;
    uint8_t dsr;
    uint8_t ring;
    uint8_t rlsd;
    uint8_t rts_control;  // the low bit of the RTS control mode
    uint8_t dtr_control;  // the low bit of the DTR control mode
};
static_assert(sizeof(ModemLines) == 6);

// The operation table, in slot order (slots 1 to 22). Every operation takes the port index first; an
// index with no open port gives 0 unless said otherwise.
struct CommOperations {
    uint8_t (*set_baudrate)(uint8_t index, uint32_t rate);                 // 1
    uint8_t (*modem_status)(uint8_t index, ModemLines* lines);             // 2
    bool (*close_port)(uint8_t index);                                     // 3
    uint8_t (*set_queues)(uint8_t index, uint32_t rx_size, uint32_t tx_size);  // 4
    uint32_t (*rx_queue_size)(uint8_t index);                              // 5
    uint32_t (*rx_queued)(uint8_t index);                                  // 6
    uint32_t (*rx_free)(uint8_t index);                                    // 7
    uint16_t (*read)(uint8_t index, uint8_t** buffer, uint32_t count, uint32_t* counter,
                     CommCompletion done);                                 // 8
    uint32_t (*tx_queue_size)(uint8_t index);                              // 9
    uint32_t (*tx_queue_size_2)(uint8_t index);                            // 10
    uint32_t (*tx_free)(uint8_t index);                                    // 11
    uint16_t (*write)(uint8_t index, const uint8_t* buffer, uint32_t count, uint32_t* unused,
                      CommCompletion done);                                // 12
    uint8_t (*set_rts_control)(uint8_t index, uint8_t mode);               // 13
    uint8_t (*get_rts_control)(uint8_t index, uint8_t* mode);              // 14
    uint8_t (*set_rts)(uint8_t index, uint8_t on);                         // 15
    uint8_t (*set_dtr)(uint8_t index, uint8_t on);                         // 16
    uint8_t (*purge_rx)(uint8_t index);                                    // 17
    uint8_t (*purge_tx)(uint8_t index);                                    // 18
    uint16_t (*map_error)(uint8_t index);                                  // 19
    uint8_t (*clear_error)(uint8_t index);                                 // 20
    uint32_t (*io_result)(uint8_t index);                                  // 21
    void (*poll_events)(uint8_t index);                                    // 22
};

// One open port.
struct CommPort {
    uint8_t port_index;
    CommOperations ops;
    CommCompletion write_completion;
    CommCompletion read_completion;
    void (*last_slot)(uint8_t index);  // slot 23, comm_nop
    OsSerial* handle;                  // null until opened
    uint32_t settable_params;
    OsSerialSettings line_settings;    // the device's settings as last read or written
    bool read_event;                   // the overlapped records' events: signalled flags
    bool write_event;
    uint32_t* read_counter;            // the caller's counter of the pending read
    uint16_t write_state;
    uint16_t read_pending;
    CommPortOptions options;           // the rate field holds the rate actually set
    char port_name[64];                // options.port_name points here
    uint32_t rx_queued;                // the line status of the last error clearing
    uint32_t tx_queued;
    uint32_t previous_error;
    uint32_t last_error;
    uint32_t previous_io_result;
    uint32_t io_result;
    uint8_t polling_stopped;
    CommErrorCallback error_callback;
    uint8_t channel;
};

// Clears the port table (closing a port still open in it); 255.
uint8_t comm_init();

// Opens and sets up a port; null when it could not be, leaving the slot empty. A port still open in
// the slot (a USB port opened again) is closed first.
CommPort* comm_open_port(uint8_t channel, const CommPortOptions* options, CommErrorCallback error_callback);

// The error (errno) of the last failed open, 0 after a good one.
uint32_t comm_open_error();

// The port of an index, or null.
CommPort* comm_port(uint8_t index);

uint8_t comm_set_baudrate(uint8_t index, uint32_t rate);
uint8_t comm_modem_status(uint8_t index, ModemLines* lines);
bool comm_close_port(uint8_t index);
uint8_t comm_set_queues(uint8_t index, uint32_t rx_size, uint32_t tx_size);
uint32_t comm_rx_queue_size(uint8_t index);
uint32_t comm_rx_queued(uint8_t index);
uint32_t comm_rx_free(uint8_t index);
// Reads up to count queued bytes into *buffer. 1 while an earlier read is pending (nothing else
// happens); otherwise 0. Done at once (I/O result 1): the count is in *counter only, no completion
// follows. A read that fails (also a break) gives I/O result 3. On this platform a read never pends.
uint16_t comm_read(uint8_t index, uint8_t** buffer, uint32_t count, uint32_t* counter, CommCompletion done);
uint32_t comm_tx_queue_size(uint8_t index);
uint32_t comm_tx_free(uint8_t index);
// Writes a copy of the bytes; the write state: 0 done at once (I/O result 0xFFFF), 1 pending (I/O
// result 4), 5 failed at once (I/O result 5, the error kept for comm_map_error; no completion).
// Every write that did not fail at once ends through comm_poll_events: the completion with the full
// count, or I/O result 5 with the error callback when the device fails while the write is pending.
uint16_t comm_write(uint8_t index, const uint8_t* buffer, uint32_t count, uint32_t* unused, CommCompletion done);
uint8_t comm_set_rts_control(uint8_t index, uint8_t mode);
uint8_t comm_get_rts_control(uint8_t index, uint8_t* mode);
// comm_set_rts, comm_set_dtr and comm_modem_status leave the record's copy of the line settings alone
// (they are also reached from the control-line export); 1 / 0 for the two setters.
uint8_t comm_set_rts(uint8_t index, uint8_t on);
uint8_t comm_set_dtr(uint8_t index, uint8_t on);
uint8_t comm_purge_rx(uint8_t index);
// A pending write is dropped and ends with I/O result 5, without a callback or completion.
uint8_t comm_purge_tx(uint8_t index);
uint16_t comm_map_error(uint8_t index);
uint8_t comm_clear_error(uint8_t index);
uint32_t comm_io_result(uint8_t index);
void comm_poll_events(uint8_t index);
void comm_nop(uint8_t index);

// Settings steps of the open, offered for completeness.
uint8_t comm_set_byte_size(uint8_t index, uint16_t bits);
uint8_t comm_set_parity(uint8_t index, uint8_t code);
uint8_t comm_set_stop_bits(uint8_t index, uint8_t code);
uint8_t comm_flow_control_off(uint8_t index);
uint8_t comm_set_timeouts(uint8_t index);
