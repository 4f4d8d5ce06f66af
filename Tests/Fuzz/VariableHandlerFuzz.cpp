// Requests to the variable driver's MM handler, as the operating system can send them.
#include "../../VexModulePkg/Universal/Variable/RuntimeDxe/Test/NvStoreFixture.h"
#include "MmRig.h"

namespace {

class VariableDriver : public NvStoreTest {
 public:
  void Start() {
    Boot();
    Set(u"Kept", kNvBsRt, Bytes(40, 1));
    Set(u"Volatile", kBs | 4, Bytes(8, 2));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using Rig = MmRig<VariableDriver>;
  auto& Driver = Rig::Once(Rig::Phase::OsRuntime, [](auto& Driver) { Driver.Start(); });
  StartFuzzInput();
  Driver.Send(MM_VARIABLE_PROTOCOL::kGuid, FuzzInput(Data, Size));
  return 0;
}
