// The guest-hypervisor communication block of AMD SEV-ES, from the GHCB standard.
#pragma once

#include <Base/Address.h>

// The quadwords of the save area, by index; the same index selects a field's valid bit.
enum class GhcbField : UINT8 {
  Cpl = 0x0C8 / 8,  // In byte 3.
  Rax = 0x1F8 / 8,
  Rcx = 0x308 / 8,
  Rdx = 0x310 / 8,
  Rbx = 0x318 / 8,
  SwExitCode = 0x390 / 8,
  SwExitInfo1 = 0x398 / 8,
  SwExitInfo2 = 0x3A0 / 8,
  SwScratch = 0x3A8 / 8,
  Xcr0 = 0x3E8 / 8,
};

struct GHCB {
  struct {
    UINT64 Fields[0x3F0 / 8];
    UINT64 ValidBitmap[2];
    UINT8 Reserved[0x400];
  } SaveArea;
  UINT8 SharedBuffer[0x7F0];
  UINT8 Reserved[10];
  UINT16 ProtocolVersion;
  UINT32 GhcbUsage;

  UINT64 Get(GhcbField Field) const { return SaveArea.Fields[static_cast<UINT8>(Field)]; }

  // Also marks the field valid.
  void Set(GhcbField Field, UINT64 Value) {
    const auto Index = static_cast<UINT8>(Field);
    SaveArea.Fields[Index] = Value;
    SaveArea.ValidBitmap[Index / 64] |= Bit(Index % 64);
  }

  bool IsValid(GhcbField Field) const {
    const auto Index = static_cast<UINT8>(Field);
    return (SaveArea.ValidBitmap[Index / 64] & Bit(Index % 64)) != 0;
  }
};
static_assert(sizeof(GHCB) == EFI_PAGE_SIZE && offsetof(GHCB, SharedBuffer) == 0x800);

inline constexpr UINT64 SVM_EXIT_DR7_READ = 0x27;
inline constexpr UINT64 SVM_EXIT_DR7_WRITE = 0x37;
inline constexpr UINT64 SVM_EXIT_RDTSC = 0x6E;
inline constexpr UINT64 SVM_EXIT_RDPMC = 0x6F;
inline constexpr UINT64 SVM_EXIT_CPUID = 0x72;
inline constexpr UINT64 SVM_EXIT_INVD = 0x76;
inline constexpr UINT64 SVM_EXIT_IOIO = 0x7B;
inline constexpr UINT64 SVM_EXIT_MSR = 0x7C;
inline constexpr UINT64 SVM_EXIT_VMMCALL = 0x81;
inline constexpr UINT64 SVM_EXIT_RDTSCP = 0x87;
inline constexpr UINT64 SVM_EXIT_WBINVD = 0x89;
inline constexpr UINT64 SVM_EXIT_MONITOR = 0x8A;
inline constexpr UINT64 SVM_EXIT_MWAIT = 0x8B;
inline constexpr UINT64 SVM_EXIT_NPF = 0x400;
inline constexpr UINT64 SVM_EXIT_MMIO_READ = 0x80000001;
inline constexpr UINT64 SVM_EXIT_MMIO_WRITE = 0x80000002;
inline constexpr UINT64 SVM_EXIT_AP_RESET_HOLD = 0x80000004;
inline constexpr UINT64 SVM_EXIT_AP_JUMP_TABLE = 0x80000005;
inline constexpr UINT64 SVM_EXIT_UNSUPPORTED = 0x8000FFFF;
