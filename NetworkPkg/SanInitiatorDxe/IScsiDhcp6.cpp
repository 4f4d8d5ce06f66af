// The target from DHCPv6: the boot file URL of an information request.
#include <Library/MemoryLib.h>
#include <Library/NetLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>

#include "IScsiDhcp.h"

namespace {

// Fetches DNS servers and the iSCSI target for one attempt with a single DHCPv6 information
// request. IScsiRunDhcp6 creates a service child, RequestOnChild opens it and Request sends the
// question, with IScsiDhcp6ReplyCheck as callback and the attempt as its context. The callback
// runs while InfoRequest blocks, so the attempt is already filled in when that call returns. It
// parses the reply, lets TakeOptions store the addresses and hands the URL to IScsiParseRootPath.
constexpr UINT16 kOptionRequest = 6;
constexpr UINT16 kDnsServers = 23;
constexpr UINT16 kBootFileUrl = 59;
constexpr UINT16 kBootFileParameters = 60;
constexpr UINT16 kAddressSize = sizeof(EFI_IPv6_ADDRESS);
constexpr UINT64 kNoAddressWait = 10 * 10000000ull;  // 10 s in 100 ns units.

// Option 6 asking for options 23, 59 and 60; all of it in network order.
#pragma pack(push, 1)
struct OptionRequest {
  UINT16 OpCode;
  UINT16 OpLen;
  UINT16 Codes[3];
};
#pragma pack(pop)

UINT16 Wire16(UINT16 Value) { return ByteSwap16(Value); }

// Joins two bytes in network order without an aligned load, since options may start at any
// address: 0x00 0x3B gives 59.
UINT16 Read16(const UINT8* At) { return static_cast<UINT16>(At[0] << 8 | At[1]); }

struct Option6 {
  UINT16 Code;
  UINT16 Length;
  const UINT8* Data;
};

// Splits the raw header into code (bytes 0-1), length (bytes 2-3) and data from byte 4. Data
// points into the packet, so the result must not outlive it.
Option6 Read(const EFI_DHCP6_PACKET_OPTION* Option) {
  const auto* Bytes = reinterpret_cast<const UINT8*>(Option);
  return {Read16(Bytes), Read16(Bytes + 2), Bytes + 4};
}

// Field lies unaligned in the attempt.
void PutAddress(void* Field, const UINT8* Data) { CopyMem(Field, Data, kAddressSize); }

// The servers of options 23 and 60 into the attempt; the URL of option 59, when there is one.
EFI_STATUS TakeOptions(EFI_DHCP6_PACKET_OPTION* const* Options, UINT32 Count,
                       ISCSI_ATTEMPT_RECORD& Attempt, Option6& Url) {
  // Addresses are stored as they are met, so a bad option further on returns an error but leaves
  // the earlier ones in the attempt.
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const Option6 Option = Read(Options[Index]);
    if (Option.Code == kDnsServers) {
      // Only whole 16-byte addresses pass: 32 bytes fill both servers, 16 only the primary, 20 are
      // refused. Servers after the second are ignored.
      if (Option.Length == 0 || Option.Length % kAddressSize != 0) return EFI_UNSUPPORTED;
      PutAddress(&Attempt.PrimaryDns, Option.Data);
      if (Option.Length > kAddressSize)
        PutAddress(&Attempt.SecondaryDns, Option.Data + kAddressSize);
    } else if (Option.Code == kBootFileUrl) {
      Url = Option;
    } else if (Option.Code == kBootFileParameters) {
      // The data opens with a 2-byte length of the first parameter, which must be 16. At least 18
      // bytes are therefore needed, and the address starts at offset 2.
      if (Option.Length <= kAddressSize + 1 || Read16(Option.Data) != kAddressSize) {
        return EFI_UNSUPPORTED;
      }
      PutAddress(&Attempt.DhcpServer, Option.Data + 2);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Request(EFI_DHCP6_PROTOCOL& Dhcp6, ISCSI_ATTEMPT_RECORD& Attempt) {
  OptionRequest Asked{Wire16(kOptionRequest),
                      Wire16(sizeof Asked.Codes),
                      {Wire16(kDnsServers), Wire16(kBootFileUrl), Wire16(kBootFileParameters)}};
  // First timeout 4 s, one transmission at most, intervals up to 10 s, 30 s in total.
  EFI_DHCP6_RETRANSMISSION Retransmission{4, 1, 10, 30};
  auto* const Option = reinterpret_cast<EFI_DHCP6_PACKET_OPTION*>(&Asked);
  // The null timeout event makes the call block until the exchange ends, which keeps Asked and
  // Retransmission valid on this stack frame.
  return Dhcp6.InfoRequest(&Dhcp6, true, Option, 0, nullptr, &Retransmission, nullptr,
                           IScsiDhcp6ReplyCheck, &Attempt);
}

EFI_STATUS Wait(UINT64 Time) {
  EFI_EVENT Timer = nullptr;
  // The timer has no notify function because WaitForEvent refuses events of the EVT_NOTIFY_SIGNAL
  // kind.
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer));
  EFI_STATUS Status = gBS->SetTimer(Timer, TimerRelative, Time);
  if (!EFI_ERROR(Status)) {
    UINTN Index = 0;
    Status = gBS->WaitForEvent(1, &Timer, &Index);
  }
  gBS->CloseEvent(Timer);
  return Status;
}

EFI_STATUS RequestOnChild(EFI_HANDLE Image, EFI_HANDLE Controller, EFI_HANDLE Child,
                          ISCSI_ATTEMPT_RECORD& Attempt) {
  void* Protocol = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(Child, &EFI_DHCP6_PROTOCOL::kGuid, &Protocol, Image, Controller,
                                    EFI_OPEN_PROTOCOL_BY_DRIVER));
  auto& Dhcp6 = *static_cast<EFI_DHCP6_PROTOCOL*>(Protocol);
  EFI_STATUS Status = Request(Dhcp6, Attempt);
  if (Status == EFI_NO_MAPPING) {
    // The link-local address is still being checked for duplicates.
    Status = Wait(kNoAddressWait);
    // One retry only; whatever it returns, EFI_NO_MAPPING included, is the final result.
    if (!EFI_ERROR(Status)) Status = Request(Dhcp6, Attempt);
  }
  gBS->CloseProtocol(Child, &EFI_DHCP6_PROTOCOL::kGuid, Image, Controller);
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI IScsiDhcp6ReplyCheck(EFI_DHCP6_PROTOCOL* This, void* Context,
                                       EFI_DHCP6_PACKET* Packet) {
  auto& Attempt = *static_cast<ISCSI_ATTEMPT_RECORD*>(Context);
  UINT32 Count = 0;
  // The first pass offers no room and is expected to fail while it reports the option count. Any
  // other result, success included, ends the callback.
  if (This->Parse(This, Packet, &Count, nullptr) != EFI_BUFFER_TOO_SMALL) return EFI_NOT_READY;
  // The extra slot keeps the allocation from being empty when Count is 0.
  auto Options = PoolPtr<EFI_DHCP6_PACKET_OPTION*>::Zeroed((Count + 1) * sizeof(void*));
  if (!Options || EFI_ERROR(This->Parse(This, Packet, &Count, Options.Get()))) {
    return EFI_NOT_READY;
  }
  Option6 Url{0, 0, nullptr};
  RETURN_IF_ERROR(TakeOptions(Options.Get(), Count, Attempt, Url));
  // Data stays null only when the reply had no option 59, as Read sets it for any option found.
  if (Url.Data == nullptr) return EFI_UNSUPPORTED;
  Attempt.SessionConfigData.TargetIsUrl = 0;
  return IScsiParseRootPath(reinterpret_cast<const CHAR8*>(Url.Data), Url.Length, Attempt, true);
}

EFI_STATUS IScsiRunDhcp6(EFI_HANDLE Image, EFI_HANDLE Controller, ISCSI_ATTEMPT_RECORD& Attempt) {
  RETURN_IF_ERROR(IScsiDhcpWaitForMedia(Controller));
  if (!Attempt.SessionConfigData.TargetInfoViaDhcp) return EFI_SUCCESS;
  EFI_HANDLE Child = nullptr;
  RETURN_IF_ERROR(
      NetServiceChildCreate(Controller, Image, &EFI_DHCP6_SERVICE_BINDING_PROTOCOL::kGuid, &Child));
  const EFI_STATUS Status = RequestOnChild(Image, Controller, Child, Attempt);
  NetServiceChildDestroy(Controller, Image, &EFI_DHCP6_SERVICE_BINDING_PROTOCOL::kGuid, Child);
  return Status;
}
