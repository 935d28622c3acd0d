/* ZelkEngine: the exported interface of the download engine, usable from C and C++. */
#ifndef ZELK_ENGINE_H
#define ZELK_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Program file header (PrgHeader) ----------------------------------------------------------- */

/* The 2468-byte header at the start of every program, EEPROM, flash file system, customization,
 * DSP, add-on and boot file, and of a built-in boot header image. On disk every number is a
 * little-endian unsigned 32-bit word; in this record the words are in host order and the byte
 * areas (TargetConfig, MemoryMap, SecPack, SwVersionData) hold the file's bytes, so on a
 * little-endian host a byte area is exactly what the file holds. Never cast file bytes to this
 * record: decode them word by word. Fields marked unused are kept and copied, never interpreted. */

#ifndef ZELK_STATIC_ASSERT
#ifdef __cplusplus
#define ZELK_STATIC_ASSERT(cond, what) static_assert(cond, what)
#else
#define ZELK_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
#endif
#endif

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
