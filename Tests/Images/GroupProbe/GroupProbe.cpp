// A boot manager for the multicast test. On the first interface it configures an IPv4 instance
// as 10.0.2.15/24, joins the group 239.1.2.3, stays a member for sixteen seconds and leaves it.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/Bds.h>
#include <Protocol/Ip4.h>

namespace {

constexpr EFI_IPv4_ADDRESS kGroup = {{239, 1, 2, 3}};
constexpr UINTN kStepMicroseconds = 10'000;
// 16 s: well past the second unsolicited report, which comes ten service ticks after the join;
// on a loaded host the guest loses ticks, so those ten take longer than ten seconds.
constexpr UINTN kMemberSteps = 1'600;
constexpr UINT8 kUdp = 17;

void Stall(UINTN Steps) {
  for (UINTN Step = 0; Step < Steps; ++Step) gBS->Stall(kStepMicroseconds);
}

EFI_IP4_PROTOCOL* NewInstance() {
  const PoolVector<EFI_HANDLE> Services = LocateHandles(&EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid);
  WriteDebugMessage(DEBUG_INFO, "GroupProbe: %d services\n", Services.size());
  if (Services.empty()) return nullptr;
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  EFI_HANDLE Child = nullptr;
  EFI_IP4_PROTOCOL* Ip4 = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Services[0], &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid,
                                    reinterpret_cast<void**>(&Binding))) ||
      EFI_ERROR(Binding->CreateChild(Binding, &Child)) || EFI_ERROR(HandleProtocol(Child, Ip4))) {
    return nullptr;
  }
  return Ip4;
}

void Probe() {
  EFI_IP4_PROTOCOL* Ip4 = NewInstance();
  if (Ip4 == nullptr) return;
  EFI_IP4_CONFIG_DATA Config = {};
  Config.DefaultProtocol = kUdp;
  Config.StationAddress = {{10, 0, 2, 15}};
  Config.SubnetMask = {{255, 255, 255, 0}};
  Config.TimeToLive = 64;
  WriteDebugMessage(DEBUG_INFO, "GroupProbe: configure %r\n", Ip4->Configure(Ip4, &Config));
  WriteDebugMessage(DEBUG_INFO, "GroupProbe: join %r\n", Ip4->Groups(Ip4, true, &kGroup));
  Stall(kMemberSteps);
  WriteDebugMessage(DEBUG_INFO, "GroupProbe: leave %r\n", Ip4->Groups(Ip4, false, &kGroup));
}

void EFIAPI Enter(EFI_BDS_ARCH_PROTOCOL*) {
  for (EFI_HANDLE Handle : LocateHandles(nullptr))
    gBS->ConnectController(Handle, nullptr, nullptr, true);
  Probe();
  WriteDebugMessage(DEBUG_INFO, "GroupProbe: done\n");
  for (;;) gBS->Stall(kStepMicroseconds);
}

EFI_BDS_ARCH_PROTOCOL mBds{Enter};

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) { return InstallProtocol(Image, mBds); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
