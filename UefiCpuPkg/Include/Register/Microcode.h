// The format of a microcode update, from the Intel Software Developer's Manual.
#pragma once

#include <Base/Types.h>

inline constexpr UINT32 MSR_IA32_PLATFORM_ID = 0x17;
inline constexpr UINT32 MSR_IA32_BIOS_UPDT_TRIG = 0x79;
inline constexpr UINT32 MSR_IA32_BIOS_SIGN_ID = 0x8B;

// An update begins with this; its data follows, and then perhaps an extended table.
struct CPU_MICROCODE_HEADER {
  UINT32 HeaderVersion;  // kMicrocodeHeaderVersion.
  UINT32 UpdateRevision;
  UINT32 Date;
  UINT32 ProcessorSignature;
  UINT32 Checksum;
  UINT32 LoaderRevision;
  UINT32 ProcessorFlags;
  UINT32 DataSize;   // 0 means kDefaultMicrocodeDataSize.
  UINT32 TotalSize;  // Meaningful only when DataSize is not 0.
  UINT8 Reserved[12];
};
static_assert(sizeof(CPU_MICROCODE_HEADER) == 48);

inline constexpr UINT32 kMicrocodeHeaderVersion = 1;
inline constexpr UINT32 kDefaultMicrocodeDataSize = 2000;
inline constexpr UINT32 kDefaultMicrocodeTotalSize = 2048;

struct CPU_MICROCODE_EXTENDED_TABLE_HEADER {
  UINT32 ExtendedSignatureCount;
  UINT32 ExtendedChecksum;
  UINT8 Reserved[12];
};
static_assert(sizeof(CPU_MICROCODE_EXTENDED_TABLE_HEADER) == 20);

struct CPU_MICROCODE_EXTENDED_TABLE {
  UINT32 ProcessorSignature;
  UINT32 ProcessorFlag;
  UINT32 Checksum;
};
static_assert(sizeof(CPU_MICROCODE_EXTENDED_TABLE) == 12);
