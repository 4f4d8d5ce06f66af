// An SMBIOS table as the firmware, or QEMU behind it, may hand it over: every structure that the
// walk finds is printed at the fullest level, and the bytes are read once more as an event log.
// The first two bytes give the table's version, so that every version gate opens somewhere.
#include <vector>

#include <Host/Shell/ShellTest.h>
#include <Library/HiiLib.h>

#include "../../ShellPkg/Library/UefiShellDebug1CommandsLib/Debug1Strings.h"
#include "../../ShellPkg/Library/UefiShellDebug1CommandsLib/SmbiosView/SmbiosView.h"
#include "FuzzTarget.h"

namespace {

constexpr UINT8 kEventLog = 15;

class Viewer : public ShellTest {
 public:
  Viewer() { gDebug1Strings = HiiPublishPackages(kDebug1StringsGuid, nullptr, {kDebug1Strings}); }
  void TestBody() override {}

  void Show(const std::vector<UINT8>& Table) {
    Console.Transcript.clear();
    const UINT8* const End = Table.data() + Table.size();
    mSmbiosViewTableEnd = End;
    for (const UINT8* Position = Table.data(); Position < End;) {
      const UINT8* const Next = SmbiosViewNextStructure(Position, End);
      if (Next == nullptr) break;
      // The event log structure names a memory address of its own, which is read unchecked.
      if (Position[0] != kEventLog) {
        const UINT8* Structure = Position;
        SmbiosViewPrintStructure(&Structure, SHOW_ALL);
      }
      Position = Next;
    }
    SmbiosViewShowEventLogRecords(Table.data(), static_cast<UINT16>(Table.size()));
    mSmbiosViewTableEnd = nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Viewer* const Machine = new Viewer;
  StartFuzzInput();
  if (Size < 2 || Size > 0xFFFF) return 0;
  mSmbiosViewMajor = Data[0];
  mSmbiosViewMinor = Data[1];
  // A table of its own size, so that the sanitizer sees any read past its end.
  Machine->Show(std::vector<UINT8>(Data + 2, Data + Size));
  return 0;
}
