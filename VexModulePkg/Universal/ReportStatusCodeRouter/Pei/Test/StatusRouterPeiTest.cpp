// StatusRouterPei over fake PEI services: where handlers go in the tables, and in which order they
// hear of a status code.
#include <array>
#include <utility>

#include <Host/FakePeiServices.h>
#include <Host/HostTest.h>
#include <Library/HobLib.h>
#include <Ppi/StatusCode.h>

#include "../StatusRouter.h"

namespace {

using testing::ElementsAreArray;

constexpr UINTN kHandlerCount = 70;
std::vector<UINTN> mCalls;

template <UINTN Number>
EFI_STATUS EFIAPI Handler(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE,
                          UINT32, const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  mCalls.push_back(Number);
  return EFI_DEVICE_ERROR;  // Which the router ignores.
}

template <UINTN... Numbers>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(Numbers)> MakeHandlers(
    std::index_sequence<Numbers...>) {
  return {Handler<Numbers>...};
}
constexpr auto kHandlers = MakeHandlers(std::make_index_sequence<kHandlerCount>{});

class StatusRouterPeiTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(StatusRouterPeiImageEntry(nullptr, Services.Table()), EFI_SUCCESS);
  }

  void RegisterFirst(UINTN Count) {
    for (UINTN Index = 0; Index < Count; ++Index) {
      ASSERT_EQ(StatusRouterRegister(kHandlers[Index]), EFI_SUCCESS);
    }
  }

  std::vector<UINTN> Report() {
    mCalls.clear();
    auto* const Ppi = Services.Find<EFI_PEI_PROGRESS_CODE_PPI>();
    EXPECT_EQ(Ppi->ReportStatusCode(Services.Table(), EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr),
              EFI_SUCCESS);
    return mCalls;
  }

  std::vector<const STATUS_CODE_HANDLER_TABLE*> Tables() {
    std::vector<const STATUS_CODE_HANDLER_TABLE*> Found;
    for (auto* Hob = FindFirstGuidHob(kStatusCodeHandlerTableGuid); Hob != nullptr;
         Hob = FindNextGuidHob(kStatusCodeHandlerTableGuid, GetHobAfter(Hob))) {
      Found.push_back(GuidHobData<STATUS_CODE_HANDLER_TABLE>(Hob));
    }
    return Found;
  }

  FakePeiServices Services;
};

std::vector<UINTN> Sequence(UINTN First, UINTN End) {
  std::vector<UINTN> Numbers;
  for (UINTN Number = First; Number < End; ++Number) Numbers.push_back(Number);
  return Numbers;
}

TEST_F(StatusRouterPeiTest, ReportsToNoHandlerAndInstallsBothPpis) {
  EXPECT_TRUE(Report().empty());
  EXPECT_NE(Services.Find<EFI_PEI_RSC_HANDLER_PPI>(), nullptr);
  EXPECT_EQ(Tables().size(), 1U);
}

TEST_F(StatusRouterPeiTest, TheSixtyFifthHandlerOpensASecondTableAndIsCalledLast) {
  RegisterFirst(65);
  ASSERT_EQ(Tables().size(), 2U);
  EXPECT_EQ(Tables()[0]->NumberOfEntries, 64U);
  EXPECT_EQ(Tables()[1]->NumberOfEntries, 1U);
  EXPECT_THAT(Report(), ElementsAreArray(Sequence(0, 65)));
}

TEST_F(StatusRouterPeiTest, RegistersEachHandlerOnce) {
  RegisterFirst(2);
  EXPECT_EQ(StatusRouterRegister(kHandlers[1]), EFI_ALREADY_STARTED);
  EXPECT_EQ(StatusRouterRegister(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StatusRouterUnregister(kHandlers[5]), EFI_NOT_FOUND);
  EXPECT_EQ(StatusRouterUnregister(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StatusRouterUnregister(kHandlers[0]), EFI_SUCCESS);
  EXPECT_THAT(Report(), ElementsAreArray({1}));
  EXPECT_EQ(StatusRouterRegister(kHandlers[0]), EFI_SUCCESS);
  EXPECT_THAT(Report(), ElementsAreArray({1, 0}));
}

TEST_F(StatusRouterPeiTest, ATableWithRoomAppendsAndAFullOneReusesItsClearedEntry) {
  RegisterFirst(10);
  ASSERT_EQ(StatusRouterUnregister(kHandlers[3]), EFI_SUCCESS);
  ASSERT_EQ(StatusRouterRegister(kHandlers[66]), EFI_SUCCESS);
  EXPECT_EQ(Tables()[0]->NumberOfEntries, 11U);
  EXPECT_EQ(Tables()[0]->Handlers[3], 0U);

  for (UINTN Index = 10; Index < 63; ++Index)
    ASSERT_EQ(StatusRouterRegister(kHandlers[Index]), EFI_SUCCESS);
  ASSERT_EQ(Tables()[0]->NumberOfEntries, 64U);
  ASSERT_EQ(StatusRouterRegister(kHandlers[67]), EFI_SUCCESS);
  EXPECT_EQ(Tables().size(), 1U);
  EXPECT_EQ(Tables()[0]->NumberOfEntries, 64U);
  EXPECT_EQ(Tables()[0]->Handlers[3], reinterpret_cast<UINT64>(kHandlers[67]));
}

// A handler that was found full and cleared is reused before a later table's end.
TEST_F(StatusRouterPeiTest, TheFirstFreePlaceWinsAcrossTables) {
  RegisterFirst(66);
  ASSERT_EQ(StatusRouterUnregister(kHandlers[7]), EFI_SUCCESS);
  ASSERT_EQ(StatusRouterRegister(kHandlers[68]), EFI_SUCCESS);
  EXPECT_EQ(Tables()[0]->Handlers[7], reinterpret_cast<UINT64>(kHandlers[68]));
  EXPECT_EQ(Tables()[1]->NumberOfEntries, 2U);
}

TEST(StatusRouterPeiEntryTest, ReplacesAStatusCodePpiThatIsThereAlready) {
  FakePeiServices Services;
  static constexpr EFI_PEI_PROGRESS_CODE_PPI kEarlier{nullptr};
  static constexpr EFI_PEI_PPI_DESCRIPTOR kEarlierDescriptor{
      kLastPpi, &EFI_PEI_PROGRESS_CODE_PPI::kGuid, &kEarlier};
  Services.Install(kEarlierDescriptor);
  ASSERT_EQ(StatusRouterPeiImageEntry(nullptr, Services.Table()), EFI_SUCCESS);
  EXPECT_EQ(Services.Find<EFI_PEI_PROGRESS_CODE_PPI>()->ReportStatusCode, StatusRouterReport);
}

}  // namespace
