// One element at a time, each with a single access of its width.
#include "Access.h"

#include <Base/Address.h>
#include <Library/IoLib.h>
#include <Library/PciLib.h>
#include <Library/UefiLib.h>
#include <Protocol/PciIo.h>

namespace {

constexpr UINT32 kFifoWidths = EfiPciWidthFifoUint8;
constexpr UINT32 kFillWidths = EfiPciWidthFillUint8;
constexpr UINTN kPollStepMicroseconds = 10;

// Returns the element in the low Size bytes, the rest zero. Ports and configuration space have no
// 8-byte access here, so that size is made of two 4-byte ones, the low half at the lower address.
UINT64 Load(PciSpace Space, UINTN Size, UINT64 Address) {
  switch (Space) {
    case PciSpace::Memory:
      return Size == 1   ? ReadMmio8(Address)
             : Size == 2 ? ReadMmio16(Address)
             : Size == 4 ? ReadMmio32(Address)
                         : ReadMmio64(Address);
    case PciSpace::Io: {
      const auto Port = static_cast<UINT16>(Address);
      if (Size == 8) return ReadPort32(Port) | UINT64{ReadPort32(Port + 4)} << 32;
      return Size == 1 ? ReadPort8(Port) : Size == 2 ? ReadPort16(Port) : ReadPort32(Port);
    }
    case PciSpace::Config:
      if (Size == 8) return PciRead32(Address) | UINT64{PciRead32(Address + 4)} << 32;
      return Size == 1 ? PciRead8(Address) : Size == 2 ? PciRead16(Address) : PciRead32(Address);
  }
  return 0;
}

void Store(PciSpace Space, UINTN Size, UINT64 Address, UINT64 Value) {
  switch (Space) {
    case PciSpace::Memory:
      if (Size == 1) WriteMmio8(Address, static_cast<UINT8>(Value));
      if (Size == 2) WriteMmio16(Address, static_cast<UINT16>(Value));
      if (Size == 4) WriteMmio32(Address, static_cast<UINT32>(Value));
      if (Size == 8) WriteMmio64(Address, Value);
      return;
    case PciSpace::Io: {
      const auto Port = static_cast<UINT16>(Address);
      if (Size == 1) WritePort8(Port, static_cast<UINT8>(Value));
      if (Size == 2) WritePort16(Port, static_cast<UINT16>(Value));
      if (Size >= 4) WritePort32(Port, static_cast<UINT32>(Value));
      if (Size == 8) WritePort32(Port + 4, static_cast<UINT32>(Value >> 32));
      return;
    }
    case PciSpace::Config:
      if (Size == 1) PciWrite8(Address, static_cast<UINT8>(Value));
      if (Size == 2) PciWrite16(Address, static_cast<UINT16>(Value));
      if (Size >= 4) PciWrite32(Address, static_cast<UINT32>(Value));
      if (Size == 8) PciWrite32(Address + 4, static_cast<UINT32>(Value >> 32));
      return;
  }
}

}  // namespace

// The three groups of widths repeat the sizes 1, 2, 4 and 8, so the low two bits suffice: width 6,
// a FIFO width, gives 4.
UINTN PciWidthSize(UINT32 Width) { return UINTN{1} << (Width & 3); }

// A FIFO width stays at one address however large Count is: four elements of 4 bytes cover 16
// bytes with a plain or fill width, but 4 with a FIFO one.
UINT64 PciAccessSpan(UINT32 Width, UINTN Count) {
  const bool Moves = Width < kFifoWidths || (Width >= kFillWidths && Width < EfiPciWidthMaximum);
  return Moves ? PciWidthSize(Width) * Count : PciWidthSize(Width);
}

EFI_STATUS AccessPciSpace(PciSpace Space, bool IsWrite, UINT32 Width, UINT64 Address, UINTN Count,
                          void* Buffer) {
  if (Width >= EfiPciWidthMaximum || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN Size = PciWidthSize(Width);
  if (!IsAligned(Address, Size)) return EFI_UNSUPPORTED;
  // FIFO widths keep the device address, fill widths the buffer element.
  const UINT64 AddressStep = Width >= kFifoWidths && Width < kFillWidths ? 0 : Size;
  const UINTN BufferStep = Width >= kFillWidths ? 0 : Size;
  for (UINTN Index = 0; Index < Count; ++Index) {
    void* const Element = AtOffset(Buffer, Index * BufferStep);
    const UINT64 At = Address + Index * AddressStep;
    if (IsWrite) {
      // The copy allows for a Buffer that is not aligned to the width, and the zero fills the
      // bytes above Size.
      UINT64 Value = 0;
      __builtin_memcpy(&Value, Element, Size);
      Store(Space, Size, At, Value);
    } else {
      const UINT64 Value = Load(Space, Size, At);
      __builtin_memcpy(Element, &Value, Size);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS PollPciSpace(PciSpace Space, UINT32 Width, UINT64 Address, UINT64 Mask, UINT64 Value,
                        UINT64 Delay, UINT64* Result) {
  // Repetition has no meaning for a poll, so FIFO and fill widths are refused.
  if (Result == nullptr || Width > EfiPciWidthUint64) return EFI_INVALID_PARAMETER;
  const UINTN Size = PciWidthSize(Width);
  if (!IsAligned(Address, Size)) return EFI_UNSUPPORTED;
  // Waited counts in units of 100 ns, and a step of 10 microseconds is 100 of them. With a Delay
  // of 250 the value is read at 0, 100, 200 and 300, and only then does the poll time out. The
  // time of the reads themselves is not counted.
  for (UINT64 Waited = 0;; Waited += kPollStepMicroseconds * 10) {
    *Result = Load(Space, Size, Address);
    // Tested before the time, so that a Delay of 0 still gets one read and a match on the last
    // read counts.
    if ((*Result & Mask) == Value) return EFI_SUCCESS;
    if (Waited >= Delay) return EFI_TIMEOUT;
    gBS->Stall(kPollStepMicroseconds);
  }
}

// The device address is the host address, so the whole range is mapped at once and NumberOfBytes
// stays as it was. The host address also serves as the mapping token.
EFI_STATUS MapHostAddress(void* HostAddress, UINTN* NumberOfBytes,
                          EFI_PHYSICAL_ADDRESS* DeviceAddress, void** Mapping) {
  if (HostAddress == nullptr || NumberOfBytes == nullptr || DeviceAddress == nullptr ||
      Mapping == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *DeviceAddress = ToAddress(HostAddress);
  *Mapping = HostAddress;
  return EFI_SUCCESS;
}

EFI_STATUS AllocateDmaBuffer(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                             void** HostAddress, UINT64 Attributes) {
  constexpr UINT64 kWriteCombine = 0x0080;
  constexpr UINT64 kCached = 0x0800;
  constexpr UINT64 kBufferAttributes =
      kWriteCombine | kCached | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  if (HostAddress == nullptr || Type != AllocateAnyPages) return EFI_INVALID_PARAMETER;
  if (MemoryType != EfiBootServicesData && MemoryType != EfiRuntimeServicesData) {
    return EFI_INVALID_PARAMETER;
  }
  // Write combining and caching are accepted but change nothing; only dual address cycles affect
  // the allocation.
  if ((Attributes & ~kBufferAttributes) != 0) return EFI_UNSUPPORTED;
  // With AllocateMaxAddress this is the highest address that the buffer may reach; with
  // AllocateAnyPages the input is ignored.
  EFI_PHYSICAL_ADDRESS Address = UINT32_MAX;
  const bool IsLow = (Attributes & EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE) == 0;
  RETURN_IF_ERROR(gBS->AllocatePages(IsLow ? AllocateMaxAddress : AllocateAnyPages, MemoryType,
                                     Pages, &Address));
  *HostAddress = ToPointer<void>(Address);
  return EFI_SUCCESS;
}
