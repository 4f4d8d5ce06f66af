// Decoding and bus mastering are the attributes; everything else is the root bridge's.
#include "PciDevice.h"

#include <IndustryStandard/AcpiResource.h>
#include <Library/FixedAnswer.h>
#include <Library/PciLib.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINTN kBaseConfigSize = 0x100;
constexpr UINTN kExtendedConfigSize = 0x1000;
constexpr UINT64 kCommandAttributes =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
constexpr UINT64 kSupportedAttributes =
    kCommandAttributes | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;

PciDevice& Of(EFI_PCI_IO_PROTOCOL* This) { return RecordOf<&PciDevice::Protocol>(This); }

template <PciSpace kSpace, bool kIsWrite, typename Buffer>
EFI_STATUS EFIAPI MoveBar(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar,
                          UINT64 Offset, UINTN Count, Buffer* Data) {
  return Of(This).AccessBar(kSpace, kIsWrite, Width, Bar, Offset, Count,
                            const_cast<void*>(static_cast<const void*>(Data)));
}

template <bool kIsWrite, typename Buffer>
EFI_STATUS EFIAPI MoveConfig(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                             UINT32 Offset, UINTN Count, Buffer* Data) {
  return Of(This).AccessConfig(kIsWrite, Width, Offset, Count,
                               const_cast<void*>(static_cast<const void*>(Data)));
}

template <PciSpace kSpace>
EFI_STATUS EFIAPI Poll(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar,
                       UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result) {
  return Of(This).PollBar(kSpace, Width, Bar, Offset, Mask, Value, Delay, Result);
}

EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                      void* HostAddress, UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress,
                      void** Mapping) {
  if (Operation >= EfiPciIoOperationMaximum) return EFI_INVALID_PARAMETER;
  return MapHostAddress(HostAddress, NumberOfBytes, DeviceAddress, Mapping);
}

EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL*, EFI_ALLOCATE_TYPE Type,
                                 EFI_MEMORY_TYPE MemoryType, UINTN Pages, void** HostAddress,
                                 UINT64 Attributes) {
  return AllocateDmaBuffer(Type, MemoryType, Pages, HostAddress, Attributes);
}

EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL*, UINTN Pages, void* HostAddress) {
  return gBS->FreePages(ToAddress(HostAddress), Pages);
}

}  // namespace

PciDevice::PciDevice(const PciFunction& Function)
    : Node{kNodeHeader<PCI_DEVICE_PATH>, Function.Function, Function.Device}, mFunction(Function) {
  Protocol = {Poll<PciSpace::Memory>,
              Poll<PciSpace::Io>,
              {MoveBar<PciSpace::Memory, false, void>, MoveBar<PciSpace::Memory, true, const void>},
              {MoveBar<PciSpace::Io, false, void>, MoveBar<PciSpace::Io, true, const void>},
              {MoveConfig<false, void>, MoveConfig<true, const void>},
              kAnswer<EFI_UNSUPPORTED>,
              Map,
              kAnswer<EFI_SUCCESS>,
              AllocateBuffer,
              FreeBuffer,
              kAnswer<EFI_SUCCESS>,
              Forward<&PciDevice::Protocol, &PciDevice::GetLocation>,
              Forward<&PciDevice::Protocol, &PciDevice::Attributes>,
              Forward<&PciDevice::Protocol, &PciDevice::GetBarAttributes>,
              kAnswer<EFI_UNSUPPORTED>,
              0,
              nullptr};
  Child.Protocols.Add(Protocol);
  const UINT16 Command = PciRead16(ConfigAddress(PciRegister::kCommand));
  if ((Command & kPciIoEnable) != 0) mAttributes |= EFI_PCI_IO_ATTRIBUTE_IO;
  if ((Command & kPciMemoryEnable) != 0) mAttributes |= EFI_PCI_IO_ATTRIBUTE_MEMORY;
  if ((Command & kPciBusMasterEnable) != 0) mAttributes |= EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
}

UINTN PciDevice::ConfigAddress(UINTN Offset) const {
  return PciAddress(mFunction.Bus, mFunction.Device, mFunction.Function, Offset);
}

EFI_STATUS PciDevice::Locate(PciSpace Space, UINT8 BarIndex, UINT64 Offset, UINT64 Span,
                             UINT64& Address) {
  if (BarIndex == EFI_PCI_IO_PASS_THROUGH_BAR) {
    Address = Offset;
    return EFI_SUCCESS;
  }
  if (BarIndex >= PciFunction::kMaxBars) return EFI_UNSUPPORTED;
  const PciBar& Bar = mFunction.Bars[BarIndex];
  const bool IsOfSpace = Space == PciSpace::Io
                             ? Bar.Kind == BarKind::Io
                             : Bar.Kind == BarKind::Memory32 || Bar.Kind == BarKind::Memory64;
  if (!IsOfSpace || Bar.Base == 0 || !FitsWithin(Offset, Span, Bar.Size)) return EFI_UNSUPPORTED;
  Address = Bar.Base + Offset;
  return EFI_SUCCESS;
}

EFI_STATUS PciDevice::AccessBar(PciSpace Space, bool IsWrite, UINT32 Width, UINT8 BarIndex,
                                UINT64 Offset, UINTN Count, void* Buffer) {
  if (Width >= EfiPciIoWidthMaximum) return EFI_INVALID_PARAMETER;
  UINT64 Address;
  RETURN_IF_ERROR(Locate(Space, BarIndex, Offset, PciAccessSpan(Width, Count), Address));
  return AccessPciSpace(Space, IsWrite, Width, Address, Count, Buffer);
}

EFI_STATUS PciDevice::AccessConfig(bool IsWrite, UINT32 Width, UINT32 Offset, UINTN Count,
                                   void* Buffer) {
  if (Width >= EfiPciIoWidthMaximum) return EFI_INVALID_PARAMETER;
  const UINTN Limit = GetPciExpressWindow() != 0 ? kExtendedConfigSize : kBaseConfigSize;
  if (!FitsWithin(Offset, PciAccessSpan(Width, Count), Limit)) return EFI_UNSUPPORTED;
  return AccessPciSpace(PciSpace::Config, IsWrite, Width, ConfigAddress(Offset), Count, Buffer);
}

EFI_STATUS PciDevice::PollBar(PciSpace Space, UINT32 Width, UINT8 BarIndex, UINT64 Offset,
                              UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result) {
  if (Width > EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  UINT64 Address;
  RETURN_IF_ERROR(Locate(Space, BarIndex, Offset, PciWidthSize(Width), Address));
  return PollPciSpace(Space, Width, Address, Mask, Value, Delay, Result);
}

EFI_STATUS PciDevice::GetLocation(UINTN* Segment, UINTN* Bus, UINTN* Device, UINTN* Function) {
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr)
    return EFI_INVALID_PARAMETER;
  *Segment = 0;
  *Bus = mFunction.Bus;
  *Device = mFunction.Device;
  *Function = mFunction.Function;
  return EFI_SUCCESS;
}

EFI_STATUS PciDevice::Attributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                 UINT64 Attributes, UINT64* Result) {
  UINT64 Wanted = mAttributes;
  switch (Operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      if (Result == nullptr) return EFI_INVALID_PARAMETER;
      *Result = Operation == EfiPciIoAttributeOperationGet ? mAttributes : kSupportedAttributes;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
      Wanted = Attributes;
      break;
    case EfiPciIoAttributeOperationEnable:
      Wanted |= Attributes;
      break;
    case EfiPciIoAttributeOperationDisable:
      Wanted &= ~Attributes;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & ~kSupportedAttributes) != 0) return EFI_UNSUPPORTED;
  UINT16 Command = PciRead16(ConfigAddress(PciRegister::kCommand));
  Command &= ~(kPciIoEnable | kPciMemoryEnable | kPciBusMasterEnable);
  if ((Wanted & EFI_PCI_IO_ATTRIBUTE_IO) != 0) Command |= kPciIoEnable;
  if ((Wanted & EFI_PCI_IO_ATTRIBUTE_MEMORY) != 0) Command |= kPciMemoryEnable;
  if ((Wanted & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) != 0) Command |= kPciBusMasterEnable;
  PciWrite16(ConfigAddress(PciRegister::kCommand), Command);
  mAttributes = Wanted;
  return EFI_SUCCESS;
}

EFI_STATUS PciDevice::GetBarAttributes(UINT8 BarIndex, UINT64* Supports, void** Resources) {
  if (Supports == nullptr && Resources == nullptr) return EFI_INVALID_PARAMETER;
  if (BarIndex >= PciFunction::kMaxBars || mFunction.Bars[BarIndex].Kind == BarKind::None)
    return EFI_UNSUPPORTED;
  if (Supports != nullptr) *Supports = 0;
  if (Resources == nullptr) return EFI_SUCCESS;

  struct [[gnu::packed]] Description {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Bar;
    EFI_ACPI_END_TAG_DESCRIPTOR End;
  };
  const PciBar& Bar = mFunction.Bars[BarIndex];
  const bool IsIo = Bar.Kind == BarKind::Io;
  const Description Described{
      {ACPI_ADDRESS_SPACE_DESCRIPTOR, sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - 3,
       IsIo ? ACPI_ADDRESS_SPACE_TYPE_IO : ACPI_ADDRESS_SPACE_TYPE_MEM, 0,
       static_cast<UINT8>(Bar.IsPrefetchable ? kAcpiMemoryPrefetchable : 0),
       static_cast<UINT64>(IsIo                            ? 0
                           : Bar.Kind == BarKind::Memory64 ? 64
                                                           : 32),
       Bar.Base, Bar.Base + Bar.Size - 1, 0, Bar.Size},
      {ACPI_END_TAG_DESCRIPTOR, 0}};
  *Resources = AllocCopyPool(sizeof Described, &Described);
  return *Resources != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
