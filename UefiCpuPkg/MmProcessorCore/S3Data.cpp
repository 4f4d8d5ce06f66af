#include "S3Data.h"

#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryLib.h>
#include <Library/MtrrLib.h>
#include <Support/ByteReader.h>

ACPI_CPU_DATA mAcpiCpuData{};
S3_CPU_FLAGS mCpuFlags{};

namespace {

constexpr unsigned kWholeRegister = 64;

void* CopyOrAssert(UINT64 Source, UINTN Size, const CHAR8* What) {
  void* const Copy = AllocCopyPool(Size, ToPointer(Source));
  ASSERT_TEXT(Copy != nullptr, What);
  return Copy;
}

UINT64 FieldMask(UINT8 Start, UINT8 Length) {
  return Length >= kWholeRegister ? UINT64_MAX : ((UINT64{1} << Length) - 1) << Start;
}

UINT64 FieldOf(UINT64 Register, UINT8 Start, UINT8 Length) {
  return (Register & FieldMask(Start, Length)) >> (Length >= kWholeRegister ? 0 : Start);
}

UINT64 WithField(UINT64 Register, UINT8 Start, UINT8 Length, UINT64 Value) {
  if (Length >= kWholeRegister) return Value;
  const UINT64 Mask = FieldMask(Start, Length);
  return (Register & ~Mask) | ((Value << Start) & Mask);
}

// Copies the entry lists of each table, so that the tables lead into SMRAM too.
CPU_REGISTER_TABLE* CopyTables(UINT64 Tables, const CHAR8* What) {
  auto* const Copy = static_cast<CPU_REGISTER_TABLE*>(
      CopyOrAssert(Tables, sizeof(CPU_REGISTER_TABLE) * mAcpiCpuData.NumberOfCpus, What));
  for (CPU_REGISTER_TABLE& Table : std::span{Copy, mAcpiCpuData.NumberOfCpus}) {
    if (Table.AllocatedSize == 0) continue;
    Table.RegisterTableEntry = ToAddress(CopyOrAssert(Table.RegisterTableEntry, Table.AllocatedSize,
                                                      "RegisterTableEntry != ((void *) 0)"));
  }
  return Copy;
}

// A copy of the record at Address, which the producer of the S3 data laid out.
template <typename T>
T ReadRecord(UINT64 Address) {
  return *ByteReader{ToPointer(Address), sizeof(T)}.Read<T>();
}

// The descriptor, and the table it describes, after it in one block.
UINT64 CopyDescriptorTable(UINT64 Descriptor, UINT8*& Block, const CHAR8* What) {
  DESCRIPTOR_REGISTER Register = ReadRecord<DESCRIPTOR_REGISTER>(Descriptor);
  CopyMem(Block, ToPointer(Register.Base), Register.Limit + 1U);
  Register.Base = ToAddress(Block);
  Block += Register.Limit + 1U;
  return ToAddress(CopyOrAssert(ToAddress(&Register), sizeof Register, What));
}

UINTN DescriptorTableSize(UINT64 Descriptor) {
  return ReadRecord<DESCRIPTOR_REGISTER>(Descriptor).Limit + 1U;
}

void WriteMsrEntry(const CPU_REGISTER_TABLE_ENTRY& Entry) {
  const UINT64 Current = ReadMsr(Entry.Index);
  if (Entry.TestThenWrite &&
      FieldOf(Current, Entry.ValidBitStart, Entry.ValidBitLength) == Entry.Value) {
    return;
  }
  WriteMsr(Entry.Index, WithField(Current, Entry.ValidBitStart, Entry.ValidBitLength, Entry.Value));
}

void WriteControlRegisterEntry(const CPU_REGISTER_TABLE_ENTRY& Entry) {
  UINT64 (*Read)() = nullptr;
  void (*Write)(UINT64) = nullptr;
  switch (Entry.Index) {
    case 0:
      Read = ReadCr0, Write = WriteCr0;
      break;
    case 2:
      Read = ReadCr2, Write = WriteCr2;
      break;
    case 3:
      Read = ReadCr3, Write = WriteCr3;
      break;
    case 4:
      Read = ReadCr4, Write = WriteCr4;
      break;
    default:
      return;
  }
  const UINT64 Current = Read();
  if (Entry.TestThenWrite &&
      FieldOf(Current, Entry.ValidBitStart, Entry.ValidBitLength) == Entry.Value) {
    return;
  }
  Write(WithField(Current, Entry.ValidBitStart, Entry.ValidBitLength, Entry.Value));
}

void WriteMemoryMappedEntry(const CPU_REGISTER_TABLE_ENTRY& Entry) {
  const UINT64 Address = Entry.Index | UINT64{Entry.HighIndex} << 32;
  const unsigned EndBit = Entry.ValidBitStart + Entry.ValidBitLength - 1U;
  ASSERT(EndBit < 32);
  ASSERT_TEXT(Entry.ValidBitStart <= EndBit, "StartBit <= EndBit");
  ASSERT(Entry.Value >> Entry.ValidBitLength == 0);
  const SpinLockGuard Guard{&mCpuFlags.MemoryMappedLock};
  const UINT32 Current = ReadMmio32(Address);
  WriteMmio32(Address, static_cast<UINT32>(WithField(Current, Entry.ValidBitStart,
                                                     Entry.ValidBitLength, Entry.Value)));
}

void WaitForSemaphoreValue(volatile UINT32* Semaphore) {
  for (;;) {
    const UINT32 Value = *Semaphore;
    if (Value != 0 && AtomicCompareExchange32(Semaphore, Value, Value - 1) == Value) return;
    CpuPause();
  }
}

void SynchroniseThreads(const CPU_REGISTER_TABLE_ENTRY& Entry,
                        const EFI_CPU_PHYSICAL_LOCATION* Location) {
  const CPU_STATUS_INFORMATION& Status = mAcpiCpuData.CpuStatus;
  const auto* const ValidCores = ToPointer<const UINT32>(Status.ThreadCountPerPackage);
  ASSERT_TEXT(Location != nullptr && ValidCores != nullptr &&
                  mCpuFlags.CoreSemaphoreCount != nullptr &&
                  mCpuFlags.PackageSemaphoreCount != nullptr,
              "(ApLocation != ((void *) 0)) && (CpuStatus->ValidCoreCountPerPackage != 0) && "
              "(CpuFlags->CoreSemaphoreCount != ((void *) 0)) && (CpuFlags->PackageSemaphoreCount "
              "!= ((void *) 0))");
  const UINT32 Threads = Status.MaxThreadCount;
  const UINT32 Cores = Status.MaxCoreCount;
  if (Entry.Value == kCoreDependsOnThreads) {
    const UINT32 First = (Location->Package * Cores + Location->Core) * Threads;
    for (UINT32 Thread = 0; Thread < Threads; ++Thread) {
      AtomicIncrement32(&mCpuFlags.CoreSemaphoreCount[First + Thread]);
    }
    for (UINT32 Count = 0; Count < Threads; ++Count) {
      WaitForSemaphoreValue(&mCpuFlags.CoreSemaphoreCount[First + Location->Thread]);
    }
  } else if (Entry.Value == kPackageDependsOnThreads) {
    const UINT32 First = Location->Package * Cores * Threads;
    for (UINT32 Thread = 0; Thread < Cores * Threads; ++Thread) {
      AtomicIncrement32(&mCpuFlags.PackageSemaphoreCount[First + Thread]);
    }
    const UINT32 Own = First + Location->Core * Threads + Location->Thread;
    for (UINT32 Count = 0; Count < Threads * ValidCores[Location->Package]; ++Count) {
      WaitForSemaphoreValue(&mCpuFlags.PackageSemaphoreCount[Own]);
    }
  }
}

}  // namespace

void CopyS3CpuData(UINT64 Address) {
  mAcpiCpuData.NumberOfCpus = 0;
  if (Address == 0) return;
  mAcpiCpuData = ReadRecord<ACPI_CPU_DATA>(Address);
  if (mAcpiCpuData.NumberOfCpus == 0) return;
  ACPI_CPU_DATA& Data = mAcpiCpuData;
  Data.MtrrTable = ToAddress(
      CopyOrAssert(Data.MtrrTable, sizeof(MTRR_FULL_SETTINGS), "mAcpiCpuData.MtrrTable != 0"));
  Data.PreSmmInitRegisterTable = ToAddress(
      CopyTables(Data.PreSmmInitRegisterTable, "mAcpiCpuData.PreSmmInitRegisterTable != 0"));
  Data.RegisterTable = ToAddress(CopyTables(Data.RegisterTable, "mAcpiCpuData.RegisterTable != 0"));

  const UINTN Size = DescriptorTableSize(Data.GdtrProfile) + DescriptorTableSize(Data.IdtrProfile) +
                     Data.ApMachineCheckHandlerSize;
  auto* Block = static_cast<UINT8*>(AllocPool(Size));
  ASSERT_TEXT(Block != nullptr, "GdtForAp != ((void *) 0)");
  Data.GdtrProfile = CopyDescriptorTable(Data.GdtrProfile, Block, "mAcpiCpuData.GdtrProfile != 0");
  Data.IdtrProfile = CopyDescriptorTable(Data.IdtrProfile, Block, "mAcpiCpuData.IdtrProfile != 0");
  if (Data.ApMachineCheckHandlerSize != 0) {
    CopyMem(Block, ToPointer(Data.ApMachineCheckHandlerBase), Data.ApMachineCheckHandlerSize);
    Data.ApMachineCheckHandlerBase = ToAddress(Block);
  }

  CPU_STATUS_INFORMATION& Status = Data.CpuStatus;
  if (Status.ThreadCountPerPackage != 0) {
    Status.ThreadCountPerPackage =
        ToAddress(CopyOrAssert(Status.ThreadCountPerPackage, sizeof(UINT32) * Status.PackageCount,
                               "CpuStatus->ValidCoreCountPerPackage != 0"));
  }
  if (Data.ApLocation != 0) {
    Data.ApLocation = ToAddress(CopyOrAssert(Data.ApLocation,
                                             sizeof(EFI_CPU_PHYSICAL_LOCATION) * Data.NumberOfCpus,
                                             "mAcpiCpuData.ApLocation != 0"));
  }
  if (Status.PackageCount != 0) {
    const UINTN Threads = UINTN{Status.PackageCount} * Status.MaxCoreCount * Status.MaxThreadCount;
    mCpuFlags.CoreSemaphoreCount = static_cast<UINT32*>(AllocZeroPool(sizeof(UINT32) * Threads));
    ASSERT_TEXT(mCpuFlags.CoreSemaphoreCount != nullptr,
                "mCpuFlags.CoreSemaphoreCount != ((void *) 0)");
    mCpuFlags.PackageSemaphoreCount = static_cast<UINT32*>(AllocZeroPool(sizeof(UINT32) * Threads));
    ASSERT_TEXT(mCpuFlags.PackageSemaphoreCount != nullptr,
                "mCpuFlags.PackageSemaphoreCount != ((void *) 0)");
  }
  InitSpinLock(&mCpuFlags.MemoryMappedLock);
}

void ProgramProcessorRegister(const CPU_REGISTER_TABLE& Table,
                              const EFI_CPU_PHYSICAL_LOCATION* Location) {
  // Only the entries that the copy holds: a table may count more than its producer allocated.
  ByteReader Entries{ToPointer(Table.RegisterTableEntry), Table.AllocatedSize};
  for (UINT32 Index = 0; Index < Table.TableLength; ++Index) {
    const auto Next = Entries.Read<CPU_REGISTER_TABLE_ENTRY>();
    if (!Next) break;
    const CPU_REGISTER_TABLE_ENTRY& Entry = *Next;
    switch (Entry.RegisterType) {
      case Msr:
        WriteMsrEntry(Entry);
        break;
      case ControlRegister:
        WriteControlRegisterEntry(Entry);
        break;
      case MemoryMapped:
        WriteMemoryMappedEntry(Entry);
        break;
      case CacheControl:
        Entry.Value != 0 ? TurnCacheOn() : TurnCacheOff();
        break;
      case Semaphore:
        SynchroniseThreads(Entry, Location);
        break;
      default:
        break;
    }
  }
}

void ReplayRegisterTable(bool PreSmmInit) {
  const auto* const Tables = ToPointer<const CPU_REGISTER_TABLE>(
      PreSmmInit ? mAcpiCpuData.PreSmmInitRegisterTable : mAcpiCpuData.RegisterTable);
  const UINT32 ApicId = ReadInitialApicId();
  const auto* const Locations = ToPointer<const EFI_CPU_PHYSICAL_LOCATION>(mAcpiCpuData.ApLocation);
  for (UINTN Index = 0; Index < mAcpiCpuData.NumberOfCpus; ++Index) {
    if (Tables[Index].InitialApicId != ApicId) continue;
    ProgramProcessorRegister(Tables[Index], Locations != nullptr ? &Locations[Index] : nullptr);
    return;
  }
  ASSERT_TEXT(false, "RegisterTable != ((void *) 0)");
}
