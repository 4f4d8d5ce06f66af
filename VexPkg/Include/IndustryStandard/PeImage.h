// The PE/COFF image format, and the PI terse executable (TE) that shortens its headers.
#pragma once

#include <Base/Guid.h>

inline constexpr UINT16 EFI_IMAGE_DOS_SIGNATURE = MakeSignature("MZ");
inline constexpr UINT32 EFI_IMAGE_NT_SIGNATURE = MakeSignature("PE\0\0");
inline constexpr UINT16 EFI_TE_IMAGE_HEADER_SIGNATURE = MakeSignature("VZ");

struct EFI_IMAGE_DOS_HEADER {
  UINT16 e_magic;
  UINT8 Unused[58];
  UINT32 e_lfanew;  // The file offset of the PE header.
};
static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64);

inline constexpr UINT16 EFI_IMAGE_MACHINE_IA32 = 0x014C;
inline constexpr UINT16 EFI_IMAGE_MACHINE_IA64 = 0x0200;
inline constexpr UINT16 EFI_IMAGE_MACHINE_EBC = 0x0EBC;
inline constexpr UINT16 EFI_IMAGE_MACHINE_X64 = 0x8664;
inline constexpr UINT16 EFI_IMAGE_MACHINE_AARCH64 = 0xAA64;

inline constexpr UINT16 EFI_IMAGE_FILE_RELOCS_STRIPPED = 0x0001;
inline constexpr UINT16 EFI_IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
inline constexpr UINT16 EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020;

struct EFI_IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_FILE_HEADER) == 20);

inline constexpr UINTN EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
inline constexpr UINTN EFI_IMAGE_DIRECTORY_ENTRY_SECURITY = 4;  // A file offset, not an RVA.
inline constexpr UINTN EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;
inline constexpr UINTN EFI_IMAGE_DIRECTORY_ENTRY_DEBUG = 6;
inline constexpr UINTN EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES = 16;

struct EFI_IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};

inline constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION = 10;
inline constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
inline constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;

inline constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x010B;
inline constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x020B;

// In both optional headers only the first NumberOfRvaAndSizes directories are stored.
struct EFI_IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96);

struct EFI_IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112);

struct EFI_IMAGE_NT_HEADERS32 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};
static_assert(sizeof(EFI_IMAGE_NT_HEADERS32) == 248);

struct EFI_IMAGE_NT_HEADERS64 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};
static_assert(sizeof(EFI_IMAGE_NT_HEADERS64) == 264);

inline constexpr UINTN EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC = 0;
inline constexpr UINTN EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG = 1;

// Stands for the first StrippedSize bytes of a PE image; the section headers follow. Addresses and
// file offsets keep their PE values.
struct EFI_TE_IMAGE_HEADER {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];
};
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);

inline constexpr UINT32 EFI_IMAGE_SCN_CNT_CODE = 0x00000020;
inline constexpr UINT32 EFI_IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040;
inline constexpr UINT32 EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x00000080;
inline constexpr UINT32 EFI_IMAGE_SCN_MEM_DISCARDABLE = 0x02000000;
inline constexpr UINT32 EFI_IMAGE_SCN_MEM_EXECUTE = 0x20000000;
inline constexpr UINT32 EFI_IMAGE_SCN_MEM_READ = 0x40000000;
inline constexpr UINT32 EFI_IMAGE_SCN_MEM_WRITE = 0x80000000;

struct EFI_IMAGE_SECTION_HEADER {
  CHAR8 Name[8];
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40);

// 16-bit entries follow, each a type above an offset into the page at VirtualAddress.
struct EFI_IMAGE_BASE_RELOCATION {
  UINT32 VirtualAddress;
  UINT32 SizeOfBlock;  // Includes this header.
};
inline constexpr UINTN kRelocationTypeShift = 12;
inline constexpr UINT16 kRelocationOffsetMask = 0x0FFF;

inline constexpr UINT16 EFI_IMAGE_REL_BASED_ABSOLUTE = 0;
inline constexpr UINT16 EFI_IMAGE_REL_BASED_HIGH = 1;
inline constexpr UINT16 EFI_IMAGE_REL_BASED_LOW = 2;
inline constexpr UINT16 EFI_IMAGE_REL_BASED_HIGHLOW = 3;
inline constexpr UINT16 EFI_IMAGE_REL_BASED_DIR64 = 10;

inline constexpr UINT32 EFI_IMAGE_DEBUG_TYPE_CODEVIEW = 2;

struct EFI_IMAGE_DEBUG_DIRECTORY_ENTRY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  UINT32 RVA;
  UINT32 FileOffset;
};
static_assert(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28);

inline constexpr UINT32 CODEVIEW_SIGNATURE_NB10 = MakeSignature("NB10");
inline constexpr UINT32 CODEVIEW_SIGNATURE_RSDS = MakeSignature("RSDS");
inline constexpr UINT32 CODEVIEW_SIGNATURE_MTOC = MakeSignature("MTOC");

// The path of the symbol file follows.
struct EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY {
  UINT32 Signature;
  EFI_GUID Guid;
  UINT32 Age;
};

// Where a CodeView record keeps that path; 0 for an unknown kind of record.
constexpr UINTN CodeViewPathOffset(UINT32 Signature) {
  switch (Signature) {
    case CODEVIEW_SIGNATURE_NB10:
      return 16;
    case CODEVIEW_SIGNATURE_MTOC:
      return 20;
    case CODEVIEW_SIGNATURE_RSDS:
      return sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY);
    default:
      return 0;
  }
}

// The named entries follow, then the numbered ones.
struct EFI_IMAGE_RESOURCE_DIRECTORY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT16 NumberOfNamedEntries;
  UINT16 NumberOfIdEntries;
};

// Offsets count from the root directory. The top bit marks a name that is a counted UCS-2 string,
// and data that is a further directory.
struct EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY {
  UINT32 Name;
  UINT32 OffsetToData;
};
inline constexpr UINT32 kResourceIndirect = 0x80000000;

struct EFI_IMAGE_RESOURCE_DATA_ENTRY {
  UINT32 OffsetToData;  // An RVA.
  UINT32 Size;
  UINT32 CodePage;
  UINT32 Reserved;
};
