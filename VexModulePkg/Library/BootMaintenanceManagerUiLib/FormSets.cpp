// The links of the main page to the form sets of other drivers that belong to boot maintenance.
#include <optional>

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiServicesLib.h>
#include <Library/HiiWalk.h>
#include <Library/UefiLib.h>

#include "BootMaintenance.h"

namespace BootMaintenance {
namespace {

constexpr EFI_GUID kBootMaintenanceClassGuid = "B2DEDC91-D59F-48D2-898A-12490C74A4E0"_guid;

// The first form set of the list that has the class.
std::optional<EFI_IFR_FORM_SET> FormSetOfClass(EFI_HII_HANDLE List) {
  PoolBytes OpCodes;
  if (EFI_ERROR(HiiGetFormSetOpCodes(List, OpCodes))) return std::nullopt;
  for (const EFI_IFR_OP_HEADER& OpCode : IfrOpCodes{{OpCodes.data(), OpCodes.size()}}) {
    const auto* FormSet = IfrCast<EFI_IFR_FORM_SET>(OpCode, EFI_IFR_FORM_SET_OP);
    if (FormSet != nullptr && FormSetHasClass(*FormSet, kBootMaintenanceClassGuid)) {
      return *FormSet;
    }
  }
  return std::nullopt;
}

// A string of the other list copied into this form set; "Missing String" when it has none.
EFI_STRING_ID CopyString(EFI_HII_HANDLE List, EFI_STRING_ID Id) {
  PoolString Text = HiiFetchString(List, Id);
  if (!Text) Text = HiiFetchString(gBmm.Page.HiiHandle, Str::MissingString);
  ASSERT_NOT_NULL(Text);
  return Store(Text.CStr());
}

// The text of the path of the driver that published the list, or 0 without one.
EFI_STRING_ID DriverPathString(EFI_HII_HANDLE List) {
  EFI_HANDLE Driver = nullptr;
  if (EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, List, &Driver))) return 0;
  const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Driver);
  if (Path == nullptr) return 0;
  const PoolString Text = DevicePathAsText(Path, false, false);
  return Text ? Store(Text.CStr()) : EFI_STRING_ID{0};
}

}  // namespace

void AppendFormSetLinks(OPCODE_HANDLE& Page) {
  for (const EFI_HII_HANDLE List : HiiGetAllHandles()) {
    const std::optional<EFI_IFR_FORM_SET> FormSet = FormSetOfClass(List);
    if (!FormSet) continue;
    const EFI_STRING_ID Prompt = CopyString(List, FormSet->FormSetTitle);
    const EFI_STRING_ID Help = CopyString(List, FormSet->Help);
    HiiAppendGotoFormSetOpCode(Page,
                               {.QuestionId = 0,
                                .FormId = 0,
                                .FormSetGuid = FormSet->Guid,
                                .DevicePath = DriverPathString(List)},
                               {0, Prompt, Help});
  }
}

}  // namespace BootMaintenance
