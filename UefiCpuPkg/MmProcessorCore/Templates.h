// The labels of Templates.S.
#pragma once

#include <Library/HardwareLib.h>

extern "C" {
// The entry of every MMI, and its patch points.
extern UINT8 gcSmiHandlerTemplate[];
extern const UINT16 gcSmiHandlerSize;
extern UINT8 gPatchSmbase[];
extern UINT8 gPatchSmiStack[];
extern UINT8 gPatchSmiCr3[];
extern UINT8 gPatch5LevelPaging[];
extern UINT8 gPatchXdSupported[];
extern UINT8 gPatchMsrIa32MiscEnableSupported[];
extern UINT8 gPatchSmiIdtr[];
extern UINT8 gPatchSmiRendezvous[];

// The first MMI of each processor.
extern UINT8 gcSmmInitTemplate[];
extern const UINT16 gcSmmInitSize;
extern UINT64 gSmmInitStartupAddress;
extern DESCRIPTOR_REGISTER gcSmmJmpGdtr;
extern UINT8 gcSmmStartup[];
extern UINT8 gcSmmStartupLongMode[];
extern UINT8 gPatchSmmCr3[];
extern UINT8 gPatchSmmCr4[];
extern UINT8 gPatchSmmCr0[];
extern UINT8 gPatchSmmStartupJump[];
extern UINT8 gPatchSmmInitStack[];

// Where a relocated processor returns to after its RSM.
extern UINT8 gcSmmRebasedStub64[];
extern UINT8 gcSmmRebasedStub32[];
extern UINT8 gPatchReturnCell32[];
extern UINT8 gPatchRebasedFlag32[];

// Read by the long-mode stub.
extern volatile BOOLEAN* gSmmRebasedFlag;
extern volatile UINT64 gSmmReturnAddress;

// Called by the templates, in the Microsoft convention.
void EFIAPI RelocationSmiHandler();
void EFIAPI SmiRendezvous(UINTN CpuIndex);
}
