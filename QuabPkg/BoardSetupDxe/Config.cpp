// "PlatformConfig", and the page's varstore that shows it.
#include <Library/DebugLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>

#include "BoardSetup.h"

namespace {

// The index of the first listed mode of that size; 0 when there is none.
UINT32 FindMode(const PLATFORM_CONFIG& Config) {
  // Both dimensions have to match exactly; a mode listed twice gives the lower index.
  for (UINTN Index = 0; Index < mGopModes.size(); ++Index) {
    if (mGopModes[Index].Width == Config.HorizontalResolution &&
        mGopModes[Index].Height == Config.VerticalResolution) {
      return static_cast<UINT32>(Index);
    }
  }
  // 0 is also the index of the first mode, so the caller cannot tell a missing mode from that one.
  return 0;
}

}  // namespace

// On a failure Flags is 0 and Config is left as it was, so callers have to check the status before
// they read Config.
EFI_STATUS BoardSetupLoadConfig(PLATFORM_CONFIG& Config, UINT64& Flags) {
  Flags = 0;
  PoolBytes Stored;
  RETURN_IF_ERROR(GetVariableAllocated(kPlatformConfigName, kPlatformConfigGuid, Stored));
  Config = {};
  // Copies no more than either side holds. A variable of 4 bytes fills the width and leaves the
  // height 0; one of 12 bytes gives its first 8.
  CopyMem(&Config, Stored.data(), std::min(Stored.size(), sizeof(Config)));
  // Only a variable with both fields counts as a resolution: 8 bytes set this flag, more bytes set
  // both flags, and fewer set none.
  if (Stored.size() == sizeof(Config)) Flags |= kPlatformConfigResolution;
  if (Stored.size() > sizeof(Config))
    Flags |= kPlatformConfigResolution | kPlatformConfigUnknownFields;
  return EFI_SUCCESS;
}

EFI_STATUS BoardSetupConfigToFormState(RESOLUTION_FORM_STATE& State) {
  // Clears the whole state, so the index is 0 and no stray stack bytes reach the browser on the
  // paths below.
  State = {};
  PLATFORM_CONFIG Config;
  UINT64 Flags;
  const EFI_STATUS Status = BoardSetupLoadConfig(Config, Flags);
  // No variable and one that is too short look the same on the page. This has to come before the
  // general error check, which would pass EFI_NOT_FOUND on.
  if (Status == EFI_NOT_FOUND || (!EFI_ERROR(Status) && (Flags & kPlatformConfigResolution) == 0)) {
    StrCpyS(State.CurrentResolutionText, kResolutionTextLength, u"Unset");
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Status);
  // The widths are UINT32: widened, since the format reads 64 bits for each.
  UnicodeFormatFromAscii(State.CurrentResolutionText, "%Ldx%Ld",
                         UINT64{Config.HorizontalResolution}, UINT64{Config.VerticalResolution});
  State.NextResolutionIndex = FindMode(Config);
  return EFI_SUCCESS;
}

// Answers the browser's request for the page's values by building the form state afresh from the
// variable, so a change shows at the next request.
EFI_STATUS EFIAPI BoardSetupExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                          const CHAR16* Request, const CHAR16** Progress,
                                          EFI_STRING* Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  WriteDebugMessage(DEBUG_VERBOSE, "%a: Request=\"%s\"\n", __func__, Request);
  // A null Request asks for everything and skips the header check. Otherwise the header has to
  // name this varstore, and Progress goes back to the start of the string for a foreign one.
  if (Request != nullptr && !HiiConfigHdrMatches(Request, kPlatformConfigGuid, kFormStateName)) {
    *Progress = Request;
    return EFI_NOT_FOUND;
  }
  RESOLUTION_FORM_STATE State;
  const EFI_STATUS StateStatus = BoardSetupConfigToFormState(State);
  if (EFI_ERROR(StateStatus)) {
    *Progress = Request;
    return StateStatus;
  }
  const EFI_STATUS Status =
      HiiAnswerConfigRequest(kPlatformConfigGuid, kFormStateName, gImageHandle, BytesOf(State),
                             Request, Progress, Results);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_DEVICE_ERROR) {
      WriteDebugMessage(DEBUG_ERROR, "%a: BlockToConfig(): %r\n", __func__, Status);
    } else {
      WriteDebugMessage(DEBUG_ERROR, "%a: BlockToConfig(): %r, Progress=\"%s\"\n", __func__, Status,
                        *Progress);
    }
    return Status;
  }
  WriteDebugMessage(DEBUG_VERBOSE, "%a: Results=\"%s\"\n", __func__, *Results);
  return EFI_SUCCESS;
}

// Stores the mode chosen on the page: the current state is loaded, the configuration is laid over
// it, and the resulting index is looked up in the mode list.
EFI_STATUS EFIAPI BoardSetupRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                        const CHAR16* Configuration, const CHAR16** Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  WriteDebugMessage(DEBUG_VERBOSE, "%a: Configuration=\"%s\"\n", __func__, Configuration);
  *Progress = Configuration;
  if (!HiiConfigHdrMatches(Configuration, kPlatformConfigGuid, kFormStateName)) {
    return EFI_NOT_FOUND;
  }
  // Fields that the configuration leaves out keep what is stored now.
  RESOLUTION_FORM_STATE State;
  RETURN_IF_ERROR(BoardSetupConfigToFormState(State));
  UINTN Size = sizeof(State);
  // Overwrites just the bytes of State that the configuration names, which is why State has to be
  // filled beforehand.
  const EFI_STATUS Status = gHiiConfigRouting->ConfigToBlock(
      gHiiConfigRouting, Configuration, reinterpret_cast<UINT8*>(&State), &Size, Progress);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_BUFFER_TOO_SMALL) {
      WriteDebugMessage(DEBUG_ERROR, "%a: ConfigToBlock(): %r\n", __func__, Status);
    } else {
      WriteDebugMessage(DEBUG_ERROR, "%a: ConfigToBlock(): %r, Progress=\"%s\"\n", __func__, Status,
                        *Progress);
    }
    return Status;
  }
  // The text of the current preference is read-only: only the chosen mode is stored.
  if (State.NextResolutionIndex >= mGopModes.size()) {
    *Progress = Configuration;
    // This also covers an empty list: until a graphics output has given its modes, even index 0 is
    // refused and nothing is stored.
    return EFI_INVALID_PARAMETER;
  }
  const RESOLUTION_ENTRY& Mode = mGopModes[State.NextResolutionIndex];
  // The size in pixels is stored, not the index, so the preference keeps its meaning when another
  // output lists its modes in another order.
  PLATFORM_CONFIG Config{Mode.Width, Mode.Height};
  const EFI_STATUS WriteStatus = gRT->SetVariable(kPlatformConfigName, &kPlatformConfigGuid,
                                                  kVariableNvBsRt, sizeof(Config), &Config);
  // ConfigToBlock has already moved Progress forward, so it goes back to the start to show that
  // nothing was stored.
  if (EFI_ERROR(WriteStatus)) *Progress = Configuration;
  return WriteStatus;
}

EFI_STATUS EFIAPI BoardSetupCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                     EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                     UINT8 Type, EFI_IFR_TYPE_VALUE* /*Value*/,
                                     EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  WriteDebugMessage(DEBUG_VERBOSE, "%a: Action=0x%Lx QuestionId=%d Type=%d\n", __func__,
                    UINT64{Action}, QuestionId, Type);
  // Opening, closing and the other actions need no work here; EFI_UNSUPPORTED leaves them to the
  // browser.
  if (Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  if (ActionRequest == nullptr) return EFI_INVALID_PARAMETER;
  // Nothing is saved here. Commit asks the browser to submit the form, which then reaches
  // BoardSetupRouteConfig; discard leaves the variable alone.
  switch (QuestionId) {
    case kCommit:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      break;
    case kDiscard:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      break;
    // Choosing another mode in the list ends here: it succeeds without a request, and the choice
    // waits for commit.
    default:
      break;
  }
  return EFI_SUCCESS;
}
