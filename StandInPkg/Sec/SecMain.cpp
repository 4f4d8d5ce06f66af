// SEC: puts the volumes into RAM and enters the PEI foundation.
//
// It runs from the flash, so it has no writable data and cannot use the libraries that keep any,
// the debug log's among them.
#include <algorithm>

#include <IndustryStandard/PeImage.h>
#include <Library/CmosLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/VolumeExpandLib.h>
#include <Pi/FirmwareFile.h>
#include <Pi/FirmwareVolume.h>
#include <Pi/PeiServices.h>
#include <Platform/MemoryMap.h>
#include <Register/FlatGdt.h>

#include "SecLayout.h"

// Writes the message to the debug port and halts.
extern "C" [[noreturn]] void SecStop(const CHAR8* Message);
extern "C" void SecException();

namespace {

constexpr MemoryRegion kStack{SEC_STACK_BASE, SEC_STACK_SIZE};
constexpr MemoryRegion kHeap{kTemporaryRam.Base, kStack.Base - kTemporaryRam.Base};

static_assert(SEC_PAGE_TABLES == kSecPageTables.Base && SEC_GDT == kSecGdtPage.Base &&
              kStack.End() == kTemporaryRam.End() && SEC_STACK_PATTERN == kUnusedStackPattern &&
              SEC_DEBUG_PORT == kDebugPort && SEC_CMOS_PORT == kCmosIndexPort &&
              SEC_CMOS_SHUTDOWN_STATUS == kCmosShutdownStatus);

// The PEI volume may fill its place up to the decoder's scratch, which the packer leaves free.
constexpr MemoryRegion kPeiVolumeRoom{kPeiVolume.Base, kDecoderScratch.Base - kPeiVolume.Base};
static_assert(kDecoderScratch.End() == kPeiVolume.End());

constexpr UINTN kExceptionCount = 32;

// PEI keeps the address of its services directly below the interrupt table.
struct InterruptTable {
  const void* PeiServices;
  struct {
    UINT64 Low;
    UINT64 High;
  } Gates[kExceptionCount];
};

void InstallInterruptTable(InterruptTable& Table) {
  constexpr UINT64 kPresentInterruptGate = 0x8E;
  const UINT64 Handler = ToAddress(SecException);
  Table.PeiServices = nullptr;
  for (auto& Gate : Table.Gates) {
    Gate = {(Handler & 0xFFFF) | UINT64{GDT_CODE64_SELECTOR} << 16 | kPresentInterruptGate << 40 |
                Handler >> 16 << 48,
            Handler >> 32};
  }
  const DESCRIPTOR_REGISTER Idtr{sizeof(Table.Gates) - 1, ToAddress(Table.Gates)};
  asm volatile("lidt %0" : : "m"(Idtr) : "memory");
}

void Erase(UINT64 Start, UINT64 End) {
  for (; Start < End; Start += sizeof(UINT64)) *ToPointer<volatile UINT64>(Start) = ~UINT64{0};
}

// What stops SEC when a volume does not expand, by the volume and the result.
struct StopMessages {
  const CHAR8* Text[7];
};
constexpr StopMessages kPeiStops{{
    "",
    "SEC: the PEI volume does not expand: no decoder knows its GUID\n",
    "SEC: the PEI volume does not expand: its stream is cut short\n",
    "SEC: the PEI volume does not expand: it decodes to another size than its header says\n",
    "SEC: the PEI volume does not expand: its stream is damaged\n",
    "SEC: the PEI volume does not expand: it is larger than its place\n",
    "SEC: the PEI volume does not expand: its decoder needs more scratch\n",
}};
constexpr StopMessages kDxeStops{{
    "",
    "SEC: the DXE volume does not expand: no decoder knows its GUID\n",
    "SEC: the DXE volume does not expand: its stream is cut short\n",
    "SEC: the DXE volume does not expand: it decodes to another size than its header says\n",
    "SEC: the DXE volume does not expand: its stream is damaged\n",
    "SEC: the DXE volume does not expand: it is larger than its place\n",
    "SEC: the DXE volume does not expand: its decoder needs more scratch\n",
}};
static_assert(static_cast<UINTN>(ExpandResult::NoScratch) + 1 == std::size(kPeiStops.Text));

std::span<UINT8> Bytes(MemoryRegion Region) { return {ToPointer<UINT8>(Region.Base), Region.Size}; }

// The volume's used size.
UINT32 Expand(UINTN Index, MemoryRegion Place, MemoryRegion Scratch, const StopMessages& Stops) {
  const std::span<const UINT8> CodeFlash = Bytes(kCodeFlash);
  PackedVolume Volume;
  ExpandResult Result = ReadPackedVolume(CodeFlash, Index, Volume);
  if (Result == ExpandResult::Expanded) Result = ExpandVolume(Volume, Bytes(Place), Bytes(Scratch));
  if (Result != ExpandResult::Expanded) SecStop(Stops.Text[static_cast<UINTN>(Result)]);
  return Volume.Header.UsedSize;
}

// The PEI volume's used size.
UINT32 ExpandVolumes(bool IsWake) {
  // On a wake too, for its modules ran in place and changed their data.
  const UINT32 PeiSize = Expand(0, kPeiVolumeRoom, kDecoderScratch, kPeiStops);
  // The sleeping system owns the DXE volume's place.
  if (!IsWake) {
    // Readers stop at the first erased header, so the megabytes behind it need no time.
    const UINT64 Used = kDxeVolume.Base + Expand(1, kDxeVolume, kDecoderScratch, kDxeStops);
    Erase(Used, std::min(Used + EFI_PAGE_SIZE, kDxeVolume.End()));
  }
  // The decoder's context goes with the rest of the PEI volume's free place.
  Erase(kPeiVolume.Base + PeiSize, kPeiVolume.End());
  return PeiSize;
}

// The walks trust the volume: the packer wrote it, and it has just expanded without a fault.
const EFI_FFS_FILE_HEADER* FindFoundationFile(UINT32 UsedSize) {
  const auto* Volume = ToPointer<const EFI_FIRMWARE_VOLUME_HEADER>(kPeiVolume.Base);
  for (UINTN Offset = Volume->HeaderLength; Offset < UsedSize;) {
    const auto* File = AtOffset<EFI_FFS_FILE_HEADER>(Volume, Offset);
    if (File->Type == EFI_FV_FILETYPE_PEI_CORE) return File;
    Offset += AlignUp(DecodeSize24(File->Size), kFfsFileAlignment);
  }
  SecStop("SEC: the PEI volume has no foundation\n");
}

EFI_PEI_CORE_ENTRY_POINT EntryPointOf(const EFI_FFS_FILE_HEADER* File) {
  const auto* Section = AtOffset<EFI_COMMON_SECTION_HEADER>(File, sizeof(*File));
  while (Section->Type != EFI_SECTION_PE32) {
    Section = AtOffset<EFI_COMMON_SECTION_HEADER>(
        Section, AlignUp(DecodeSize24(Section->Size), kSectionAlignment));
  }
  const auto* Image = AtOffset<EFI_IMAGE_DOS_HEADER>(Section, sizeof(*Section));
  const auto* Headers = AtOffset<EFI_IMAGE_NT_HEADERS64>(Image, Image->e_lfanew);
  return reinterpret_cast<EFI_PEI_CORE_ENTRY_POINT>(ToAddress(Image) +
                                                    Headers->OptionalHeader.AddressOfEntryPoint);
}

}  // namespace

extern "C" [[noreturn]] void SecMain(UINT8 ShutdownStatus) {
  InterruptTable Table;
  InstallInterruptTable(Table);
  const UINT32 UsedSize = ExpandVolumes(ShutdownStatus == kCmosShutdownS3);

  const EFI_SEC_PEI_HAND_OFF HandOff{.DataSize = sizeof(HandOff),
                                     .BootFirmwareVolumeBase = ToPointer(kPeiVolume.Base),
                                     .BootFirmwareVolumeSize = kPeiVolume.Size,
                                     .TemporaryRamBase = ToPointer(kTemporaryRam.Base),
                                     .TemporaryRamSize = kTemporaryRam.Size,
                                     .PeiTemporaryRamBase = ToPointer(kHeap.Base),
                                     .PeiTemporaryRamSize = kHeap.Size,
                                     .StackBase = ToPointer(kStack.Base),
                                     .StackSize = kStack.Size};
  EntryPointOf(FindFoundationFile(UsedSize))(&HandOff, nullptr);
  SecStop("SEC: the PEI foundation returned\n");
}
