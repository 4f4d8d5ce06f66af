// The driver's shared state, and the routines that need only it.
#include "CpuPrivate.h"

#include "MpProtocol.h"

constinit MM_CPU_PRIVATE_DATA gSmmCpuPrivate{
    .Signature = kCpuPrivateSignature,
    .Handle = nullptr,
    .ProcessorInfo = nullptr,
    .Operation = nullptr,
    .CpuSaveStateSize = nullptr,
    .CpuSaveState = nullptr,
    .ReservedSmramRegion = {{0, 0}},
    .SmmCoreEntryContext = {.MmStartupThisAp = MmStartupThisAp,
                            .CurrentlyExecutingCpu = 0,
                            .NumberOfCpus = 0,
                            .CpuSaveStateSize = nullptr,
                            .CpuSaveState = nullptr},
    .MmCoreEntry = nullptr,
    .Configuration = {.MmramReservedRegions = gSmmCpuPrivate.ReservedSmramRegion,
                      .RegisterMmEntry = RegisterSmmEntry},
    .ApWrapperFunc = nullptr,
    .TokenPool = {},
    .NextFreeToken = nullptr,
};

constinit CPU_HOT_PLUG_DATA mCpuHotPlugData{.Revision = CPU_HOT_PLUG_DATA_REVISION_1,
                                            .ArrayLength = 0,
                                            .ApicId = nullptr,
                                            .SmBase = nullptr,
                                            .Reserved = 0,
                                            .SmrrBase = 0,
                                            .SmrrSize = 0};

UINTN mNumberOfCpus = 1;
UINTN mMaxNumberOfCpus = 1;
UINT64 mTimeout = 0;
bool mMachineCheckSupported = false;
bool mAcpiS3Enable = false;
volatile bool mRestoreSmmConfigurationInS3 = false;
volatile bool mSmmReadyToLock = false;
