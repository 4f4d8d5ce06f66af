// A boot manager for the TCP test. On the first interface it connects a TCP child as 10.0.2.15/24
// to an echo peer at 10.0.2.100:7, sends 64 KiB in pieces of 8 KiB, reads the echo back, checks
// it and aborts the connection; each step is logged.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Bds.h>
#include <Protocol/Tcp4.h>
#include <Support/PoolPtr.h>

namespace {

constexpr UINTN kTotal = 65536;
constexpr UINT32 kPiece = 8192;
constexpr UINTN kPolls = 2'000'000;

bool mDone[3] = {};  // Connect, transmit and receive, close.

void EFIAPI SetFlag(EFI_EVENT, void* Context) { *static_cast<bool*>(Context) = true; }

// Polls until the flag is set; false when that never happens.
bool WaitFor(EFI_TCP4_PROTOCOL* Tcp, bool& Flag) {
  for (UINTN Poll = 0; Poll < kPolls && !Flag; ++Poll) Tcp->Poll(Tcp);
  return Flag;
}

EFI_TCP4_PROTOCOL* NewChild() {
  const PoolVector<EFI_HANDLE> Services = LocateHandles(&EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid);
  WriteDebugMessage(DEBUG_INFO, "TcpProbe: %d services\n", Services.size());
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  EFI_HANDLE Child = nullptr;
  EFI_TCP4_PROTOCOL* Tcp = nullptr;
  if (Services.empty() ||
      EFI_ERROR(gBS->HandleProtocol(Services[0], &EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid,
                                    reinterpret_cast<void**>(&Binding))) ||
      EFI_ERROR(Binding->CreateChild(Binding, &Child)) || EFI_ERROR(HandleProtocol(Child, Tcp))) {
    return nullptr;
  }
  return Tcp;
}

EFI_STATUS Connect(EFI_TCP4_PROTOCOL* Tcp) {
  EFI_TCP4_OPTION Option{.ReceiveBufferSize = 2097152,
                         .SendBufferSize = 2097152,
                         .DataRetries = 6,
                         .EnableWindowScaling = true};
  EFI_TCP4_CONFIG_DATA Config{};
  Config.TypeOfService = 8;
  Config.TimeToLive = 255;
  Config.AccessPoint = {false, {{10, 0, 2, 15}}, {{255, 255, 255, 0}}, 0, {{10, 0, 2, 100}}, 7,
                        true};
  Config.ControlOption = &Option;
  RETURN_IF_ERROR(Tcp->Configure(Tcp, &Config));
  EFI_TCP4_CONNECTION_TOKEN Token{};
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &mDone[0],
                                   &Token.CompletionToken.Event));
  RETURN_IF_ERROR(Tcp->Connect(Tcp, &Token));
  const bool Finished = WaitFor(Tcp, mDone[0]);
  gBS->CloseEvent(Token.CompletionToken.Event);
  return Finished ? Token.CompletionToken.Status : EFI_TIMEOUT;
}

// Sends every piece, then reads until the whole echo is back.
EFI_STATUS Echo(EFI_TCP4_PROTOCOL* Tcp, const UINT8* Sent, UINT8* Echoed) {
  EFI_TCP4_IO_TOKEN Token{};
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &mDone[1],
                                   &Token.CompletionToken.Event));
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Offset = 0; Offset < kTotal && !EFI_ERROR(Status); Offset += kPiece) {
    EFI_TCP4_TRANSMIT_DATA Data{
        true, false, kPiece, 1, {{kPiece, const_cast<UINT8*>(Sent) + Offset}}};
    Token.Packet.TxData = &Data;
    mDone[1] = false;
    Status = Tcp->Transmit(Tcp, &Token);
    if (!EFI_ERROR(Status))
      Status = WaitFor(Tcp, mDone[1]) ? Token.CompletionToken.Status : EFI_TIMEOUT;
  }
  for (UINTN Offset = 0; Offset < kTotal && !EFI_ERROR(Status);) {
    EFI_TCP4_RECEIVE_DATA Data{false,
                               static_cast<UINT32>(kTotal - Offset),
                               1,
                               {{static_cast<UINT32>(kTotal - Offset), Echoed + Offset}}};
    Token.Packet.RxData = &Data;
    mDone[1] = false;
    Status = Tcp->Receive(Tcp, &Token);
    if (!EFI_ERROR(Status))
      Status = WaitFor(Tcp, mDone[1]) ? Token.CompletionToken.Status : EFI_TIMEOUT;
    Offset += Data.DataLength;
  }
  gBS->CloseEvent(Token.CompletionToken.Event);
  return Status;
}

EFI_STATUS Abort(EFI_TCP4_PROTOCOL* Tcp) {
  EFI_TCP4_CLOSE_TOKEN Token{{nullptr, EFI_SUCCESS}, true};
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &mDone[2],
                                   &Token.CompletionToken.Event));
  EFI_STATUS Status = Tcp->Close(Tcp, &Token);
  if (!EFI_ERROR(Status)) Status = mDone[2] ? Token.CompletionToken.Status : EFI_NOT_READY;
  gBS->CloseEvent(Token.CompletionToken.Event);
  return Status;
}

void Probe() {
  EFI_TCP4_PROTOCOL* const Tcp = NewChild();
  if (Tcp == nullptr) return;
  WriteDebugMessage(DEBUG_INFO, "TcpProbe: connect %r\n", Connect(Tcp));
  PoolPtr<UINT8> Sent{static_cast<UINT8*>(AllocPool(kTotal))};
  PoolPtr<UINT8> Echoed{static_cast<UINT8*>(AllocZeroPool(kTotal))};
  if (!Sent || !Echoed) return;
  for (UINTN Index = 0; Index < kTotal; ++Index)
    Sent[Index] = static_cast<UINT8>(Index * 7 + Index / 251);
  const EFI_STATUS Status = Echo(Tcp, Sent.Get(), Echoed.Get());
  WriteDebugMessage(
      DEBUG_INFO, "TcpProbe: echo %r, %a\n", Status,
      CompareMem(Sent.Get(), Echoed.Get(), kTotal) == 0 ? "same bytes" : "other bytes");
  // The reset goes out before Close returns, as it must at exit-boot-services.
  WriteDebugMessage(DEBUG_INFO, "TcpProbe: abort %r\n", Abort(Tcp));
}

void EFIAPI Enter(EFI_BDS_ARCH_PROTOCOL*) {
  for (EFI_HANDLE Handle : LocateHandles(nullptr))
    gBS->ConnectController(Handle, nullptr, nullptr, true);
  Probe();
  WriteDebugMessage(DEBUG_INFO, "TcpProbe: done\n");
  for (;;) gBS->Stall(10'000);
}

EFI_BDS_ARCH_PROTOCOL mBds{Enter};

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) { return InstallProtocol(Image, mBds); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
