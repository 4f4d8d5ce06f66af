// Runs each test of a program in a process of its own.
#include <string_view>
#include <vector>

#include <fnmatch.h>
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

// Whether Name passes a filter in the test framework's form: patterns with "*" and "?", separated
// by ":", and after a "-" the patterns of the tests left out.
bool IsSelected(std::string_view Filter, const std::string& Name) {
  const auto MatchesOne = [&Name](std::string_view Patterns) {
    for (size_t Start = 0; Start <= Patterns.size();) {
      const size_t End = std::min(Patterns.find(':', Start), Patterns.size());
      const std::string Pattern{Patterns.substr(Start, End - Start)};
      if (!Pattern.empty() && fnmatch(Pattern.c_str(), Name.c_str(), 0) == 0) return true;
      Start = End + 1;
    }
    return false;
  };
  const size_t Minus = std::min(Filter.find('-'), Filter.size());
  const std::string_view Included = Filter.substr(0, Minus);
  const std::string_view Excluded = Filter.substr(std::min(Minus + 1, Filter.size()));
  return (Included.empty() || MatchesOne(Included)) && !MatchesOne(Excluded);
}

}  // namespace

int main(int Count, char** Arguments) {
  testing::InitGoogleMock(&Count, Arguments);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  testing::UnitTest& Tests = *testing::UnitTest::GetInstance();
  const std::string Filter = GTEST_FLAG_GET(filter);
  std::vector<std::string> Names;
  for (int SuiteIndex = 0; SuiteIndex < Tests.total_test_suite_count(); ++SuiteIndex) {
    const testing::TestSuite& Suite = *Tests.GetTestSuite(SuiteIndex);
    for (int Index = 0; Index < Suite.total_test_count(); ++Index) {
      std::string Name = std::string{Suite.name()} + "." + Suite.GetTestInfo(Index)->name();
      if (IsSelected(Filter, Name)) Names.push_back(std::move(Name));
    }
  }
  // A filter that picks one test keeps it in this process, for the debugger's sake. Tests that
  // share a process would share the firmware's globals, which each expects to find fresh.
  if (Filter != "*" && Names.size() <= 1) return RUN_ALL_TESTS();

  delete Tests.listeners().Release(Tests.listeners().default_result_printer());
  Tests.listeners().Append(new FailurePrinter);
  UINTN Failures = 0;
  for (const std::string& Name : Names) {
    if (PassesAlone(Name)) continue;
    std::cout << "FAILED " << Name << "\n";
    ++Failures;
  }
  std::cout << Names.size() - Failures << " passed, " << Failures << " failed\n";
  return Failures == 0 && !Names.empty() ? 0 : 1;
}
