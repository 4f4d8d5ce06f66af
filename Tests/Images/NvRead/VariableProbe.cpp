// Logs every variable that the read-only variable PPI lists, the data of "MemoryTypeInformation"
// and the memory type information HOB as pairs of type and pages, then halts: nothing after it
// matters.
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/ReadOnlyVariable2.h>

namespace {

constexpr EFI_GUID kMemoryTypeInformationGuid = "4C19049F-4137-4DD3-9C10-8B97A83FFDFA"_guid;

struct MemoryTypeEntry {
  UINT32 Type;
  UINT32 NumberOfPages;
};

void ListVariables(const EFI_PEI_READ_ONLY_VARIABLE2_PPI& Variables) {
  CHAR16 Name[128] = {};
  EFI_GUID Vendor{};
  for (;;) {
    UINTN Size = sizeof Name;
    const EFI_STATUS Status = Variables.NextVariableName(&Variables, &Size, Name, &Vendor);
    if (EFI_ERROR(Status))
      return WriteDebugMessage(DEBUG_INFO, "VariableProbe: end (%r)\n", Status);
    WriteDebugMessage(DEBUG_INFO, "VariableProbe: listed %g %s\n", Vendor, Name);
  }
}

void ShowMemoryTypeInformation(const EFI_PEI_READ_ONLY_VARIABLE2_PPI& Variables) {
  MemoryTypeEntry Entries[16] = {};
  UINTN Size = sizeof Entries;
  const EFI_STATUS Status = Variables.GetVariable(
      &Variables, u"MemoryTypeInformation", &kMemoryTypeInformationGuid, nullptr, &Size, Entries);
  WriteDebugMessage(DEBUG_INFO, "VariableProbe: MemoryTypeInformation %r, %d bytes\n", Status,
                    Size);
  if (EFI_ERROR(Status)) return;
  for (UINTN Index = 0; Index < Size / sizeof Entries[0]; ++Index) {
    WriteDebugMessage(DEBUG_INFO, "VariableProbe: type %d pages 0x%x\n", Entries[Index].Type,
                      Entries[Index].NumberOfPages);
  }
}

void ShowMemoryTypeHob() {
  auto* const Hob = FindFirstGuidHob(kMemoryTypeInformationGuid);
  if (Hob == nullptr) return WriteDebugMessage(DEBUG_INFO, "VariableProbe: no HOB\n");
  const auto* const Entries = GuidHobData<const MemoryTypeEntry>(Hob);
  for (UINTN Index = 0; Index < GuidHobDataSize(Hob) / sizeof Entries[0]; ++Index) {
    WriteDebugMessage(DEBUG_INFO, "VariableProbe: HOB type %d pages 0x%x\n", Entries[Index].Type,
                      Entries[Index].NumberOfPages);
  }
}

EFI_STATUS Main(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI* Variables = nullptr;
  ASSERT_SUCCEEDS(LocatePpi(Variables));
  ShowMemoryTypeInformation(*Variables);
  ShowMemoryTypeHob();
  ListVariables(*Variables);
  WriteDebugMessage(DEBUG_INFO, "VariableProbe: done\n");
  for (;;) HaltProcessor();
}

}  // namespace

PEI_MODULE_ENTRY(Main)
