// Memory and ports pass straight through: the bridge translates nothing, and DMA addresses are
// host addresses.
#include "RootBridge.h"

#include <Library/FixedAnswer.h>
#include <Library/PciLib.h>
#include <Library/UefiLib.h>
#include <Protocol/PciIo.h>
#include <Support/Record.h>

#include "Access.h"

namespace {

constexpr UINT64 kPortSpaceSize = 0x10000;
constexpr UINTN kBaseConfigSize = 0x100;
constexpr UINTN kExtendedConfigSize = 0x1000;

constexpr EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Describe(UINT8 Type, UINT8 Granularity,
                                                     PciRange Range) {
  return {ACPI_ADDRESS_SPACE_DESCRIPTOR,
          sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - 3,
          Type,
          0,
          0,
          Granularity,
          Range.Base,
          Range.Base + Range.Size - (Range.Size != 0 ? 1 : 0),
          0,
          Range.Size};
}

RootBridge& Of(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This) {
  return RecordOf<&RootBridge::Protocol>(This);
}

template <PciSpace kSpace, bool kIsWrite, typename Buffer>
EFI_STATUS EFIAPI Move(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                       EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                       Buffer* Data) {
  return Of(This).Access(kSpace, kIsWrite, Width, Address, Count,
                         const_cast<void*>(static_cast<const void*>(Data)));
}

template <PciSpace kSpace>
EFI_STATUS EFIAPI Poll(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*,
                       EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINT64 Mask,
                       UINT64 Value, UINT64 Delay, UINT64* Result) {
  return PollPciSpace(kSpace, Width, Address, Mask, Value, Delay, Result);
}

EFI_STATUS EFIAPI Map(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*,
                      EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation, void* HostAddress,
                      UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress, void** Mapping) {
  if (Operation >= EfiPciOperationMaximum) return EFI_INVALID_PARAMETER;
  return MapHostAddress(HostAddress, NumberOfBytes, DeviceAddress, Mapping);
}

EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, EFI_ALLOCATE_TYPE Type,
                                 EFI_MEMORY_TYPE MemoryType, UINTN Pages, void** HostAddress,
                                 UINT64 Attributes) {
  return AllocateDmaBuffer(Type, MemoryType, Pages, HostAddress, Attributes);
}

EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, UINTN Pages, void* HostAddress) {
  return gBS->FreePages(ToAddress(HostAddress), Pages);
}

EFI_STATUS EFIAPI GetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, UINT64* Supports,
                                UINT64* Attributes) {
  if (Supports == nullptr && Attributes == nullptr) return EFI_INVALID_PARAMETER;
  if (Supports != nullptr) *Supports = 0;
  if (Attributes != nullptr) *Attributes = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, UINT64 Attributes, UINT64*,
                                UINT64*) {
  return Attributes == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, void** Resources) {
  if (Resources == nullptr) return EFI_INVALID_PARAMETER;
  *Resources = Of(This).Resources();
  return EFI_SUCCESS;
}

}  // namespace

RootBridge::RootBridge(const PciWindows& Windows)
    : mResources{Describe(ACPI_ADDRESS_SPACE_TYPE_IO, 0, Windows.Io),
                 Describe(ACPI_ADDRESS_SPACE_TYPE_MEM, 32, Windows.Memory32),
                 Describe(ACPI_ADDRESS_SPACE_TYPE_MEM, 64, Windows.Memory64),
                 Describe(ACPI_ADDRESS_SPACE_TYPE_BUS, 0, {0, 1}),
                 {ACPI_END_TAG_DESCRIPTOR, 0}},
      mPath{{kNodeHeader<ACPI_HID_DEVICE_PATH>, kPciRootHid, 0}, kEndDevicePathNode} {
  Protocol = {nullptr,
              Poll<PciSpace::Memory>,
              Poll<PciSpace::Io>,
              {Move<PciSpace::Memory, false, void>, Move<PciSpace::Memory, true, const void>},
              {Move<PciSpace::Io, false, void>, Move<PciSpace::Io, true, const void>},
              {Move<PciSpace::Config, false, void>, Move<PciSpace::Config, true, const void>},
              kAnswer<EFI_UNSUPPORTED>,
              Map,
              kAnswer<EFI_SUCCESS>,
              AllocateBuffer,
              FreeBuffer,
              kAnswer<EFI_SUCCESS>,
              GetAttributes,
              SetAttributes,
              Configuration,
              0};
}

EFI_STATUS RootBridge::Install() {
  return gBS->InstallMultipleProtocolInterfaces(&mHandle, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL::kGuid,
                                                &Protocol, &EFI_DEVICE_PATH_PROTOCOL::kGuid, &mPath,
                                                nullptr);
}

// Configuration space is addressed as bus, device, function and register, with an extended
// register in the upper half.
EFI_STATUS RootBridge::Access(PciSpace Space, bool IsWrite, UINT32 Width, UINT64 Address,
                              UINTN Count, void* Buffer) {
  if (Width >= EfiPciWidthMaximum) return EFI_INVALID_PARAMETER;
  // Ports have no 8-byte access.
  if (Space == PciSpace::Io && PciWidthSize(Width) == 8) return EFI_INVALID_PARAMETER;
  const UINT64 Span = PciAccessSpan(Width, Count);
  if (Space == PciSpace::Config) {
    const UINT64 Extended = Address >> 32;
    const UINT64 Offset = Extended != 0 ? Extended : Address & 0xFF;
    const UINTN Limit = GetPciExpressWindow() != 0 ? kExtendedConfigSize : kBaseConfigSize;
    if (!FitsWithin(Offset, Span, Limit)) return EFI_INVALID_PARAMETER;
    Address = PciAddress(Address >> 24 & 0xFF, Address >> 16 & 0x1F, Address >> 8 & 0x7, Offset);
  } else if (Space == PciSpace::Io ? !FitsWithin(Address, Span, kPortSpaceSize)
                                   : Address + Span < Address) {
    return EFI_INVALID_PARAMETER;
  }
  return AccessPciSpace(Space, IsWrite, Width, Address, Count, Buffer);
}

PciWindows RootBridge::WindowsOf(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& Bridge) {
  PciWindows Windows{};
  void* Resources = nullptr;
  if (EFI_ERROR(Bridge.Configuration(&Bridge, &Resources)) || Resources == nullptr) return Windows;
  for (const auto* Each = static_cast<const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR*>(Resources);
       Each->Desc == ACPI_ADDRESS_SPACE_DESCRIPTOR; ++Each) {
    const PciRange Range{Each->AddrRangeMin, Each->AddrLen};
    if (Each->ResType == ACPI_ADDRESS_SPACE_TYPE_IO) Windows.Io = Range;
    if (Each->ResType != ACPI_ADDRESS_SPACE_TYPE_MEM) continue;
    (Each->AddrSpaceGranularity == 64 ? Windows.Memory64 : Windows.Memory32) = Range;
  }
  return Windows;
}

void RootBridge::SetLastBus(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& Bridge, UINT8 LastBus) {
  void* Resources = nullptr;
  if (EFI_ERROR(Bridge.Configuration(&Bridge, &Resources)) || Resources == nullptr) return;
  for (auto* Each = static_cast<EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR*>(Resources);
       Each->Desc == ACPI_ADDRESS_SPACE_DESCRIPTOR; ++Each) {
    if (Each->ResType != ACPI_ADDRESS_SPACE_TYPE_BUS) continue;
    Each->AddrRangeMax = Each->AddrRangeMin + LastBus;
    Each->AddrLen = UINT64{LastBus} + 1;
  }
}
