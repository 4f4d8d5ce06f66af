// Memory and port accesses for MM: the members of the MM CPU I/O protocol.
#include <Base/Address.h>
#include <Library/IoLib.h>
#include <Library/MmCpuIoLib.h>

namespace {

constexpr UINT64 kMemoryLimit = UINT64_MAX;
constexpr UINT64 kPortLimit = 0xFFFF;

enum class Space { Memory, Port };

constexpr UINTN StrideOf(EFI_MM_IO_WIDTH Width) { return UINTN{1} << Width; }

EFI_STATUS CheckCpuIoParameters(Space Which, EFI_MM_IO_WIDTH Width, UINT64 Address, UINTN Count,
                                const void* Buffer) {
  if (Width > MM_IO_UINT64 || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (Which == Space::Port && Width == MM_IO_UINT64) return EFI_INVALID_PARAMETER;
  const UINT64 Limit = Which == Space::Memory ? kMemoryLimit : kPortLimit;
  if (Count == 0) return Address > Limit ? EFI_UNSUPPORTED : EFI_SUCCESS;
  // The last element must still lie below the limit.
  const UINT64 MaxCount = Limit >> Width;
  if (Count - 1 > MaxCount || Address > (MaxCount - Count + 1) << Width) return EFI_UNSUPPORTED;
  if (!IsAligned(Address, StrideOf(Width))) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

UINT64 ReadElement(Space Which, EFI_MM_IO_WIDTH Width, UINT64 Address) {
  if (Which == Space::Port) {
    const auto Port = static_cast<UINT16>(Address);
    switch (Width) {
      case MM_IO_UINT8:
        return ReadPort8(Port);
      case MM_IO_UINT16:
        return ReadPort16(Port);
      default:
        return ReadPort32(Port);
    }
  }
  switch (Width) {
    case MM_IO_UINT8:
      return ReadMmio8(Address);
    case MM_IO_UINT16:
      return ReadMmio16(Address);
    case MM_IO_UINT32:
      return ReadMmio32(Address);
    default:
      return ReadMmio64(Address);
  }
}

void WriteElement(Space Which, EFI_MM_IO_WIDTH Width, UINT64 Address, UINT64 Value) {
  if (Which == Space::Port) {
    const auto Port = static_cast<UINT16>(Address);
    switch (Width) {
      case MM_IO_UINT8:
        WritePort8(Port, static_cast<UINT8>(Value));
        return;
      case MM_IO_UINT16:
        WritePort16(Port, static_cast<UINT16>(Value));
        return;
      default:
        WritePort32(Port, static_cast<UINT32>(Value));
        return;
    }
  }
  switch (Width) {
    case MM_IO_UINT8:
      WriteMmio8(Address, static_cast<UINT8>(Value));
      return;
    case MM_IO_UINT16:
      WriteMmio16(Address, static_cast<UINT16>(Value));
      return;
    case MM_IO_UINT32:
      WriteMmio32(Address, static_cast<UINT32>(Value));
      return;
    default:
      WriteMmio64(Address, Value);
      return;
  }
}

EFI_STATUS Read(Space Which, EFI_MM_IO_WIDTH Width, UINT64 Address, UINTN Count, void* Buffer) {
  RETURN_IF_ERROR(CheckCpuIoParameters(Which, Width, Address, Count, Buffer));
  const UINTN Stride = StrideOf(Width);
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINT64 Value = ReadElement(Which, Width, Address + Index * Stride);
    __builtin_memcpy(AtOffset<UINT8>(Buffer, Index * Stride), &Value, Stride);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Write(Space Which, EFI_MM_IO_WIDTH Width, UINT64 Address, UINTN Count,
                 const void* Buffer) {
  RETURN_IF_ERROR(CheckCpuIoParameters(Which, Width, Address, Count, Buffer));
  const UINTN Stride = StrideOf(Width);
  for (UINTN Index = 0; Index < Count; ++Index) {
    UINT64 Value = 0;
    __builtin_memcpy(&Value, AtOffset<UINT8>(Buffer, Index * Stride), Stride);
    WriteElement(Which, Width, Address + Index * Stride, Value);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI MmCpuMemRead(const EFI_MM_CPU_IO_PROTOCOL*, EFI_MM_IO_WIDTH Width, UINT64 Address,
                               UINTN Count, void* Buffer) {
  return Read(Space::Memory, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI MmCpuMemWrite(const EFI_MM_CPU_IO_PROTOCOL*, EFI_MM_IO_WIDTH Width,
                                UINT64 Address, UINTN Count, const void* Buffer) {
  return Write(Space::Memory, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI MmCpuIoRead(const EFI_MM_CPU_IO_PROTOCOL*, EFI_MM_IO_WIDTH Width, UINT64 Address,
                              UINTN Count, void* Buffer) {
  return Read(Space::Port, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI MmCpuIoWrite(const EFI_MM_CPU_IO_PROTOCOL*, EFI_MM_IO_WIDTH Width, UINT64 Address,
                               UINTN Count, const void* Buffer) {
  return Write(Space::Port, Width, Address, Count, Buffer);
}
