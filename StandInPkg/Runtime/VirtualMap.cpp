#include "VirtualMap.h"

#include <Library/TableChecksumLib.h>
#include <Support/ByteReader.h>

namespace Runtime {
namespace {

struct VirtualMap {
  const EFI_MEMORY_DESCRIPTOR* Descriptors;
  UINTN Count;
  UINTN DescriptorSize;
};

constinit std::optional<VirtualMap> mConverting;
constinit bool mIsVirtual = false;

const EFI_MEMORY_DESCRIPTOR* RuntimeRangeOf(const VirtualMap& Map, UINT64 Address) {
  for (UINTN Index = 0; Index < Map.Count; ++Index) {
    const auto* const Descriptor =
        AtOffset<const EFI_MEMORY_DESCRIPTOR>(Map.Descriptors, Index * Map.DescriptorSize);
    if ((Descriptor->Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    if (Address - Descriptor->PhysicalStart < PagesToSize(Descriptor->NumberOfPages)) {
      return Descriptor;
    }
  }
  return nullptr;
}

template <typename T>
void Convert(T*& Pointer) {
  void* Address = const_cast<void*>(static_cast<const void*>(Pointer));
  ConvertAddress(EFI_OPTIONAL_PTR, &Address);
  Pointer = static_cast<T*>(Address);
}

void ConvertRuntimeServices(EFI_RUNTIME_SERVICES& Services) {
  // Every member after the header is a function pointer.
  auto* const Members = reinterpret_cast<void**>(&Services.GetTime);
  const UINTN Count = (sizeof Services - sizeof Services.Hdr) / sizeof(void*);
  for (UINTN Index = 0; Index < Count; ++Index) Convert(Members[Index]);
  UpdateTableChecksum(Services.Hdr);
}

// A value that the image changed since it was loaded is the image's own business.
void Relocate(const RUNTIME_IMAGE& Image, UINT64 Distance) {
  for (const RUNTIME_FIXUP& Fixup : Image.Fixups) {
    auto* const Location = static_cast<UINT64*>(Fixup.Location);
    if (*Location == Fixup.LoadedValue) *Location = Fixup.LoadedValue + Distance;
  }
}

}  // namespace

EFI_STATUS ChangeToVirtual(RUNTIME_HAND_OFF_PROTOCOL& HandOff, EFI_SYSTEM_TABLE& System,
                           UINTN MapSize, UINTN DescriptorSize, UINT32 Version,
                           const EFI_MEMORY_DESCRIPTOR* Map, EFI_PHYSICAL_ADDRESS LastImageBase) {
  if (!HandOff.AtRuntime || mIsVirtual) return EFI_UNSUPPORTED;
  if (Map == nullptr || Version != EFI_MEMORY_DESCRIPTOR_VERSION ||
      DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) || MapSize % DescriptorSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const VirtualMap Virtual{Map, MapSize / DescriptorSize, DescriptorSize};
  for (const RUNTIME_IMAGE* Image = HandOff.Images; Image != nullptr; Image = Image->Next) {
    if (RuntimeRangeOf(Virtual, Image->Base) == nullptr) return EFI_NO_MAPPING;
  }
  mIsVirtual = true;
  mConverting = Virtual;

  for (const RUNTIME_NOTIFICATION* Member = HandOff.Notifications; Member != nullptr;
       Member = Member->Next) {
    Member->Function(Member->Event, Member->Context);
  }
  ConvertRuntimeServices(*System.RuntimeServices);
  Convert(System.RuntimeServices);
  Convert(System.FirmwareVendor);
  Convert(System.ConfigurationTable);
  UpdateTableChecksum(System.Hdr);

  const RUNTIME_IMAGE* Last = nullptr;
  const auto DistanceOf = [&](const RUNTIME_IMAGE& Image) {
    const EFI_MEMORY_DESCRIPTOR& Range = *RuntimeRangeOf(Virtual, Image.Base);
    return Range.VirtualStart - Range.PhysicalStart;
  };
  for (const RUNTIME_IMAGE* Image = HandOff.Images; Image != nullptr; Image = Image->Next) {
    if (Image->Base == LastImageBase) {
      Last = Image;
    } else {
      Relocate(*Image, DistanceOf(*Image));
    }
  }
  mConverting.reset();
  // From here on the caller's own absolute addresses are virtual ones.
  if (Last != nullptr) Relocate(*Last, DistanceOf(*Last));
  return EFI_SUCCESS;
}

EFI_STATUS ConvertAddress(UINTN Disposition, void** Address) {
  if (!mConverting) return EFI_UNSUPPORTED;
  if (Address == nullptr) return EFI_INVALID_PARAMETER;
  if (*Address == nullptr) {
    return (Disposition & EFI_OPTIONAL_PTR) != 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  const EFI_MEMORY_DESCRIPTOR* const Range = RuntimeRangeOf(*mConverting, ToAddress(*Address));
  if (Range == nullptr) return EFI_NOT_FOUND;
  *Address = ToPointer(ToAddress(*Address) - Range->PhysicalStart + Range->VirtualStart);
  return EFI_SUCCESS;
}

}  // namespace Runtime
