// The serial device layer under the port driver: one open terminal (a COM or USB port of the station)
// with the operations the driver needs, none of which waits.
//
// On Linux a device is a terminal opened non-blocking and held with an exclusive flock, always in raw
// mode. Reads and the queue counts work on the layer's own receive queue, filled from the terminal on
// every query, read and poll where input waits (a terminal never reports more than 4095 bytes
// queued). A write is copied; what the terminal does not take at once stays pending and goes out on
// later polls. In the worker's pass one readiness query over every port says where input waits and
// where a pending write can go on, so a port with nothing to do costs no call of its own. Where the
// device has no modem lines (a pseudo-terminal), the lines live in the port folder's line files
// (see portmap.h). Failures are errno values; os_serial_error_kind classifies them.
#pragma once

#include <cstdint>

struct OsSerial;

// Kinds of failure the driver tells apart.
enum class OsSerialError {
    None,
    NotFound,         // no such port (also a name that is no port)
    AccessDenied,     // held by another opener, or not permitted
    DeviceGone,       // I/O error, hang-up: the device went away
    NoMemory,
    InvalidArgument,  // a value the device does not take
    Other,
};
OsSerialError os_serial_error_kind(uint32_t error);
uint32_t os_serial_error_code(OsSerialError kind);  // a representative errno value

// Capability bits of the properties, as the rate table and the open consult them.
inline constexpr uint32_t OS_SERIAL_CAN_PARITY = 1u << 0;
inline constexpr uint32_t OS_SERIAL_CAN_BAUD = 1u << 1;
inline constexpr uint32_t OS_SERIAL_CAN_DATABITS = 1u << 2;
inline constexpr uint32_t OS_SERIAL_CAN_STOPBITS = 1u << 3;
inline constexpr uint32_t OS_SERIAL_CAN_HANDSHAKING = 1u << 4;
inline constexpr uint32_t OS_SERIAL_CAN_PARITY_CHECK = 1u << 5;
inline constexpr uint32_t OS_SERIAL_CAN_ALL_SIX = (1u << 6) - 1;
inline constexpr uint32_t OS_SERIAL_RATE_1200 = 1u << 0;
inline constexpr uint32_t OS_SERIAL_RATE_1800 = 1u << 1;
inline constexpr uint32_t OS_SERIAL_RATE_2400 = 1u << 2;
inline constexpr uint32_t OS_SERIAL_RATE_4800 = 1u << 3;
inline constexpr uint32_t OS_SERIAL_RATE_9600 = 1u << 4;
inline constexpr uint32_t OS_SERIAL_RATE_14400 = 1u << 5;
inline constexpr uint32_t OS_SERIAL_RATE_19200 = 1u << 6;
inline constexpr uint32_t OS_SERIAL_RATE_38400 = 1u << 7;
inline constexpr uint32_t OS_SERIAL_RATE_56K = 1u << 8;
inline constexpr uint32_t OS_SERIAL_RATE_57600 = 1u << 9;
inline constexpr uint32_t OS_SERIAL_RATE_115200 = 1u << 10;
inline constexpr uint32_t OS_SERIAL_RATE_128K = 1u << 11;
inline constexpr uint32_t OS_SERIAL_RATE_FREE = 1u << 12;  // any rate
inline constexpr uint32_t OS_SERIAL_RATE_ALL = (1u << 13) - 1;
inline constexpr uint32_t OS_SERIAL_DATA_8 = 1u << 0;
inline constexpr uint32_t OS_SERIAL_STOP_1 = 1u << 0;
inline constexpr uint32_t OS_SERIAL_STOP_2 = 1u << 1;
inline constexpr uint32_t OS_SERIAL_PARITY_NONE = 1u << 2;
inline constexpr uint32_t OS_SERIAL_PARITY_ODD = 1u << 3;
inline constexpr uint32_t OS_SERIAL_PARITY_EVEN = 1u << 4;
inline constexpr uint32_t OS_SERIAL_PARITY_MARK = 1u << 5;
inline constexpr uint32_t OS_SERIAL_PARITY_SPACE = 1u << 6;
inline constexpr uint32_t OS_SERIAL_TOTAL_TIMEOUTS = 1u << 0;
inline constexpr uint32_t OS_SERIAL_INTERVAL_TIMEOUTS = 1u << 1;

struct OsSerialProperties {
    uint32_t length;            // 0: the device reports no properties
    uint32_t settable_params;   // OS_SERIAL_CAN_*
    uint32_t settable_rates;    // OS_SERIAL_RATE_*
    uint32_t data_bits;         // OS_SERIAL_DATA_*
    uint32_t stop_parity;       // OS_SERIAL_STOP_* and OS_SERIAL_PARITY_*
    uint32_t timeout_caps;      // OS_SERIAL_*_TIMEOUTS
    uint32_t max_rx_queue;      // 0: no limit
    uint32_t max_tx_queue;
    uint32_t current_rx_queue;
    uint32_t current_tx_queue;
};

enum class OsParity : uint8_t { None, Odd, Even, Mark, Space };
enum class OsStopBits : uint8_t { One, OneAndHalf, Two };
// DTR and RTS control modes; RTS also knows handshake (2) and toggle (3).
inline constexpr uint8_t OS_LINE_DISABLE = 0;
inline constexpr uint8_t OS_LINE_ENABLE = 1;
inline constexpr uint8_t OS_LINE_HANDSHAKE = 2;
inline constexpr uint8_t OS_LINE_TOGGLE = 3;

// The device's line settings.
struct OsSerialSettings {
    uint32_t rate;
    uint8_t byte_size;
    OsParity parity;
    bool parity_check;
    OsStopBits stop_bits;
    bool out_cts_flow;
    bool out_dsr_flow;
    bool dsr_sensitivity;
    uint8_t dtr_control;
    uint8_t rts_control;
};

struct OsSerialTimeouts {
    uint32_t read_interval;
    uint32_t read_total_multiplier;
    uint32_t read_total_constant;
    uint32_t write_total_multiplier;
    uint32_t write_total_constant;
};

// Error flags and queue counts of an error clearing.
inline constexpr uint32_t OS_SERIAL_ERR_BREAK = 1u << 0;
inline constexpr uint32_t OS_SERIAL_ERR_FRAME = 1u << 1;
inline constexpr uint32_t OS_SERIAL_ERR_OVERRUN = 1u << 2;
inline constexpr uint32_t OS_SERIAL_ERR_PARITY = 1u << 3;
struct OsSerialStatus {
    uint32_t rx_queued;
    uint32_t tx_queued;
};

inline constexpr uint32_t OS_PURGE_RX = 1u << 0;
inline constexpr uint32_t OS_PURGE_TX = 1u << 1;

inline constexpr uint32_t OS_MODEM_CTS = 1u << 0;
inline constexpr uint32_t OS_MODEM_DSR = 1u << 1;
inline constexpr uint32_t OS_MODEM_RING = 1u << 2;
inline constexpr uint32_t OS_MODEM_RLSD = 1u << 3;

enum class OsIo { Done, Pending, Failed };

// Every call below returns 0 on success or the errno of the failure.

// Opens the port of a station port name ("\\.\COM5"). A name that is no port fails with ENOENT
// without touching any path; a port held by another opener fails with EWOULDBLOCK.
uint32_t os_serial_open(const char* port_name, OsSerial** device);
uint32_t os_serial_close(OsSerial* device);

uint32_t os_serial_purge(OsSerial* device, uint32_t what);
uint32_t os_serial_properties(OsSerial* device, OsSerialProperties* properties);
uint32_t os_serial_set_queues(OsSerial* device, uint32_t rx_size, uint32_t tx_size);
uint32_t os_serial_get_timeouts(OsSerial* device, OsSerialTimeouts* timeouts);
uint32_t os_serial_set_timeouts(OsSerial* device, const OsSerialTimeouts& timeouts);
// Fills the receive queue, gives and clears the error flags, and counts the queues.
uint32_t os_serial_clear_error(OsSerial* device, uint32_t* errors, OsSerialStatus* status);
uint32_t os_serial_clear_break(OsSerial* device);
uint32_t os_serial_get_settings(OsSerial* device, OsSerialSettings* settings);
uint32_t os_serial_set_settings(OsSerial* device, const OsSerialSettings& settings);
// Sets one output line and records it as its control mode (enable or disable).
enum class OsLine { Dtr, Rts };
uint32_t os_serial_set_line(OsSerial* device, OsLine line, bool on);
uint32_t os_serial_modem_status(OsSerial* device, uint32_t* lines);

// Reads what is queued, up to count bytes, into buffer: always done at once (possibly with 0 bytes)
// or failed; *count_read gets the count.
OsIo os_serial_read(OsSerial* device, void* buffer, uint32_t count, uint32_t* count_read, uint32_t* error);
// Starts a write of a copy of the bytes. Done: all taken at once; Pending: the rest goes out on later
// polls. Either way the write's end is signalled to os_serial_poll.
OsIo os_serial_write(OsSerial* device, const void* buffer, uint32_t count, uint32_t* error);

// Moves the pending write on and fills the receive queue; says which events are signalled.
uint32_t os_serial_poll(OsSerial* device, bool* read_signalled, bool* write_signalled);
// The end of the signalled write: Done with the bytes written, Pending, or Failed with its errno.
// Collecting a Done or Failed write clears the write event.
OsIo os_serial_write_result(OsSerial* device, uint32_t* count_written, uint32_t* error);
// Reads never pend on this layer; kept for the driver's read event.
OsIo os_serial_read_result(OsSerial* device, uint32_t* count_read, uint32_t* error);

// The worker's pass: one readiness query over every open port at its start (input waiting, room for
// a pending write, a hang-up), answered from a watch list the kernel keeps, so that it costs what the
// ready ports cost. Until os_serial_pass_end, the queries, reads and polls of the ports it covered
// read and write only where it found something to do; each keeps its results and errors. Outside a
// pass, and for a port opened during one, every call asks its terminal itself.
void os_serial_pass_begin();
void os_serial_pass_end();

// Waits up to `ms` milliseconds until an open port has input the terminal holds (or a hang-up), or
// a pending write can go on; true when one does. With no port open it just sleeps. The worker's low-CPU
// yield waits here, so that no byte waits for the yield to run out.
bool os_serial_wait_any(uint32_t ms);

// For tests: properties reported by ports opened afterwards (null returns to the real ones), and a
// break condition on an open port, which a pseudo-terminal cannot produce.
void os_serial_override_properties(const OsSerialProperties* properties);
void os_serial_inject_break(OsSerial* device);
