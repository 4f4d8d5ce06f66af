// memmap: the UEFI memory map, with the pages of each type and in all.
#include <Library/UefiLib.h>

#include "Debug1Commands.h"
#include "FirmwareStrings.h"

namespace {

constexpr SHELL_PARAM_SPEC kFlags[] = {{u"-sfo", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"memmap", kFlags);
constexpr UINT64 kPageSize = 4096;
constexpr UINTN kMapSlack = 1024;

struct TypeName {
  const CHAR16* Short;
  const CHAR16* Long;
};
constexpr TypeName kTypes[] = {
    {u"Reserved", u"Reserved"},
    {u"LoaderCode", u"LoaderCode"},
    {u"LoaderData", u"LoaderData"},
    {u"BS_Code", u"BootServiceCode"},
    {u"BS_Data", u"BootServiceData"},
    {u"RT_Code", u"RuntimeCode"},
    {u"RT_Data", u"RuntimeData"},
    {u"Available", u"Available"},
    {u"Unusable", u"UnusableMemory"},
    {u"ACPI_Recl", u"ACPIReclaimMemory"},
    {u"ACPI_NVS", u"ACPIMemoryNVS"},
    {u"MMIO", u"MemoryMappedIO"},
    {u"MMIO_Port", u"MemoryMappedIOPortSpace"},
    {u"PalCode", u"PalCode"},
    {u"Persistent", u"Persistent"},
};
constexpr UINTN kKnownTypes = std::size(kTypes);

// The types that are no memory the system may use.
constexpr bool CountsAsMemory(UINT32 Type) {
  return Type != 0 && Type != 8 && Type != 11 && Type != 12;
}

struct OtherType {
  UINT32 Type;
  UINT64 Pages;
};

// The pages of each named type, the list of the others and the total of the memory.
struct Tally {
  UINT64 Pages[kKnownTypes] = {};
  UINT64 Total = 0;
  PoolVector<OtherType> Others;
};

constexpr UINT64 Bytes(UINT64 Pages) { return Pages * kPageSize; }

// The map, with room for the allocations that asking for it makes; false after reporting it.
bool ReadMemoryMap(PoolPtr<UINT8>& Map, UINTN& Size, UINTN& DescriptorSize) {
  UINTN Key = 0;
  UINT32 Version = 0;
  Size = 0;
  DescriptorSize = 0;
  EFI_STATUS Status = gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Size += kMapSlack;
    Map = PoolPtr<UINT8>::Zeroed(Size);
    Status = !Map ? EFI_OUT_OF_RESOURCES
                  : gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map.Get()),
                                      &Key, &DescriptorSize, &Version);
  }
  if (EFI_ERROR(Status) || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    Debug1Print(Debug1Str::MemmapFailed, u"memmap");
    return false;
  }
  return true;
}

void CountOtherType(Tally& Counts, const EFI_MEMORY_DESCRIPTOR& Entry) {
  PoolVector<OtherType>& Others = Counts.Others;
  UINTN Place = 0;
  while (Place < Others.size() && Others[Place].Type < Entry.Type) ++Place;
  if (Place < Others.size() && Others[Place].Type == Entry.Type) {
    Others[Place].Pages += Entry.NumberOfPages;
  } else {
    Others.Insert(Place, {Entry.Type, Entry.NumberOfPages});
  }
}

void ShowEntry(const EFI_MEMORY_DESCRIPTOR& Entry, bool Sfo, Tally& Counts) {
  const UINT64 End = Entry.PhysicalStart + Entry.NumberOfPages * kPageSize - 1;
  if (Entry.Type < kKnownTypes) {
    if (Sfo) {
      Debug1Print(Debug1Str::MemmapSfoEntry, kTypes[Entry.Type].Long, Entry.PhysicalStart, End,
                  Entry.NumberOfPages, Entry.Attribute);
    } else {
      Debug1Print(Debug1Str::MemmapEntry, kTypes[Entry.Type].Short, Entry.PhysicalStart, End,
                  Entry.NumberOfPages, Entry.Attribute);
    }
    Counts.Pages[Entry.Type] += Entry.NumberOfPages;
    if (CountsAsMemory(Entry.Type)) Counts.Total += Entry.NumberOfPages;
    return;
  }
  if (!Sfo) {
    Debug1Print(Debug1Str::MemmapOtherEntry, Entry.Type, Entry.PhysicalStart, End,
                Entry.NumberOfPages, Entry.Attribute);
  }
  Counts.Total += Entry.NumberOfPages;
  CountOtherType(Counts, Entry);
}

void ShowEntries(const UINT8* Map, UINTN Size, UINTN DescriptorSize, bool Sfo, Tally& Counts) {
  for (UINTN Offset = 0; Offset + sizeof(EFI_MEMORY_DESCRIPTOR) <= Size; Offset += DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR Entry;
    __builtin_memcpy(&Entry, Map + Offset, sizeof Entry);
    ShowEntry(Entry, Sfo, Counts);
  }
}

void ShowSummary(const Tally& Counts) {
  // The summary's order: every type but Unusable, Available after PalCode.
  constexpr UINT32 kOrder[] = {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 7, 14};
  UINT64 Slots[2 * std::size(kOrder)] = {};
  UINTN Next = 0;
  for (const UINT32 Type : kOrder) {
    Slots[Next++] = Counts.Pages[Type];
    Slots[Next++] = Bytes(Counts.Pages[Type]);
  }
  ShellLibPrintHiiV(gDebug1Strings, Debug1Str::MemmapSummary, FormatArguments{Slots});
  for (const OtherType& Other : Counts.Others) {
    Debug1Print(Debug1Str::MemmapOtherSummary, Other.Type, Other.Pages, Bytes(Other.Pages));
  }
  Debug1Print(Debug1Str::MemmapTotal, Bytes(Counts.Total) >> 20, Bytes(Counts.Total));
}

void ShowSfoSummary(const Tally& Counts) {
  const UINT64* const Pages = Counts.Pages;
  // Total, Reserved, BS_Code, BS_Data, RT_Code, RT_Data, LoaderCode, LoaderData, Available,
  // MMIO, MMIO_Port, Unusable, ACPI_Recl, ACPI_NVS, PalCode, Persistent.
  Debug1Print(Debug1Str::MemmapSfoSummary, Bytes(Counts.Total), Bytes(Pages[0]), Bytes(Pages[3]),
              Bytes(Pages[4]), Bytes(Pages[5]), Bytes(Pages[6]), Bytes(Pages[1]), Bytes(Pages[2]),
              Bytes(Pages[7]), Bytes(Pages[11]), Bytes(Pages[12]), Bytes(Pages[8]), Bytes(Pages[9]),
              Bytes(Pages[10]), Bytes(Pages[13]), Bytes(Pages[14]));
}

SHELL_STATUS Run(const ShellParamPackage& Params) {
  if (Params.PositionalCount() > 1) {
    Debug1Print(Debug1Str::TooMany, u"memmap");
    return SHELL_INVALID_PARAMETER;
  }
  const bool Sfo = Params.HasFlag(u"-sfo");
  PoolPtr<UINT8> Map;
  UINTN Size = 0, DescriptorSize = 0;
  if (!ReadMemoryMap(Map, Size, DescriptorSize)) return SHELL_ACCESS_DENIED;
  Debug1Print(Sfo ? EFI_STRING_ID{Debug1Str::SfoHeader} : EFI_STRING_ID{Debug1Str::MemmapHeader},
              u"memmap");
  Tally Counts;
  ShowEntries(Map.Get(), Size, DescriptorSize, Sfo, Counts);
  if (Sfo) {
    ShowSfoSummary(Counts);
  } else {
    ShowSummary(Counts);
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdMemmap(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, Run);
}
