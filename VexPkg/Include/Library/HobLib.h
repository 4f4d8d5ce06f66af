// The list of hand-off blocks: read in every phase, built in PEI.
#pragma once

#include <Base/Address.h>
#include <Pi/Hob.h>

// The first HOB. A missing list is an assertion.
void* LocateHobList();
inline void* LocateHobListPei() { return LocateHobList(); }

inline void* GetHobAfter(const void* Hob) {
  return ToPointer(ToAddress(Hob) + static_cast<const EFI_HOB_GENERIC_HEADER*>(Hob)->HobLength);
}

// The first match at or after HobStart, or nullptr.
void* FindNextHobOfType(UINT16 Type, const void* HobStart);
EFI_HOB_GUID_TYPE* FindNextGuidHob(const EFI_GUID& Guid, const void* HobStart);

inline void* FindFirstHobOfType(UINT16 Type) { return FindNextHobOfType(Type, LocateHobList()); }
inline EFI_HOB_GUID_TYPE* FindFirstGuidHob(const EFI_GUID& Guid) {
  return FindNextGuidHob(Guid, LocateHobList());
}

// What follows a GUID HOB's name; nullptr for no HOB.
template <typename T = void>
T* GuidHobData(EFI_HOB_GUID_TYPE* Hob) {
  return Hob == nullptr ? nullptr : AtOffset<T>(Hob, sizeof *Hob);
}
inline UINTN GuidHobDataSize(const EFI_HOB_GUID_TYPE* Hob) {
  return Hob->Header.HobLength - sizeof *Hob;
}

// for (EFI_HOB_CPU& Cpu : Hobs<EFI_HOB_CPU>{})
template <typename Hob>
class Hobs {
 public:
  explicit Hobs(const void* Start = LocateHobList())
      : mHob(static_cast<Hob*>(FindNextHobOfType(Hob::kType, Start))) {}

  Hobs begin() const { return *this; }
  std::nullptr_t end() const { return nullptr; }
  Hob& operator*() const { return *mHob; }
  void operator++() { *this = Hobs{GetHobAfter(mHob)}; }
  bool operator==(std::nullptr_t) const { return mHob == nullptr; }

 private:
  Hob* mHob;
};

// PEI only. Running out of room is an assertion.
void* CreateHobOrAssert(UINT16 Type, UINT16 Length);

// These return the data area.
void* CreateGuidHob(const EFI_GUID& Guid, UINTN DataLength);
void* CreateGuidHobWithData(const EFI_GUID& Guid, const void* Data, UINTN DataLength);

void BuildResourceHob(EFI_RESOURCE_TYPE ResourceType, EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute,
                      EFI_PHYSICAL_ADDRESS PhysicalStart, UINT64 NumberOfBytes);
void BuildMemAllocHob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, EFI_MEMORY_TYPE MemoryType,
                      const EFI_GUID& Name = {});
void BuildCpuHob(UINT8 SizeOfMemorySpace, UINT8 SizeOfIoSpace);
void BuildFvHob(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
