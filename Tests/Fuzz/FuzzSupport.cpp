// The parts of the host test main that the fuzz targets need without GoogleTest's runner.
#include <cstdio>
#include <cstdlib>

#include <Host/FakeHardware.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>

[[gnu::weak]] const CHAR8 gImageBaseName[] = "FuzzTarget";
[[gnu::weak]] const EFI_GUID gImageFileGuid = "5B0C7E52-6A41-4C0B-9D37-1E8F2A64C9D4"_guid;

// Input must never trip an assertion: print the log and stop, so that libFuzzer keeps the input.
void StopAfterAssertion() {
  const std::string& Log = Machine().DebugLog;
  std::fputs(Log.substr(Log.size() > 4096 ? Log.size() - 4096 : 0).c_str(), stderr);
  std::abort();
}

// A request for more memory than the host has fails, as it would in SMRAM; firmware keeps what it
// allocates until a reset.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:detect_leaks=0";
}
