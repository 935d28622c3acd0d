// Simulated phones on pseudo-terminals: the phone's side of the AT, boot-ROM and loader protocols,
// with a flash memory that tests read back. One Simulator runs any number of phones on one thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace phonesim {

enum class PortKind { Com, Usb };
enum class StartMode { At, Boot, Loader };
// What the phone is doing now. Gone: no pty (unplugged, hung up, or between ports while switching).
enum class Mode { At, Boot, Loader, Gone };
// How the boot ROM checks a loader: Placeholder = the engine's built-in image for this chipset
// (length, tag and XOR byte); Any = a boot file's own loader (XOR byte only).
enum class LoaderCheck { Placeholder, Any };

// Pace at the rate the engine set on the line instead of a fixed rate.
constexpr uint32_t kPaceLineRate = 0xFFFFFFFFu;

struct FlashSection {
    uint32_t sectors = 0;
    uint32_t sector_size = 0;  // bytes
};

struct FlashDevice {
    uint32_t manufacturer_id = 0x0089;
    uint32_t device_id = 0x8817;
    uint32_t algorithm = 1;
    uint32_t pre_erase = 0;
    uint32_t max_buffer_write = 32;
    // 1..4 sections; size = sum of them. Default: 32 sectors of 128 KiB.
    std::vector<FlashSection> sections = std::vector<FlashSection>(1, FlashSection{32, 0x20000});
    uint32_t size() const;
};

struct ModemLines {
    bool cts = true, dsr = true, ring = false, rlsd = false;
};
struct ControlLines {
    bool dtr = false, rts = false;
};

struct PhoneConfig {
    PortKind kind = PortKind::Com;
    unsigned number = 1;            // COMn / USBn
    StartMode start = StartMode::Boot;
    bool plugged = true;            // false: created without a port until plug()
    uint32_t chipset = 5;           // 1, 7, 8: sequence B; 2, 5, 6, 9: sequence A
    bool nand = false;              // chipset 6 expects the NAND EBL; writes overwrite instead of AND

    // Boot ROM. Empty: the chipset's default (A: 0xC0, chipset 9: 0xE1; chipset 8: 85 00 25; 1/7: A0).
    std::vector<uint8_t> rom_answer;
    uint8_t psi_ack = 0;            // 0: the chipset's default (A: 0x01, chipset 8: 0x01, 1/7: 0xA5)
    bool ebl_length_4 = true;       // sequence A: ask for the EBL length in 4 bytes (00 AA), else AA AA
    LoaderCheck psi_check = LoaderCheck::Placeholder;
    LoaderCheck ebl_check = LoaderCheck::Placeholder;
    uint32_t boot_baud = 0;         // with check_rate: syncs are ignored unless the line is at this rate

    // Boot information sent by the EBL.
    uint32_t boot_mode = 0;
    uint32_t ebl_major = 4, ebl_minor = 1;
    std::string ebl_version = "PHONESIM EBL";
    std::vector<uint8_t> capabilities{1, 8, 1, 0, 0, 1, 0, 0, 0};  // up to 32 bytes offered
    bool strict_prot_conf = true;
    // Sequence A: a running loader answers "AT" between frames with 0x0B and its boot information.
    bool answer_sync_in_loader = true;

    // Flash.
    uint32_t flash_base = 0xA0000000u;
    std::vector<FlashDevice> devices = std::vector<FlashDevice>(1);  // 1..4 devices, one after the other
    unsigned erase_busy_polls = 2;
    // After answering ReqForceHwReset the phone removes its port (as a USB phone leaves the bus);
    // plug() brings it back. Otherwise it stays, in its boot ROM.
    bool unplug_on_reset = false;
    // A request frame left incomplete this long after its last byte is dropped and answered with
    // RspRxTimeoutError (0x002); 0 (the default) = wait for ever.
    unsigned rx_timeout_ms = 0;

    // Line.
    bool check_rate = true;
    uint32_t pace_baud = 0;         // 0: no pacing
    ModemLines lines{};

    // AT mode.
    bool echo = true;
    // The echo goes out as a write of its own, and the result only once the host has read it, so
    // that the host reads them apart.
    bool echo_apart = false;
    int charge_level = 45;
    std::vector<std::string> at_error_commands;
    unsigned usb_switch_delay_ms = 500;
    unsigned usb_com_port = 0;      // 0: number + 100
    std::string friendly_name = "Phone USB Modem";
    // The USB device name of the phone's socket in the fake sysfs tree (e.g. "1-4.2"), kept across
    // unplug, plug and the switch to the USB modem port. Empty: "1-N", N unique in the process.
    std::string usb_socket;
};

enum class BootStage { RomAnswer, PsiAck, EblRequest, EblAck, EblAnswer, BootInfo };

enum class FaultAction {
    Silence, Stall, StopReading, HangUp, BadChecksum, AnswerCode, ErrorReport, WarningReport,
    InfoReport, Oversize, DropBytes, CorruptBytes, Delay, Replace, BadCompletion, BadDataChecksum,
    CorruptRequest,
    // A flash cell that stores wrong: a ReqFlashWriteBlock over `address` stores that byte XOR
    // `mask`, and the phone's checksums cover what it stored. Counted only by the writes that
    // cover the address (`nth`, `times`); the request itself is answered as usual.
    StoreWrong,
};

struct Fault {
    // Trigger: a loader request (on_boot false) with this code (0 = any), or a boot stage's answer.
    bool on_boot = false;
    uint16_t code = 0;
    BootStage stage = BootStage::RomAnswer;
    unsigned nth = 1;      // fires from the nth match counted from the injection
    unsigned times = 1;    // how many times it fires; 0 = every time from then on

    FaultAction action = FaultAction::Silence;
    uint16_t answer_code = 0x001;     // AnswerCode
    std::vector<uint8_t> bytes;       // ErrorReport: the report; Replace: the bytes sent instead
    uint32_t offset = 0, length = 1;  // DropBytes / CorruptBytes, in the answer's bytes
    uint32_t delay_ms = 0;            // Delay
    uint16_t announced = 0xFFFF;      // Oversize
    uint32_t address = 0;             // StoreWrong: the flash address
    uint8_t mask = 0x01;              // StoreWrong: the bits stored wrong

    static Fault request(uint16_t code, FaultAction action, unsigned nth = 1);
    static Fault boot(BootStage stage, FaultAction action, unsigned nth = 1);
    static Fault store_wrong(uint32_t address, uint8_t mask = 0x01);
};

// The payload of an IndErrorMsg: module, line, function index, then the module's detail bytes.
std::vector<uint8_t> error_report(uint32_t module, uint16_t line, uint16_t function,
                                  const std::vector<uint8_t>& detail = {});

// One entry of a phone's record of what it received.
struct Received {
    enum class Kind {
        At,        // text: the AT command line (without "\r")
        Sync,      // one sync answered (code: the sync byte 0x41 or 0x55)
        Psi,       // data: the PSI bytes; ok: accepted
        Ebl,       // data: the EBL bytes; ok: accepted
        Request,   // a loader request frame: code, skip, data (payload after the prefix), address
        BadFrame,  // a frame with a bad sum or end word (data: the whole frame)
        Dropped,   // a request dropped because the line rate was wrong (rate: the line's)
    };
    explicit Received(Kind k = Kind::Request) : kind(k) {}
    Kind kind;
    uint16_t code = 0;
    uint16_t skip = 0;
    bool ok = true;
    uint32_t address = 0;  // Request: the write/read address before it was handled
    uint32_t rate = 0;
    std::vector<uint8_t> data;
    std::string text;
};

// The bytes a phone has moved over its line: read from the host, and handed to the host.
struct Traffic {
    uint64_t received = 0;
    uint64_t sent = 0;
};

class Simulator;

class Phone {
public:
    std::string name() const;          // "COM3"
    std::string link_path() const;     // PORTDIR/COM3
    std::string device_path() const;   // the pty slave, "" while Gone
    Mode mode() const;
    const PhoneConfig& config() const;

    std::vector<uint8_t> read_flash(uint32_t address, uint32_t length) const;
    void write_flash(uint32_t address, const std::vector<uint8_t>& data);
    void fill_flash(uint32_t address, uint32_t length, uint8_t value);
    bool save_flash(const std::string& path) const;  // the whole flash as one file
    // The range [address, address + length) as one file; false when it is not all inside the flash
    // or the file cannot be written.
    bool save_flash(const std::string& path, uint32_t address, uint32_t length) const;
    uint32_t flash_size() const;
    uint32_t flash_base() const;

    std::vector<Received> received() const;
    std::vector<Received> requests(uint16_t code = 0) const;  // Request entries (0 = all)
    void clear_received();

    void set_lines(const ModemLines& lines);
    ControlLines control() const;      // read fresh from the .ctl file
    uint32_t line_rate() const;        // the rate set on the line (0 when unknown)
    // Every byte the phone read from its pty and wrote to it, over all its ports since it was made
    // (or since reset_traffic); bytes a stalled phone throws away count as received.
    Traffic traffic() const;
    void reset_traffic();
    uint32_t expected_rate() const;    // the rate the last CnfBaudChange announced (0 = none)
    std::vector<uint8_t> agreed_capabilities() const;
    std::vector<uint8_t> sec_pack() const;  // the last complete security pack
    // Every complete security pack in the order received (cleared with clear_received).
    std::vector<std::vector<uint8_t>> sec_packs() const;

    void inject(const Fault& fault);
    // Removes every fault, drops output not yet written, lifts Stall and StopReading.
    void clear_faults();
    void set_charge_level(int level);
    int charge_level() const;
    std::string usb_socket() const;    // the fake sysfs device name, e.g. "1-4.2"
    void set_mode(Mode mode);          // back into At, Boot or Loader without a new port

    void plug();                       // new pty and link (when Gone)
    void unplug();                     // remove link and close the pty
    void hang_up();                    // the same, as the fault does

    struct State;
    Phone(Simulator& sim, const PhoneConfig& config);
    ~Phone();
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

private:
    friend class Simulator;
    Simulator& sim_;
    std::unique_ptr<State> s_;
};

class Simulator {
public:
    // port_dir: where the links go (created when missing); sysfs_root: "" = no fake sysfs tree.
    explicit Simulator(std::string port_dir, std::string sysfs_root = "");
    ~Simulator();  // stops the thread, removes every link, line file and sysfs entry
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    Phone& add_phone(const PhoneConfig& config);
    void start();
    void stop();

    const std::string& port_dir() const { return port_dir_; }
    const std::string& sysfs_root() const { return sysfs_root_; }
    std::vector<Phone*> phones();
    // The phone whose port has this name now ("COM104" after a switch) or had it when it was added
    // ("COM4"); the current names are looked at first. nullptr when none.
    Phone* find(const std::string& name);

    // Waits until pred() holds (checked after every event of any phone), at most timeout_ms.
    bool wait_for(const std::function<bool()>& pred, int timeout_ms);

private:
    friend class Phone;
    void run();
    void wake();

    std::string port_dir_, sysfs_root_;
    mutable std::recursive_mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::unique_ptr<Phone>> phones_;
    std::thread thread_;
    bool stopping_ = false;
    int wake_fds_[2] = {-1, -1};
    unsigned next_usb_id_ = 1;
};

}  // namespace phonesim
