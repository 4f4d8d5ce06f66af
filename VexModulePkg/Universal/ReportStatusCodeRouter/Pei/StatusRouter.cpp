// StatusRouterPei: every status code of the PEI phase goes to every registered handler. The module
// runs in place from flash, so the handlers are kept in GUID HOBs, which also follow the HOB list
// into permanent memory; each call finds them afresh.
#include "StatusRouter.h"

#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/ReportStatusCodeHandler.h>
#include <Ppi/StatusCode.h>

namespace {

EFI_HOB_GUID_TYPE* NextTable(const void* Start) {
  return FindNextGuidHob(kStatusCodeHandlerTableGuid, Start);
}

// Calls Visit(Table) for each table in HOB-list order, until it returns false.
template <typename Visitor>
void ForEachTable(Visitor&& Visit) {
  for (EFI_HOB_GUID_TYPE* Hob = NextTable(LocateHobList()); Hob != nullptr;
       Hob = NextTable(GetHobAfter(Hob))) {
    if (!Visit(*GuidHobData<STATUS_CODE_HANDLER_TABLE>(Hob))) return;
  }
}

STATUS_CODE_HANDLER_TABLE& CreateTable() {
  auto* const Table = static_cast<STATUS_CODE_HANDLER_TABLE*>(
      CreateGuidHob(kStatusCodeHandlerTableGuid, sizeof(STATUS_CODE_HANDLER_TABLE)));
  ASSERT_TEXT(Table != nullptr, "NumberOfEntries != ((void *) 0)");
  Table->NumberOfEntries = 0;
  return *Table;
}

UINT64 AddressOf(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  return reinterpret_cast<UINT64>(Callback);
}

constexpr EFI_PEI_RSC_HANDLER_PPI kHandlerPpi{StatusRouterRegister, StatusRouterUnregister};
constexpr EFI_PEI_PROGRESS_CODE_PPI kStatusCodePpi{StatusRouterReport};
constexpr EFI_PEI_PPI_DESCRIPTOR kHandlerDescriptor{kLastPpi, &EFI_PEI_RSC_HANDLER_PPI::kGuid,
                                                    &kHandlerPpi};
constexpr EFI_PEI_PPI_DESCRIPTOR kStatusCodeDescriptor{kLastPpi, &EFI_PEI_PROGRESS_CODE_PPI::kGuid,
                                                       &kStatusCodePpi};

}  // namespace

EFI_STATUS EFIAPI StatusRouterReport(const EFI_PEI_SERVICES** PeiServices,
                                     EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                     UINT32 Instance, const EFI_GUID* CallerId,
                                     const EFI_STATUS_CODE_DATA* Data) {
  ForEachTable([&](const STATUS_CODE_HANDLER_TABLE& Table) {
    for (UINT64 Index = 0; Index < Table.NumberOfEntries; ++Index) {
      if (Table.Handlers[Index] == 0) continue;
      reinterpret_cast<EFI_PEI_RSC_HANDLER_CALLBACK>(Table.Handlers[Index])(
          PeiServices, Type, Value, Instance, CallerId, Data);
    }
    return true;
  });
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StatusRouterRegister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) return EFI_INVALID_PARAMETER;
  UINT64* FreePlace = nullptr;
  STATUS_CODE_HANDLER_TABLE* FreeTable = nullptr;
  bool Registered = false;
  ForEachTable([&](STATUS_CODE_HANDLER_TABLE& Table) {
    // A table with room takes the handler at its end, before its cleared entries are looked at.
    if (FreePlace == nullptr && Table.NumberOfEntries < kStatusCodeHandlersPerTable) {
      FreePlace = &Table.Handlers[Table.NumberOfEntries];
      FreeTable = &Table;
    }
    for (UINT64 Index = 0; Index < Table.NumberOfEntries; ++Index) {
      if (Table.Handlers[Index] == AddressOf(Callback)) {
        Registered = true;
        return false;
      }
      if (FreePlace == nullptr && Table.Handlers[Index] == 0) {
        FreePlace = &Table.Handlers[Index];
        FreeTable = &Table;
      }
    }
    return true;
  });
  if (Registered) return EFI_ALREADY_STARTED;

  if (FreePlace == nullptr) {
    FreeTable = &CreateTable();
    FreePlace = &FreeTable->Handlers[0];
  }
  *FreePlace = AddressOf(Callback);
  if (FreePlace == &FreeTable->Handlers[FreeTable->NumberOfEntries]) ++FreeTable->NumberOfEntries;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StatusRouterUnregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) return EFI_INVALID_PARAMETER;
  bool Found = false;
  ForEachTable([&](STATUS_CODE_HANDLER_TABLE& Table) {
    for (UINT64 Index = 0; Index < Table.NumberOfEntries; ++Index) {
      if (Table.Handlers[Index] == AddressOf(Callback)) {
        Table.Handlers[Index] = 0;
        Found = true;
        return false;
      }
    }
    return true;
  });
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS StatusRouterPeiImageEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  CreateTable();
  EFI_STATUS Status = PeiSvcInstallPpi(&kHandlerDescriptor);
  ASSERT_EFI_ERROR(Status);

  const EFI_PEI_PPI_DESCRIPTOR* Installed = nullptr;
  if (!EFI_ERROR(PeiSvcLocatePpi(EFI_PEI_PROGRESS_CODE_PPI::kGuid, 0, &Installed, nullptr))) {
    Status = PeiSvcReInstallPpi(Installed, &kStatusCodeDescriptor);
  } else {
    Status = PeiSvcInstallPpi(&kStatusCodeDescriptor);
  }
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

PEI_MODULE_ENTRY(StatusRouterPeiImageEntry)
