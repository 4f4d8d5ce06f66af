// Tries to program the variable flash from outside MM, then fills the store during the boot: a few
// small variables are written once, and a 4 KiB one is rewritten until the store has to be
// reclaimed. The test reads the flash file afterwards.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/IoLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Platform/MemoryMap.h>

namespace {

constexpr EFI_GUID kVendor = "6C1F0A11-0000-4000-8000-0000000000E4"_guid;

// Between the store and the fault-tolerant-write working block: nothing writes there.
constexpr UINT64 kUnusedFlashByte = kFlashVariableStore.End() + 0x100;
constexpr UINT8 kProgramCommand = 0x10;
constexpr UINT8 kReadArrayCommand = 0xFF;

constexpr const CHAR16* kKeptNames[] = {u"CorvatKept0", u"CorvatKept1", u"CorvatKept2"};
constexpr CHAR16 kFillName[] = u"CorvatFill";
constexpr UINTN kFillSize = 4_KiB;
// About thirteen such records fill the store, so this many rewrites reclaim it once at least.
constexpr UINTN kRewrites = 20;

// What a program that sidesteps the variable services would send to the flash.
void ProgramFromOutsideMm() {
  WriteMmio8(kUnusedFlashByte, kProgramCommand);
  WriteMmio8(kUnusedFlashByte, 0);
  WriteMmio8(kUnusedFlashByte, kReadArrayCommand);
  WriteDebugMessage(DEBUG_INFO, "VariableFillProbe: programmed 0 at 0x%lx, which reads 0x%x\n",
                    kUnusedFlashByte, ReadMmio8(kUnusedFlashByte));
}

EFI_STATUS Write(const CHAR16* Name, UINTN Size, void* Data) {
  return gRT->SetVariable(Name, &kVendor, kVariableNvBsRt, Size, Data);
}

EFI_STATUS WriteKept() {
  for (const CHAR16* Name : kKeptNames) {
    // Each holds its own name, so a test can tell them apart.
    RETURN_IF_ERROR(Write(Name, StrSize(Name), const_cast<CHAR16*>(Name)));
  }
  return EFI_SUCCESS;
}

// Every variable, as "<When> <vendor> <name>" lines.
void ListVariables(const char* When) {
  CHAR16 Name[128] = {};
  EFI_GUID Vendor{};
  for (;;) {
    UINTN Size = sizeof Name;
    if (EFI_ERROR(gRT->GetNextVariableName(&Size, Name, &Vendor))) return;
    WriteDebugMessage(DEBUG_INFO, "VariableFillProbe: %a %g %s\n", When, Vendor, Name);
  }
}

EFI_STATUS Rewrite(UINT8 (&Data)[kFillSize]) {
  for (UINTN Round = 1; Round <= kRewrites; ++Round) {
    SetMem(Data, sizeof Data, static_cast<UINT8>(Round));
    const EFI_STATUS Status = Write(kFillName, sizeof Data, Data);
    if (EFI_ERROR(Status)) {
      WriteDebugMessage(DEBUG_ERROR, "VariableFillProbe: rewrite %ld: %r\n", Round, Status);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableFillProbeMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ProgramFromOutsideMm();
  const EFI_STATUS Kept = WriteKept();
  WriteDebugMessage(DEBUG_INFO, "VariableFillProbe: kept variables written: %r\n", Kept);
  ListVariables("before");
  static UINT8 Data[kFillSize];
  const EFI_STATUS Filled = EFI_ERROR(Kept) ? Kept : Rewrite(Data);
  ListVariables("after");
  WriteDebugMessage(DEBUG_INFO, "VariableFillProbe: %ld rewrites of 4 KiB: %r\n", kRewrites,
                    Filled);
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(VariableFillProbeMain)
