// A configuration database protocol with nothing but the getters and setters of plain settings.
#include <Host/MmTest.h>
#include <Protocol/Pcd.h>

namespace {

HostSettings* mSettings = nullptr;

template <typename T>
T EFIAPI Get(UINTN Token) {
  return static_cast<T>(mSettings->Values[Token]);
}

template <typename T>
EFI_STATUS EFIAPI Set(UINTN Token, T Value) {
  mSettings->Values[Token] = Value;
  return EFI_SUCCESS;
}

PCD_PROTOCOL mProtocol{};

}  // namespace

HostSettings::HostSettings() {
  mSettings = this;
  mProtocol.Get8 = Get<UINT8>;
  mProtocol.Get16 = Get<UINT16>;
  mProtocol.Get32 = Get<UINT32>;
  mProtocol.Get64 = Get<UINT64>;
  mProtocol.GetBool = Get<BOOLEAN>;
  mProtocol.Set8 = Set<UINT8>;
  mProtocol.Set16 = Set<UINT16>;
  mProtocol.Set32 = Set<UINT32>;
  mProtocol.Set64 = Set<UINT64>;
  mProtocol.SetBool = Set<BOOLEAN>;
  HostDxe::Install(mProtocol);
}
