// A boot option as the variable store holds it, written by the OS or another boot: the boot
// manager reads and checks it through BootOrder, compares it with the others and connects the
// device path it names.
#include "../../VexModulePkg/Library/UefiBootManagerLib/Test/BootManagerTest.h"
#include "FuzzTarget.h"

namespace {

class BootManager : public BootManagerTest {
 public:
  void TestBody() override {}
  void Run(std::span<const UINT8> Option) {
    SetGlobal(u"Boot0001", Bytes(Option.begin(), Option.end()));
    SetGlobal(u"BootOrder", Bytes{1, 0});
    UINTN Count = 0;
    LOAD_OPTION_RECORD* const Options = BmGetBootOptionList(&Count);
    for (UINTN Index = 0; Index < Count; ++Index) {
      BmFindLoadOption(&Options[Index], Options, Count);
      EFI_HANDLE Handle = nullptr;
      BmConnectDevicePath(Options[Index].FilePath, &Handle);
    }
    BmFreeLoadOptions(Options, Count);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static BootManager* const Manager = new BootManager;
  StartFuzzInput();
  Manager->Run(FuzzInput(Data, Size));
  return 0;
}
