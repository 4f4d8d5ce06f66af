// "Boot From File": the explorer's chosen file boots at once, under the name of the file.
#include <Library/BootMaintenanceManagerUiLib.h>
#include <Library/UefiLib.h>
#include <Protocol/FormBrowserExtension.h>
#include <Protocol/SimpleTextOutput.h>

#include "BootMaintenance.h"
#include "Consoles.h"

namespace BootMaintenance {

bool BootChosenFile(const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  if (FilePath == nullptr) return false;
  const PoolString Description = FileNameOfDevicePath(FilePath);
  if (!Description) return false;
  OwnedOption Owned;
  LOAD_OPTION_RECORD& Option = Owned.Record;
  if (EFI_ERROR(BmInitLoadOption(&Option, 0, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                 Description.CStr(), FilePath, nullptr, 0))) {
    return false;
  }
  if (gST->ConOut != nullptr) gST->ConOut->ClearScreen(gST->ConOut);
  // A change that needs a reset comes first; the reminder does not return.
  auto* const Extension = LocateProtocolOrNull<FORM_BROWSER_EXTENSION_PROTOCOL>();
  if (Extension != nullptr && Extension->IsResetRequired() &&
      gBmm.Host.ShowResetReminder != nullptr) {
    gBmm.Host.ShowResetReminder();
  }
  // A serial-only console has no modes to switch: it is left as it is.
  BmmSwitchConsoleMode(false);
  BmBootLoadOption(&Option);
  BmmSwitchConsoleMode(true);
  return false;
}

}  // namespace BootMaintenance
