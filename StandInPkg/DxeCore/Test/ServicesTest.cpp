// The services around memory and images: timers on the tick, the watchdog, the counter,
// ExitBootServices, and the configuration tables that the core publishes.
#include <vector>

#include <Guid/EventGroup.h>
#include <Guid/HobList.h>
#include <Guid/MemoryAttributesTable.h>
#include <Guid/MemoryTypeInformation.h>
#include <IndustryStandard/PeImage.h>
#include <Library/BootServicesLib.h>
#include <Library/TableChecksumLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/RuntimeHandOff.h>
#include <Protocol/VariableArch.h>

#include "../Image.h"
#include "../MemoryAttributes.h"
#include "../Services.h"
#include "CoreFixture.h"

namespace {

constexpr UINT64 kMillisecond = kTimerUnitsPerMillisecond;

class ServicesTest : public CoreTest {
 protected:
  void SetUp() override {
    AddGuidHob(kMemoryTypeInformationGuid, Raw(kBins));
    Start();
    mTest = this;
    gRT->ResetSystem = RecordReset;
  }

  static void EFIAPI RecordReset(EFI_RESET_TYPE Type, EFI_STATUS, UINTN, const void*) {
    mTest->mResets.push_back(Type);
  }
  static void EFIAPI Count(EFI_EVENT, void* Context) { ++*static_cast<UINTN*>(Context); }

  // Lets the clock run for a while, through WaitForEvent.
  static void Wait(UINT64 Units) {
    EFI_EVENT Timer = nullptr;
    ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
    ASSERT_EQ(gBS->SetTimer(Timer, TimerRelative, Units), EFI_SUCCESS);
    UINTN Index = 9;
    EXPECT_EQ(gBS->WaitForEvent(1, &Timer, &Index), EFI_SUCCESS);
    EXPECT_EQ(Index, 0u);
    gBS->CloseEvent(Timer);
  }

  static constexpr EFI_MEMORY_TYPE_INFORMATION kBins[] = {
      {EfiRuntimeServicesData, 64}, {EfiACPIMemoryNVS, 16}, {EfiMaxMemoryType, 0}};
  static inline ServicesTest* mTest = nullptr;
  std::vector<EFI_RESET_TYPE> mResets;
};

// A period shorter than the tick still fires once a tick, and a missed period is not made up.
TEST_F(ServicesTest, TimersRunOnTheTick) {
  UINTN Fired = 0;
  EFI_EVENT Periodic = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &Fired, &Periodic),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(Periodic, TimerPeriodic, 3 * kMillisecond), EFI_SUCCESS);
  Wait(10 * DxeCore::kTickLength);
  EXPECT_GE(Fired, 9u);
  EXPECT_LE(Fired, 10u);
}

TEST_F(ServicesTest, TheWatchdogResetsUnlessItIsStopped) {
  ASSERT_EQ(gBS->SetWatchdogTimer(1, 0, 0, nullptr), EFI_SUCCESS);
  Wait(kTimerUnitsPerSecond / 2);
  EXPECT_TRUE(mResets.empty());
  ASSERT_EQ(gBS->SetWatchdogTimer(1, 0, 0, nullptr), EFI_SUCCESS);  // Restarts the count.
  Wait(kTimerUnitsPerSecond / 2);
  EXPECT_TRUE(mResets.empty());
  Wait(kTimerUnitsPerSecond);
  EXPECT_EQ(mResets, (std::vector{EfiResetCold}));

  ASSERT_EQ(gBS->SetWatchdogTimer(1, 0, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(gBS->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  Wait(2 * kTimerUnitsPerSecond);
  EXPECT_EQ(mResets.size(), 1u);
}

TEST_F(ServicesTest, TheMonotonicCountTakesItsHighHalfFromTheRuntimeServices) {
  gRT->GetNextHighMonotonicCount = [](UINT32* High) EFIAPI {
    *High = 7;
    return EFI_SUCCESS;
  };
  UINT64 First = 0, Second = 0;
  ASSERT_EQ(gBS->GetNextMonotonicCount(&First), EFI_SUCCESS);
  ASSERT_EQ(gBS->GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_EQ(First, UINT64{7} << 32);
  EXPECT_EQ(Second, First + 1);
  EXPECT_EQ(gBS->GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ServicesTest, ExitBootServicesNeedsTheCurrentKeyAndHandsOverToRuntime) {
  RUNTIME_HAND_OFF_PROTOCOL HandOff{false, nullptr, nullptr};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &RUNTIME_HAND_OFF_PROTOCOL::kGuid,
                                          EFI_NATIVE_INTERFACE, &HandOff),
            EFI_SUCCESS);
  UINTN Exits = 0;
  EFI_EVENT OnExit = nullptr, OnChange = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, Count, &Exits, &OnExit),
            EFI_SUCCESS);
  ASSERT_EQ(
      gBS->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, Count, &Exits, &OnChange),
      EFI_SUCCESS);

  UINTN Key = 0;
  MemoryMap(&Key);
  void* Block = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiLoaderData, 5000, &Block), EFI_SUCCESS);  // The map changes.
  EFI_BOOT_SERVICES* const BootServices = gBS;
  EXPECT_EQ(BootServices->ExitBootServices(gImageHandle, Key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Exits, 0u);
  EXPECT_FALSE(HandOff.AtRuntime);

  MemoryMap(&Key);
  ASSERT_EQ(BootServices->ExitBootServices(gImageHandle, Key), EFI_SUCCESS);
  EXPECT_EQ(Exits, 1u);
  EXPECT_TRUE(HandOff.AtRuntime);
  ASSERT_NE(HandOff.Notifications, nullptr);
  EXPECT_EQ(HandOff.Notifications->Event, OnChange);
  EXPECT_EQ(gST->BootServices, nullptr);
  EXPECT_EQ(gST->ConOut, nullptr);
  EFI_TABLE_HEADER Header = gST->Hdr;
  const UINT32 Stored = std::exchange(Header.CRC32, 0);
  EFI_SYSTEM_TABLE Copy = *gST;
  Copy.Hdr = Header;
  EXPECT_EQ(Crc32(&Copy, sizeof Copy), Stored);
}

// A member of the group that closes a connection waits for the close's event, which it signals
// itself at a higher level: that event is delivered at once.
TEST_F(ServicesTest, AnEventSignalledByAMemberOfTheExitGroupIsDelivered) {
  struct Member {
    EFI_EVENT Closed = nullptr;
    UINTN Delivered = 0;
    UINTN SeenAtOnce = 0;
  } State;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Count, &State.Delivered, &State.Closed),
            EFI_SUCCESS);
  EFI_EVENT OnExit = nullptr;
  ASSERT_EQ(gBS->CreateEvent(
                EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK,
                [](EFI_EVENT, void* Context) EFIAPI {
                  auto& Self = *static_cast<Member*>(Context);
                  gBS->SignalEvent(Self.Closed);
                  Self.SeenAtOnce = Self.Delivered;
                },
                &State, &OnExit),
            EFI_SUCCESS);
  UINTN Key = 0;
  MemoryMap(&Key);
  EFI_BOOT_SERVICES* const BootServices = gBS;
  ASSERT_EQ(BootServices->ExitBootServices(gImageHandle, Key), EFI_SUCCESS);
  EXPECT_EQ(State.SeenAtOnce, 1u);
}

// At one priority the members created last run first: a connection made over a network card
// ends before the card's own member resets it.
TEST_F(ServicesTest, TheExitGroupRunsItsNewestMembersFirst) {
  static std::vector<int> Order;
  Order.clear();
  const auto Note = [](EFI_EVENT, void* Context) EFIAPI {
    Order.push_back(static_cast<int>(reinterpret_cast<UINTN>(Context)));
  };
  EFI_EVENT Card = nullptr, Connection = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, Note,
                             reinterpret_cast<void*>(UINTN{1}), &Card),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, Note,
                             reinterpret_cast<void*>(UINTN{2}), &Connection),
            EFI_SUCCESS);
  UINTN Key = 0;
  MemoryMap(&Key);
  EFI_BOOT_SERVICES* const BootServices = gBS;
  ASSERT_EQ(BootServices->ExitBootServices(gImageHandle, Key), EFI_SUCCESS);
  EXPECT_EQ(Order, (std::vector<int>{2, 1}));
}

TEST_F(ServicesTest, TheTablesOfTheHobsAreInstalled) {
  void* Table = nullptr;
  ASSERT_EQ(LookupConfigurationTable(kMemoryTypeInformationGuid, &Table), EFI_SUCCESS);
  EXPECT_EQ(Bytes(static_cast<UINT8*>(Table), static_cast<UINT8*>(Table) + sizeof kBins),
            Raw(kBins));
  ASSERT_EQ(LookupConfigurationTable(kHobListGuid, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, mHobList);
  ASSERT_EQ(LookupConfigurationTable(EFI_DXE_SERVICES::kGuid, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, gDS);
  EXPECT_EQ(gST->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(std::u16string_view{gST->FirmwareVendor}, u"Corvat");
}

// A variable driver puts its services into the table, then says so; the checksum follows.
TEST_F(ServicesTest, TheRuntimeChecksumFollowsTheVariableDriver) {
  gRT->GetVariable = [](const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, void*)
                         EFIAPI { return EFI_NOT_FOUND; };
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &kVariableArchProtocolGuid, EFI_NATIVE_INTERFACE,
                                          nullptr),
            EFI_SUCCESS);
  EFI_RUNTIME_SERVICES Copy = *gRT;
  const UINT32 Stored = std::exchange(Copy.Hdr.CRC32, 0);
  EXPECT_EQ(Crc32(&Copy, sizeof Copy), Stored);
}

// The probe, made a runtime driver: its text is read-only, its data not executable, and the core
// knows where its absolute addresses lie.
TEST_F(ServicesTest, RuntimeImagesAreDescribedForProtectionAndRelocation) {
  const Bytes Runtime = WithSubsystem(ReadProbeImage(), EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(gBS->LoadImage(false, gImageHandle, nullptr, Runtime.data(), Runtime.size(), &Image),
            EFI_SUCCESS);
  void* Interface = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::kGuid, &Interface), EFI_SUCCESS);
  const auto& Loaded = *static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  EXPECT_EQ(Loaded.ImageCodeType, EfiRuntimeServicesCode);
  const UINT64 Base = ToAddress(Loaded.ImageBase);
  const UINT64 End = Base + Loaded.ImageSize;

  const RUNTIME_IMAGE* const Listed = DxeCore::ListRuntimeImages();
  ASSERT_NE(Listed, nullptr);
  EXPECT_EQ(Listed->Base, Base);
  EXPECT_FALSE(Listed->Fixups.empty());
  for (const RUNTIME_FIXUP& Fixup : Listed->Fixups) {
    EXPECT_GE(ToAddress(Fixup.Location), Base);
    EXPECT_LT(ToAddress(Fixup.Location), End);
    EXPECT_EQ(ReadUnaligned<UINT64>(Fixup.Location), Fixup.LoadedValue);
  }

  ASSERT_EQ(DxeCore::InstallMemoryAttributesTable(), EFI_SUCCESS);
  void* Found = nullptr;
  ASSERT_EQ(LookupConfigurationTable(EFI_MEMORY_ATTRIBUTES_TABLE::kGuid, &Found), EFI_SUCCESS);
  const auto& Table = *static_cast<const EFI_MEMORY_ATTRIBUTES_TABLE*>(Found);
  ASSERT_EQ(Table.DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  const std::span Entries{reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(&Table + 1),
                          Table.NumberOfEntries};
  bool HasText = false, HasData = false;
  UINT64 Previous = 0;
  for (const EFI_MEMORY_DESCRIPTOR& Entry : Entries) {
    EXPECT_GE(Entry.PhysicalStart, Previous);
    Previous = Entry.PhysicalStart + PagesToSize(Entry.NumberOfPages);
    EXPECT_NE(Entry.Attribute & EFI_MEMORY_RUNTIME, 0u);
    if (Entry.PhysicalStart < Base || Entry.PhysicalStart >= End) continue;
    HasText |= Entry.Type == EfiRuntimeServicesCode &&
               Entry.Attribute == (EFI_MEMORY_RUNTIME | EFI_MEMORY_RO);
    // Every piece of an image has the type of the memory that holds it.
    EXPECT_EQ(Entry.Type, EfiRuntimeServicesCode);
    HasData |= Entry.Attribute == (EFI_MEMORY_RUNTIME | EFI_MEMORY_XP);
  }
  EXPECT_TRUE(HasText);
  EXPECT_TRUE(HasData);

  // It is built again when the boot manager is about to boot.
  DeliverEventGroup(kEventReadyToBootGuid);
  void* Again = nullptr;
  ASSERT_EQ(LookupConfigurationTable(EFI_MEMORY_ATTRIBUTES_TABLE::kGuid, &Again), EFI_SUCCESS);
  EXPECT_NE(Again, Found);
}

}  // namespace
