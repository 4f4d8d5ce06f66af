// The PPI database, HOBs, pages, the forwarding services and the move to permanent memory.
#include <Ppi/CpuIo.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/PciCfg.h>
#include <Ppi/SecHobData.h>
#include <Ppi/StatusCode.h>

#include "Foundation.h"
#include "HobList.h"
#include "Migration.h"

namespace {

using testing::ElementsAre;

constexpr EFI_GUID kFirst = Guid(1), kSecond = Guid(2);
constexpr EFI_PEI_PPI_DESCRIPTOR kSecondPpi{kLastPpi, &kSecond, nullptr};

std::string mCalls;

template <char kName>
EFI_STATUS EFIAPI Record(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  mCalls += kName;
  return EFI_SUCCESS;
}

TEST_F(Foundation, AnInvalidListLeavesNothingBehind) {
  Start();
  const EFI_PEI_PPI_DESCRIPTOR Ppis[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &kFirst, nullptr},
                                         {0, &kSecond, nullptr}};
  const EFI_PEI_NOTIFY_DESCRIPTOR Notifies[] = {
      {0x20, &kFirst, Record<'c'>}, {0x40, &kFirst, Record<'d'>}, {kLastPpi, &kFirst, nullptr}};
  EXPECT_EQ(PeiSvcInstallPpi(Ppis), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiSvcNotifyPpi(Notifies), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindPpiDescriptor(Core, kFirst), nullptr);
  Install(kFirst);
  RunDispatchNotifications(Core);
  EXPECT_EQ(mCalls, "");
}

TEST_F(Foundation, EveryNotificationMeetsEveryPpiOnce) {
  Start();
  static constexpr EFI_PEI_NOTIFY_DESCRIPTOR kLate{kLastDispatchNotify, &kSecond, Record<'L'>};
  constexpr auto kChain = [](const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*, void*)
                              EFIAPI {
                                PeiSvcNotifyPpi(&kLate);
                                return PeiSvcInstallPpi(&kSecondPpi);
                              };
  const EFI_PEI_NOTIFY_DESCRIPTOR Notifies[] = {{0x20, &kFirst, kChain},
                                                {0x20, &kSecond, Record<'c'>},
                                                {kLastDispatchNotify, &kFirst, Record<'d'>}};
  ASSERT_EQ(PeiSvcNotifyPpi(Notifies), EFI_SUCCESS);
  Install(kFirst);
  EXPECT_EQ(mCalls, "c");
  RunDispatchNotifications(Core);
  RunDispatchNotifications(Core);
  EXPECT_EQ(mCalls, "cdL");

  const EFI_PEI_PPI_DESCRIPTOR Twin = kSecondPpi;
  EXPECT_EQ(PeiSvcReInstallPpi(&Twin, &kSecondPpi), EFI_NOT_FOUND);
  EXPECT_EQ(PeiSvcReInstallPpi(&kSecondPpi, &Twin), EFI_SUCCESS);
  RunDispatchNotifications(Core);
  EXPECT_EQ(mCalls, "cdLc");
  EXPECT_EQ(FindPpiDescriptor(Core, kSecond), &Twin);
}

TEST_F(Foundation, SecBringsPpisNotificationsAndHobs) {
  static struct {
    EFI_HOB_CPU Cpu{{EFI_HOB_TYPE_CPU, 16, 0}, 39, 16, {}};
    EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  } List;
  const EFI_SEC_HOB_DATA_PPI HobData{[](const EFI_SEC_HOB_DATA_PPI*, EFI_HOB_GENERIC_HEADER** Out)
                                         EFIAPI {
                                           *Out = &List.Cpu.Header;
                                           return EFI_SUCCESS;
                                         }};
  const EFI_PEI_PPI_DESCRIPTOR Ppis[] = {
      {0x20, &HobData.kGuid, reinterpret_cast<void*>(Record<'s'>)},
      {kLastPpi, &HobData.kGuid, &HobData}};
  Start(Volume({}), Ppis);
  EXPECT_EQ(mCalls, "s");
  EXPECT_EQ((*Hobs<EFI_HOB_CPU>{}).SizeOfMemorySpace, 39);

  Core.HobList->EfiFreeMemoryTop = Core.HobList->EfiFreeMemoryBottom + 24;
  EXPECT_EQ(PeiInstallSecHobData(Core, &List.Cpu.Header), EFI_SUCCESS);
  EXPECT_EQ(PeiInstallSecHobData(Core, &List.Cpu.Header), EFI_OUT_OF_RESOURCES);
}

TEST_F(Foundation, HobsAndPoolStopAtTheirLimits) {
  Start();
  void* Block = nullptr;
  EXPECT_EQ(Table().CreateHob(Services(), 4, 0xFFF9, &Block), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Table().AllocatePool(Services(), 0xFFF1, &Block), EFI_OUT_OF_RESOURCES);
  for (int Round = 0; Round < 3; ++Round) {
    ASSERT_EQ(Table().AllocatePool(Services(), 0xFFE9, &Block), EFI_SUCCESS);
    EXPECT_EQ(ToAddress(Block) + 0xFFF0, Core.HobList->EfiEndOfHobList);
  }
  EXPECT_EQ(Table().CreateHob(Services(), 4, 0xFFF8, &Block), EFI_OUT_OF_RESOURCES);
  EXPECT_ASSERTION(Table().AllocatePool(Services(), 0xFFF0, &Block), "!EFI_ERROR (Status)");
}

TEST_F(Foundation, FreedPagesAreSplitMergedAndGivenBack) {
  Start();
  const UINT64 Top = Core.HobList->EfiFreeMemoryTop;
  const auto Page = [&](UINTN FromTop) { return Top - PagesToSize(FromTop); };
  const auto Allocate = [](UINTN Pages) {
    return ToAddress(AllocPagesOfType(EfiLoaderData, Pages));
  };
  EFI_PHYSICAL_ADDRESS Unused = 0;
  EXPECT_EQ(PeiSvcAllocatePages(EfiConventionalMemory, 1, &Unused), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiSvcAllocatePages(EfiLoaderData, SIZE_MAX, &Unused), EFI_OUT_OF_RESOURCES);

  ASSERT_EQ(Allocate(5), Page(5));
  ASSERT_EQ(Allocate(58), Page(63));  // All that is left.
  EXPECT_EQ(PeiSvcFreePages(Page(6), 2), EFI_NOT_FOUND);
  EXPECT_EQ(PeiSvcFreePages(Page(2) + 8, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiSvcFreePages(Page(2), 1), EFI_SUCCESS);
  EXPECT_EQ(PeiSvcFreePages(Page(2), 1), EFI_NOT_FOUND);
  EXPECT_EQ(PeiSvcFreePages(Page(4), 2), EFI_SUCCESS);
  EXPECT_EQ(Allocate(3), Page(4));
  EXPECT_EQ(PeiSvcFreePages(Page(4), 3), EFI_SUCCESS);
  EXPECT_EQ(Allocate(4), 0U);
  EXPECT_EQ(Allocate(1), Page(2));
  EXPECT_EQ(Allocate(2), Page(4));

  EXPECT_EQ(PeiSvcFreePages(Page(5), 1), EFI_SUCCESS);
  EXPECT_EQ(PeiSvcFreePages(Page(63), 58), EFI_SUCCESS);
  EXPECT_EQ(Core.HobList->EfiFreeMemoryTop, Page(4));
  const UINT64 End = Core.HobList->EfiEndOfHobList;
  EXPECT_EQ(Allocate(1), Page(5));
  EXPECT_EQ(Core.HobList->EfiEndOfHobList, End);
}

TEST_F(Foundation, MissingProvidersAreReported) {
  Start();
  EXPECT_EQ(Table().ReportStatusCode(Services(), 1, 0, 0, nullptr, nullptr), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(Table().CpuIo->IoRead32(Services(), Table().CpuIo, 0x80), 0U);
  EXPECT_EQ(Table().PciCfg->Read(Services(), Table().PciCfg, 0, 0, nullptr), EFI_NOT_AVAILABLE_YET);

  static std::vector<UINT64> Reports;
  const EFI_PEI_PROGRESS_CODE_PPI Sink{[](const EFI_PEI_SERVICES**, UINT32 Type, UINT32 Value,
                                          UINT32, const EFI_GUID*, const EFI_STATUS_CODE_DATA*)
                                           EFIAPI {
                                             Reports.push_back(UINT64{Type} << 32 | Value);
                                             return EFI_SUCCESS;
                                           }};
  Install(Sink.kGuid, &Sink);
  EXPECT_EQ(Table().ResetSystem(Services()), EFI_NOT_AVAILABLE_YET);
  EXPECT_THAT(Reports, ElementsAre(0x40000002'03021000, 0x40000002'03021000));
}

class Move : public Foundation, public testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(DownAndUp, Move, testing::Bool());

TEST_P(Move, PpisFollowFromEveryPartOfTemporaryRam) {
  struct Marker {
    EFI_PEI_PPI_DESCRIPTOR Descriptor;
    EFI_GUID Guid;
    UINTN Number;
  };
  Start();
  for (int Filler = 0; Filler < 300; ++Filler) Install(kSecond);
  const std::vector<void*> Places{Temporary,
                                  Sec.StackBase,
                                  AtOffset(Sec.StackBase, kStackSize),
                                  AllocPool(sizeof(Marker)),
                                  AllocPages(1),
                                  std::end(Temporary) - sizeof(Marker)};
  for (UINTN Number = 0; Number < Places.size(); ++Number) {
    auto& Placed = *static_cast<Marker*>(Places[Number]);
    Placed = {{kLastPpi, &Placed.Guid, &Placed.Number}, kFirst, Number};
    PeiSvcInstallPpi(&Placed.Descriptor);
  }
  const EFI_PEI_CPU_IO_PPI OwnCpuIo{};
  Core.ServicesTable.CpuIo = &OwnCpuIo;

  const MovedRange Memory{
      ToAddress(GetParam() ? std::max(+Above, +Below) : std::min(+Above, +Below)), sizeof Above, 0};
  Table().InstallPeiMemory(Services(), Memory.Base, Memory.Size);
  EXPECT_EQ(ToAddress(AllocPages(1)), Memory.Base + Memory.Size - EFI_PAGE_SIZE);
  PlanMigration(Core, Sec);
  CopyTemporaryRam(Core, Sec);
  SetMem(Temporary, sizeof Temporary, 0xEE);
  AdoptPermanentMemory(Core);
  PEI_FOUNDATION_INSTANCE Next{};
  TakeOverInstance(Next, Core);

  for (UINTN Number = 0; Number < Places.size(); ++Number) {
    const auto* const Descriptor = FindPpiDescriptor(Next, kFirst, Number);
    ASSERT_NE(Descriptor, nullptr);
    EXPECT_EQ(*static_cast<const UINTN*>(Descriptor->Ppi), Number);
  }
  for (const auto& Hob : Hobs<EFI_HOB_MEMORY_ALLOCATION>{}) {
    EXPECT_TRUE(Memory.Contains(Hob.AllocDescriptor.MemoryBaseAddress));
  }
  EXPECT_TRUE(Memory.Contains(Machine().Idtr.Base));
  EXPECT_EQ(Table().CpuIo, &OwnCpuIo);
  EXPECT_NE(FindPpiDescriptor(Next, EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI::kGuid), nullptr);
  EXPECT_ASSERTION(Table().InstallPeiMemory(Services(), 0, 0), "((BOOLEAN)(0==1))");
}

}  // namespace
