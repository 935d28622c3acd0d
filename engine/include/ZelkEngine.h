/* ZelkEngine: the exported interface of the download engine, usable from C and C++.
 *
 * Every channel function takes the channel number 1..32 first. Most take a caller-owned text buffer
 * of at least ZELK_STATUS_BUFFER_SIZE bytes last (`StatusBuffer`), which receives the reason of a
 * refusal or failure, the success text of opening or closing a port, or in blocking mode the job's
 * result text; the engine writes at most 399 characters and the NUL into it. A null `StatusBuffer`
 * is accepted and receives nothing.
 *
 * Channel numbers are range-checked on the whole 32-bit argument: 0 and everything above 32 is
 * refused, 257 included; the engine never takes the low byte of a larger number as a channel. The
 * port opening and the AT-mode functions refuse such a number with "Channel number %d is outside
 * the valid range."; the other functions give their own refusal (for most, that the channel does
 * not exist).
 */
#ifndef ZELK_ENGINE_H
#define ZELK_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZELK_EXPORT __attribute__((visibility("default")))
#else
#define ZELK_EXPORT
#endif

#ifdef __cplusplus
#define ZELK_STATIC_ASSERT(cond, what) static_assert(cond, what)
extern "C" {
#else
#define ZELK_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
#endif

/* ---- Results, status codes, modes -------------------------------------------------------------- */

#define DL_OK 0
#define DL_ERROR 1

#define ZELK_STATUS_BUFFER_SIZE 400

/* The code of a status callback. */
typedef uint32_t StatusCode;
enum {
  DL_STATUS_DONE = 0,     /* a job ended well (callback mode); text "" */
  DL_STATUS_FAILED = 1,   /* a job failed; text = its result text */
  DL_STATUS_PROGRESS = 2, /* whole percent "0".."100", sent when it changes */
  DL_STATUS_MESSAGE = 3,  /* a line for the channel's log */
  DL_STATUS_DETAIL = 4,   /* a line for the detailed log */
  DL_STATUS_AT_DATA = 6   /* in AT mode: bytes received from the phone, or "AT Receive ERROR" */
};

/* How the job functions report a job's end (DL_PARAM_WAIT_MODE). */
enum {
  DL_MODE_CALLBACK = 1, /* the function returns at once; the end comes as DL_STATUS_DONE/FAILED */
  DL_MODE_BLOCKING = 2  /* the function returns when its channel's job has ended (the default) */
};

/* The caller's status function: channel, code, NUL-terminated text valid only during the call.
 * It is called from the engine's worker thread and, inside some exported calls, from the caller's
 * thread; it must return promptly and must not wait for the end of a job. */
typedef void (*StatusCallback)(uint8_t channel, StatusCode code, const char *text);

/* ---- Engine parameters (ZELK_DL_set_dll_parameter) --------------------------------------------- */

/* For a flag, 0 stores 0 and any other value stores 1. */
typedef uint32_t DllParameterId;
enum {
  DL_PARAM_WAIT_MODE = 0,             /* 0 callback mode, anything else blocking mode; default blocking */
  DL_PARAM_BOOT_TIMEOUT = 1,          /* ms, default 10000; 0 = no limit for the phone's first answer */
  DL_PARAM_ANSWER_TIMEOUT = 2,        /* ms, default 6000 */
  DL_PARAM_FORCE_PREERASE = 3,        /* flag, default 0 */
  DL_PARAM_CODED_MESSAGES = 4,        /* flag, default 0 (plain texts) */
  DL_PARAM_SKIP_EMPTY_BLOCKS = 5,     /* flag, default 1 */
  DL_PARAM_FAST_CRC = 6,              /* flag, default 1 */
  DL_PARAM_LOW_CPU = 7,               /* flag, default 0 */
  DL_PARAM_ERASE_MODE = 8,            /* 0, 1 or 2 (above 2 is refused), default 0 */
  DL_PARAM_FILE_SIZE_CHECK = 9,       /* flag, default 1 */
  DL_PARAM_VERIFY_ERASE = 10,         /* flag, default 1 */
  DL_PARAM_TARGET_DEBUG = 11,         /* flag, default 0 */
  DL_PARAM_FORCE_WHOLE_AREA_ERASE = 12 /* flag, default 0 */
};

/* The id of ZELK_DL_dll_get_parameter: 0 reads the checksum field of a program file's header. */
enum { DL_GET_PARAM_FILE_CHECKSUM = 0 };

/* ---- Modem lines ------------------------------------------------------------------------------- */

/* An action on one modem line, applied against a phase text of which only the first character
 * counts; other values leave the line as it is. */
typedef uint8_t SignalAction;
enum {
  SIGNAL_NONE = 0,    /* left as it is */
  SIGNAL_SET_0 = 1,   /* off */
  SIGNAL_SET_1 = 2,   /* on */
  SIGNAL_PULSE_0 = 3, /* on when the phase text begins with "^", else off */
  SIGNAL_PULSE_1 = 4  /* off when the phase text begins with "^", else on */
};

/* The 6-byte modem line record. The engine sets RTS before DTR. */
typedef struct ControlSignals {
  uint8_t DtrAction; /* a SignalAction */
  uint8_t RtsAction; /* a SignalAction */
  uint8_t Reserved2; /* not read or written by the engine */
  uint8_t DsrState;  /* written by the engine: 1 DSR on, 0 off */
  uint8_t Reserved4; /* not read or written by the engine */
  uint8_t Reserved5; /* not read or written by the engine */
} ControlSignals;

ZELK_STATIC_ASSERT(sizeof(ControlSignals) == 6, "ControlSignals is 6 bytes");
ZELK_STATIC_ASSERT(offsetof(ControlSignals, DtrAction) == 0, "DTR action at byte 0");
ZELK_STATIC_ASSERT(offsetof(ControlSignals, RtsAction) == 1, "RTS action at byte 1");
ZELK_STATIC_ASSERT(offsetof(ControlSignals, Reserved2) == 2, "reserved byte 2");
ZELK_STATIC_ASSERT(offsetof(ControlSignals, DsrState) == 3, "DSR state at byte 3");
ZELK_STATIC_ASSERT(offsetof(ControlSignals, Reserved4) == 4, "reserved byte 4");
ZELK_STATIC_ASSERT(offsetof(ControlSignals, Reserved5) == 5, "reserved byte 5");

/* ---- Host file functions (ZELK_DL_set_external_file_handling) ---------------------------------- */

/* Nine file functions of the host; when a table is installed every file operation of the engine
 * goes through it. Handles are the host's own; null means no file. An entry may be null: a null
 * fileOpen gives no handle, a null fileRemove is skipped, the others make their operation fail.
 * The engine opens files with the mode texts "rb" (read) and "wb" (write anew) only, and calls
 * fileRemove before it opens an existing file with "wb". The host keeps the table valid for good. */
typedef struct FileFunctionTable {
  /* 0: open `name` with a stdio mode text; null on failure */
  void *(*fileOpen)(const char *name, const char *mode);
  /* 1: move to `offset`; `whence` is 0 (from the start) or 2 (from the end, used to learn a file's
   * size): a host must honour both. 0 on success. */
  int32_t (*fileSeek)(void *handle, int32_t offset, int32_t whence);
  /* 2: the current position, -1 on failure */
  int32_t (*fileTell)(void *handle);
  /* 3: 0 on success */
  int32_t (*fileClose)(void *handle);
  /* 4: non-zero at the end of the file */
  int32_t (*fileEof)(void *handle);
  /* 5: reads `count` items of `size` (always 1) bytes; the number of items read */
  uint32_t (*fileRead)(void *buffer, uint32_t size, uint32_t count, void *handle);
  /* 6: writes `count` items of `size` (always 1) bytes; the number of items written */
  uint32_t (*fileWrite)(const void *buffer, uint32_t size, uint32_t count, void *handle);
  /* 7: removes the file; 0 on success (the result is not looked at) */
  int32_t (*fileRemove)(const char *name);
  /* 8: reads one line as stdio's fgets does: up to size - 1 bytes, through the first line feed,
   * NUL-terminated; null on failure or at the end of the file */
  char *(*fileGets)(char *buffer, int32_t size, void *handle);
} FileFunctionTable;

ZELK_STATIC_ASSERT(sizeof(FileFunctionTable) == 9 * sizeof(void (*)(void)), "nine function pointers");
ZELK_STATIC_ASSERT(offsetof(FileFunctionTable, fileOpen) == 0 * sizeof(void (*)(void)), "entry 0");
ZELK_STATIC_ASSERT(offsetof(FileFunctionTable, fileSeek) == 1 * sizeof(void (*)(void)), "entry 1");
ZELK_STATIC_ASSERT(offsetof(FileFunctionTable, fileTell) == 2 * sizeof(void (*)(void)), "entry 2");
ZELK_STATIC_ASSERT(offsetof(FileFunctionTable, fileClose) == 3 * sizeof(void (*)(void)), "entry 3");
ZELK_STATIC_ASSERT(offsetof(FileFunctionTable, fileEof) == 4 * sizeof(void (*)(void)), "entry 4");
ZELK_STATIC_ASSERT(offsetof(FileFunctionTable, fileRead) == 5 * sizeof(void (*)(void)), "entry 5");
ZELK_STATIC_ASSERT(offsetof(FileFunctionTable, fileWrite) == 6 * sizeof(void (*)(void)), "entry 6");
ZELK_STATIC_ASSERT(offsetof(FileFunctionTable, fileRemove) == 7 * sizeof(void (*)(void)), "entry 7");
ZELK_STATIC_ASSERT(offsetof(FileFunctionTable, fileGets) == 8 * sizeof(void (*)(void)), "entry 8");

/* ---- The exported functions, in their fixed order ---------------------------------------------- */

/* 1: "2.26.QLM5.6,1.17": the engine version, a comma, the interface version. */
ZELK_EXPORT const char *ZELK_DL_get_dll_version(void);

/* 2: copies `Size` bytes of the file header's software version data (from header byte 936) into
 * `FileData`; bytes beyond the header are zeros. With `TargetData` also reads `Size` bytes from the
 * phone at the header's version address into it (a job; the buffer stays valid until it ends). */
ZELK_EXPORT int32_t ZELK_DL_get_sw_version_data(uint32_t ChannelNo, const char *FileName, uint8_t *FileData,
                                                uint8_t *TargetData, uint16_t Size, char *StatusBuffer);

/* 3: a job that resets the phone; it replaces a job that runs on the channel. */
ZELK_EXPORT int32_t ZELK_DL_force_target_reset(uint32_t ChannelNo, uint8_t Mode, uint8_t Param1, uint8_t Param2,
                                               uint8_t Param3, char *StatusBuffer);

/* 4: a job that ends the process on the phone; it replaces a job that runs on the channel. */
ZELK_EXPORT int32_t ZELK_DL_end_of_process(uint32_t ChannelNo, char *StatusBuffer);

/* 5: sets an engine parameter; DL_ERROR (and no change) for an id above 12 or an erase mode above 2.
 * Writes no text. */
ZELK_EXPORT int32_t ZELK_DL_set_dll_parameter(DllParameterId ParameterId, uint32_t Value);

/* 6: id 0 stores the 32-bit checksum field (header byte 40) of the named program file through
 * `Result` (0 when the file cannot be opened or is too short) and returns DL_OK; any other id returns
 * DL_ERROR and stores nothing. `Result` may be null. Writes no text. */
ZELK_EXPORT int32_t ZELK_DL_dll_get_parameter(uint32_t ParameterId, uint32_t *Result, const char *FileName);

/* 7: registers the status callback; null means no callbacks at all. Returns 0. */
ZELK_EXPORT int32_t ZELK_DL_init_callback(StatusCallback Callback);

/* 8: opens the channel on a port ("\\.\COM5", "\\.\USB3" or "COM5");
 * success text "Channel %d is succesfully opened.". */
ZELK_EXPORT int32_t ZELK_DL_open_comm_port(uint32_t ChannelNo, const char *PortName, const char *ControlPortName,
                                           uint32_t BaudRate, char *StatusBuffer);

/* 9: closes the channel; success text "Channel %d is succesfully closed.". */
ZELK_EXPORT int32_t ZELK_DL_close_comm_port(uint32_t ChannelNo, char *StatusBuffer);

/* 10: boots the phone from a boot file. `Signals` (or null) is kept for the whole boot and applied
 * at its phases, with the DSR state written into it: the caller keeps it valid until the boot ends. */
ZELK_EXPORT int32_t ZELK_DL_boot_target(uint32_t ChannelNo, const char *BootFileName, ControlSignals *Signals,
                                        char *StatusBuffer);

/* 11: boots the phone from a program file header image in memory (copied); `Signals` is not used. */
ZELK_EXPORT int32_t ZELK_DL_boot_bin_target(uint32_t ChannelNo, const uint8_t *HeaderImage, ControlSignals *Signals,
                                            char *StatusBuffer);

/* 12: sets RTS by byte 1, then DTR by byte 0, against the phase text (null counts as ""), then reads
 * DSR into byte 3 (0 without an open port). DL_ERROR for a null record. Writes no text. */
ZELK_EXPORT int32_t ZELK_DL_set_get_control_signal(uint32_t ChannelNo, ControlSignals *Signals, const char *Phase);

/* 13..16: download jobs. `TestMode` 1 selects the EEPROM's test mode; `Part` 1 static, 2 dynamic,
 * 3 both. */
ZELK_EXPORT int32_t ZELK_DL_download_fls_file(uint32_t ChannelNo, const char *FileName, char *StatusBuffer);
ZELK_EXPORT int32_t ZELK_DL_download_eep_file(uint32_t ChannelNo, const char *FileName, uint8_t TestMode,
                                              char *StatusBuffer);
ZELK_EXPORT int32_t ZELK_DL_download_dffs_file(uint32_t ChannelNo, const char *FileName, uint8_t Part,
                                               char *StatusBuffer);
ZELK_EXPORT int32_t ZELK_DL_download_cust_file(uint32_t ChannelNo, const char *FileName, char *StatusBuffer);

/* 17: not implemented: sends DL_STATUS_FAILED "Function ZELK_DL_upload_eep_file is not yet
 * implemented." on the channel and returns DL_ERROR. */
ZELK_EXPORT int32_t ZELK_DL_upload_eep_file(uint32_t ChannelNo);

/* 18: a job that updates the static EEPROM from a dependency (".dep") file and a reference EEPROM
 * file. */
ZELK_EXPORT int32_t ZELK_DL_update_static_eeprom(uint32_t ChannelNo, const char *DepFileName, const char *Prefix,
                                                 const char *RefEepFileName, char *StatusBuffer);

/* 19: a job that reads `Length` bytes of flash from `StartAddress` into a file. */
ZELK_EXPORT int32_t ZELK_DL_upload_bin_image(uint32_t ChannelNo, uint32_t StartAddress, uint32_t Length,
                                             const char *FileName, uint8_t HeaderFromFile, char *StatusBuffer);

/* 20: a job that writes a raw image (`Length` 0 = the rest of the file from `FileOffset`); the header
 * file may be null. */
ZELK_EXPORT int32_t ZELK_DL_download_bin_image(uint32_t ChannelNo, uint32_t StartAddress, uint32_t Length,
                                               uint32_t FileOffset, const char *ImageFileName,
                                               const char *HeaderFileName, char *StatusBuffer);

/* 21: a job that erases flash (`Length` 0 = the whole flash of the boot header). */
ZELK_EXPORT int32_t ZELK_DL_erase_image(uint32_t ChannelNo, uint32_t StartAddress, uint32_t Length,
                                        uint8_t RereadBootHeader, char *StatusBuffer);

/* 22: not implemented: sends DL_STATUS_FAILED "Function ZELK_DL_verify_flash_image is not yet
 * implemented." on the channel and returns DL_ERROR. */
ZELK_EXPORT int32_t ZELK_DL_verify_flash_image(uint32_t ChannelNo);

/* 23: stops whatever the channel does and makes it idle; no job end follows for the aborted job
 * (a blocking call waiting for it returns DL_ERROR). */
ZELK_EXPORT int32_t ZELK_DL_abort_process(uint32_t ChannelNo, char *StatusBuffer);

/* 24..26: AT mode on an idle channel. ZELK_DL_AT_send copies the bytes before it returns; the
 * phone's answer arrives as DL_STATUS_AT_DATA callbacks. */
ZELK_EXPORT int32_t ZELK_DL_start_AT_mode(uint32_t ChannelNo, char *StatusBuffer);
ZELK_EXPORT int32_t ZELK_DL_stop_AT_mode(uint32_t ChannelNo, char *StatusBuffer);
ZELK_EXPORT int32_t ZELK_DL_AT_send(uint32_t ChannelNo, const uint8_t *Data, uint32_t Length, char *StatusBuffer);

/* 27: installs the host's file functions (null returns to the standard library's). Returns 1. */
ZELK_EXPORT int32_t ZELK_DL_set_external_file_handling(const FileFunctionTable *Table);

/* ---- Program file header (PrgHeader) ----------------------------------------------------------- */

/* The 2468-byte header at the start of every program, EEPROM, flash file system, customization,
 * DSP, add-on and boot file, and of a built-in boot header image. On disk every number is a
 * little-endian unsigned 32-bit word; in this record the words are in host order and the byte
 * areas (TargetConfig, MemoryMap, SecPack, SwVersionData) hold the file's bytes, so on a
 * little-endian host a byte area is exactly what the file holds. Never cast file bytes to this
 * record: decode them word by word. Fields marked unused are kept and copied, never interpreted. */

#define PRG_HEADER_SIZE 2468
#define PRG_FORMAT_MASK 0x80000003u         /* a job needs one of these bits, a boot file all three */
#define PRG_FORMAT_BUILT_IN_BOOT 0x80000003u /* the one format word of a built-in boot header */
#define PRG_FORMAT_SPLIT_ID 0x40000000u     /* the file carries a split ID */
#define PRG_FORMAT_DFFS_PARTS 0x20000000u   /* a DFFS file with separate static and dynamic parts */
#define PRG_FORMAT_NUMBER 1000u             /* low 16 bits of the format word in this format */
#define PRG_REGION_TABLE_MARK 0x01FEDABEu   /* RegionTableMark when LoadRegions is valid */
#define PRG_LOAD_REGION_COUNT 8
#define PRG_REGION_DYNAMIC 0x10u            /* RegionFlags: the region is in a DFFS dynamic part */
#define PRG_SW_VERSION_DATA_SIZE 1532

typedef struct LoadRegion {
  uint32_t Start;       /* image address of the region */
  uint32_t AreaLength;  /* length of the flash area reserved for it */
  uint32_t UsedLength;  /* length of its data; 0 = entry not used */
  uint32_t RegionFlags; /* PRG_REGION_DYNAMIC; other bits not read */
} LoadRegion;

typedef struct PrgHeader {
  uint32_t PrgFormat;           /*    0 format word, see PRG_FORMAT_* */
  uint32_t PsiOffset;           /*    4 boot file: file offset of the PSI loader */
  uint32_t PsiLength;           /*    8 boot file: PSI length; 0 = the built-in PSI */
  uint32_t EblOffset;           /*   12 boot file: file offset of the EBL loader */
  uint32_t EblLength;           /*   16 boot file: EBL length; 0 = the built-in EBL */
  uint8_t Unused20[8];          /*   20 */
  uint32_t DataOffset;          /*   28 file offset of the image data (built-in header: its length) */
  uint32_t DataLength;          /*   32 length of the image data */
  uint32_t FlashStart;          /*   36 boot header: start of the flash */
  uint32_t Checksum;            /*   40 XOR-16 checksum of the image data (low half) */
  uint32_t ChecksumNoSecLoader; /*   44 FLS: checksum without the secure loader */
  __extension__ union {
    uint8_t TargetConfig[172];  /*   48..219, sent to the loader unchanged */
    __extension__ struct {
      uint32_t ChipsetId;       /*   48 */
      uint32_t FlashLength;     /*   52 boot header: length of the flash */
      uint32_t BootBaudRate;    /*   56 boot header: port rate during the boot */
      uint8_t Unused60[4];      /*   60 */
      uint32_t SecureLoader;    /*   64 FLS: region 0 starts with a skippable secure loader */
      uint32_t NandFlash;       /*   68 NAND flash target */
      uint8_t TargetConfigRest[148]; /* 72 (built-in headers keep texts here) */
    };
  };
  uint8_t Unused220[20];        /*  220 (built-in headers: a variant name) */
  __extension__ union {
    uint8_t MemoryMap[176];     /*  240..415, compared byte for byte with the boot header's */
    __extension__ struct {
      uint32_t LoadAddress;     /*  240 image address of the first data byte */
      uint32_t MainImageAddress; /* 244 */
      uint32_t FlashSize;       /*  248 */
      uint32_t EepStart;        /*  252 */
      uint32_t EepLength;       /*  256 */
      uint32_t SwEepVersionAddr; /* 260 */
      uint32_t EepVersionAddr;  /*  264 */
      uint32_t StartupModeAddr; /*  268 */
      uint32_t NormalModeWord;  /*  272 (low half) */
      uint32_t TestModeWord;    /*  276 (low half) */
      uint32_t DynEepStart;     /*  280 */
      uint32_t DynEepLength;    /*  284 */
      uint32_t SwVersionAddr;   /*  288 */
      uint8_t Unused292[8];     /*  292 */
      uint32_t DffsDataOffset;  /*  300 */
      uint32_t DffsLength;      /*  304 */
      uint8_t Unused308[4];     /*  308 */
      uint32_t DffsStart;       /*  312 */
      uint8_t Unused316[28];    /*  316 */
      uint32_t CustStart;       /*  344 */
      uint8_t Unused348[36];    /*  348 */
      char CfgNamePattern[32];  /*  384 text, not always NUL-terminated */
    };
  };
  uint32_t BootDigestPresent;   /*  416 FLS: the boot-loader digest check applies */
  __extension__ union {
    uint8_t SecPack[2048];      /*  420..2467, sent to the loader unchanged */
    __extension__ struct {
      uint8_t SecPackStart[512]; /* 420 */
      uint32_t SecPackOptions;  /*  932 */
      __extension__ union {
        uint8_t SwVersionData[PRG_SW_VERSION_DATA_SIZE]; /* 936..2467; first word: split ID */
        __extension__ struct {
          uint8_t SwVersionStart[1372]; /* 936 */
          uint32_t DigestDataAddr;   /* 2308 */
          uint32_t DigestDataLength; /* 2312 */
          uint32_t BootDigest[5];    /* 2316 SHA-1 H0..H4 */
          uint32_t RegionTableMark;  /* 2336 PRG_REGION_TABLE_MARK */
          LoadRegion LoadRegions[PRG_LOAD_REGION_COUNT]; /* 2340 */
        };
      };
    };
  };
} PrgHeader;

ZELK_STATIC_ASSERT(sizeof(LoadRegion) == 16, "LoadRegion is 16 bytes");
ZELK_STATIC_ASSERT(sizeof(PrgHeader) == PRG_HEADER_SIZE, "PrgHeader is 2468 bytes");
#define ZELK_PRG_AT(field, offset) ZELK_STATIC_ASSERT(offsetof(PrgHeader, field) == offset, #field)
ZELK_PRG_AT(PrgFormat, 0);
ZELK_PRG_AT(PsiOffset, 4);
ZELK_PRG_AT(PsiLength, 8);
ZELK_PRG_AT(EblOffset, 12);
ZELK_PRG_AT(EblLength, 16);
ZELK_PRG_AT(Unused20, 20);
ZELK_PRG_AT(DataOffset, 28);
ZELK_PRG_AT(DataLength, 32);
ZELK_PRG_AT(FlashStart, 36);
ZELK_PRG_AT(Checksum, 40);
ZELK_PRG_AT(ChecksumNoSecLoader, 44);
ZELK_PRG_AT(TargetConfig, 48);
ZELK_PRG_AT(ChipsetId, 48);
ZELK_PRG_AT(FlashLength, 52);
ZELK_PRG_AT(BootBaudRate, 56);
ZELK_PRG_AT(Unused60, 60);
ZELK_PRG_AT(SecureLoader, 64);
ZELK_PRG_AT(NandFlash, 68);
ZELK_PRG_AT(TargetConfigRest, 72);
ZELK_PRG_AT(Unused220, 220);
ZELK_PRG_AT(MemoryMap, 240);
ZELK_PRG_AT(LoadAddress, 240);
ZELK_PRG_AT(MainImageAddress, 244);
ZELK_PRG_AT(FlashSize, 248);
ZELK_PRG_AT(EepStart, 252);
ZELK_PRG_AT(EepLength, 256);
ZELK_PRG_AT(SwEepVersionAddr, 260);
ZELK_PRG_AT(EepVersionAddr, 264);
ZELK_PRG_AT(StartupModeAddr, 268);
ZELK_PRG_AT(NormalModeWord, 272);
ZELK_PRG_AT(TestModeWord, 276);
ZELK_PRG_AT(DynEepStart, 280);
ZELK_PRG_AT(DynEepLength, 284);
ZELK_PRG_AT(SwVersionAddr, 288);
ZELK_PRG_AT(Unused292, 292);
ZELK_PRG_AT(DffsDataOffset, 300);
ZELK_PRG_AT(DffsLength, 304);
ZELK_PRG_AT(Unused308, 308);
ZELK_PRG_AT(DffsStart, 312);
ZELK_PRG_AT(Unused316, 316);
ZELK_PRG_AT(CustStart, 344);
ZELK_PRG_AT(Unused348, 348);
ZELK_PRG_AT(CfgNamePattern, 384);
ZELK_PRG_AT(BootDigestPresent, 416);
ZELK_PRG_AT(SecPack, 420);
ZELK_PRG_AT(SecPackStart, 420);
ZELK_PRG_AT(SecPackOptions, 932);
ZELK_PRG_AT(SwVersionData, 936);
ZELK_PRG_AT(SwVersionStart, 936);
ZELK_PRG_AT(DigestDataAddr, 2308);
ZELK_PRG_AT(DigestDataLength, 2312);
ZELK_PRG_AT(BootDigest, 2316);
ZELK_PRG_AT(RegionTableMark, 2336);
ZELK_PRG_AT(LoadRegions, 2340);
#undef ZELK_PRG_AT

#ifdef __cplusplus
}
#endif

#endif
