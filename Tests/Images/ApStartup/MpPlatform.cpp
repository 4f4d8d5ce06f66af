// The least platform on which ApStartupPei starts the processors: it takes the processor counts
// from fw_cfg, describes low memory as a machine with SMRAM at the default SMBASE does, installs
// permanent memory, and then asks the processors for work through the MP services.
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/IoLib.h>
#include <Library/LocalApicLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/SynchronizationLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/MpServices.h>
#include <Settings.h>

namespace {

// Runs in two passes of Main: the first sets up the platform and installs memory, the second runs
// once permanent memory is there. The second pass hands the MP services to AskForWork, at once if
// they are installed and otherwise through OnMpServices when they appear. NoteRun is the work that
// the processors do; it counts in globals that AskForWork prints to the debug log. The DXE IPL
// installed at the end only halts, so boot stops after PEI.
constexpr UINT64 kMemoryBase = 0x1AFBE000;
constexpr UINT64 kMemorySize = 0x4042000;
constexpr UINT16 kFwCfgSelector = 0x510;
constexpr UINT16 kFwCfgData = 0x511;
constexpr UINT16 kFwCfgBootCpuCount = 0x05;
constexpr UINT16 kFwCfgMaxCpuCount = 0x0F;
constexpr EFI_GUID kMasterBootModePpiGuid = "7408D748-FC8C-4EE6-9288-C4BEC092A410"_guid;
constexpr UINTN kMaxProcessors = 64;

// The data port gives the item's next byte at each read, low byte first, so the reads stay in
// separate statements to fix their order: 0x02 then 0x01 gives 0x0102.
UINT16 ReadFwCfg16(UINT16 Item) {
  WritePort16(kFwCfgSelector, Item);
  const UINT8 Low = ReadPort8(kFwCfgData);
  return static_cast<UINT16>(ReadPort8(kFwCfgData) << 8 | Low);
}

void DescribeLowMemory() {
  constexpr UINT32 kTested = EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                             EFI_RESOURCE_ATTRIBUTE_TESTED;
  BuildResourceHob(EFI_RESOURCE_SYSTEM_MEMORY, kTested, 0, 0x30000);
  // Keeps 0x30000 to 0x4FFFF out of the usable ranges on both sides; the three together end at
  // 0xA0000.
  BuildResourceHob(EFI_RESOURCE_MEMORY_RESERVED, kTested, 0x30000, 0x20000);
  BuildResourceHob(EFI_RESOURCE_SYSTEM_MEMORY, kTested, 0x50000, 0x50000);
}

volatile UINT32 mRuns;
volatile UINT32 mRanOn[kMaxProcessors];

void EFIAPI NoteRun(void* Argument) {
  auto* const Mp = static_cast<EFI_PEI_MP_SERVICES_PPI*>(Argument);
  UINTN Number = 0;
  if (Mp->WhoAmI(nullptr, Mp, &Number) == EFI_SUCCESS && Number < kMaxProcessors) {
    // Atomic, because the processors run this at the same time in the rounds that are not
    // single-threaded.
    AtomicIncrement32(&mRanOn[Number]);
  }
  AtomicIncrement32(&mRuns);
}

void AskForWork(EFI_PEI_MP_SERVICES_PPI& Mp, const EFI_PEI_SERVICES** Services) {
  UINTN Count = 0, Enabled = 0;
  ASSERT_SUCCEEDS(Mp.GetNumberOfProcessors(Services, &Mp, &Count, &Enabled));
  for (UINTN Round = 0; Round < 3; ++Round) {
    // Rounds 0 and 2 let the processors run together and round 1 takes them one by one. The
    // time-out of 0 waits without limit. With four enabled processors each round adds three runs,
    // so the log shows 3, 6 and 9.
    const EFI_STATUS Status = Mp.StartupAllAPs(Services, &Mp, NoteRun, Round == 1, 0, &Mp);
    WriteDebugMessage(DEBUG_INFO, "MpPlatform: StartupAllAPs %r, runs %d\n", Status, mRuns);
  }
  for (UINTN Number = 1; Number < Count; ++Number) {
    const EFI_STATUS Status = Mp.StartupThisAP(Services, &Mp, NoteRun, Number, 0, &Mp);
    WriteDebugMessage(DEBUG_INFO, "MpPlatform: StartupThisAP %d %r, ran %d times\n", Number, Status,
                      mRanOn[Number]);
  }
  // Asks for a switch to processor 0, which the loop above takes to be the caller, and to one
  // number past the last; the results are only logged.
  const EFI_STATUS Self = Mp.SwitchBSP(Services, &Mp, 0, true);
  const EFI_STATUS Beyond = Mp.SwitchBSP(Services, &Mp, Count, true);
  WriteDebugMessage(DEBUG_INFO, "MpPlatform: SwitchBSP %r, %r, LINT0 %x\n", Self, Beyond,
                    ReadLocalApicReg(XAPIC_LVT_LINT0_OFFSET));
}

EFI_STATUS EFIAPI OnMpServices(const EFI_PEI_SERVICES** Services, const EFI_PEI_NOTIFY_DESCRIPTOR*,
                               void* Ppi) {
  AskForWork(*static_cast<EFI_PEI_MP_SERVICES_PPI*>(Ppi), Services);
  return EFI_SUCCESS;
}

constexpr EFI_PEI_NOTIFY_DESCRIPTOR kMpServicesNotify{
    kLastCallbackNotify, &EFI_PEI_MP_SERVICES_PPI::kGuid, OnMpServices};

EFI_STATUS EFIAPI Halt(const EFI_DXE_IPL_PPI*, const EFI_PEI_SERVICES**,
                       EFI_HOB_HANDOFF_INFO_TABLE*) {
  WriteDebugMessage(DEBUG_INFO, "MpPlatform: halting\n");
  // An interrupt that still gets through ends a halt, hence the loop around it.
  DisableInterrupts();
  while (true) HaltProcessor();
}

constexpr EFI_DXE_IPL_PPI kDxeIpl{Halt};
constexpr EFI_PEI_PPI_DESCRIPTOR kDxeIplDescriptor{kLastPpi, &EFI_DXE_IPL_PPI::kGuid, &kDxeIpl};

EFI_STATUS Main(EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES** Services) {
  // Registration succeeds only on the first call; the dispatcher then enters Main again from
  // memory, where it fails and the code below runs.
  if ((*Services)->RegisterForShadow(File) == EFI_SUCCESS) {
    PcdSetOrAssert(PcdBootCpuCount, ReadFwCfg16(kFwCfgBootCpuCount));
    PcdSetOrAssert(PcdMaxCpuCount, ReadFwCfg16(kFwCfgMaxCpuCount));
    DescribeLowMemory();
    // Static, because the descriptor must outlive this call.
    static constexpr EFI_PEI_PPI_DESCRIPTOR kBootMode{kLastPpi, &kMasterBootModePpiGuid, nullptr};
    ASSERT_SUCCEEDS(PeiSvcInstallPpi(&kBootMode));
    return (*Services)->InstallPeiMemory(Services, kMemoryBase, kMemorySize);
  }
  EFI_PEI_MP_SERVICES_PPI* Mp = nullptr;
  if (LocatePpi(Mp) == EFI_SUCCESS) {
    AskForWork(*Mp, Services);
  } else {
    ASSERT_SUCCEEDS(PeiSvcNotifyPpi(&kMpServicesNotify));
  }
  return PeiSvcInstallPpi(&kDxeIplDescriptor);
}

}  // namespace

PEI_MODULE_ENTRY(Main)
