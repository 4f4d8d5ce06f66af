// Driver options: the menu of "DriverOrder", adding one for a chosen file, deleting and reordering.
#include <algorithm>
#include <optional>

#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

#include "BootMaintenance.h"

namespace BootMaintenance {
namespace {

// The menu entry of a well-formed option; none for any other.
std::optional<BootMenuEntry> DriverEntryOf(UINT16 Number) {
  const PoolString Name = Formatted(u"Driver%04X", Number);
  ASSERT_NOT_NULL(Name);
  OwnedOption Owned;
  LOAD_OPTION_RECORD& Option = Owned.Record;
  // The variables are the operating system's to write: one that does not parse is left out.
  if (EFI_ERROR(BmReadLoadOption(Name.CStr(), &kGlobalVariableGuid, &Option))) return std::nullopt;
  PoolString Description = PoolString::CopyOf(Option.Description);
  ASSERT_NOT_NULL(Description);
  const EFI_STRING_ID DisplayToken = Store(Description.CStr());
  BootMenuEntry Entry{.OptionNumber = Number,
                      .IsBootNext = false,
                      .IsLegacy = false,
                      .LegacyType = 0,
                      .Description = std::move(Description),
                      .DisplayToken = DisplayToken,
                      .HelpToken = StorePathText(Option.FilePath)};
  return Entry;
}

}  // namespace

EFI_STATUS LoadDriverOptionMenu() {
  gBmm.DriverOptionMenu.Clear();
  PoolBytes Order;
  if (EFI_ERROR(GetGlobalVariableAllocated(EFI_DRIVER_ORDER_VARIABLE_NAME, Order))) {
    return EFI_NOT_FOUND;
  }
  for (UINTN At = 0; At + sizeof(UINT16) <= Order.size(); At += sizeof(UINT16)) {
    UINT16 Number = 0;
    CopyMem(&Number, Order.data() + At, sizeof Number);
    std::optional<BootMenuEntry> Entry = DriverEntryOf(Number);
    if (Entry) RETURN_IF_ERROR(gBmm.DriverOptionMenu.Append(std::move(*Entry)));
  }
  return EFI_SUCCESS;
}

void LoadDriverOrderIntoForm(BMM_FORM_DATA& Data) {
  std::ranges::fill(Data.DriverOptionOrder, 0U);
  const UINTN Count = std::min(gBmm.DriverOptionMenu.size(), kMaxEntries);
  for (UINTN Index = 0; Index < Count; ++Index) {
    Data.DriverOptionOrder[Index] =
        static_cast<UINT32>(gBmm.DriverOptionMenu[Index].OptionNumber + 1);
  }
}

void ReloadDriverOptionMenu() {
  LoadDriverOptionMenu();
  for (BMM_FORM_DATA* Data : {&gBmm.FakeNvData, &gBmm.SavedNvData}) LoadDriverOrderIntoForm(*Data);
}

bool OnDriverOptionFileChosen(const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  ShowNewOptionForm(kNewDriverOptionForm, FilePath);
  return true;
}

EFI_STATUS ApplyDriverDeletes() {
  const UINTN Count = std::min(gBmm.DriverOptionMenu.size(), kMaxEntries);
  PoolVector<UINTN> Doomed;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (gBmm.FakeNvData.DriverOptionDel[Index] != 0) {
      RETURN_IF_ERROR(Doomed.Append(gBmm.DriverOptionMenu[Index].OptionNumber));
    }
    gBmm.FakeNvData.DriverOptionDel[Index] = 0;
    gBmm.FakeNvData.DriverOptionDelConfirmed[Index] = 0;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (const UINTN Number : Doomed) {
    Status = BmDeleteLoadOptionVariable(Number, LoadOptionTypeDriver);
    if (EFI_ERROR(Status)) break;
  }
  Keep(&BMM_FORM_DATA::DriverOptionDel);
  Keep(&BMM_FORM_DATA::DriverOptionDelConfirmed);
  // An order submitted with the deletes is still to be applied, to the numbers that are left.
  if (!Doomed.empty()) {
    const auto Submitted = std::to_array(gBmm.FakeNvData.DriverOptionOrder);
    ReloadDriverOptionMenu();
    std::ranges::copy(Submitted, gBmm.FakeNvData.DriverOptionOrder);
  }
  return Status;
}

EFI_STATUS ApplyDriverOrder() {
  // Permuted in place and written once, so a failed write leaves the stored order as it was.
  RETURN_IF_ERROR(
      WritePermutedOrder(EFI_DRIVER_ORDER_VARIABLE_NAME, gBmm.FakeNvData.DriverOptionOrder));
  ReloadDriverOptionMenu();
  return EFI_SUCCESS;
}

EFI_STATUS ApplyNewDriverOption() {
  BMM_FORM_DATA& Data = gBmm.FakeNvData;
  const UINT32 Attributes =
      LOAD_OPTION_ACTIVE | (Data.NewDriverReconnect != 0 ? LOAD_OPTION_FORCE_RECONNECT : 0);
  RETURN_IF_ERROR(AddOptionFromForm(LoadOptionTypeDriver, Attributes, Data.NewDriverDescription,
                                    Data.NewDriverOptionalData));
  // Added once: neither a later discard nor the defaults may add it again.
  Data.NewDriverEdited = 0;
  Data.NewDriverReconnect = 1;
  for (BMM_FORM_DATA* Image : {&gBmm.FakeNvData, &gBmm.SavedNvData}) {
    ZeroMem(Image->NewDriverDescription, sizeof Image->NewDriverDescription);
    ZeroMem(Image->NewDriverOptionalData, sizeof Image->NewDriverOptionalData);
  }
  Keep(&BMM_FORM_DATA::NewDriverEdited);
  Keep(&BMM_FORM_DATA::NewDriverReconnect);
  ReloadDriverOptionMenu();
  return EFI_SUCCESS;
}

}  // namespace BootMaintenance
