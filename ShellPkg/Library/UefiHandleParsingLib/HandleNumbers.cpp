// Shell handle numbers.
#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>

namespace {

struct NumberedHandle {
  EFI_HANDLE Handle;  // Null once it was found gone.
  UINTN Index;
};

PoolVector<NumberedHandle> mNumbers;
UINTN mNextIndex;  // 0 until the database has been numbered.

bool Exists(EFI_HANDLE Handle) {
  PoolPtr<EFI_GUID*> Protocols;
  UINTN Count = 0;
  return !EFI_ERROR(gBS->ProtocolsPerHandle(Handle, Protocols.Put(), &Count));
}

void EnsureNumbered() {
  if (mNextIndex == 0) HandleParsingBuildHandleIndex();
}

}  // namespace

EFI_STATUS HandleParsingBuildHandleIndex() {
  mNumbers.Clear();
  mNextIndex = 1;
  EFI_HANDLE* Buffer = nullptr;
  UINTN Count = 0;
  const EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer);
  ASSERT_EFI_ERROR(Status);
  RETURN_IF_ERROR(Status);
  const PoolVector<EFI_HANDLE> Handles = PoolVector<EFI_HANDLE>::Adopt(Buffer, Count);
  for (const EFI_HANDLE Handle : Handles) {
    // A handle that cannot be noted leaves its number unused.
    mNumbers.Append({Handle, mNextIndex++});
  }
  return EFI_SUCCESS;
}

void HandleParsingFreeHandleIndex() {
  mNumbers = {};
  mNextIndex = 0;
}

UINTN HandleParsingGetHandleIndex(EFI_HANDLE Handle) {
  if (Handle == nullptr) return 0;
  EnsureNumbered();
  for (UINTN Position = 0; Position < mNumbers.size(); ++Position) {
    if (mNumbers[Position].Handle != Handle) continue;
    if (Exists(Handle)) return mNumbers[Position].Index;
    mNumbers.Erase(Position);
    return 0;
  }
  if (!Exists(Handle)) return 0;
  const UINTN Index = mNextIndex++;
  return EFI_ERROR(mNumbers.Append({Handle, Index})) ? 0 : Index;
}

EFI_HANDLE HandleParsingGetHandleByIndex(UINTN Index) {
  EnsureNumbered();
  if (Index == 0 || Index >= mNextIndex) return nullptr;
  for (NumberedHandle& Entry : mNumbers) {
    if (Entry.Index != Index || Entry.Handle == nullptr) continue;
    if (Exists(Entry.Handle)) return Entry.Handle;
    Entry.Handle = nullptr;
    return nullptr;
  }
  return nullptr;
}
