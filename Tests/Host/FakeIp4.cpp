// The fake IPv4 service.
#include <algorithm>
#include <cstring>

#include <Host/FakeIp4.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>

namespace {

FakeIp4::Child& ChildOf(EFI_IP4_PROTOCOL* This) { return *reinterpret_cast<FakeIp4::Child*>(This); }

// The receive data with room for a second fragment entry right after it.
struct ReceiveBlock {
  EFI_IP4_RECEIVE_DATA Data;
  EFI_IP4_FRAGMENT_DATA Second;
};
static_assert(offsetof(ReceiveBlock, Second) == sizeof(EFI_IP4_RECEIVE_DATA));

struct Delivery {
  ReceiveBlock Block;
  EFI_IP4_HEADER Header;
  std::vector<UINT8> Bytes;
};

void EFIAPI OnRecycle(EFI_EVENT Event, void* Context) {
  gBS->CloseEvent(Event);
  delete static_cast<Delivery*>(Context);
}

EFI_STATUS EFIAPI GetModeData(EFI_IP4_PROTOCOL* This, EFI_IP4_MODE_DATA* Mode,
                              EFI_MANAGED_NETWORK_CONFIG_DATA*, EFI_SIMPLE_NETWORK_MODE* Snp) {
  FakeIp4::Child& Self = ChildOf(This);
  if (Mode != nullptr) {
    *Mode = {};
    Mode->IsStarted = Self.Configured;
    Mode->ConfigData = Self.Config;
    Mode->IsConfigured = Self.Configured;
    Mode->MaxPacketSize = 1480;
  }
  if (Snp != nullptr) {
    *Snp = {};
    std::memcpy(Snp->CurrentAddress.Addr, FakeIp4::kMac, 6);
    Snp->HwAddressSize = 6;
    Snp->MediaPresent = true;
  }
  return EFI_SUCCESS;
}

// Completes a receive with a copy of the datagram, in two fragments so that gathering is seen.
void Hand(EFI_IP4_COMPLETION_TOKEN& Token, const FakeIp4::Sent& Datagram) {
  auto* const Packet = new Delivery{};
  Packet->Bytes = Datagram.Data;
  Packet->Header.SourceAddress = Datagram.Source;
  Packet->Header.DestinationAddress = Datagram.Destination;
  Packet->Header.Protocol = Datagram.Protocol;
  Packet->Block.Data.Header = &Packet->Header;
  Packet->Block.Data.HeaderLength = sizeof(EFI_IP4_HEADER);
  Packet->Block.Data.DataLength = static_cast<UINT32>(Packet->Bytes.size());
  const UINT32 Half = static_cast<UINT32>(Packet->Bytes.size() / 2);
  Packet->Block.Data.FragmentCount = 2;
  EFI_IP4_FRAGMENT_DATA* const Fragments = Packet->Block.Data.FragmentTable;
  Fragments[0] = {Half, Packet->Bytes.data()};
  Fragments[1] = {static_cast<UINT32>(Packet->Bytes.size()) - Half, Packet->Bytes.data() + Half};
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnRecycle, Packet,
                   &Packet->Block.Data.RecycleSignal);
  Token.Status = EFI_SUCCESS;
  Token.Packet.RxData = &Packet->Block.Data;
  gBS->SignalEvent(Token.Event);
}

EFI_STATUS AbortReceives(FakeIp4::Child& Self) {
  while (!Self.Receives.empty()) {
    EFI_IP4_COMPLETION_TOKEN* const Token = Self.Receives.front();
    Self.Receives.pop_front();
    Token->Status = EFI_ABORTED;
    gBS->SignalEvent(Token->Event);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure(EFI_IP4_PROTOCOL* This, const EFI_IP4_CONFIG_DATA* Config) {
  FakeIp4::Child& Self = ChildOf(This);
  AbortReceives(Self);
  Self.Held.clear();
  if (Config == nullptr) {
    Self.Configured = false;
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status = Self.Owner->ConfigureResult;
  if (EFI_ERROR(Status) && Status != EFI_NO_MAPPING) return Status;
  Self.Config = *Config;
  Self.Configured = true;
  return Status;
}

EFI_STATUS EFIAPI Groups(EFI_IP4_PROTOCOL*, BOOLEAN, const EFI_IPv4_ADDRESS*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Routes(EFI_IP4_PROTOCOL* This, BOOLEAN Delete, const EFI_IPv4_ADDRESS* Subnet,
                         const EFI_IPv4_ADDRESS* Mask, const EFI_IPv4_ADDRESS* Gateway) {
  FakeIp4::Child& Self = ChildOf(This);
  if (!Self.Configured) return EFI_NOT_STARTED;
  if (Delete) return EFI_NOT_FOUND;
  Self.Routes.push_back({*Subnet, *Mask, *Gateway});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Transmit(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  FakeIp4::Child& Self = ChildOf(This);
  if (!Self.Configured) return EFI_NOT_STARTED;
  if (Self.Owner->ConfigureResult == EFI_NO_MAPPING) return EFI_NO_MAPPING;
  const EFI_IP4_TRANSMIT_DATA& Data = *Token->Packet.TxData;
  FakeIp4::Sent Datagram{
      Self.Config.StationAddress, Data.DestinationAddress, Self.Config.DefaultProtocol, {}};
  const EFI_IP4_FRAGMENT_DATA* const Fragments = Data.FragmentTable;
  for (UINT32 Index = 0; Index < Data.FragmentCount; ++Index) {
    const auto* const Bytes = static_cast<const UINT8*>(Fragments[Index].FragmentBuffer);
    Datagram.Data.insert(Datagram.Data.end(), Bytes, Bytes + Fragments[Index].FragmentLength);
  }
  Self.Owner->Outbox.push_back(std::move(Datagram));
  if (Self.Owner->OnTransmit) Self.Owner->OnTransmit();
  Token->Status = EFI_SUCCESS;
  gBS->SignalEvent(Token->Event);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Receive(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  FakeIp4::Child& Self = ChildOf(This);
  if (!Self.Configured) return EFI_NOT_STARTED;
  if (Self.Owner->ConfigureResult == EFI_NO_MAPPING) return EFI_NO_MAPPING;
  if (std::find(Self.Receives.begin(), Self.Receives.end(), Token) != Self.Receives.end()) {
    return EFI_ACCESS_DENIED;
  }
  if (!Self.Held.empty()) {
    const FakeIp4::Sent Datagram = std::move(Self.Held.front());
    Self.Held.pop_front();
    Hand(*Token, Datagram);
    return EFI_SUCCESS;
  }
  Self.Receives.push_back(Token);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Cancel(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  FakeIp4::Child& Self = ChildOf(This);
  if (Token == nullptr) return AbortReceives(Self);
  const auto Found = std::find(Self.Receives.begin(), Self.Receives.end(), Token);
  if (Found == Self.Receives.end()) return EFI_NOT_FOUND;
  Self.Receives.erase(Found);
  Token->Status = EFI_ABORTED;
  gBS->SignalEvent(Token->Event);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Poll(EFI_IP4_PROTOCOL* This) {
  FakeIp4::Child& Self = ChildOf(This);
  if (Self.Owner->OnPoll) Self.Owner->OnPoll();
  return EFI_SUCCESS;
}

// PciRoot(0)/Pci(3,0)/MAC(525400123456,1)
std::vector<UINT8> NicPath() {
  std::vector<UINT8> Path = {2, 1, 12, 0, 0x41, 0xD0, 0x0A, 0x03, 0, 0, 0, 0,  // ACPI
                             1, 1, 6,  0, 0,    3};                            // PCI
  const std::vector<UINT8> Mac = {3, 11, 37, 0};
  Path.insert(Path.end(), Mac.begin(), Mac.end());
  Path.insert(Path.end(), FakeIp4::kMac, FakeIp4::kMac + 6);
  Path.insert(Path.end(), 26, 0);
  Path.push_back(1);
  const std::vector<UINT8> End = {0x7F, 0xFF, 4, 0};
  Path.insert(Path.end(), End.begin(), End.end());
  return Path;
}

}  // namespace

FakeIp4::FakeIp4() : mPath(NicPath()) {
  InstallDevicePathProtocols();
  mBinding.Protocol.CreateChild = CreateChild;
  mBinding.Protocol.DestroyChild = DestroyChild;
  mBinding.Owner = this;
  gBS->InstallMultipleProtocolInterfaces(&mController, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                         mPath.data(), &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid,
                                         &mBinding.Protocol, nullptr);
}

FakeIp4::~FakeIp4() {
  for (Child* Each : mChildren) delete Each;
}

void FakeIp4::Uninstall() {
  while (!mChildren.empty()) DestroyChild(&mBinding.Protocol, mChildren.front()->Handle);
  gBS->UninstallMultipleProtocolInterfaces(mController, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid,
                                           &mBinding.Protocol, nullptr);
}

std::vector<FakeIp4::Child*> FakeIp4::Live() const { return mChildren; }

EFI_STATUS EFIAPI FakeIp4::CreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* Handle) {
  FakeIp4& Self = *reinterpret_cast<Binding*>(This)->Owner;
  auto* const New = new Child;
  New->Owner = &Self;
  New->Protocol = {GetModeData, Configure, Groups, Routes, Transmit, Receive, Cancel, Poll};
  gBS->InstallMultipleProtocolInterfaces(Handle, &EFI_IP4_PROTOCOL::kGuid, &New->Protocol, nullptr);
  New->Handle = *Handle;
  Self.mChildren.push_back(New);
  ++Self.Created;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeIp4::DestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE Handle) {
  FakeIp4& Self = *reinterpret_cast<Binding*>(This)->Owner;
  const auto Found = std::find_if(Self.mChildren.begin(), Self.mChildren.end(),
                                  [&](const Child* Each) { return Each->Handle == Handle; });
  if (Found == Self.mChildren.end()) return EFI_SUCCESS;  // Being destroyed, or gone.
  Child* const Gone = *Found;
  Self.mChildren.erase(Found);
  // Uninstalling stops the driver that holds the child, which may come back here.
  if (EFI_ERROR(gBS->UninstallMultipleProtocolInterfaces(Handle, &EFI_IP4_PROTOCOL::kGuid,
                                                         &Gone->Protocol, nullptr))) {
    Self.mChildren.push_back(Gone);
    return EFI_ACCESS_DENIED;
  }
  AbortReceives(*Gone);
  delete Gone;
  ++Self.Destroyed;
  return EFI_SUCCESS;
}

int FakeIp4::Deliver(const EFI_IPv4_ADDRESS& Source, const EFI_IPv4_ADDRESS& Destination,
                     UINT8 Protocol, const std::vector<UINT8>& Data) {
  int Taken = 0;
  for (Child* Each : std::vector<Child*>(mChildren)) {
    if (!Each->Configured || Each->Config.DefaultProtocol != Protocol) continue;
    if (Each->Receives.empty()) {
      if (!Holds) continue;
      Each->Held.push_back({Source, Destination, Protocol, Data});
    } else {
      EFI_IP4_COMPLETION_TOKEN* const Token = Each->Receives.front();
      Each->Receives.pop_front();
      Hand(*Token, {Source, Destination, Protocol, Data});
    }
    ++Taken;
  }
  return Taken;
}
