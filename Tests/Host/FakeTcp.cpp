/*
 * Turns TCP4 and TCP6 protocol calls into operations on one shared child record, and answers
 * tokens by storing a status and signalling their event. Connect and Receive just park their token
 * in the child; Poll leads to Progress, which completes at most one parked token per call.
 * Transmit, Close and Cancel complete tokens before they return. The service binding creates the
 * children, and the peer's side, Deliver and Fail, acts on the child created last.
 */
#include "FakeTcp.h"

#include <algorithm>

namespace {

template <typename Protocol>
FakeTcpChild& ChildOf(Protocol* This) {
  // The cast holds because Interface is the first member of FakeTcpFace, so both share one
  // address. Putting a member before it would break every call.
  return *reinterpret_cast<FakeTcpFace<Protocol>*>(This)->Self;
}

// The status is stored before the signal, since a notification function may read it while
// SignalEvent is still running.
void Complete(EFI_TCP4_COMPLETION_TOKEN& Token, EFI_STATUS Status) {
  Token.Status = Status;
  gBS->SignalEvent(Token.Event);
}

}  // namespace

// The members of both versions, written once over the child.
struct FakeTcpCalls {
  static EFI_STATUS Configure(FakeTcpChild& Child, const void* Data, bool V4) {
    FakeTcpService& Service = *Child.Service;
    // Null data is a reset. It is handled before the scripted failures, so a reset neither uses up
    // a NoMappingAnswers count nor fails.
    if (Data == nullptr) {
      Child.Configured = false;
      Child.Connected = false;
      return EFI_SUCCESS;
    }
    // With NoMappingAnswers at 2, the first two calls are refused and the third goes on to
    // ConfigureResult. Refused calls leave no entry in Configs4 or Configs6.
    if (Service.NoMappingAnswers > 0) {
      --Service.NoMappingAnswers;
      return EFI_NO_MAPPING;
    }
    if (EFI_ERROR(Service.ConfigureResult)) return Service.ConfigureResult;
    if (V4) {
      const auto& Config = *static_cast<const EFI_TCP4_CONFIG_DATA*>(Data);
      Service.Configs4.push_back(Config);
      // The recorded configuration holds just a pointer to the options, so they are copied for a
      // test to read after the caller's structure is gone.
      if (Config.ControlOption != nullptr) Service.Options.push_back(*Config.ControlOption);
    } else {
      const auto& Config = *static_cast<const EFI_TCP6_CONFIG_DATA*>(Data);
      Service.Configs6.push_back(Config);
    }
    Child.Configured = true;
    return EFI_SUCCESS;
  }

  static EFI_STATUS Connect(FakeTcpChild& Child, EFI_TCP4_CONNECTION_TOKEN* Token) {
    if (!Child.Configured) return EFI_NOT_STARTED;
    ++Child.Service->Connects;
    // Success here means only that the request was taken; ConnectResult arrives through the token.
    // The token must stay valid until Poll or Cancel completes it.
    Child.PendingConnect = Token;
    return EFI_SUCCESS;
  }

  static EFI_STATUS Transmit(FakeTcpChild& Child, EFI_TCP4_IO_TOKEN* Token) {
    if (!Child.Connected) return EFI_NOT_STARTED;
    FakeTcpService& Service = *Child.Service;
    const EFI_TCP4_TRANSMIT_DATA& Data = *Token->Packet.TxData;
    Service.TransmitFragments.push_back(Data.FragmentCount);
    std::vector<UINT8> Bytes;
    for (UINT32 Index = 0; Index < Data.FragmentCount; ++Index) {
      const auto& Fragment = Data.FragmentTable[Index];
      const auto* First = static_cast<const UINT8*>(Fragment.FragmentBuffer);
      Bytes.insert(Bytes.end(), First, First + Fragment.FragmentLength);
    }
    // The fragments must add up to the announced length: pieces of 20 and 100 bytes need a
    // DataLength of 120. A mismatch fails the test, but the transmit goes on.
    EXPECT_EQ(Bytes.size(), Data.DataLength);
    Service.Sent.insert(Service.Sent.end(), Bytes.begin(), Bytes.end());
    // The token completes before the peer sees the bytes, so a reply that OnSend delivers waits in
    // Inbound for a later Poll. After a failure the token carries that failure and OnSend stays
    // silent, though Sent still records the bytes.
    Complete(Token->CompletionToken, Child.Failure);
    if (Service.OnSend && !EFI_ERROR(Child.Failure)) Service.OnSend(Bytes);
    return EFI_SUCCESS;
  }

  static EFI_STATUS Receive(FakeTcpChild& Child, EFI_TCP4_IO_TOKEN* Token) {
    if (!Child.Connected) return EFI_NOT_STARTED;
    if (Child.PendingReceive != nullptr) return EFI_ACCESS_DENIED;
    Child.PendingReceive = Token;
    return EFI_SUCCESS;
  }

  static EFI_STATUS Close(FakeTcpChild& Child, EFI_TCP4_CLOSE_TOKEN* Token) {
    if (Token->AbortOnClose) ++Child.Service->Aborts;
    // Cleared before the pending receive is failed, so a notification function that posts another
    // receive gets EFI_NOT_STARTED.
    Child.Connected = false;
    Fail(Child, EFI_CONNECTION_RESET);
    Complete(Token->CompletionToken, EFI_SUCCESS);
    return EFI_SUCCESS;
  }

  static EFI_STATUS Cancel(FakeTcpChild& Child, EFI_TCP4_COMPLETION_TOKEN* Token) {
    ++Child.Service->Cancels;
    // The token is recognised by its address, not its contents. A transmit has already completed,
    // so cancelling one ends in EFI_NOT_FOUND, yet still counts in Cancels.
    if (Child.PendingConnect != nullptr && &Child.PendingConnect->CompletionToken == Token) {
      Child.PendingConnect = nullptr;
    } else if (Child.PendingReceive != nullptr && &Child.PendingReceive->CompletionToken == Token) {
      Child.PendingReceive = nullptr;
    } else {
      return EFI_NOT_FOUND;
    }
    Complete(*Token, EFI_ABORTED);
    return EFI_SUCCESS;
  }

  static void Fail(FakeTcpChild& Child, EFI_STATUS Status) {
    Child.Failure = Status;
    if (Child.PendingReceive != nullptr) {
      // The exchange empties the slot before the event is signalled; otherwise a receive posted
      // from the notification would be turned away with EFI_ACCESS_DENIED.
      Complete(std::exchange(Child.PendingReceive, nullptr)->CompletionToken, Status);
    }
  }

  // The lambdas capture nothing, as they must convert to plain function pointers, so the child is
  // found through This. Both versions use the TCP4 token types; only Configure must be told which
  // version's data it gets.
  static void Fill(EFI_TCP4_PROTOCOL& Tcp) {
    using P = EFI_TCP4_PROTOCOL;
    Tcp.Configure = [](P* This, EFI_TCP4_CONFIG_DATA* Data)
                        EFIAPI { return Configure(ChildOf(This), Data, true); };
    Tcp.Connect = [](P* This, EFI_TCP4_CONNECTION_TOKEN* T)
                      EFIAPI { return Connect(ChildOf(This), T); };
    Tcp.Transmit = [](P* This, EFI_TCP4_IO_TOKEN* T) EFIAPI { return Transmit(ChildOf(This), T); };
    Tcp.Receive = [](P* This, EFI_TCP4_IO_TOKEN* T) EFIAPI { return Receive(ChildOf(This), T); };
    Tcp.Close = [](P* This, EFI_TCP4_CLOSE_TOKEN* T) EFIAPI { return Close(ChildOf(This), T); };
    Tcp.Cancel = [](P* This, EFI_TCP4_COMPLETION_TOKEN* T)
                     EFIAPI { return Cancel(ChildOf(This), T); };
    Tcp.Poll = [](P* This) EFIAPI { return Poll(ChildOf(This)); };
    Tcp.Routes = [](P* This, BOOLEAN, EFI_IPv4_ADDRESS*, EFI_IPv4_ADDRESS*,
                    EFI_IPv4_ADDRESS* Gateway) EFIAPI {
      ChildOf(This).Service->Gateways.push_back(*Gateway);
      return EFI_SUCCESS;
    };
  }

  static void Fill(EFI_TCP6_PROTOCOL& Tcp) {
    using P = EFI_TCP6_PROTOCOL;
    Tcp.Configure = [](P* This, EFI_TCP6_CONFIG_DATA* Data)
                        EFIAPI { return Configure(ChildOf(This), Data, false); };
    Tcp.Connect = [](P* This, EFI_TCP4_CONNECTION_TOKEN* T)
                      EFIAPI { return Connect(ChildOf(This), T); };
    Tcp.Transmit = [](P* This, EFI_TCP4_IO_TOKEN* T) EFIAPI { return Transmit(ChildOf(This), T); };
    Tcp.Receive = [](P* This, EFI_TCP4_IO_TOKEN* T) EFIAPI { return Receive(ChildOf(This), T); };
    Tcp.Close = [](P* This, EFI_TCP4_CLOSE_TOKEN* T) EFIAPI { return Close(ChildOf(This), T); };
    Tcp.Cancel = [](P* This, EFI_TCP4_COMPLETION_TOKEN* T)
                     EFIAPI { return Cancel(ChildOf(This), T); };
    Tcp.Poll = [](P* This) EFIAPI { return Poll(ChildOf(This)); };
    Tcp.GetModeData = [](P* This, EFI_TCP6_CONNECTION_STATE*, EFI_TCP6_CONFIG_DATA*,
                         EFI_IP6_MODE_DATA* Mode, EFI_MANAGED_NETWORK_CONFIG_DATA*,
                         EFI_SIMPLE_NETWORK_MODE*) EFIAPI {
      FakeTcpService& Service = *ChildOf(This).Service;
      // Only the IPv6 mode is answered. It is zeroed first, so without an Ip6Mode hook the caller
      // sees empty tables instead of whatever its buffer held.
      if (Mode != nullptr) {
        *Mode = {};
        if (Service.Ip6Mode) Service.Ip6Mode(*Mode);
      }
      return EFI_SUCCESS;
    };
  }

  static EFI_STATUS Poll(FakeTcpChild& Child) {
    Child.Service->Progress(Child);
    return EFI_SUCCESS;
  }
};

// The installed interface lies inside this object, and the binding's lambdas cast it back to
// Binding, so Protocol must remain that struct's first member.
FakeTcpService::FakeTcpService(HostDxe& Dxe, UINT8 Version) : mDxe(Dxe), mVersion(Version) {
  mBinding.Owner = this;
  mBinding.Protocol.CreateChild =
      [](EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* Handle)
          EFIAPI { return reinterpret_cast<Binding*>(This)->Owner->CreateChild(Handle); };
  mBinding.Protocol.DestroyChild =
      [](EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE Handle)
          EFIAPI { return reinterpret_cast<Binding*>(This)->Owner->DestroyChild(Handle); };
  const EFI_GUID& Guid = Version == 4 ? EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid
                                      : EFI_TCP6_SERVICE_BINDING_PROTOCOL::kGuid;
  Controller = HostDxe::Install(Guid, &mBinding.Protocol);
}

FakeTcpService::~FakeTcpService() {
  // DestroyChild keeps the entry in mChildren and just clears its handle, so calling it inside
  // this loop does not disturb the iteration.
  for (const auto& Child : mChildren) {
    if (Child->Handle != nullptr) DestroyChild(Child->Handle);
  }
  const EFI_GUID& Guid = mVersion == 4 ? EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid
                                       : EFI_TCP6_SERVICE_BINDING_PROTOCOL::kGuid;
  gBS->UninstallProtocolInterface(Controller, &Guid, &mBinding.Protocol);
}

EFI_STATUS FakeTcpService::CreateChild(EFI_HANDLE* Handle) {
  // Each child has its own allocation, so Self and the installed interface stay valid when
  // mChildren grows. Both faces are filled, but only the one for mVersion is installed.
  auto Child = std::make_unique<FakeTcpChild>();
  Child->Service = this;
  Child->Tcp4.Self = Child.get();
  Child->Tcp6.Self = Child.get();
  FakeTcpCalls::Fill(Child->Tcp4.Interface);
  FakeTcpCalls::Fill(Child->Tcp6.Interface);
  Child->Handle = mVersion == 4 ? HostDxe::Install(Child->Tcp4.Interface)
                                : HostDxe::Install(Child->Tcp6.Interface);
  *Handle = Child->Handle;
  mChildren.push_back(std::move(Child));
  ++LiveChildren;
  // Called once the child is in the list, so the hook can already reach it through Current.
  if (OnNewChild) OnNewChild(*Handle);
  return EFI_SUCCESS;
}

EFI_STATUS FakeTcpService::DestroyChild(EFI_HANDLE Handle) {
  for (const auto& Child : mChildren) {
    // Destroyed children stay listed with a null handle; the second test keeps a null argument
    // from matching one of them.
    if (Child->Handle != Handle || Child->Handle == nullptr) continue;
    const EFI_GUID& Guid = mVersion == 4 ? EFI_TCP4_PROTOCOL::kGuid : EFI_TCP6_PROTOCOL::kGuid;
    void* Interface = mVersion == 4 ? static_cast<void*>(&Child->Tcp4.Interface)
                                    : static_cast<void*>(&Child->Tcp6.Interface);
    EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &Guid, Interface), EFI_SUCCESS);
    Child->Handle = nullptr;
    --LiveChildren;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

void FakeTcpService::Deliver(ByteSpan Bytes) {
  FakeTcpChild* const Child = Current();
  ASSERT_NE(Child, nullptr);
  Child->Inbound.insert(Child->Inbound.end(), Bytes.begin(), Bytes.end());
}

void FakeTcpService::Fail(EFI_STATUS Status) {
  if (FakeTcpChild* const Child = Current()) FakeTcpCalls::Fail(*Child, Status);
}

// The order matters: a connect first, then waiting data, then a failure. A receive posted after
// the peer closed therefore still drains Inbound before it sees the close. Time advances only when
// none of these applies.
void FakeTcpService::Progress(FakeTcpChild& Child) {
  ++Polls;
  if (Child.PendingConnect != nullptr && !ConnectHangs) {
    Child.Connected = !EFI_ERROR(ConnectResult);
    Complete(std::exchange(Child.PendingConnect, nullptr)->CompletionToken, ConnectResult);
    return;
  }
  if (Child.PendingReceive != nullptr && !Child.Inbound.empty()) {
    EFI_TCP4_RECEIVE_DATA& Data = *Child.PendingReceive->Packet.RxData;
    auto& Fragment = Data.FragmentTable[0];
    UINT32 Count = std::min<UINT32>(Fragment.FragmentLength, Child.Inbound.size());
    // With a 100-byte buffer, 250 bytes waiting and Chunk at 40, 40 bytes are handed over and 210
    // stay for later receives.
    if (Chunk != 0) Count = std::min(Count, Chunk);
    std::copy_n(Child.Inbound.begin(), Count, static_cast<UINT8*>(Fragment.FragmentBuffer));
    Child.Inbound.erase(Child.Inbound.begin(), Child.Inbound.begin() + Count);
    // The capacity is overwritten with the received length, so a caller that reuses the descriptor
    // must set it again.
    Fragment.FragmentLength = Count;
    Data.DataLength = Count;
    Complete(std::exchange(Child.PendingReceive, nullptr)->CompletionToken, EFI_SUCCESS);
    return;
  }
  if (Child.PendingReceive != nullptr && EFI_ERROR(Child.Failure)) {
    Complete(std::exchange(Child.PendingReceive, nullptr)->CompletionToken, Child.Failure);
    return;
  }
  mDxe.AdvanceTime(HostDxe::kTick);
}
