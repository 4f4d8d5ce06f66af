// Microcode updates for each processor, and the settings that every application processor takes
// from the boot processor.
#include <Guid/MicrocodePatchHob.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/ShadowMicrocode.h>
#include <Register/Cpuid.h>
#include <Register/Microcode.h>
#include <Support/ByteReader.h>

#include "MpContext.h"

namespace {

constexpr UINTN kPlatformIdShift = 50;
constexpr UINT64 kPlatformIdMask = 7;
constexpr UINTN kRevisionShift = 32;
constexpr UINT32 kSkipAfterBadHeader = 1_KiB;

// The sum of the region's bytes as 32-bit words; Bytes has a multiple of 4 of them.
UINT32 SumDwords(ByteSpan Bytes) {
  UINT32 Sum = 0;
  const ByteReader Reader{Bytes};
  for (UINTN Offset = 0; Offset + sizeof(UINT32) <= Bytes.size(); Offset += sizeof(UINT32)) {
    Sum += *Reader.ReadAt<UINT32>(Offset);
  }
  return Sum;
}

UINT32 ReadMicrocodeRevision() {
  WriteMsr(MSR_IA32_BIOS_SIGN_ID, 0);
  Cpuid(CPUID_VERSION_INFO);
  return static_cast<UINT32>(ReadMsr(MSR_IA32_BIOS_SIGN_ID) >> kRevisionShift);
}

struct ProcessorIdentity {
  UINT32 Signature;
  UINT8 PlatformId;

  bool IsFlagged(UINT32 ProcessorFlags) const { return (ProcessorFlags >> PlatformId & 1) != 0; }
};

// The sizes of an update whose header passed the checks, or nothing.
struct UpdateSizes {
  UINT32 Data;
  UINT32 Total;
};

std::optional<UpdateSizes> CheckedSizes(const CPU_MICROCODE_HEADER& Header, UINTN Offset,
                                        UINTN RegionSize) {
  if (Header.HeaderVersion != kMicrocodeHeaderVersion) return std::nullopt;
  if (Header.DataSize == 0)
    return UpdateSizes{kDefaultMicrocodeDataSize, kDefaultMicrocodeTotalSize};
  const UINT64 Needed = UINT64{Header.DataSize} + sizeof(CPU_MICROCODE_HEADER);
  // A total below header and data would not move the scan on.
  if (Header.TotalSize < Needed || !FitsWithin(Offset, Header.TotalSize, RegionSize) ||
      !IsAligned(Header.TotalSize, sizeof(UINT32)) || !IsAligned(Header.DataSize, sizeof(UINT32))) {
    return std::nullopt;
  }
  return UpdateSizes{Header.DataSize, Header.TotalSize};
}

// Whether an entry of the extended signature table names the processor.
bool ExtendedTableMatches(ByteSpan Update, const CPU_MICROCODE_HEADER& Header, UpdateSizes Sizes,
                          UINT32 MainSum, ProcessorIdentity Processor) {
  const UINTN TableOffset = sizeof(CPU_MICROCODE_HEADER) + Sizes.Data;
  const ByteReader Reader{Update};
  const auto Table = Reader.ReadAt<CPU_MICROCODE_EXTENDED_TABLE_HEADER>(TableOffset);
  if (!Table) return false;
  const UINT64 TableSize =
      sizeof(CPU_MICROCODE_EXTENDED_TABLE_HEADER) +
      UINT64{Table->ExtendedSignatureCount} * sizeof(CPU_MICROCODE_EXTENDED_TABLE);
  // A table that does not fit the update is no table.
  const auto TableBytes = Reader.BytesAt(TableOffset, TableSize);
  if (!TableBytes || SumDwords(*TableBytes) != 0) return false;
  const UINT32 SumWithoutSignature =
      MainSum - Header.ProcessorSignature - Header.ProcessorFlags - Header.Checksum;
  for (UINT32 Index = 0; Index < Table->ExtendedSignatureCount; ++Index) {
    const auto Entry = *Reader.ReadAt<CPU_MICROCODE_EXTENDED_TABLE>(
        TableOffset + sizeof(CPU_MICROCODE_EXTENDED_TABLE_HEADER) +
        Index * sizeof(CPU_MICROCODE_EXTENDED_TABLE));
    if (Entry.ProcessorSignature == Processor.Signature &&
        Processor.IsFlagged(Entry.ProcessorFlag) &&
        Entry.ProcessorSignature + Entry.ProcessorFlag + Entry.Checksum + SumWithoutSignature ==
            0) {
      return true;
    }
  }
  return false;
}

// The offset of the newest update for the processor in the region, or nothing.
std::optional<UINTN> FindNewestUpdate(ByteSpan Region, ProcessorIdentity Processor) {
  const ByteReader Reader{Region};
  std::optional<UINTN> Best;
  UINT32 BestRevision = 0;
  UINTN Offset = 0;
  while (const auto Header = Reader.ReadAt<CPU_MICROCODE_HEADER>(Offset)) {
    const auto Sizes = CheckedSizes(*Header, Offset, Region.size());
    if (!Sizes) {
      Offset += kSkipAfterBadHeader;
      continue;
    }
    const auto Update = *Reader.BytesAt(Offset, Sizes->Total);
    if (Header->UpdateRevision > BestRevision) {
      const UINT32 MainSum = SumDwords(Update.first(sizeof *Header + Sizes->Data));
      const bool Named = Header->ProcessorSignature == Processor.Signature &&
                         Processor.IsFlagged(Header->ProcessorFlags) && SumDwords(Update) == 0;
      if (Named || (Sizes->Total > sizeof *Header + Sizes->Data &&
                    ExtendedTableMatches(Update, *Header, *Sizes, MainSum, Processor))) {
        Best = Offset;
        BestRevision = Header->UpdateRevision;
      }
    }
    Offset += Sizes->Total;
  }
  return Best;
}

void LoadUpdate(MP_CONTEXT& Context, UINT64 Address, UINT32 CurrentRevision) {
  const auto& Header = *ToPointer<const CPU_MICROCODE_HEADER>(Address);
  if (Header.UpdateRevision <= CurrentRevision) return;
  WriteMsr(MSR_IA32_BIOS_UPDT_TRIG, Address + sizeof Header);
  const UINT32 Loaded = ReadMicrocodeRevision();
  if (Loaded == Header.UpdateRevision) return;
  const SpinLockGuard Lock{&Context.MpLock};
  WriteDebugMessage(DEBUG_ERROR,
                    "Updated microcode signature [0x%08x] does not match                 loaded "
                    "microcode signature [0x%08x]\n",
                    Loaded, Header.UpdateRevision);
}

UINT64 ShadowMicrocode(const MP_CONTEXT& Context) {
  PEI_SHADOW_MICROCODE_PPI* Shadow = nullptr;
  if (EFI_ERROR(LocatePpi(Shadow))) return 0;
  auto* const Request = static_cast<PEI_MICROCODE_CPU_ID*>(
      AllocZeroPool(Context.CpuCount * sizeof(PEI_MICROCODE_CPU_ID)));
  if (Request == nullptr) return 0;
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    Request[Number].ProcessorSignature = Context.Slot(Number).ProcessorSignature;
    Request[Number].PlatformId = Context.Slot(Number).PlatformId;
  }
  UINTN Size = 0;
  void* Address = nullptr;
  if (EFI_ERROR(Shadow->ShadowMicrocode(Shadow, Context.CpuCount, Request, &Size, &Address))) {
    return 0;
  }
  WriteDebugMessage(DEBUG_INFO,
                    "%a: Required microcode patches have been loaded at 0x%lx, with size 0x%lx.\n",
                    "ShadowMicrocode", Address, Size);
  const_cast<MP_CONTEXT&>(Context).MicrocodePatchRegionSize = Size;
  return ToAddress(Address);
}

}  // namespace

void FindMicrocodeRegion(MP_CONTEXT& Context) {
  Context.MicrocodePatchAddress = 0;
  Context.MicrocodePatchRegionSize = 0;
  if (auto* const Hob =
          GuidHobData<MICROCODE_PATCH_HOB>(FindFirstGuidHob(kMicrocodePatchHobGuid))) {
    Context.MicrocodePatchAddress = Hob->MicrocodePatchAddress;
    Context.MicrocodePatchRegionSize = Hob->MicrocodePatchRegionSize;
    WriteDebugMessage(DEBUG_INFO, "%a: MicrocodeBase = 0x%lx, MicrocodeSize = 0x%lx\n",
                      "FindMicrocodeRegion", Context.MicrocodePatchAddress,
                      Context.MicrocodePatchRegionSize);
    return;
  }
  WriteDebugMessage(DEBUG_INFO, "%a: Microcode patch cache HOB is not found.\n",
                    "FindMicrocodeRegion");
  Context.MicrocodePatchAddress = ShadowMicrocode(Context);
  if (Context.MicrocodePatchAddress == 0) Context.MicrocodePatchRegionSize = 0;
}

void MicrocodeDetect(MP_CONTEXT& Context, UINTN ProcessorNumber) {
  if (Context.MicrocodePatchRegionSize == 0) return;
  const UINT32 CurrentRevision = ReadMicrocodeRevision();
  UINT32 Thread = 0;
  SplitApicIdLocation(ReadApicId(), nullptr, nullptr, &Thread);
  // Threads of a core share its microcode.
  if (Thread != 0) return;

  const ProcessorIdentity Processor{
      .Signature = Cpuid(CPUID_VERSION_INFO).Eax,
      .PlatformId =
          static_cast<UINT8>(ReadMsr(MSR_IA32_PLATFORM_ID) >> kPlatformIdShift & kPlatformIdMask)};
  CPU_AP_ENTRY& Slot = Context.Slot(ProcessorNumber);
  const CPU_AP_ENTRY& Bsp = Context.Slot(Context.BspNumber);
  UINT64 Address = 0;
  if (ProcessorNumber != Context.BspNumber && Bsp.ProcessorSignature == Processor.Signature &&
      Bsp.PlatformId == Processor.PlatformId) {
    Address = Bsp.MicrocodeEntryAddr;
  } else {
    const auto Offset = FindNewestUpdate(
        AsBytes(ToPointer(Context.MicrocodePatchAddress), Context.MicrocodePatchRegionSize),
        Processor);
    if (Offset) Address = Context.MicrocodePatchAddress + *Offset;
  }
  if (Address == 0) return;
  Slot.MicrocodeEntryAddr = Address;
  LoadUpdate(Context, Address, CurrentRevision);
}

void EFIAPI ApInitializeSync(void* Argument) {
  MP_CONTEXT& Context = *static_cast<MP_CONTEXT*>(Argument);
  UINTN Number = 0;
  ASSERT_SUCCEEDS(GetProcessorNumberByApicId(Context, Number));
  MicrocodeDetect(Context, Number);
  WriteMtrrSettings(&Context.MtrrTable);
}
