// Serial port driver: the port table, the open and its settings steps, overlapped reads and writes,
// the event poll, modem lines, purges and error bookkeeping, over the serial device layer (os/).
#include "serial.h"

#include "core.h"
#include "layer_hooks.h"

#include <cstring>
#include <iterator>
#include <new>

namespace {

// Upper limit for the queues that comm_open_port asks for, also used when the device names no
// maximum.
constexpr uint32_t default_queue_size = 16384;

// Indexed by port number from 1, so slot 0 stays null. The table owns its records: comm_open_port
// enters one as its last step and comm_close_port frees it.
CommPort* ports[COMM_MAX_PORTS + 1];
// Kept outside the record because a failed open frees the record along with its error; a
// successful open sets it back to 0.
uint32_t open_error;

// ---- error bookkeeping ----

void record_error(CommPort* port, uint32_t error) {
    // One step of history is kept: error 5 followed by error 7 leaves 5 as previous and 7 as last.
    port->previous_error = port->last_error;
    port->last_error = error;
}

// Records before calling back, so the callback already finds the new error in the record. It is
// given the channel, not the port index.
void report_error(CommPort* port, uint32_t error, uint32_t location) {
    record_error(port, error);
    if (port->error_callback) port->error_callback(port->channel, error, location);
}

// Reads and writes share this one result, so it tells about whichever of the two changed it last.
void set_io_result(CommPort* port, uint32_t result) {
    port->previous_io_result = port->io_result;
    port->io_result = result;
}

// The table lookup behind the public functions; an index out of range and an empty slot both give
// null.
CommPort* open_port(uint8_t index) {
    if (index < 1 || index > COMM_MAX_PORTS) return nullptr;
    return ports[index];
}

// For calls that need the device. While comm_close_port reports a failed close, the record is
// still in the table with a null handle, and a call made from that callback gets null here.
CommPort* open_handle(uint8_t index) {
    CommPort* port = open_port(index);
    return port && port->handle ? port : nullptr;
}

// The call's result is not looked at: the struct starts zeroed, so if nothing is filled in, the
// capability tests on it answer no.
OsSerialProperties properties_of(CommPort* port) {
    OsSerialProperties properties{};
    os_serial_properties(port->handle, &properties);
    return properties;
}

// Both bits are required; a device that offers only total or only interval time-outs does not
// count.
bool has_timeouts(const OsSerialProperties& properties) {
    constexpr uint32_t both = OS_SERIAL_TOTAL_TIMEOUTS | OS_SERIAL_INTERVAL_TIMEOUTS;
    return (properties.timeout_caps & both) == both;
}

// Clears the device's error state; false (after the bookkeeping) when that failed.
bool clear_errors(CommPort* port, uint32_t location, uint32_t* errors = nullptr) {
    uint32_t flags = 0;
    OsSerialStatus status{};
    if (uint32_t error = os_serial_clear_error(port->handle, &flags, &status)) {
        report_error(port, error, location);
        return false;
    }
    // The queue counts come along with the clearing, so the record's copies are only as fresh as
    // the last successful call.
    port->rx_queued = status.rx_queued;
    port->tx_queued = status.tx_queued;
    if (errors) *errors = flags;
    return true;
}

// Clearing for the queue counts: also ends a break condition.
bool clear_errors_and_break(CommPort* port, uint32_t location) {
    uint32_t flags = 0;
    if (!clear_errors(port, location, &flags)) return false;
    // The result of ending the break is ignored; the counts taken above are valid either way.
    if (flags & OS_SERIAL_ERR_BREAK) os_serial_clear_break(port->handle);
    return true;
}

bool get_settings(CommPort* port, OsSerialSettings* settings, uint32_t location) {
    if (uint32_t error = os_serial_get_settings(port->handle, settings)) {
        report_error(port, error, location);
        return false;
    }
    return true;
}

bool put_settings(CommPort* port, const OsSerialSettings& settings, uint32_t location) {
    if (uint32_t error = os_serial_set_settings(port->handle, settings)) {
        report_error(port, error, location);
        return false;
    }
    // Updated only after the device took the settings, so the record holds the last accepted set.
    // set_byte_size falls back on it.
    port->line_settings = settings;
    return true;
}

// ---- rate table ----

struct RateRow {
    uint32_t rate;
    uint32_t capability;  // 0: set without looking at the mask
};

// 115200 has no row because table_rate starts from it. 230400 is given only to a port that offers
// free rates.
constexpr RateRow rate_rows[] = {
    {1200, OS_SERIAL_RATE_1200},   {1800, OS_SERIAL_RATE_1800},   {2400, OS_SERIAL_RATE_2400},
    {4800, OS_SERIAL_RATE_4800},   {9600, OS_SERIAL_RATE_9600},   {14400, OS_SERIAL_RATE_14400},
    {19200, OS_SERIAL_RATE_19200}, {38400, OS_SERIAL_RATE_38400}, {56000, OS_SERIAL_RATE_56K},
    {57600, OS_SERIAL_RATE_57600}, {128000, OS_SERIAL_RATE_128K}, {230400, OS_SERIAL_RATE_FREE},
    {460800, 0},                   {921600, 0},
};

// The rate the table gives for a request, or 0 when the port offers neither it nor free rates.
uint32_t table_rate(uint32_t requested, uint32_t rate_mask) {
    // A request without a row ends up as 115200: asking for 300 sets 115200 if the port offers
    // that or free rates.
    uint32_t rate = 115200, capability = OS_SERIAL_RATE_115200;
    for (const auto& row : rate_rows) {
        if (row.rate == requested) {
            rate = row.rate;
            capability = row.capability;
        }
    }
    // Free rates stand in for a missing rate bit. 460800 passes on any port because its capability
    // is 0, while 230400 without free rates falls through to 0.
    if (capability == 0 || (rate_mask & (capability | OS_SERIAL_RATE_FREE))) return rate;
    return 0;
}

// ---- settings steps (on a record that need not be in the table yet) ----

uint8_t set_timeouts(CommPort* port) {
    if (!has_timeouts(properties_of(port))) {
        report_error(port, os_serial_error_code(OsSerialError::InvalidArgument), LOC_TIMEOUTS_CAPS);
        return COMM_FAILED;
    }
    OsSerialTimeouts timeouts{};
    // The values read are replaced below; the call matters through its failure, which ends the
    // step before the device is changed.
    if (uint32_t error = os_serial_get_timeouts(port->handle, &timeouts)) {
        report_error(port, error, LOC_TIMEOUTS_GET);
        return COMM_FAILED;
    }
    if (!clear_errors(port, LOC_TIMEOUTS_CLEAR)) return COMM_FAILED;
    // A read returns at once with what is queued; writes have no time-out.
    timeouts = {0xFFFFFFFFu, 0, 0, 0, 0};
    if (uint32_t error = os_serial_set_timeouts(port->handle, timeouts)) {
        report_error(port, error, LOC_TIMEOUTS_SET);
        return COMM_FAILED;
    }
    return clear_errors(port, LOC_TIMEOUTS_CLEAR_2) ? COMM_OK : COMM_FAILED;
}

// Checks the record and handle itself, because comm_set_baudrate passes on whatever the table
// holds, null included.
uint8_t set_baudrate(CommPort* port, uint32_t requested) {
    if (!port) return COMM_FAILED;
    if (!port->handle) {
        record_error(port, os_serial_error_code(OsSerialError::NoMemory));
        return COMM_FAILED;
    }
    OsSerialProperties properties = properties_of(port);
    // A port whose rate cannot be set counts as a success and keeps its rate and time-outs.
    if (!(properties.settable_params & OS_SERIAL_CAN_BAUD)) return COMM_OK;
    OsSerialSettings settings{};
    if (!get_settings(port, &settings, LOC_RATE_GET_SETTINGS)) return COMM_FAILED;
    uint32_t rate = table_rate(requested, properties.settable_rates);
    if (rate == 0) {
        // Neither the rate nor free rates offered: refused, the settings stay as they are.
        report_error(port, os_serial_error_code(OsSerialError::InvalidArgument), LOC_RATE_SET_SETTINGS);
        return COMM_FAILED;
    }
    settings.rate = rate;
    // Holds the rate picked by the table, which can differ from the request: 115200 after a
    // request for 300.
    port->options.baud_rate = rate;
    if (!put_settings(port, settings, LOC_RATE_SET_SETTINGS)) return COMM_FAILED;
    // From here on the new rate is already on the device, so a failure means the time-outs were
    // not set, not that the old rate is still in use.
    if (!has_timeouts(properties)) {
        report_error(port, os_serial_error_code(OsSerialError::InvalidArgument), LOC_RATE_TIMEOUT_CAPS);
        return COMM_FAILED;
    }
    OsSerialTimeouts timeouts{};
    if (uint32_t error = os_serial_get_timeouts(port->handle, &timeouts)) {
        report_error(port, error, LOC_RATE_GET_TIMEOUTS);
        return COMM_FAILED;
    }
    timeouts = {0xFFFFFFFFu, 0, 0, 0, 0};
    if (uint32_t error = os_serial_set_timeouts(port->handle, timeouts)) {
        // Recorded only: the error callback is not called for this failure.
        record_error(port, error);
        return COMM_FAILED;
    }
    return COMM_OK;
}

uint8_t set_byte_size(CommPort* port) {
    if (!(properties_of(port).data_bits & OS_SERIAL_DATA_8)) return COMM_FAILED;
    if (!clear_errors(port, LOC_SIZE_CLEAR)) return COMM_FAILED;
    OsSerialSettings settings = port->line_settings;
    get_settings(port, &settings, LOC_SIZE_GET_SETTINGS);  // on failure, goes on with the record's copy
    settings.byte_size = 8;  // whatever was asked: the protocol is 8-bit
    if (!put_settings(port, settings, LOC_SIZE_SET_SETTINGS)) return COMM_FAILED;
    return clear_errors(port, LOC_SIZE_CLEAR_2) ? COMM_OK : COMM_FAILED;
}

// A code is an index into the table below, so 0 stands for even and 3 for odd. Codes of 5 and up
// ask for no checking and fail on a port that does not offer it.
uint8_t set_parity(CommPort* port, uint8_t code) {
    uint32_t offered = properties_of(port).stop_parity;
    if (!clear_errors(port, LOC_PARITY_CLEAR)) return COMM_FAILED;
    OsSerialSettings settings{};
    if (!get_settings(port, &settings, LOC_PARITY_GET_SETTINGS)) return COMM_FAILED;
    struct Code {
        uint32_t capability;
        bool check;
    };
    static constexpr Code codes[] = {
        {OS_SERIAL_PARITY_EVEN, false}, {OS_SERIAL_PARITY_MARK, true}, {OS_SERIAL_PARITY_NONE, false},
        {OS_SERIAL_PARITY_ODD, true},   {OS_SERIAL_PARITY_SPACE, false},
    };
    // Only the checking flag follows the code; the parity scheme stays as the port has it.
    if (code < std::size(codes)) {
        // A scheme the port does not offer leaves the flag as it was, and the step still goes on
        // to write the settings and succeed.
        if (offered & codes[code].capability) settings.parity_check = codes[code].check;
    } else if (offered & OS_SERIAL_PARITY_NONE) {
        settings.parity_check = false;
    } else {
        return COMM_FAILED;
    }
    if (!put_settings(port, settings, LOC_PARITY_SET_SETTINGS)) return COMM_FAILED;
    return clear_errors(port, LOC_PARITY_CLEAR_4) ? COMM_OK : COMM_FAILED;
}

// Only code 2 asks for two stop bits; any other value, 0 included, means one. A count the port
// does not offer fails before the settings are written.
uint8_t set_stop_bits(CommPort* port, uint8_t code) {
    uint32_t offered = properties_of(port).stop_parity;
    if (!clear_errors(port, LOC_STOP_CLEAR)) return COMM_FAILED;
    OsSerialSettings settings{};
    if (!get_settings(port, &settings, LOC_STOP_GET_SETTINGS)) return COMM_FAILED;
    bool two = code == 2;
    if (!(offered & (two ? OS_SERIAL_STOP_2 : OS_SERIAL_STOP_1))) return COMM_FAILED;
    settings.stop_bits = two ? OsStopBits::Two : OsStopBits::One;
    if (!put_settings(port, settings, LOC_STOP_SET_SETTINGS)) return COMM_FAILED;
    return clear_errors(port, LOC_STOP_CLEAR_3) ? COMM_OK : COMM_FAILED;
}

// The steps of a settings change: read, clear the errors, change, write, clear again.
struct SettingsSteps {
    uint32_t get, clear, put, clear_after;
};

// The device is changed only by the put, so a failure in the first two steps leaves it as it was.
// The four locations tell the error callback which step failed.
template <typename Change>
uint8_t change_settings(CommPort* port, const SettingsSteps& at, Change change) {
    OsSerialSettings settings{};
    if (!get_settings(port, &settings, at.get)) return COMM_FAILED;
    if (!clear_errors(port, at.clear)) return COMM_FAILED;
    // Works on settings just read from the device, so whatever the change does not touch keeps its
    // present value.
    change(settings);
    if (!put_settings(port, settings, at.put)) return COMM_FAILED;
    return clear_errors(port, at.clear_after) ? COMM_OK : COMM_FAILED;
}

// This also disables the RTS and DTR control modes, which is why comm_open_port sets the two lines
// only after it.
uint8_t flow_control_off(CommPort* port) {
    constexpr SettingsSteps at{LOC_FLOW_GET_SETTINGS, LOC_FLOW_CLEAR, LOC_FLOW_SET_SETTINGS, LOC_FLOW_CLEAR_2};
    return change_settings(port, at, [](OsSerialSettings& settings) {
        settings.out_cts_flow = false;
        settings.out_dsr_flow = false;
        settings.dsr_sensitivity = false;
        settings.dtr_control = OS_LINE_DISABLE;
        settings.rts_control = OS_LINE_DISABLE;
    });
}

// Returns 1 when the device took the change. It returns 0 for no port, no handshaking support or a
// device error, and that error is not recorded.
uint8_t set_line(CommPort* port, OsLine line, uint8_t on) {
    if (!port || !port->handle) return 0;
    if (!(properties_of(port).settable_params & OS_SERIAL_CAN_HANDSHAKING)) return 0;
    // The device sets the line and its control mode in one step: this is also called without the
    // engine's lock, so the record's copy of the settings is left alone.
    return os_serial_set_line(port->handle, line, on != 0) == 0 ? 1 : 0;
}

// Filled by position, so the order must follow the members of CommOperations. Swapping two
// functions of the same signature would still compile and call the wrong one. Each opened port
// gets its own copy.
const CommOperations operation_table = {
    comm_set_baudrate, comm_modem_status, comm_close_port, comm_set_queues,  comm_rx_queue_size,
    comm_rx_queued,    comm_rx_free,      comm_read,       comm_tx_queue_size, comm_tx_queue_size,
    comm_tx_free,      comm_write,        comm_set_rts_control, comm_get_rts_control, comm_set_rts,
    comm_set_dtr,      comm_purge_rx,     comm_purge_tx,   comm_map_error,   comm_clear_error,
    comm_io_result,    comm_poll_events,
};

// Ends an open at any stage and frees the record, so the caller must return at once and not use
// `port` again. Location 0 means the failure is already recorded or is not to be reported.
CommPort* fail_open(CommPort* port, uint32_t error, uint32_t location) {
    if (location) report_error(port, error, location);
    // The recorded error wins over the argument: when set_timeouts fails, the call is
    // fail_open(port, 0, 0) and open_error takes the code that step recorded.
    open_error = port->last_error ? port->last_error : error;
    if (port->handle) os_serial_close(port->handle);
    dl_free(port);
    return nullptr;
}

}  // namespace

uint8_t comm_init() {
    for (uint8_t index = 1; index <= COMM_MAX_PORTS; ++index) {
        // Handles and records are released here; clearing the slots alone would lose them.
        if (ports[index]) comm_close_port(index);
    }
    for (auto& slot : ports) slot = nullptr;
    open_error = 0;
    return COMM_OK;
}

// Works on a record outside the table until the last step, so the other public functions cannot
// reach a half-open port. Missing options or an index out of range return null and leave
// open_error unchanged.
CommPort* comm_open_port(uint8_t channel, const CommPortOptions* options, CommErrorCallback error_callback) {
    if (!options || options->port_index < 1 || options->port_index > COMM_MAX_PORTS) return nullptr;
    const uint8_t index = options->port_index;
    // A port opened again (a USB port after the phone re-enumerated) gives up its old descriptor
    // first; otherwise its lock would refuse the new open.
    if (ports[index]) comm_close_port(index);

    void* block = dl_alloc(sizeof(CommPort));
    CommPort* port = block ? new (block) CommPort{} : nullptr;
    if (!port) {
        open_error = os_serial_error_code(OsSerialError::NoMemory);
        return nullptr;
    }
    port->port_index = index;
    port->handle = nullptr;
    port->options = *options;
    // The copied options still point to the caller's string; they are turned to the record's own
    // buffer, which is filled below.
    port->options.port_name = port->port_name;
    port->error_callback = error_callback;
    port->channel = channel;
    port->last_slot = comm_nop;
    const char* name = options->port_name ? options->port_name : "";
    // A name exactly as long as the buffer is refused too, as its terminator would not fit.
    if (std::strlen(name) >= sizeof port->port_name) {
        record_error(port, os_serial_error_code(OsSerialError::NotFound));
        return fail_open(port, port->last_error, 0);
    }
    std::strcpy(port->port_name, name);

    if (uint32_t error = os_serial_open(port->port_name, &port->handle)) {
        record_error(port, error);  // no callback: the caller reports a port that is not there
        return fail_open(port, error, 0);
    }
    // Drops what was queued before this open, so that it is not read as an answer.
    if (uint32_t error = os_serial_purge(port->handle, OS_PURGE_RX | OS_PURGE_TX))
        return fail_open(port, error, LOC_OPEN_PURGE);

    OsSerialProperties properties = properties_of(port);
    port->settable_params = properties.settable_params;
    // A length of 0 means no properties came back; the queue sizes and time-outs are then left
    // alone and the open goes on.
    bool sized = properties.length != 0;
    if (sized) {
        // A maximum of 4096 gives 4096, 65536 gives 16384, and 0, meaning no stated limit, also
        // gives 16384.
        auto queue_size = [](uint32_t maximum) {
            return maximum == 0 || maximum > default_queue_size ? default_queue_size : maximum;
        };
        uint32_t rx = queue_size(properties.max_rx_queue), tx = queue_size(properties.max_tx_queue);
        if (uint32_t error = os_serial_set_queues(port->handle, rx, tx)) return fail_open(port, error, LOC_OPEN_QUEUES);
        if (set_timeouts(port) != COMM_OK) return fail_open(port, 0, 0);
    }

    // All six capabilities are needed. If one is missing, the settings and lines stay as they are
    // and the open still succeeds.
    if ((port->settable_params & OS_SERIAL_CAN_ALL_SIX) == OS_SERIAL_CAN_ALL_SIX) {
        // Fills the record's copy first, since set_byte_size falls back on it when its own read
        // fails.
        if (!get_settings(port, &port->line_settings, LOC_OPEN_SETTINGS)) return fail_open(port, 0, 0);
        if (set_baudrate(port, options->baud_rate) != COMM_OK || set_byte_size(port) != COMM_OK ||
            set_parity(port, options->parity) != COMM_OK || set_stop_bits(port, options->stop_bits) != COMM_OK ||
            flow_control_off(port) != COMM_OK)
            return fail_open(port, 0, 0);
        // The results are ignored: a line that cannot be set does not fail the open.
        set_line(port, OsLine::Rts, options->initial_rts);
        set_line(port, OsLine::Dtr, options->initial_dtr);
    }
    // Drops bytes that came in while the rate and format were still changing.
    if (uint32_t error = os_serial_purge(port->handle, OS_PURGE_RX | OS_PURGE_TX))
        return fail_open(port, error, LOC_OPEN_PURGE_AGAIN);

    port->ops = operation_table;
    port->read_event = false;
    port->write_event = false;
    // From here the port can be found by its index, and comm_close_port is what frees it.
    ports[index] = port;
    open_error = 0;
    return port;
}

uint32_t comm_open_error() { return open_error; }

CommPort* comm_port(uint8_t index) { return open_port(index); }

uint8_t comm_set_baudrate(uint8_t index, uint32_t rate) { return set_baudrate(open_port(index), rate); }

uint8_t comm_modem_status(uint8_t index, ModemLines* lines) {
    CommPort* port = open_handle(index);
    if (!port || !lines) return COMM_FAILED;
    uint32_t bits = 0;
    if (uint32_t error = os_serial_modem_status(port->handle, &bits)) {
        report_error(port, error, LOC_MODEM_STATUS);
        return COMM_FAILED;
    }
    // Read from the device, not the record's copy: this is also called without the engine's lock.
    OsSerialSettings settings{};
    if (!get_settings(port, &settings, LOC_MODEM_SETTINGS)) return COMM_FAILED;
    // The last two entries show bit 0 of the control mode, not a measured level: modes 1 and 3
    // give 0xFF, modes 0 and 2 give 0.
    auto on = [](bool value) { return static_cast<uint8_t>(value ? 0xFF : 0); };
    *lines = {on(bits & OS_MODEM_CTS),          on(bits & OS_MODEM_DSR),         on(bits & OS_MODEM_RING),
              on(bits & OS_MODEM_RLSD),         on(settings.rts_control & 1), on(settings.dtr_control & 1)};
    return COMM_OK;
}

// A port that is not open counts as closed. On a device error the result is false, but the record
// is gone all the same, so pointers from comm_open_port or comm_port must not be used after this.
bool comm_close_port(uint8_t index) {
    CommPort* port = open_port(index);
    if (!port || !port->handle) return true;
    uint32_t error = os_serial_close(port->handle);
    // Cleared before the report, so a callback that calls into this port finds no handle; the
    // record is freed only after the report has used it.
    port->handle = nullptr;
    if (error) report_error(port, error, LOC_CLOSE);
    ports[index] = nullptr;
    dl_free(port);
    return error == 0;
}

uint8_t comm_set_queues(uint8_t index, uint32_t rx_size, uint32_t tx_size) {
    CommPort* port = open_handle(index);
    if (!port) return COMM_FAILED;
    OsSerialProperties properties = properties_of(port);
    // A maximum of 0 sets no limit. With a maximum of 4096, a request for 16384 becomes 4096,
    // while the limit used at open does not apply here.
    if (properties.max_rx_queue && rx_size > properties.max_rx_queue) rx_size = properties.max_rx_queue;
    if (properties.max_tx_queue && tx_size > properties.max_tx_queue) tx_size = properties.max_tx_queue;
    if (uint32_t error = os_serial_set_queues(port->handle, rx_size, tx_size)) {
        report_error(port, error, LOC_SET_QUEUES);
        return COMM_FAILED;
    }
    return COMM_OK;
}

uint32_t comm_rx_queue_size(uint8_t index) {
    CommPort* port = open_handle(index);
    return port ? properties_of(port).current_rx_queue : 0;
}

// A result of 0 can mean no open port, a failed clear or an empty queue. Asking also clears the
// device's error flags.
uint32_t comm_rx_queued(uint8_t index) {
    CommPort* port = open_handle(index);
    if (!port || !clear_errors_and_break(port, LOC_RX_QUEUED_CLEAR)) return 0;
    return port->rx_queued;
}

uint32_t comm_rx_free(uint8_t index) {
    uint32_t size = comm_rx_queue_size(index), queued = comm_rx_queued(index);
    // The comparison keeps the unsigned subtraction from wrapping: size 0 with 10 queued gives 0,
    // not 4294967286.
    return size > queued ? size - queued : 0;
}

// Returns 1 while a read is outstanding and 0 when it ended at once, well or badly; comm_io_result
// tells which. For a pending read the data buffer and counter must stay valid until it ends. The
// completion is called only from comm_poll_events, not for a read that is done here.
uint16_t comm_read(uint8_t index, uint8_t** buffer, uint32_t count, uint32_t* counter, CommCompletion done) {
    CommPort* port = open_handle(index);
    if (!port) return 0;
    // A second call starts nothing and keeps the counter and completion of the read already
    // running.
    if (port->read_pending) return 1;
    port->read_completion = done;
    // Every failure below marks the read failed, so the caller never takes an old result for this one.
    uint32_t flags = 0;
    if (!clear_errors(port, LOC_READ_CLEAR, &flags)) {
        set_io_result(port, COMM_IO_READ_FAILED);
        return 0;
    }
    // Tested before the other flags: a break fails the read without an error report, even when
    // other flags are set with it.
    if (flags & OS_SERIAL_ERR_BREAK) {
        os_serial_clear_break(port->handle);
        set_io_result(port, COMM_IO_READ_FAILED);
        return 0;
    }
    if (flags) {
        // The remaining flags are not told apart; each is reported as a device that is gone.
        report_error(port, os_serial_error_code(OsSerialError::DeviceGone), LOC_READ_ERROR_FLAGS);
        set_io_result(port, COMM_IO_READ_FAILED);
        return 0;
    }
    port->read_counter = counter;
    uint32_t got = 0, error = 0;
    switch (os_serial_read(port->handle, buffer ? *buffer : nullptr, count, &got, &error)) {
    case OsIo::Done:
        if (counter) *counter = got;
        port->read_event = false;
        port->read_pending = 0;
        set_io_result(port, COMM_IO_READ_DONE);
        return 0;
    case OsIo::Pending:
        port->read_pending = 1;
        set_io_result(port, COMM_IO_READ_PENDING);
        return 1;
    case OsIo::Failed: break;
    }
    // Set before the report, so a callback that asks comm_io_result already sees the failure.
    set_io_result(port, COMM_IO_READ_FAILED);
    report_error(port, error, LOC_READ_START);
    return 0;
}

uint32_t comm_tx_queue_size(uint8_t index) {
    CommPort* port = open_handle(index);
    return port ? properties_of(port).current_tx_queue : 0;
}

uint32_t comm_tx_free(uint8_t index) {
    CommPort* port = open_handle(index);
    // The clear comes first because it refreshes tx_queued, which is subtracted below.
    if (!port || !clear_errors_and_break(port, LOC_TX_FREE_CLEAR)) return 0;
    uint32_t size = properties_of(port).current_tx_queue;
    return size > port->tx_queued ? size - port->tx_queued : 0;
}

// The unnamed argument is not used. The return value is the write state, and a write done at once
// is told only that way: the completion comes from comm_poll_events, for writes that were pending.
uint16_t comm_write(uint8_t index, const uint8_t* buffer, uint32_t count, uint32_t*, CommCompletion done) {
    CommPort* port = open_handle(index);
    if (!port) return COMM_WRITE_REFUSED;  // never "done" for a port that is not there
    port->write_completion = done;
    uint32_t error = 0;
    switch (os_serial_write(port->handle, buffer, count, &error)) {
    case OsIo::Done:
        port->write_state = COMM_WRITE_DONE;
        set_io_result(port, COMM_IO_WRITE_DONE);
        break;
    case OsIo::Pending:
        port->write_state = COMM_WRITE_PENDING;
        set_io_result(port, COMM_IO_WRITE_PENDING);
        break;
    case OsIo::Failed:
        // Failed at once: the error is kept for comm_map_error and the result says failed, so the
        // caller does not take an earlier write's result for this one.
        record_error(port, error);
        port->write_state = COMM_WRITE_REFUSED;
        set_io_result(port, COMM_IO_WRITE_FAILED);
        break;
    }
    return port->write_state;
}

uint8_t comm_set_rts_control(uint8_t index, uint8_t mode) {
    CommPort* port = open_handle(index);
    if (!port) return COMM_FAILED;
    // Refused before the device is touched, and recorded without a callback.
    if (mode > OS_LINE_TOGGLE) {
        record_error(port, os_serial_error_code(OsSerialError::InvalidArgument));
        return COMM_FAILED;
    }
    constexpr SettingsSteps at{LOC_RTS_CONTROL_GET_SETTINGS, LOC_RTS_CONTROL_CLEAR, LOC_RTS_CONTROL_SET_SETTINGS,
                               LOC_RTS_CONTROL_CLEAR_2};
    // Choosing an RTS mode also turns off CTS and DSR output flow and DTR control, but unlike
    // flow_control_off it leaves the DSR sensitivity alone.
    return change_settings(port, at, [mode](OsSerialSettings& settings) {
        settings.out_cts_flow = false;
        settings.out_dsr_flow = false;
        settings.dtr_control = OS_LINE_DISABLE;
        settings.rts_control = mode;
    });
}

uint8_t comm_get_rts_control(uint8_t index, uint8_t* mode) {
    CommPort* port = open_handle(index);
    if (!port || !mode) return COMM_FAILED;
    OsSerialSettings settings{};
    if (!get_settings(port, &settings, LOC_GET_RTS_CONTROL)) return COMM_FAILED;
    *mode = settings.rts_control;
    return COMM_OK;
}

// These two may pass null on: set_line checks for it and answers 0.
uint8_t comm_set_rts(uint8_t index, uint8_t on) { return set_line(open_port(index), OsLine::Rts, on); }
uint8_t comm_set_dtr(uint8_t index, uint8_t on) { return set_line(open_port(index), OsLine::Dtr, on); }

uint8_t comm_purge_rx(uint8_t index) {
    CommPort* port = open_handle(index);
    if (!port) return COMM_FAILED;
    if (uint32_t error = os_serial_purge(port->handle, OS_PURGE_RX)) {
        report_error(port, error, LOC_PURGE_RX);
        return COMM_FAILED;
    }
    // Without this, comm_read would go on answering 1 for a read that the purge has ended. The
    // read's completion is not called.
    if (port->read_pending) {
        port->read_pending = 0;
        set_io_result(port, COMM_IO_READ_FAILED);
    }
    return COMM_OK;
}

uint8_t comm_purge_tx(uint8_t index) {
    CommPort* port = open_handle(index);
    if (!port) return COMM_FAILED;
    if (uint32_t error = os_serial_purge(port->handle, OS_PURGE_TX)) {
        report_error(port, error, LOC_PURGE_TX);
        return COMM_FAILED;
    }
    // An aborted write ends failed, without a text: whoever still waits on it stops waiting.
    if (port->write_state == COMM_WRITE_PENDING) {
        port->write_state = COMM_WRITE_REFUSED;
        set_io_result(port, COMM_IO_WRITE_FAILED);
    }
    return COMM_OK;
}

// Needs a record in the table; after a failed open the code comes from comm_open_error. The last
// error stays in place, so asking again gives the same answer until comm_clear_error or a new
// error.
uint16_t comm_map_error(uint8_t index) {
    CommPort* port = open_port(index);
    if (!port) return COMM_ERROR_NOT_OPEN;
    port->previous_error = port->last_error;
    // The driver's codes of the failures the device layer tells apart.
    switch (os_serial_error_kind(port->last_error)) {
    case OsSerialError::NotFound: return 4;
    case OsSerialError::AccessDenied: return 9;
    case OsSerialError::NoMemory: return 1;
    case OsSerialError::DeviceGone: return 15;
    default: return COMM_ERROR_UNKNOWN;
    }
}

uint8_t comm_clear_error(uint8_t index) {
    CommPort* port = open_port(index);
    if (!port) return COMM_FAILED;
    port->previous_error = port->last_error;
    port->last_error = 0;
    return COMM_OK;
}

// Gives 0 without a port. With one, it is the result of the latest read or write, so ask before
// starting the next.
uint32_t comm_io_result(uint8_t index) {
    CommPort* port = open_port(index);
    return port ? port->io_result : 0;
}

// Pending reads and writes are finished only here, so it must be called repeatedly while one is
// outstanding. Completions run inside this call, on the caller's thread.
void comm_poll_events(uint8_t index) {
    CommPort* port = open_handle(index);
    if (!port || port->polling_stopped) return;
    bool read_signalled = false, write_signalled = false;
    if (os_serial_poll(port->handle, &read_signalled, &write_signalled) != 0) {
        // A failed poll ends polling for this record: later calls return at once.
        port->polling_stopped = 1;
        return;
    }
    port->read_event = read_signalled;
    port->write_event = write_signalled;
    uint32_t count = 0, error = 0;
    // The read goes first and ends the call; a write signalled at the same time is left to a later
    // poll.
    if (read_signalled) {
        switch (os_serial_read_result(port->handle, &count, &error)) {
        case OsIo::Done:
            // Stored before the completion runs, so the counter and the count passed to it agree.
            if (port->read_counter) *port->read_counter = count;
            set_io_result(port, COMM_IO_READ_DONE);
            port->read_event = false;
            port->read_pending = 0;  // before the completion, which may start the next read
            if (port->read_completion) port->read_completion(index, count);
            break;
        // Signalled but not finished: the read stays outstanding and a later poll asks again.
        case OsIo::Pending: port->read_pending = 1; break;
        // A failed read does not call its completion; the error callback and comm_io_result tell
        // of it.
        case OsIo::Failed:
            report_error(port, error, LOC_POLL_READ);
            port->read_pending = 0;
            port->read_event = false;
            set_io_result(port, COMM_IO_READ_FAILED);
            break;
        }
        return;
    }
    if (write_signalled) {
        switch (os_serial_write_result(port->handle, &count, &error)) {
        case OsIo::Done:
            set_io_result(port, COMM_IO_WRITE_DONE);
            port->write_event = false;
            port->write_state = COMM_WRITE_DONE;
            // Must stay the last use of the record, as a completion that closes the port frees it.
            if (port->write_completion) port->write_completion(index, count);
            break;
        case OsIo::Pending: port->write_state = COMM_WRITE_PENDING; break;
        case OsIo::Failed:
            // A write that fails while pending (the device hung up mid-chunk) ends failed now.
            report_error(port, error, LOC_POLL_WRITE);
            port->write_event = false;
            port->write_state = COMM_WRITE_REFUSED;
            set_io_result(port, COMM_IO_WRITE_FAILED);
            break;
        }
    }
}

// An empty function for last_slot, which comm_open_port points here so that a call through it has
// a target.
void comm_nop(uint8_t) {}

// The size argument is ignored, since set_byte_size sets 8 bits whatever is asked. This and the
// functions below look up an open handle first, because the steps they call use it unchecked.
uint8_t comm_set_byte_size(uint8_t index, uint16_t) {
    CommPort* port = open_handle(index);
    return port ? set_byte_size(port) : COMM_FAILED;
}

uint8_t comm_set_parity(uint8_t index, uint8_t code) {
    CommPort* port = open_handle(index);
    return port ? set_parity(port, code) : COMM_FAILED;
}

uint8_t comm_set_stop_bits(uint8_t index, uint8_t code) {
    CommPort* port = open_handle(index);
    return port ? set_stop_bits(port, code) : COMM_FAILED;
}

// Leaves RTS and DTR control disabled, so a caller that needs either line on must set it again
// afterwards.
uint8_t comm_flow_control_off(uint8_t index) {
    CommPort* port = open_handle(index);
    return port ? flow_control_off(port) : COMM_FAILED;
}

uint8_t comm_set_timeouts(uint8_t index) {
    CommPort* port = open_handle(index);
    return port ? set_timeouts(port) : COMM_FAILED;
}
