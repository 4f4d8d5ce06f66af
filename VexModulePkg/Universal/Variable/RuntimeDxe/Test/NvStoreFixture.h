// NvStoreMm over SafeWriteMm and FlashBlockMm over the fake pflash, with a formatted store. Boot
// starts the three drivers as a reset would; the variables are reached through the MM protocol,
// which is trusted, or through the handler, as the runtime driver reaches them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <Guid/MmVariableCommunication.h>
#include <Library/VariableLookupLib.h>
#include <Pi/FirmwareVolume.h>

#include "../../../FaultTolerantWriteDxe/Test/FtwFixture.h"

EFI_STATUS EFIAPI NvStoreMmImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

inline constexpr UINTN kStoreOffset = 0x48;  // Behind the volume header.
inline constexpr UINTN kStoreSize = 0xE000 - kStoreOffset;
inline constexpr UINTN kFirstRecord = kStoreOffset + sizeof(VARIABLE_STORE_HEADER);
inline constexpr UINT32 kNvBsRt = 7;
inline constexpr UINT32 kBs = 2;
inline constexpr UINT32 kNvBs = 3;
inline constexpr EFI_GUID kTestGuid = "7A1C2E53-0F6B-4D7E-9C21-55D0A7E3B001"_guid;

inline std::vector<UINT8> Bytes(UINTN Size, UINT8 Seed) {
  std::vector<UINT8> Data(Size);
  for (UINTN Index = 0; Index < Size; ++Index) Data[Index] = static_cast<UINT8>(Seed + Index * 13);
  return Data;
}

class NvStoreTest : public FtwTest {
 protected:
  NvStoreTest() {
    FtwTest::Boot();  // Writes the volume header and the journal.
    const VARIABLE_STORE_HEADER Header{.Signature = kAuthVariableStoreGuid, .Size = kStoreSize};
    std::memcpy(&Flash.Cells()[kStoreOffset], &Header, sizeof Header);
  }

  EFI_STATUS Boot() {
    Machine().DebugLog.clear();
    FtwTest::Boot();
    const EFI_STATUS Status = NvStoreMmImageEntry(gImageHandle, gST);
    Variables = static_cast<MM_VARIABLE_PROTOCOL*>(Locate(MM_VARIABLE_PROTOCOL::kGuid));
    return Status;
  }

  EFI_STATUS Set(const CHAR16* Name, UINT32 Attributes, std::span<const UINT8> Data,
                 const EFI_GUID& Guid = kTestGuid) {
    return Variables->SetVariable(Name, &Guid, Attributes, Data.size(), Data.data());
  }
  EFI_STATUS Delete(const CHAR16* Name, const EFI_GUID& Guid = kTestGuid) {
    return Variables->SetVariable(Name, &Guid, 0, 0, nullptr);
  }
  std::optional<std::vector<UINT8>> Get(const CHAR16* Name, const EFI_GUID& Guid = kTestGuid,
                                        UINT32* Attributes = nullptr) {
    std::vector<UINT8> Data(0x3000);
    UINTN Size = Data.size();
    if (Variables->GetVariable(Name, &Guid, Attributes, &Size, Data.data()) != EFI_SUCCESS)
      return std::nullopt;
    Data.resize(Size);
    return Data;
  }

  // A request as the runtime driver sends it; the buffer lies outside SMRAM.
  struct Message {
    std::vector<UINT8> Buffer;
    MM_VARIABLE_COMM_HEADER& Header() {
      return *reinterpret_cast<MM_VARIABLE_COMM_HEADER*>(Buffer.data());
    }
    UINT8* Payload() { return Buffer.data() + sizeof(MM_VARIABLE_COMM_HEADER); }
  };
  static Message Request(MmVariableFunction Function, UINTN PayloadSize) {
    Message Out{std::vector<UINT8>(sizeof(MM_VARIABLE_COMM_HEADER) + PayloadSize)};
    Out.Header().Function = Function;
    Out.Header().ReturnStatus = EFI_NOT_STARTED;  // What a request that was not processed keeps.
    return Out;
  }
  static Message Access(MmVariableFunction Function, const std::u16string& Name, UINT32 Attributes,
                        std::span<const UINT8> Data, UINTN DataRoom = 0) {
    const UINTN NameSize = (Name.size() + 1) * sizeof(CHAR16);
    const UINTN DataSize = Data.empty() ? DataRoom : Data.size();
    Message Out = Request(Function, sizeof(MM_VARIABLE_ACCESS_RECORD) + NameSize + DataSize);
    const MM_VARIABLE_ACCESS_RECORD Record{kTestGuid, DataSize, NameSize, Attributes};
    std::memcpy(Out.Payload(), &Record, sizeof Record);
    std::memcpy(Out.Payload() + sizeof Record, Name.c_str(), NameSize);
    if (!Data.empty()) std::memcpy(Out.Payload() + sizeof Record + NameSize, Data.data(), DataSize);
    return Out;
  }
  EFI_STATUS Send(Message& Out) {
    UINTN Size = Out.Buffer.size();
    EXPECT_EQ(Communicate(&MM_VARIABLE_PROTOCOL::kGuid, Out.Buffer.data(), Size), EFI_SUCCESS);
    return Out.Header().ReturnStatus;
  }

  // The record states of the test's variables on flash, in store order; the driver keeps
  // variables of its own there too.
  std::vector<UINT8> States() {
    std::vector<UINT8> Result;
    const VariableStore Store{
        reinterpret_cast<const VARIABLE_STORE_HEADER*>(&Flash.Cells()[kStoreOffset]), kStoreSize};
    for (const VariableRecord Record : Store) {
      if (Record.Guid() == kTestGuid) Result.push_back(Record.State());
    }
    return Result;
  }

  // Places an added record behind the others on flash, as an earlier boot would have, and returns
  // its header.
  AUTH_VARIABLE_RECORD_HEADER& PutRecord(const std::u16string& Name, UINT32 Attributes,
                                         std::span<const UINT8> Data,
                                         const EFI_GUID& Guid = kTestGuid) {
    const VariableStore Store{
        reinterpret_cast<const VARIABLE_STORE_HEADER*>(&Flash.Cells()[kStoreOffset]), kStoreSize};
    const UINTN At = kStoreOffset + Store.LastVariableOffset();
    AUTH_VARIABLE_RECORD_HEADER Header{};
    Header.StartId = kVariableStartId;
    Header.State = VARIABLE_STATE_ADDED;
    Header.Attributes = Attributes;
    Header.NameSize = static_cast<UINT32>((Name.size() + 1) * sizeof(CHAR16));
    Header.DataSize = static_cast<UINT32>(Data.size());
    Header.VendorGuid = Guid;
    std::memcpy(&Flash.Cells()[At], &Header, sizeof Header);
    std::memcpy(&Flash.Cells()[At + sizeof Header], Name.c_str(), Header.NameSize);
    if (!Data.empty())
      std::memcpy(&Flash.Cells()[At + sizeof Header + Header.NameSize], Data.data(), Data.size());
    return *reinterpret_cast<AUTH_VARIABLE_RECORD_HEADER*>(&Flash.Cells()[At]);
  }
  // The same without a name, the bytes of the name counted as data, as tampering might leave it.
  void PutNamelessRecord(const std::u16string& Name) {
    AUTH_VARIABLE_RECORD_HEADER& Header = PutRecord(Name, kNvBsRt, Bytes(4, 0));
    Header.DataSize += Header.NameSize;
    Header.NameSize = 0;
  }

  // Registers runtime caches as the runtime driver does, and brings them up to date.
  void RegisterRuntimeCaches() {
    Message Info =
        Request(MmVariableFunction::GetRuntimeCacheInfo, sizeof(MM_VARIABLE_CACHE_INFO_RECORD));
    ASSERT_EQ(Send(Info), EFI_SUCCESS);
    MM_VARIABLE_CACHE_INFO_RECORD Sizes;
    std::memcpy(&Sizes, Info.Payload(), sizeof Sizes);
    EXPECT_EQ(Sizes.HobStoreSize, 0U);
    EXPECT_EQ(Sizes.NvStoreSize, kStoreSize);
    EXPECT_TRUE(Sizes.AuthFormat);
    NvCache = Cache(Sizes.NvStoreSize);
    VolatileCache = Cache(Sizes.VolatileStoreSize);
    Message Context = Request(MmVariableFunction::InitRuntimeCacheContext,
                              sizeof(MM_VARIABLE_CACHE_CONTEXT_RECORD));
    const MM_VARIABLE_CACHE_CONTEXT_RECORD Record{&ReadLock,         &PendingUpdate,
                                                  &HobFlushComplete, nullptr,
                                                  Header(NvCache),   Header(VolatileCache)};
    std::memcpy(Context.Payload(), &Record, sizeof Record);
    ASSERT_EQ(Send(Context), EFI_SUCCESS);
    ASSERT_EQ(PendingUpdate, 1);
    Message Sync = Request(MmVariableFunction::SyncRuntimeCaches, 0);
    ASSERT_EQ(Send(Sync), EFI_SUCCESS);
    ASSERT_EQ(PendingUpdate, 0);
  }
  static std::vector<UINT8> Cache(UINTN Size) {
    std::vector<UINT8> Bytes(AlignUp(Size, 4), 0);
    const VARIABLE_STORE_HEADER Header{.Size = static_cast<UINT32>(Bytes.size())};
    std::memcpy(Bytes.data(), &Header, sizeof Header);
    return Bytes;
  }
  static VARIABLE_STORE_HEADER* Header(std::vector<UINT8>& Bytes) {
    return reinterpret_cast<VARIABLE_STORE_HEADER*>(Bytes.data());
  }
  static VARIABLE_TRACK InCache(std::vector<UINT8>& Bytes, const CHAR16* Name,
                                const EFI_GUID& Guid = kTestGuid) {
    return FindVariableInStore(VariableStore{Header(Bytes)}, {Name, Guid}, false);
  }

  MM_VARIABLE_PROTOCOL* Variables = nullptr;
  std::vector<UINT8> NvCache;
  std::vector<UINT8> VolatileCache;
  volatile UINT8 ReadLock = 0;
  volatile UINT8 PendingUpdate = 0;
  volatile UINT8 HobFlushComplete = 0;
};
