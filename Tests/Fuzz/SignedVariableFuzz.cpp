// The data of a time-based authenticated write, as any caller of SetVariable can pass it: the
// descriptor, its PKCS#7 SignedData and the payload, verified by the authenticated-variable
// library inside the variable driver. The first byte picks the variable: a private one, or one of
// the secure-boot key databases.
#include <Guid/GlobalVariable.h>
#include <Guid/ImageAuthentication.h>

#include "../../VexModulePkg/Universal/Variable/RuntimeDxe/Test/NvStoreFixture.h"
#include "MmRig.h"

namespace {

constexpr UINT32 kTimeBased = 0x27;  // NV, BS, RT, time-based.

struct Target {
  const CHAR16* Name;
  const EFI_GUID* Guid;
};
const Target kTargets[] = {{u"Private", &kTestGuid},
                           {u"db", &kImageSecurityDatabaseGuid},
                           {u"KEK", &kGlobalVariableGuid},
                           {u"PK", &kGlobalVariableGuid}};

class VariableDriver : public NvStoreTest {
 public:
  void Start() { Boot(); }
  EFI_STATUS Write(const Target& Variable, UINT32 Attributes, std::span<const UINT8> Data) {
    return Variables->SetVariable(Variable.Name, Variable.Guid, Attributes, Data.size(),
                                  const_cast<UINT8*>(Data.data()));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using Rig = MmRig<VariableDriver>;
  auto& Driver = Rig::Once(Rig::Phase::OsRuntime, [](auto& Driver) { Driver.Start(); });
  if (Size < 1) return 0;
  StartFuzzInput();
  const Target& Variable = kTargets[Data[0] % std::size(kTargets)];
  const UINT32 Attributes = (Data[0] & 0x80) ? kTimeBased | EFI_VARIABLE_APPEND_WRITE : kTimeBased;
  Driver.Write(Variable, Attributes, FuzzInput(Data + 1, Size - 1));
  return 0;
}
