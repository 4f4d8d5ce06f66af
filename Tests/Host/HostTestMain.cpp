// Runs each test of a program in a process of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>

[[gnu::weak]] const CHAR8 gImageBaseName[] = "HostTest";
[[gnu::weak]] const EFI_GUID gImageFileGuid = "5B0C7E52-6A41-4C0B-9D37-1E8F2A64C9D3"_guid;

void StopAfterAssertion() {
  const std::string& Log = Machine().DebugLog;
  const UINTN Start = Log.rfind("ASSERT ");
  throw AssertionStop{Start == Log.npos ? "ASSERT" : Log.substr(Start)};
}

// Firmware keeps what it allocates until the machine is reset.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// Prints nothing but failures.
class FailurePrinter : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& Result) override {
    if (Result.failed()) std::cout << Result << std::endl;
  }
};

bool PassesAlone(const std::string& Name) {
  std::cout.flush();
  const pid_t Child = fork();
  if (Child == 0) {
    GTEST_FLAG_SET(filter, Name);
    const int Result = RUN_ALL_TESTS();
    if (Result != 0) std::cout << "Debug log:\n" << Machine().DebugLog;
    std::cout.flush();
    _exit(Result);
  }
  int Status = -1;
  return Child > 0 && waitpid(Child, &Status, 0) == Child && Status == 0;
}

}  // namespace

int main(int Count, char** Arguments) {
  testing::InitGoogleMock(&Count, Arguments);
  // A run with a filter stays in this process, for the debugger's sake.
  if (GTEST_FLAG_GET(list_tests) || GTEST_FLAG_GET(filter) != "*") return RUN_ALL_TESTS();

  testing::UnitTest& Tests = *testing::UnitTest::GetInstance();
  delete Tests.listeners().Release(Tests.listeners().default_result_printer());
  Tests.listeners().Append(new FailurePrinter);

  int Failures = 0;
  for (int SuiteIndex = 0; SuiteIndex < Tests.total_test_suite_count(); ++SuiteIndex) {
    const testing::TestSuite& Suite = *Tests.GetTestSuite(SuiteIndex);
    for (int Index = 0; Index < Suite.total_test_count(); ++Index) {
      const std::string Name = std::string{Suite.name()} + "." + Suite.GetTestInfo(Index)->name();
      if (PassesAlone(Name)) continue;
      std::cout << "FAILED " << Name << "\n";
      ++Failures;
    }
  }
  std::cout << Tests.total_test_count() - Failures << " passed, " << Failures << " failed\n";
  return Failures == 0 && Tests.total_test_count() > 0 ? 0 : 1;
}
