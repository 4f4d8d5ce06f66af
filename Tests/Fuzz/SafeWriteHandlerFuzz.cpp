// Requests to the fault-tolerant-write driver's MM handler, while DXE may still send them.
#include "../../VexModulePkg/Universal/FaultTolerantWriteDxe/Test/FtwFixture.h"
#include "MmRig.h"

namespace {

class SafeWriteDriver : public FtwTest {
 public:
  void Start() { Boot(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using Rig = MmRig<SafeWriteDriver>;
  auto& Driver = Rig::Once(Rig::Phase::Dxe, [](auto& Driver) { Driver.Start(); });
  StartFuzzInput();
  Driver.Send(MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid, FuzzInput(Data, Size));
  return 0;
}
