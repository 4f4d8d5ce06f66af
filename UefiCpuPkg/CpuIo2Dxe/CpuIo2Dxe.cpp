// CpuIo2Dxe: one access of the width for each element, in ascending order.
#include "CpuIo2Dxe.h"

#include <Base/Address.h>
#include <Library/ImageEntry.h>
#include <Library/IoLib.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINT64 kMemoryLimit = UINT64_MAX;
constexpr UINT64 kPortLimit = 0xFFFF;

enum class Space { Memory, Port };

struct Steps {
  UINTN Size;
  UINT64 AddressStep;
  UINTN BufferStep;
};

constexpr Steps StepsOf(EFI_CPU_IO_PROTOCOL_WIDTH Width) {
  const UINTN Size = UINTN{1} << (Width & 3);
  const bool IsFifo = Width >= EfiCpuIoWidthFifoUint8 && Width < EfiCpuIoWidthFillUint8;
  const bool IsFill = Width >= EfiCpuIoWidthFillUint8;
  return {Size, IsFifo ? 0 : Size, IsFill ? 0 : Size};
}

EFI_STATUS Check(Space Which, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                 const void* Buffer) {
  if (Width >= EfiCpuIoWidthMaximum || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  const Steps Step = StepsOf(Width);
  if (Which == Space::Port && Step.Size == 8) return EFI_INVALID_PARAMETER;
  if (!IsAligned(Address, Step.Size)) return EFI_UNSUPPORTED;
  const UINT64 Limit = Which == Space::Memory ? kMemoryLimit : kPortLimit;
  // The last byte touched must lie within the space.
  const UINT64 Span = Count == 0 ? 0 : Step.AddressStep * (Count - 1) + Step.Size;
  if (Count != 0 && Step.AddressStep != 0 && (Count - 1) > (Limit / Step.AddressStep)) {
    return EFI_UNSUPPORTED;
  }
  if (Address > Limit || (Span != 0 && Span - 1 > Limit - Address)) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

UINT64 Load(Space Which, UINTN Size, UINT64 Address) {
  if (Which == Space::Port) {
    const auto Port = static_cast<UINT16>(Address);
    return Size == 1 ? ReadPort8(Port) : Size == 2 ? ReadPort16(Port) : ReadPort32(Port);
  }
  return Size == 1   ? ReadMmio8(Address)
         : Size == 2 ? ReadMmio16(Address)
         : Size == 4 ? ReadMmio32(Address)
                     : ReadMmio64(Address);
}

void Store(Space Which, UINTN Size, UINT64 Address, UINT64 Value) {
  if (Which == Space::Port) {
    const auto Port = static_cast<UINT16>(Address);
    if (Size == 1) WritePort8(Port, static_cast<UINT8>(Value));
    if (Size == 2) WritePort16(Port, static_cast<UINT16>(Value));
    if (Size == 4) WritePort32(Port, static_cast<UINT32>(Value));
    return;
  }
  if (Size == 1) WriteMmio8(Address, static_cast<UINT8>(Value));
  if (Size == 2) WriteMmio16(Address, static_cast<UINT16>(Value));
  if (Size == 4) WriteMmio32(Address, static_cast<UINT32>(Value));
  if (Size == 8) WriteMmio64(Address, Value);
}

template <Space kSpace, bool kIsWrite>
EFI_STATUS EFIAPI Move(EFI_CPU_IO2_PROTOCOL*, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                       UINTN Count, void* Buffer) {
  RETURN_IF_ERROR(Check(kSpace, Width, Address, Count, Buffer));
  const Steps Step = StepsOf(Width);
  for (UINTN Index = 0; Index < Count; ++Index) {
    void* const Element = AtOffset(Buffer, Index * Step.BufferStep);
    const UINT64 At = Address + Index * Step.AddressStep;
    UINT64 Value = 0;
    if (kIsWrite) {
      __builtin_memcpy(&Value, Element, Step.Size);
      Store(kSpace, Step.Size, At, Value);
    } else {
      Value = Load(kSpace, Step.Size, At);
      __builtin_memcpy(Element, &Value, Step.Size);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_CPU_IO2_PROTOCOL gCpuIo2{{Move<Space::Memory, false>, Move<Space::Memory, true>},
                             {Move<Space::Port, false>, Move<Space::Port, true>}};

EFI_STATUS EFIAPI CpuIo2Initialize(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &EFI_CPU_IO2_PROTOCOL::kGuid, &gCpuIo2,
                                                nullptr);
}

UEFI_IMAGE_ENTRY(CpuIo2Initialize)
