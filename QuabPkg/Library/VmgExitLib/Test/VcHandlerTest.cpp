// The #VC handler against a scripted hypervisor, on real instruction bytes.
#include <cstring>
#include <functional>
#include <vector>

#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/VmgExitLib.h>
#include <Register/Msr.h>

namespace {

using testing::ElementsAre;

struct Exit {
  UINT64 Code, Info1, Info2;
  std::vector<UINT8> Shared;  // What the guest put into the shared buffer, as much as Info2 says.
  bool operator==(const Exit&) const = default;
};

struct alignas(EFI_PAGE_SIZE) GhcbPages {
  GHCB Ghcb;
  UINT8 PerCpu[EFI_PAGE_SIZE];
} mPages;

std::vector<Exit> mExits;
GHCB mSent;  // The GHCB as the guest left it at the last exit.
// Answers an exit: fills in the GHCB as a hypervisor would. Without one, every exit succeeds.
std::function<void(GHCB&)> mHypervisor;

class VcHandlerTest : public testing::Test {
 protected:
  void SetUp() override { Machine().Msrs[MSR_SEV_ES_GHCB] = ToAddress(&mPages.Ghcb); }

  // Runs the handler on the instruction bytes as if a #VC with ExitCode had been raised.
  bool Raise(UINT64 ExitCode, std::vector<UINT8> Instruction) {
    mInstruction = std::move(Instruction);
    mInstruction.resize(mInstruction.size() + 16, 0xCC);
    Context.Rip = ToAddress(mInstruction.data());
    Context.ExceptionData = ExitCode;
    Type = EXCEPT_X64_VMM_COMMUNICATION;
    return VcExceptionHandler(Type, Context);
  }
  UINT64 Advanced() const { return Context.Rip - ToAddress(mInstruction.data()); }

  EFI_SYSTEM_CONTEXT_X64 Context{};
  EFI_EXCEPTION_TYPE Type{};
  std::vector<UINT8> mInstruction;
};

void Answer(GhcbField Field, UINT64 Value) { mPages.Ghcb.Set(Field, Value); }

}  // namespace

void IssueVmgExit() {
  GHCB& Ghcb = mPages.Ghcb;
  for (const GhcbField Field :
       {GhcbField::SwExitCode, GhcbField::SwExitInfo1, GhcbField::SwExitInfo2}) {
    EXPECT_TRUE(Ghcb.IsValid(Field));
  }
  Exit Made{Ghcb.Get(GhcbField::SwExitCode),
            Ghcb.Get(GhcbField::SwExitInfo1),
            Ghcb.Get(GhcbField::SwExitInfo2),
            {}};
  if (Ghcb.IsValid(GhcbField::SwScratch)) {
    EXPECT_EQ(Ghcb.Get(GhcbField::SwScratch), ToAddress(Ghcb.SharedBuffer));
    const UINTN Bytes =
        Made.Code == SVM_EXIT_IOIO ? Made.Info2 << (Made.Info1 >> 4 & 7) / 2 : Made.Info2;
    Made.Shared.assign(Ghcb.SharedBuffer, Ghcb.SharedBuffer + std::min<UINTN>(Bytes, 0x7F0));
  }
  mExits.push_back(Made);
  mSent = Ghcb;
  // The hypervisor marks valid only what it answers.
  Ghcb.SaveArea.ValidBitmap[0] = Ghcb.SaveArea.ValidBitmap[1] = 0;
  Ghcb.Set(GhcbField::SwExitInfo1, 0);
  if (mHypervisor) mHypervisor(Ghcb);
}

TEST_F(VcHandlerTest, InFromThePortInDxReplacesOnlyAl) {
  mHypervisor = [](GHCB&) { Answer(GhcbField::Rax, 0xE9); };
  Context.Rdx = 0x402;
  Context.Rax = 0x1122334455667788;
  ASSERT_TRUE(Raise(SVM_EXIT_IOIO, {0xEC}));  // IN AL, DX
  EXPECT_THAT(mExits, ElementsAre(Exit{SVM_EXIT_IOIO, 0x04020211, 0, {}}));
  EXPECT_EQ(Context.Rax, 0x11223344556677E9U);
  EXPECT_EQ(Advanced(), 1U);
}

TEST_F(VcHandlerTest, In32ClearsTheUpperHalfAnd16KeepsIt) {
  mHypervisor = [](GHCB&) { Answer(GhcbField::Rax, 0xAABBCCDD); };
  Context.Rax = 0x1122334455667788;
  ASSERT_TRUE(Raise(SVM_EXIT_IOIO, {0xE5, 0x70}));  // IN EAX, 0x70
  EXPECT_EQ(Context.Rax, 0xAABBCCDDU);
  EXPECT_EQ(mExits[0].Info1, 0x00700241U);
  EXPECT_EQ(Advanced(), 2U);

  Context.Rax = 0x1122334455667788;
  ASSERT_TRUE(Raise(SVM_EXIT_IOIO, {0x66, 0xED}));  // IN AX, DX
  EXPECT_EQ(Context.Rax, 0x112233445566CCDDU);
}

TEST_F(VcHandlerTest, OutSendsTheLowBytesOfRax) {
  std::vector<UINT64> Sent;
  mHypervisor = [&](GHCB&) {};
  Context.Rax = 0x1234;
  Context.Rdx = 0x3F8;
  const auto Check = [&](std::vector<UINT8> Bytes, UINT64 Info1) {
    mExits.clear();
    ASSERT_TRUE(Raise(SVM_EXIT_IOIO, std::move(Bytes)));
    ASSERT_EQ(mExits.size(), 1U);
    EXPECT_EQ(mExits[0].Info1, Info1);
  };
  Check({0xEE}, 0x03F80210);        // OUT DX, AL
  Check({0x67, 0xEF}, 0x03F80140);  // OUT DX, EAX with 32-bit addresses
}

TEST_F(VcHandlerTest, RepOutsbGoesInPiecesOfTheSharedBuffer) {
  std::vector<UINT8> Source(5000);
  for (UINTN Index = 0; Index < Source.size(); ++Index) Source[Index] = static_cast<UINT8>(Index);
  Context.Rsi = ToAddress(Source.data());
  Context.Rcx = Source.size();
  Context.Rdx = 0x402;
  ASSERT_TRUE(Raise(SVM_EXIT_IOIO, {0xF3, 0x6E}));
  ASSERT_EQ(mExits.size(), 3U);
  std::vector<UINT8> Received;
  for (const Exit& Made : mExits) {
    EXPECT_EQ(Made.Info1, 0x04020E1CU);  // Port, DS, A64, 8-bit, REP, string
    Received.insert(Received.end(), Made.Shared.begin(), Made.Shared.end());
  }
  EXPECT_EQ(mExits[0].Info2, 2032U);
  EXPECT_EQ(mExits[1].Info2, 2032U);
  EXPECT_EQ(mExits[2].Info2, 936U);
  EXPECT_EQ(Received, Source);
  EXPECT_EQ(Context.Rcx, 0U);
  EXPECT_EQ(Context.Rsi, ToAddress(Source.data()) + 5000);
  EXPECT_EQ(Advanced(), 2U);
}

TEST_F(VcHandlerTest, InswFillsMemoryFromTheSharedBuffer) {
  mHypervisor = [](GHCB& Ghcb) {
    for (UINTN Index = 0; Index < 6; ++Index) Ghcb.SharedBuffer[Index] = 0xA0 + Index;
  };
  UINT16 Target[4] = {};
  Context.Rdi = ToAddress(Target);
  Context.Rcx = 3;
  ASSERT_TRUE(Raise(SVM_EXIT_IOIO, {0xF3, 0x66, 0x6D}));
  EXPECT_THAT(Target, ElementsAre(0xA1A0, 0xA3A2, 0xA5A4, 0));
  EXPECT_EQ(Context.Rdi, ToAddress(Target) + 6);
}

TEST_F(VcHandlerTest, RegistersTheHypervisorLeavesInvalidRaiseGp) {
  mHypervisor = [](GHCB&) { Answer(GhcbField::Rax, 1); };  // RDX missing
  Context.Rcx = 0x1B;
  EXPECT_FALSE(Raise(SVM_EXIT_MSR, {0x0F, 0x32}));
  EXPECT_EQ(Type, EXCEPT_X64_GP_FAULT);
  EXPECT_EQ(Context.ExceptionData, 0U);
  ASSERT_EQ(mExits.size(), 2U);
  EXPECT_EQ(mExits[1].Code, SVM_EXIT_UNSUPPORTED);
  EXPECT_EQ(mExits[1].Info1, SVM_EXIT_MSR);
  EXPECT_EQ(Advanced(), 0U);
}

TEST_F(VcHandlerTest, AnEventFromTheHypervisorIsRaised) {
  mHypervisor = [](GHCB&) {
    Answer(GhcbField::SwExitInfo1, 1);
    Answer(GhcbField::SwExitInfo2, 0x0000001280000B0DULL);  // #GP with error code 0x12
  };
  Context.Rcx = 0xC0000080;
  EXPECT_FALSE(Raise(SVM_EXIT_MSR, {0x0F, 0x30}));
  EXPECT_EQ(Type, EXCEPT_X64_GP_FAULT);
  EXPECT_EQ(Context.ExceptionData, 0x12U);
  EXPECT_EQ(mExits[0].Info1, 1U);

  // Anything but #UD and #GP becomes a #GP without error code.
  mHypervisor = [](GHCB&) {
    Answer(GhcbField::SwExitInfo1, 1);
    Answer(GhcbField::SwExitInfo2, 0x8000030E);
  };
  EXPECT_FALSE(Raise(SVM_EXIT_WBINVD, {0x0F, 0x09}));
  EXPECT_EQ(Type, EXCEPT_X64_GP_FAULT);
  EXPECT_EQ(Context.ExceptionData, 0U);
}

TEST_F(VcHandlerTest, AnUnknownExitCodeIsUnsupported) {
  EXPECT_FALSE(Raise(0x55, {0x90}));
  EXPECT_THAT(mExits, ElementsAre(Exit{SVM_EXIT_UNSUPPORTED, 0x55, 0, {}}));
  EXPECT_EQ(Type, EXCEPT_X64_GP_FAULT);
}

TEST_F(VcHandlerTest, CpuidSendsXcr0ForTheExtendedStateLeaf) {
  std::vector<UINT64> Xcr0;
  mHypervisor = [&](GHCB& Ghcb) {
    Xcr0.push_back(mSent.IsValid(GhcbField::Xcr0) ? Ghcb.Get(GhcbField::Xcr0) : 0);
    for (const GhcbField Field : {GhcbField::Rax, GhcbField::Rbx, GhcbField::Rcx, GhcbField::Rdx})
      Answer(Field, 0x10 + static_cast<UINT64>(Field));
  };
  Machine().Cr4 &= ~CR4_OSXSAVE;
  Context.Rax = 0xD;
  ASSERT_TRUE(Raise(SVM_EXIT_CPUID, {0x0F, 0xA2}));
  Machine().Cr4 |= CR4_OSXSAVE;
  Machine().Xcr0 = 7;
  Context.Rax = 0xD;
  ASSERT_TRUE(Raise(SVM_EXIT_CPUID, {0x0F, 0xA2}));
  EXPECT_THAT(Xcr0, ElementsAre(1, 7));
  EXPECT_EQ(Context.Rbx, 0x10U + 0x318 / 8);
  EXPECT_EQ(Advanced(), 2U);
}

TEST_F(VcHandlerTest, Dr7IsKeptByTheGuest) {
  Context.Rbx = 0x12345;
  ASSERT_TRUE(Raise(SVM_EXIT_DR7_READ, {0x0F, 0x21, 0xFB}));  // MOV RBX, DR7
  EXPECT_TRUE(mExits.empty());
  EXPECT_EQ(Context.Rbx, 0x400U);
  EXPECT_EQ(Advanced(), 3U);

  Context.Rax = 0x455;
  ASSERT_TRUE(Raise(SVM_EXIT_DR7_WRITE, {0x0F, 0x23, 0xF8}));  // MOV DR7, RAX
  ASSERT_TRUE(Raise(SVM_EXIT_DR7_READ, {0x0F, 0x21, 0xF9}));   // MOV RCX, DR7
  EXPECT_EQ(Context.Rcx, 0x455U);
}

TEST_F(VcHandlerTest, VmmcallPassesTheCallersPrivilege) {
  UINT64 Cpl = 0;
  mHypervisor = [&](GHCB& Ghcb) {
    EXPECT_TRUE(mSent.IsValid(GhcbField::Cpl));
    Cpl = Ghcb.Get(GhcbField::Cpl) >> 24;
    Answer(GhcbField::Rax, 42);
  };
  Context.Cs = 0x33;
  ASSERT_TRUE(Raise(SVM_EXIT_VMMCALL, {0x0F, 0x01, 0xD9}));
  EXPECT_EQ(Cpl, 3U);
  EXPECT_EQ(Context.Rax, 42U);
  EXPECT_EQ(Advanced(), 3U);
}

// Loads from a device: the hypervisor answers with these bytes.
class MmioTest : public VcHandlerTest {
 protected:
  void SetUp() override {
    VcHandlerTest::SetUp();
    mHypervisor = [this](GHCB& Ghcb) { std::memcpy(Ghcb.SharedBuffer, &Loaded, sizeof Loaded); };
  }
  UINT64 Loaded = 0;
};

TEST_F(MmioTest, ExtendingLoads) {
  struct Case {
    std::vector<UINT8> Instruction;
    UINT64 Loaded, Before, After;
  };
  const Case kCases[] = {
      {{0x0F, 0xB6, 0x03}, 0x80, ~0ULL, 0x80},                      // MOVZX EAX, BYTE [RBX]
      {{0x0F, 0xBE, 0x03}, 0x80, ~0ULL, 0xFFFFFF80},                // MOVSX EAX, BYTE [RBX]
      {{0x48, 0x0F, 0xBF, 0x03}, 0x8001, 0, 0xFFFFFFFFFFFF8001},    // MOVSX RAX, WORD [RBX]
      {{0x66, 0x0F, 0xB6, 0x03}, 0xFE, ~0ULL, 0xFFFFFFFFFFFF00FE},  // MOVZX AX, BYTE [RBX]
  };
  for (const Case& C : kCases) {
    mExits.clear();
    Loaded = C.Loaded;
    Context.Rax = C.Before;
    Context.Rbx = 0xFED00000;
    ASSERT_TRUE(Raise(SVM_EXIT_NPF, C.Instruction));
    EXPECT_EQ(Context.Rax, C.After);
    ASSERT_EQ(mExits.size(), 1U);
    EXPECT_EQ(mExits[0].Code, SVM_EXIT_MMIO_READ);
    EXPECT_EQ(mExits[0].Info1, 0xFED00000U);
    EXPECT_EQ(Advanced(), C.Instruction.size());
  }
}

TEST_F(MmioTest, ByteLoadsWithoutRexNameTheHighBytes) {
  Loaded = 0x5A;
  Context.Rax = 0x1111;
  Context.Rsp = 0x7000;
  Context.Rsi = 0xFED00010;
  ASSERT_TRUE(Raise(SVM_EXIT_NPF, {0x8A, 0x26}));  // MOV AH, [RSI]
  EXPECT_EQ(Context.Rax, 0x5A11U);
  EXPECT_EQ(Context.Rsp, 0x7000U);

  Context.Rsi = 0xFED00010;
  ASSERT_TRUE(Raise(SVM_EXIT_NPF, {0x40, 0x8A, 0x26}));  // MOV SPL, [RSI]
  EXPECT_EQ(Context.Rsp, 0x705AU);

  Loaded = 0xFFFFFFFF;
  Context.Rcx = ~0ULL;
  ASSERT_TRUE(Raise(SVM_EXIT_NPF, {0x8B, 0x0E}));  // MOV ECX, [RSI]
  EXPECT_EQ(Context.Rcx, 0xFFFFFFFFU);
}

TEST_F(MmioTest, Stores) {
  struct Case {
    std::vector<UINT8> Instruction;
    UINT64 Address;
    std::vector<UINT8> Written;
  };
  const UINT64 Base = 0xFED00000;
  const Case kCases[] = {
      {{0x89, 0x07}, Base, {0x44, 0x33, 0x22, 0x11}},  // MOV [RDI], EAX
      {{0x88, 0x7F, 0x08}, Base + 8, {0x22}},          // MOV [RDI+8], BH
      {{0x48, 0x89, 0x44, 0x8F, 0xF0},
       Base + 0x40 - 0x10,  // MOV [RDI+RCX*4-16], RAX
       {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
      {{0xC7, 0x07, 0x78, 0x56, 0x34, 0x12},
       Base,
       {0x78, 0x56, 0x34, 0x12}},                            // MOV DWORD [RDI], imm32
      {{0x66, 0xC7, 0x07, 0x34, 0x12}, Base, {0x34, 0x12}},  // MOV WORD [RDI], imm16
      {{0x48, 0xC7, 0x07, 0xFE, 0xFF, 0xFF, 0xFF},
       Base,  // MOV QWORD [RDI], -2
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {{0xC6, 0x04, 0x25, 0x00, 0x00, 0xD0, 0x7E, 0x5A},
       0x7ED00000,
       {0x5A}},  // MOV BYTE [abs32], imm8
  };
  for (const Case& C : kCases) {
    mExits.clear();
    Context.Rax = 0x5566778811223344;
    Context.Rbx = 0x2200;
    Context.Rcx = 0x10;
    Context.Rdi = Base;
    ASSERT_TRUE(Raise(SVM_EXIT_NPF, C.Instruction));
    EXPECT_THAT(mExits,
                ElementsAre(Exit{SVM_EXIT_MMIO_WRITE, C.Address, C.Written.size(), C.Written}));
    EXPECT_EQ(Advanced(), C.Instruction.size());
  }
}

TEST_F(MmioTest, RipRelativeCountsFromTheNextInstruction) {
  Context.Rax = 0xCAFE;
  ASSERT_TRUE(Raise(SVM_EXIT_NPF, {0x89, 0x05, 0x00, 0x10, 0x00, 0x00}));  // MOV [RIP+0x1000], EAX
  EXPECT_EQ(mExits[0].Info1, ToAddress(mInstruction.data()) + 6 + 0x1000);
  EXPECT_EQ(Advanced(), 6U);

  mExits.clear();
  ASSERT_TRUE(Raise(SVM_EXIT_NPF, {0xC7, 0x05, 0xF0, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}));
  EXPECT_EQ(mExits[0].Info1, ToAddress(mInstruction.data()) + 10 - 0x10);
  EXPECT_EQ(Advanced(), 10U);
}

TEST_F(MmioTest, ARegisterOperandIsNoMmio) {
  EXPECT_FALSE(Raise(SVM_EXIT_NPF, {0x89, 0xC3}));  // MOV EBX, EAX
  EXPECT_EQ(Type, EXCEPT_X64_GP_FAULT);
  EXPECT_EQ(mExits.back().Code, SVM_EXIT_UNSUPPORTED);
}
