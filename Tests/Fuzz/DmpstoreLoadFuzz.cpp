// A variable store file that dmpstore -l is given: every record is read and checked, and what
// passes is used as the command uses it, name and data in full.
#include <Host/DxeTest.h>

#include "../../ShellPkg/Library/UefiShellDebug1CommandsLib/DmpstoreFile.h"
#include "FuzzTarget.h"

namespace {

class Firmware : public DxeTest {
 public:
  void TestBody() override {}
  void Load(ByteSpan File) {
    PoolVector<DmpstoreRecord> Records;
    if (EFI_ERROR(DmpstoreParseFile(File, Records))) return;
    for (const DmpstoreRecord& Record : Records) {
      gRT->SetVariable(Record.Name.CStr(), &Record.Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                       Record.Data.size(), const_cast<UINT8*>(Record.Data.data()));
    }
    Variables.All.clear();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Firmware* const Machine = new Firmware;
  StartFuzzInput();
  Machine->Load(FuzzInput(Data, Size));
  return 0;
}
