// Dependency expressions, and the order in which modules run.
#include <Library/DependencyLib.h>
#include <Library/PeCoffLib.h>
#include <Pi/Dependency.h>
#include <Ppi/LoadFile.h>

#include "Dispatcher.h"
#include "Foundation.h"

namespace {

using testing::ElementsAre;

Bytes Push(UINT32 Number) { return Join({{EFI_DEP_PUSH}, Raw(Guid(Number))}); }

TEST(DependencyExpression, FollowsItsOperatorsAndIsFalseWhenMalformed) {
  const auto Nested = [](UINTN Depth) {
    return Join({Bytes(Depth, EFI_DEP_TRUE), Bytes(Depth - 1, EFI_DEP_AND), {EFI_DEP_END}});
  };
  const std::pair<Bytes, bool> kCases[] = {
      {Join({Push(1), {EFI_DEP_END}}), true},
      {Join({Push(0), {EFI_DEP_END}}), false},
      {Join({Push(0), {EFI_DEP_NOT, EFI_DEP_END}}), true},
      {Join({Push(0), Push(1), {EFI_DEP_AND, EFI_DEP_END}}), false},
      {Join({Push(1), Push(0), {EFI_DEP_AND, EFI_DEP_END}}), false},
      {Join({Push(0), Push(1), {EFI_DEP_OR, EFI_DEP_END}}), true},
      {Join({Push(1), {EFI_DEP_FALSE, EFI_DEP_OR, EFI_DEP_END}}), true},
      {Nested(64), true},
      {Nested(65), false},
      {{EFI_DEP_TRUE, EFI_DEP_TRUE, EFI_DEP_END}, false},
      {{EFI_DEP_TRUE, EFI_DEP_OR, EFI_DEP_END}, false},
      {{EFI_DEP_NOT, EFI_DEP_END}, false},
      {{EFI_DEP_SOR, EFI_DEP_TRUE, EFI_DEP_END}, false},
      {{EFI_DEP_TRUE}, false},
      {{EFI_DEP_PUSH, 1, EFI_DEP_END}, false},
  };
  for (const auto& Case : kCases) {
    const auto IsInstalled = [](const EFI_GUID& Name) { return Name == Guid(1); };
    EXPECT_EQ(EvaluateDependencyExpression(Case.first, IsInstalled), Case.second) << &Case - kCases;
  }
}

Bytes Module(UINT32 Number, UINT32 Needs = 0) {
  if (Needs == 0) return File(Guid(Number), EFI_FV_FILETYPE_PEIM, {});
  return File(Guid(Number), EFI_FV_FILETYPE_PEIM,
              {Section(EFI_SECTION_PEI_DEPEX, Join({Push(Needs), {EFI_DEP_END}}))});
}

Bytes Apriori(const auto... Numbers) {
  return File(kPeiAprioriFileGuid, EFI_FV_FILETYPE_FREEFORM,
              {Section(EFI_SECTION_RAW, Join({Raw(Guid(Numbers))...}))});
}

// A second load-file PPI makes every file a module that installs its own name as a PPI.
class Dispatch : public Foundation {
 protected:
  void Start(const Bytes& BootVolume) {
    Foundation::Start(BootVolume);
    static constexpr EFI_PEI_LOAD_FILE_PPI kLoader{LoadFile};
    Install(kLoader.kGuid, &kLoader);
  }

  static inline std::vector<UINT32> Ran;
  static inline std::map<UINT32, std::function<void(EFI_PEI_FILE_HANDLE)>> Actions;
  static inline std::map<UINT32, UINT32> Authentication;

 private:
  static UINT32 NumberOf(EFI_PEI_FILE_HANDLE File) { return static_cast<EFI_GUID*>(File)->Data1; }

  static EFI_STATUS EFIAPI Entry(EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES**) {
    Ran.push_back(NumberOf(File));
    Install(Guid(NumberOf(File)));
    if (const auto& Action = Actions[NumberOf(File)]) Action(File);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LoadFile(const EFI_PEI_LOAD_FILE_PPI*, EFI_PEI_FILE_HANDLE File,
                                    UINT64* Address, UINT64*, UINT64* EntryPoint, UINT32* State) {
    static constexpr EFI_IMAGE_NT_HEADERS64 kImage{
        .Signature = EFI_IMAGE_NT_SIGNATURE, .FileHeader = {.Machine = EFI_IMAGE_MACHINE_X64}};
    *Address = ToAddress(&kImage);
    *EntryPoint = ToAddress(Entry);
    *State = Authentication[NumberOf(File)];
    return EFI_SUCCESS;
  }
};

TEST_F(Dispatch, AprioriFilesComeFirstInTheirOwnVolumeOnly) {
  Start(Volume({Module(9, 99), Module(3, 2), Module(2, 13), Module(1, 99), Apriori(77U, 1U, 1U)}));
  UINT8* const Second =
      Keep(Volume({Apriori(12U, 11U, 13U), Module(11, 99), Module(12), Module(13)}));
  Actions[1] = [&](EFI_PEI_FILE_HANDLE) {
    // Enough volumes to move the records under the dispatcher.
    for (int Index = 0; Index < 10; ++Index) {
      PeiSvcInstallFvInfoPpi(true, kFirmwareFileSystem2Guid, Index == 0 ? Second : Keep(Volume({})),
                             0, nullptr, nullptr, 0);
    }
  };
  DispatchModules(Core, Sec);
  EXPECT_THAT(Ran, ElementsAre(1, 12, 11, 13, 2, 3));
}

TEST_F(Dispatch, UnverifiedModulesWaitForASecurityPpi) {
  Start(Volume({Module(1), Module(2), Module(3), Module(4)}));
  Authentication = {{1, 0x06}, {2, 0x0A}, {3, 0x02}};
  const EFI_PEI_SECURITY2_PPI DeferFailed{[](const EFI_PEI_SERVICES**, const EFI_PEI_SECURITY2_PPI*,
                                             UINT32 Status, void*, void*, BOOLEAN* Defer) EFIAPI {
    *Defer = (Status & EFI_AUTH_STATUS_TEST_FAILED) != 0;
    return EFI_SUCCESS;
  }};
  const EFI_PEI_SECURITY2_PPI NeverAsked{};
  Actions[4] = [&](EFI_PEI_FILE_HANDLE) {
    Install(EFI_PEI_SECURITY2_PPI::kGuid, &DeferFailed);
    Install(EFI_PEI_SECURITY2_PPI::kGuid, &NeverAsked);
  };
  DispatchModules(Core, Sec);
  EXPECT_THAT(Ran, ElementsAre(3, 4, 1));
}

TEST_F(Dispatch, ARegisteredModuleRunsAgainOnceThereIsMemory) {
  Start(Volume({Module(1), Module(2, 50)}));
  std::vector<EFI_STATUS> Answers;
  Actions[1] = Actions[2] = [&](EFI_PEI_FILE_HANDLE File) {
    EXPECT_EQ(Table().RegisterForShadow(&Answers), EFI_NOT_FOUND);
    Answers.push_back(Table().RegisterForShadow(File));
  };
  DispatchModules(Core, Sec);
  Core.PeiMemoryInstalled = true;
  Table().SetBootMode(Services(), BOOT_ON_S3_RESUME);
  DispatchModules(Core, Sec);
  EXPECT_THAT(Ran, ElementsAre(1));

  Table().SetBootMode(Services(), BOOT_WITH_FULL_CONFIGURATION);
  Install(Guid(50));
  DispatchModules(Core, Sec);
  EXPECT_THAT(Ran, ElementsAre(1, 1, 2, 2));
  EXPECT_THAT(Answers,
              ElementsAre(EFI_SUCCESS, EFI_ALREADY_STARTED, EFI_SUCCESS, EFI_ALREADY_STARTED));
}

}  // namespace
