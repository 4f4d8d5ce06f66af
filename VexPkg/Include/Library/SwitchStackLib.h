// Transfers of control that a call cannot make.
#pragma once

#include <Base/Types.h>

using SWITCH_STACK_ENTRY_POINT = void(EFIAPI*)(void* Context1, void* Context2);

// Calls EntryPoint, which must not return, on the stack whose top is NewStack (16-byte aligned).
void SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, void* Context1, void* Context2,
                 void* NewStack);

struct JUMP_BUFFER {
  UINT64 Rbx;
  UINT64 Rsp;
  UINT64 Rbp;
  UINT64 Rdi;
  UINT64 Rsi;
  UINT64 R12;
  UINT64 R13;
  UINT64 R14;
  UINT64 R15;
  UINT64 Rip;
  UINT64 MxCsr;
  UINT8 Xmm6To15[10][16];
  UINT64 Ssp;
};
static_assert(offsetof(JUMP_BUFFER, Xmm6To15) == 88 && offsetof(JUMP_BUFFER, Ssp) == 248);

extern "C" {

// Returns 0 now, and Value (not 0) again when resumed. No destructor runs for the frames between.
[[gnu::returns_twice]] UINTN EFIAPI SetJump(JUMP_BUFFER* JumpBuffer);
[[noreturn]] void EFIAPI ResumeFromJumpBuffer(JUMP_BUFFER* JumpBuffer, UINTN Value);

void EFIAPI CheckJumpBuffer(const JUMP_BUFFER* JumpBuffer);
}

// Leaves long mode through the 32-bit code segment Cs and calls EntryPoint(Context1, Context2) with
// paging and interrupts off. NewStack must be identity-mapped and executable.
void DisablePagingAndJump(UINT16 Cs, UINT32 EntryPoint, UINT32 Context1, UINT32 Context2,
                          UINT32 NewStack);

// The opposite way, which 64-bit code cannot take: always an assertion.
void EnablePagingAndJump(UINT16 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                         UINT64 NewStack);

// Writes the immediate operand of 1, 4 or 8 bytes with which an instruction ends.
void PatchInstructionImmediate(void* InstructionEnd, UINT64 PatchValue, UINTN ValueSize);
