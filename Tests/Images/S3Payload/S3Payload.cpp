// An operating system in miniature for the S3 tests. It lists the memory that the firmware gives
// it, leaves boot services, puts a real-mode waking vector into the FACS and sleeps. Each wake
// enters that vector, which reports and sleeps again, writing no memory: so the memory at every
// sleep must be what it was at the first.
#include <IndustryStandard/Acpi.h>
#include <Library/AcpiLookupLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/IoLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Support/ByteReader.h>
#include <Support/PoolPtr.h>

namespace {

constexpr UINT64 kBelow1MiB = 0xFFFFF;
constexpr UINTN kFadtPm1aControlBlock = 64;
// The sleep type that QEMU's tables give S3, in PM1 control, and the bit that enters it.
constexpr UINT16 kSleepTypeS3 = 1 << 10;
constexpr UINT16 kSleepEnable = 1 << 13;
constexpr UINTN kMapRoom = 16;  // Descriptors beyond the size asked for, for the map's own pool.

// Real-mode code, entered at offset 0 of its segment: writes the message to the debug port, then
// sleeps through PM1 control.
constexpr UINTN kPm1PortPatch = 0x13;
constexpr UINT8 kWakingCode[] = {
    0x8C, 0xC8,        // mov ax, cs
    0x8E, 0xD8,        // mov ds, ax
    0xBE, 0x1D, 0x00,  // mov si, message
    0xBA, 0x02, 0x04,  // mov dx, 0x402
    0xAC,              // next: lodsb
    0x84, 0xC0,        // test al, al
    0x74, 0x03,        // jz sleep
    0xEE,              // out dx, al
    0xEB, 0xF8,        // jmp next
    0xBA, 0x00, 0x00,  // sleep: mov dx, PM1a control
    0xB8, 0x00, 0x24,  // mov ax, S3 | sleep enable
    0xEF,              // out dx, ax
    0xFA,              // cli
    0xF4,              // halt: hlt
    0xEB, 0xFD,        // jmp halt
};
// Behind the code, where "mov si" points.
constexpr char kWakeMessage[] = "S3Payload: woken in real mode\n";
static_assert(sizeof kWakingCode == 0x1D);
static_assert((kSleepTypeS3 | kSleepEnable) == 0x2400);

bool IsOwnedByTheOs(UINT32 Type) {
  return Type == EfiLoaderCode || Type == EfiLoaderData || Type == EfiBootServicesCode ||
         Type == EfiBootServicesData || Type == EfiConventionalMemory;
}

UINT16 Pm1aControlPort() {
  const EFI_ACPI_DESCRIPTION_HEADER* const Fadt = FindPublishedAcpiTable(kAcpiFadtSignature);
  if (Fadt == nullptr) return 0;
  return static_cast<UINT16>(
      ByteReader{Fadt, Fadt->Length}.ReadAt<UINT32>(kFadtPm1aControlBlock).value_or(0));
}

// A page below 1 MiB, so that a real-mode vector reaches it.
UINT32 InstallWakingCode(UINT16 Pm1Port) {
  EFI_PHYSICAL_ADDRESS Page = kBelow1MiB;
  if (EFI_ERROR(gBS->AllocatePages(AllocateMaxAddress, EfiLoaderCode, 1, &Page))) return 0;
  CopyMem(ToPointer(Page), kWakingCode, sizeof kWakingCode);
  CopyMem(ToPointer<UINT8>(Page) + sizeof kWakingCode, kWakeMessage, sizeof kWakeMessage);
  WriteUnaligned<UINT16>(ToPointer<UINT8>(Page) + kPm1PortPatch, Pm1Port);
  return static_cast<UINT32>(Page);
}

// Lists the memory that is the operating system's once boot services end, and ends them.
EFI_STATUS LeaveBootServices(EFI_HANDLE Image) {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  Size += kMapRoom * DescriptorSize;
  PoolPtr<UINT8> Map{static_cast<UINT8*>(AllocPool(Size))};
  if (!Map) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map.Get()),
                                    &Key, &DescriptorSize, &Version));
  for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
    const auto Descriptor = ReadUnaligned<EFI_MEMORY_DESCRIPTOR>(Map.Get() + Offset);
    if (IsOwnedByTheOs(Descriptor.Type)) {
      WriteDebugMessage(DEBUG_INFO, "S3Payload: RAM %lx %lx\n", Descriptor.PhysicalStart,
                        PagesToSize(Descriptor.NumberOfPages));
    }
  }
  // Pool cannot be freed once boot services have ended; the operating system owns it then.
  Map.Release();
  return gBS->ExitBootServices(Image, Key);
}

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE* const Facs = FindPublishedFacs();
  const UINT16 Pm1Port = Pm1aControlPort();
  if (Facs == nullptr || Pm1Port == 0) return EFI_NOT_FOUND;
  const UINT32 Vector = InstallWakingCode(Pm1Port);
  if (Vector == 0) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(LeaveBootServices(Image));
  Facs->FirmwareWakingVector = Vector;
  Facs->XFirmwareWakingVector = 0;
  WriteDebugMessage(DEBUG_INFO, "S3Payload: FACS at %p, going to sleep\n", Facs);
  WritePort16(Pm1Port, kSleepTypeS3 | kSleepEnable);
  for (;;) HaltProcessor();
}

}  // namespace

UEFI_APPLICATION_ENTRY(Main)
