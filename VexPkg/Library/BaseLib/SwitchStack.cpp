// The checks in front of ControlTransfer.S.
#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/SwitchStackLib.h>

extern "C" void JumpToNewStack(SWITCH_STACK_ENTRY_POINT EntryPoint, void* Context1, void* Context2,
                               void* NewStack);
extern "C" void LeaveLongMode(UINT64 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                              UINT64 NewStack);

// Where an entry point on a new stack returns to, should it.
extern "C" [[noreturn]] void StopOnNewStack() {
  ASSERT_UNREACHABLE();
  for (;;) SpinForever();
}

void SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, void* Context1, void* Context2,
                 void* NewStack) {
  ASSERT_NOT_NULL(EntryPoint);
  ASSERT_NOT_NULL(NewStack);
  ASSERT_TEXT(IsAligned(ToAddress(NewStack), 16), "((UINTN)NewStack & (16 - 1)) == 0");
  JumpToNewStack(EntryPoint, Context1, Context2, NewStack);
}

void EFIAPI CheckJumpBuffer(const JUMP_BUFFER* JumpBuffer) {
  ASSERT_NOT_NULL(JumpBuffer);
  ASSERT_TEXT(IsAligned(ToAddress(JumpBuffer), 8), "((UINTN)JumpBuffer & (8 - 1)) == 0");
}

void DisablePagingAndJump(UINT16 Cs, UINT32 EntryPoint, UINT32 Context1, UINT32 Context2,
                          UINT32 NewStack) {
  ASSERT(EntryPoint != 0);
  ASSERT(NewStack != 0);
  LeaveLongMode(Cs, EntryPoint, Context1, Context2, NewStack);
}

void EnablePagingAndJump(UINT16, UINT64 EntryPoint, UINT64, UINT64, UINT64 NewStack) {
  ASSERT(EntryPoint != 0);
  ASSERT(NewStack != 0);
  ASSERT_UNREACHABLE();
}

void PatchInstructionImmediate(void* InstructionEnd, UINT64 PatchValue, UINTN ValueSize) {
  ASSERT_TEXT(ToAddress(InstructionEnd) > ValueSize, "(UINTN)InstructionEnd > ValueSize");
  if (ValueSize != 1 && ValueSize != 4 && ValueSize != 8) return ASSERT_UNREACHABLE();
  ASSERT_TEXT(ValueSize != 1 || PatchValue <= UINT8_MAX, "PatchValue <= ((UINT8)0xFF)");
  ASSERT_TEXT(ValueSize != 4 || PatchValue <= UINT32_MAX, "PatchValue <= ((UINT32)0xFFFFFFFF)");
  CopyMem(ToPointer(ToAddress(InstructionEnd) - ValueSize), &PatchValue, ValueSize);
}
