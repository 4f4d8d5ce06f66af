// The list as PEI modules find and extend it.
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Library/PeiServicesLib.h>

namespace {

// Adds a HOB with the fields of Contents, whose own header is ignored.
template <typename Hob>
Hob* Build(Hob Contents, UINTN DataLength = 0) {
  Hob* const Created = static_cast<Hob*>(CreateHobOrAssert(Hob::kType, sizeof(Hob) + DataLength));
  if (Created == nullptr) return nullptr;
  Contents.Header = Created->Header;
  *Created = Contents;
  return Created;
}

}  // namespace

void* LocateHobList() {
  void* HobList = nullptr;
  ASSERT_SUCCEEDS(CallPeiService<&EFI_PEI_SERVICES::GetHobList>(&HobList));
  ASSERT_NOT_NULL(HobList);
  return HobList;
}

void* CreateHobOrAssert(UINT16 Type, UINT16 Length) {
  void* Hob = nullptr;
  if (EFI_ERROR(CallPeiService<&EFI_PEI_SERVICES::CreateHob>(Type, Length, &Hob))) Hob = nullptr;
  ASSERT_NOT_NULL(Hob);
  return Hob;
}

void* CreateGuidHob(const EFI_GUID& Guid, UINTN DataLength) {
  ASSERT_TEXT(DataLength <= kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE),
              "DataLength <= (0xFFF8 - sizeof (EFI_HOB_GUID_TYPE))");
  return GuidHobData(Build(EFI_HOB_GUID_TYPE{.Name = Guid}, DataLength));
}

void* CreateGuidHobWithData(const EFI_GUID& Guid, const void* Data, UINTN DataLength) {
  ASSERT_TEXT(Data != nullptr || DataLength == 0, "Data != ((void *) 0) || DataLength == 0");
  void* const Area = CreateGuidHob(Guid, DataLength);
  return Area != nullptr ? CopyMem(Area, Data, DataLength) : nullptr;
}

void BuildResourceHob(EFI_RESOURCE_TYPE ResourceType, EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute,
                      EFI_PHYSICAL_ADDRESS PhysicalStart, UINT64 NumberOfBytes) {
  Build(EFI_HOB_RESOURCE_DESCRIPTOR{.ResourceType = ResourceType,
                                    .ResourceAttribute = ResourceAttribute,
                                    .PhysicalStart = PhysicalStart,
                                    .ResourceLength = NumberOfBytes});
}

void BuildMemAllocHob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, EFI_MEMORY_TYPE MemoryType,
                      const EFI_GUID& Name) {
  ASSERT_TEXT(IsAligned(BaseAddress | Length, EFI_PAGE_SIZE),
              "((BaseAddress & (0x00001000 - 1)) == 0) && ((Length & (0x00001000 - 1)) == 0)");
  Build(EFI_HOB_MEMORY_ALLOCATION{.AllocDescriptor = {Name, BaseAddress, Length, MemoryType, {}}});
}

void BuildCpuHob(UINT8 SizeOfMemorySpace, UINT8 SizeOfIoSpace) {
  Build(EFI_HOB_CPU{.SizeOfMemorySpace = SizeOfMemorySpace, .SizeOfIoSpace = SizeOfIoSpace});
}

void BuildFvHob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  Build(EFI_HOB_FIRMWARE_VOLUME{.BaseAddress = BaseAddress, .Length = Length});
}
