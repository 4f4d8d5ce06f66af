// What a DHCP server sends as the target of an iSCSI attempt: the first byte chooses the address
// family and whether the text is a DHCPv4 root path or a DHCPv6 boot file URL, the rest is the
// text, without a NUL.
#include <memory>

#include "../../NetworkPkg/SanInitiatorDxe/IScsiDhcp.h"
#include "FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  StartFuzzInput();
  const std::span<const UINT8> Input = FuzzInput(Data, Size);
  if (Input.empty()) return 0;
  // A buffer of the text's own size, so that a read past it is seen.
  const UINTN Length = Input.size() - 1;
  const auto Text = std::make_unique<CHAR8[]>(Length == 0 ? 1 : Length);
  std::copy(Input.begin() + 1, Input.end(), Text.get());
  ISCSI_ATTEMPT_RECORD Attempt{};
  Attempt.SessionConfigData.IpMode = Input[0] % 3;
  Attempt.AutoConfigFamily = (Input[0] & 4) != 0 ? kIScsiFamily6 : kIScsiFamily4;
  IScsiParseRootPath(Text.get(), Length, Attempt, (Input[0] & 8) != 0);
  return 0;
}
