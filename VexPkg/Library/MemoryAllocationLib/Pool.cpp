// What every phase builds on its AllocPoolOfType and ReleasePool.
#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>

void* AllocPool(UINTN AllocationSize) { return AllocPoolOfType(AllocationSize); }

void* AllocZeroPool(UINTN AllocationSize) {
  void* const Buffer = AllocPool(AllocationSize);
  return Buffer != nullptr ? ZeroMem(Buffer, AllocationSize) : nullptr;
}

void* AllocCopyPool(UINTN AllocationSize, const void* Buffer) {
  ASSERT_NOT_NULL(Buffer);
  ASSERT_TEXT(AllocationSize <= 0 - ToAddress(Buffer),
              "AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1)");
  void* const Copy = AllocPool(AllocationSize);
  return Copy != nullptr ? CopyMem(Copy, Buffer, AllocationSize) : nullptr;
}

void* ReallocPool(UINTN OldSize, UINTN NewSize, void* OldBuffer) {
  void* const Buffer = AllocZeroPool(NewSize);
  if (Buffer != nullptr && OldBuffer != nullptr) {
    CopyMem(Buffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    ReleasePool(OldBuffer);
  }
  return Buffer;
}
