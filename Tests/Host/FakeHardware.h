// The scripted machine behind <Library/HardwareLib.h> in host tests.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <Library/HardwareLib.h>

struct FakeHardware {
  // Either function may be empty. They get the absolute port or address, and the width in bytes.
  struct Device {
    UINT64 Base;
    UINT64 Size;
    std::function<UINT64(UINT64 Address, UINTN Width)> Read;
    std::function<void(UINT64 Address, UINTN Width, UINT64 Value)> Write;
  };

  // Puts zeroed memory at a fixed address, for AtPhysical. Any other address is the host's own.
  UINT8* AddMemory(UINT64 Base, UINTN Size);

  // The last device that matches answers. A port without one reads as all ones; an address without
  // one is memory.
  std::vector<Device> Ports;
  std::vector<Device> Mmio;
  std::map<UINT64, std::vector<UINT8>> Memory;

  // What is absent reads as zero. CPUID is keyed by leaf and sub-leaf.
  std::map<std::pair<UINT32, UINT32>, CPUID_RESULT> CpuidLeaves;
  // When set, it answers every CPUID in place of CpuidLeaves, as OnReadMsr does for MSRs.
  std::function<CPUID_RESULT(UINT32 Leaf, UINT32 SubLeaf)> OnCpuid;
  std::map<UINT32, UINT64> Msrs;
  // When set, it answers every read in place of Msrs: a test of several processors gives each its
  // own registers.
  std::function<UINT64(UINT32 Index)> OnReadMsr;
  std::function<void(UINT32 Index, UINT64 Value)> OnWriteMsr;
  std::function<void()> OnPause;  // Also called for HLT.
  // By each of two processors that trade roles (the MP library), once both have stored theirs.
  std::function<void()> OnExchangeRoles;
  // By an application processor that a hypervisor held under SEV-ES and then let go (the MP
  // library): it goes back through the start-up code in the wake-up buffer.
  std::function<void(UINT64 WakeupBuffer, UINT16 Code32, UINT16 Code16, UINT64 Stack)>
      OnReturnToRealMode;

  UINT64 Cr0 = CR0_PE | CR0_PG, Cr2 = 0, Cr3 = 0, Cr4 = CR4_PAE;
  UINT64 DebugRegisters[8] = {};
  UINT64 Flags = 0, Xcr0 = 1, Tsc = 0;
  DESCRIPTOR_REGISTER Gdtr = {}, Idtr = {};
  UINT16 TaskRegister = 0, CodeSegment = 0x38, DataSegment = 0x18;

  // Changes of processor state in order, in hexadecimal: "wrmsr 2ff c06", "cr0 80000001", "wbinvd",
  // "clflush 1000", "cli", "sti", "ins 511", "outs 511".
  std::vector<std::string> Log;

  bool HasDebugPort = true;
  std::string DebugLog;
};

FakeHardware& Machine();
