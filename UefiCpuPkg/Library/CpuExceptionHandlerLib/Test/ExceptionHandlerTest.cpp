// The PEI flavour: installation through the IDT, chaining to the handlers found there, the dump.
#include <cstring>

#include <Library/CpuExceptionHandlerLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>
#include <Register/Paging.h>

#include "ExceptionFixture.h"

// No exception here is a #VC.
void IssueVmgExit() { ADD_FAILURE(); }

namespace {

std::string AsciiText(const CHAR8* Format, const auto&... Values) {
  CHAR8 Buffer[256];
  AsciiFormat(Buffer, sizeof Buffer, Format, Values...);
  return Buffer;
}

using testing::HasSubstr;
using testing::StartsWith;

class PeiExceptionTest : public ExceptionFixture {
 protected:
  UINT64 StubOf(UINTN Vector) const {
    return ToAddress(ExceptionStubsPei) + Vector * kExceptionStubSize;
  }
  EXCEPTION_HANDLER_CONTEXT Context{};
};

TEST_F(PeiExceptionTest, InstallsStubsInTheEntriesThatTheIdtHas) {
  UseIdtEntries(16);
  ASSERT_EQ(InitExceptionHandlers(), EFI_SUCCESS);
  for (UINTN Vector = 1; Vector < 16; ++Vector) {
    EXPECT_EQ(Idt[Vector].Handler(), StubOf(Vector)) << Vector;
    EXPECT_EQ(Idt[Vector].Selector, kSelector);
    EXPECT_EQ(Idt[Vector].Type, kInterruptGateType);
    EXPECT_EQ(Idt[Vector].Ist, 1);
  }
  EXPECT_EQ(Idt[16].Handler(), kOldHandler);

  // Entry 0 runs a copy of its stub, behind which the library finds its data.
  const auto* Copy = ToPointer<const UINT8>(Idt[0].Handler());
  EXPECT_EQ(std::memcmp(Copy, ExceptionStubsPei, kExceptionStubSize), 0);
  EXPECT_EQ(GetExceptionHandlerData().IdtEntryCount, 16U);
  EXPECT_EQ(ReadUnaligned<UINT64>(Copy + 16), ToAddress(&GetExceptionHandlerData()));
}

TEST_F(PeiExceptionTest, HandoffAttributesKeepOrChainThePresentHandlers) {
  const EFI_VECTOR_HANDOFF_INFO Info[] = {{3, EFI_VECTOR_HANDOFF_DO_NOT_HOOK, {}},
                                          {14, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},
                                          {13, EFI_VECTOR_HANDOFF_HOOK_AFTER, {}},
                                          {77, EFI_VECTOR_HANDOFF_HOOK_AFTER, {}},
                                          {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
  ASSERT_EQ(InitExceptionHandlers(Info), EFI_SUCCESS);
  EXPECT_EQ(Idt[3].Handler(), kOldHandler);
  EXPECT_EQ(Idt[13].Handler(), StubOf(13));
  const RESERVED_VECTOR_DATA* Reserved = GetExceptionHandlerData().ReservedVectors;
  EXPECT_EQ(Reserved[14].ExceptionHandler, kOldHandler);
  EXPECT_EQ(Reserved[13].ExceptionHandler, kOldHandler);
  EXPECT_EQ(Reserved[13].HookAfterStubHeaderCode[kStubVectorOffset], 13);
  EXPECT_EQ(Reserved[5].Attribute, kVectorNotReserved);
}

TEST_F(PeiExceptionTest, AnUnknownHandoffAttributeIsRefused) {
  const EFI_VECTOR_HANDOFF_INFO Info[] = {{3, 3, {}}, {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
  EXPECT_EQ(InitExceptionHandlers(Info), EFI_INVALID_PARAMETER);
}

TEST_F(PeiExceptionTest, HookBeforeDumpsAndThenContinuesInTheOldHandler) {
  const EFI_VECTOR_HANDOFF_INFO Info[] = {{14, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},
                                          {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
  ASSERT_EQ(InitExceptionHandlers(Info), EFI_SUCCESS);
  Context.System.ExceptionData = 0x11;
  UINT64 ReturnAddress = 0;  // No image there
  Context.System.Rsp = ToAddress(&ReturnAddress);
  EXPECT_EQ(HandleException(EXCEPT_X64_PAGE_FAULT, Context), ExceptionOutcome::Resume);
  EXPECT_EQ(Context.OldIdtHandler, kOldHandler);
  EXPECT_EQ(Context.ExceptionDataFlag, 1U);
  EXPECT_THAT(Serial, StartsWith("!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - "
                                 "00000003 !!!!\r\nExceptionData - 0000000000000011  I:1 R:0 U:0 "
                                 "W:0 P:1 PK:0 SS:0 SGX:0\r\nRIP  - "));
  EXPECT_THAT(Serial, HasSubstr("!!!! Can't find image information. !!!!\r\n"));
}

TEST_F(PeiExceptionTest, HookAfterRunsTheOldHandlerFirstAndThenGoesOn) {
  const EFI_VECTOR_HANDOFF_INFO Info[] = {{13, EFI_VECTOR_HANDOFF_HOOK_AFTER, {}},
                                          {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
  ASSERT_EQ(InitExceptionHandlers(Info), EFI_SUCCESS);
  RESERVED_VECTOR_DATA& Reserved = GetExceptionHandlerData().ReservedVectors[13];
  auto& System = Context.System;
  const UINT64 Rip = InImage();
  System = {.ExceptionData = 0x18,
            .Rflags = RFLAGS_IF | 2,
            .Rip = Rip,
            .Cs = 0x38,
            .Ss = 0x18,
            .Rsp = 0x7000};
  EXPECT_EQ(HandleException(EXCEPT_X64_GP_FAULT, Context), ExceptionOutcome::Resume);
  EXPECT_EQ(System.Rip, ToAddress(Reserved.HookAfterStubHeaderCode));
  EXPECT_EQ(System.Rflags & RFLAGS_IF, 0U);
  EXPECT_EQ(Context.OldIdtHandler, kOldHandler);
  EXPECT_TRUE(Serial.empty());

  // The old handler returns into the copied stub, which enters again with another frame.
  EXCEPTION_HANDLER_CONTEXT Again{};
  Again.System.Rip = 0x1234;  // Whatever the old handler's IRETQ left
  Again.System.ExceptionData = 0x18;
  EXPECT_EQ(HandleException(EXCEPT_X64_GP_FAULT, Again), ExceptionOutcome::Stop);
  EXPECT_EQ(Again.System.Rip, Rip);
  EXPECT_EQ(Again.System.Rsp, 0x7000U);
  EXPECT_EQ(Again.System.Rflags, RFLAGS_IF | 2);
  EXPECT_EQ(Again.OldIdtHandler, 0U);
  EXPECT_EQ(Reserved.SpinLock, kSpinLockReleased);
  EXPECT_THAT(Serial, HasSubstr("#GP - General Protection"));
  EXPECT_THAT(Serial,
              HasSubstr(AsciiText("!!!! Find image based on IP(0x%x) (No PDB)  (ImageBase=%016lp, "
                                  "EntryPoint=%016p) !!!!\r\n",
                                  Rip, ToAddress(Image), ToAddress(Image) + 0x1234)));
}

TEST_F(PeiExceptionTest, VectorsAboveTheExceptionsAreIgnored) {
  ASSERT_EQ(InitExceptionHandlers(), EFI_SUCCESS);
  EXPECT_EQ(HandleException(32, Context), ExceptionOutcome::Resume);
  EXPECT_TRUE(Serial.empty());
}

TEST_F(PeiExceptionTest, DumpNamesTheVectors) {
  const EFI_SYSTEM_CONTEXT_X64 Context{};
  for (const EFI_EXCEPTION_TYPE Vector : {29, 21, 31, 12}) DumpExceptionContext(Vector, Context);
  EXPECT_THAT(Serial, HasSubstr("Type - 1D(#VC - VMM Communication)"));
  EXPECT_THAT(Serial, HasSubstr("Type - 15(#CP - Control Protection)"));
  EXPECT_THAT(Serial, HasSubstr("Type - 1F(Reserved)"));
  EXPECT_THAT(Serial, HasSubstr("Type - 0C(#SS - Stack Fault Fault)"));
}

}  // namespace
