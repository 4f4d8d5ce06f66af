// The resolution list: the modes of the first graphics output that lists all of them.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>
#include <Protocol/GraphicsOutput.h>

#include "BoardSetup.h"

PoolVector<RESOLUTION_ENTRY> mGopModes;

namespace {

EFI_EVENT mGopEvent = nullptr;
void* mGopRegistration = nullptr;

// Fills Modes with the size of each mode of Gop.
EFI_STATUS QueryModes(EFI_GRAPHICS_OUTPUT_PROTOCOL& Gop, PoolVector<RESOLUTION_ENTRY>& Modes) {
  const UINT32 MaxMode = Gop.Mode->MaxMode;
  if (MaxMode == 0) return EFI_UNSUPPORTED;
  RETURN_IF_ERROR(Modes.Reserve(MaxMode));
  for (UINT32 Number = 0; Number < MaxMode; ++Number) {
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
    RETURN_IF_ERROR(Gop.QueryMode(&Gop, Number, &InfoSize, &Info));
    const PoolPtr<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> Owned{Info};
    RETURN_IF_ERROR(Modes.Append({Info->HorizontalResolution, Info->VerticalResolution}));
  }
  return EFI_SUCCESS;
}

// Inserts the one-of question with an option for each mode after the page's label.
EFI_STATUS PopulatePage(std::span<const RESOLUTION_ENTRY> Modes) {
  PoolPtr<OPCODE_HANDLE> Start = HiiNewOpCodeHandle();
  PoolPtr<OPCODE_HANDLE> Options = HiiNewOpCodeHandle();
  if (!Start || !Options) return EFI_OUT_OF_RESOURCES;
  HiiAppendLabelOpCode(*Start, kResolutionListLabel);

  for (UINTN Index = 0; Index < Modes.size(); ++Index) {
    CHAR16 Text[2 * 10 + 2];  // Two UINT32 in decimal, the "x" and the terminator.
    // The widths are UINT32: widened, since the format reads 64 bits for each.
    UnicodeFormatFromAscii(Text, "%Ldx%Ld", UINT64{Modes[Index].Width},
                           UINT64{Modes[Index].Height});
    const EFI_STRING_ID Prompt = HiiStoreString(mBoardSetupHiiHandle, 0, Text);
    if (Prompt == 0) return EFI_OUT_OF_RESOURCES;
    HiiAppendOneOfOptionOpCode(*Options, Prompt, 0, EFI_IFR_TYPE_NUM_SIZE_32, Index);
  }
  const Ifr::Question Question{
      kNextResolution,
      Str::NextResolution,
      Str::NextResolutionHelp,
      0,
      {kFormStateStore, offsetof(RESOLUTION_FORM_STATE, NextResolutionIndex)}};
  HiiAppendOneOfOpCode(*Start, Question, EFI_IFR_NUMERIC_SIZE_4, *Options);
  return HiiUpdateFormOpCodes(mBoardSetupHiiHandle, kPlatformConfigGuid, kMainForm, *Start,
                              nullptr);
}

void EFIAPI BoardSetupGopInstalled(EFI_EVENT Event, void* /*Context*/) {
  ASSERT(Event == mGopEvent);
  for (;;) {
    mGopModes = {};
    EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL::kGuid, mGopRegistration,
                                      reinterpret_cast<void**>(&Gop)))) {
      return;
    }
    PoolVector<RESOLUTION_ENTRY> Modes;
    if (EFI_ERROR(QueryModes(*Gop, Modes)) || EFI_ERROR(PopulatePage(Modes))) continue;
    mGopModes = std::move(Modes);
    ASSERT_SUCCEEDS(gBS->CloseEvent(std::exchange(mGopEvent, nullptr)));
    mGopRegistration = nullptr;
    return;
  }
}

}  // namespace

EFI_STATUS BoardSetupWatchGraphics() {
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BoardSetupGopInstalled, nullptr,
                                   &mGopEvent));
  const EFI_STATUS Status = gBS->RegisterProtocolNotify(&EFI_GRAPHICS_OUTPUT_PROTOCOL::kGuid,
                                                        mGopEvent, &mGopRegistration);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(std::exchange(mGopEvent, nullptr));
    return Status;
  }
  // An output installed before this driver started is examined at once.
  ASSERT_SUCCEEDS(gBS->SignalEvent(mGopEvent));
  return EFI_SUCCESS;
}

void BoardSetupForgetGraphics() {
  if (mGopEvent != nullptr) {
    ASSERT_TEXT(mGopModes.empty(), "mGopModes == ((void *) 0)");
    gBS->CloseEvent(std::exchange(mGopEvent, nullptr));
    mGopRegistration = nullptr;
    return;
  }
  ASSERT_TEXT(!mGopModes.empty(), "mGopModes != ((void *) 0)");
  mGopModes = {};
}
