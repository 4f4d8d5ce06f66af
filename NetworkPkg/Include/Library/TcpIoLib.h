// A blocking TCP connection over the firmware's TCPv4 or TCPv6 protocol, for drivers that talk to
// one peer at a time: every call polls the protocol until its token completes. Beside it, a queue
// of network buffers that collects a stream in pieces.
#pragma once

#include <Base/Status.h>
#include <Library/ListLib.h>
#include <Library/NetBufferLib.h>
#include <Protocol/Tcp4.h>
#include <Protocol/Tcp6.h>

inline constexpr UINT8 kTcpVersion4 = 4;
inline constexpr UINT8 kTcpVersion6 = 6;

// Addresses in network order, ports in host order.
struct TCP4_IO_CONFIG_DATA {
  EFI_IPv4_ADDRESS LocalIp;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS Gateway;  // 0.0.0.0: no default route is added.
  UINT16 StationPort;
  EFI_IPv4_ADDRESS RemoteIp;
  UINT16 RemotePort;
  BOOLEAN ActiveFlag;
};

// The station address is always the one that the IPv6 driver chooses.
struct TCP6_IO_CONFIG_DATA {
  UINT16 StationPort;
  EFI_IPv6_ADDRESS RemoteIp;
  UINT16 RemotePort;
  BOOLEAN ActiveFlag;
};

union TCP_IO_CONFIG_DATA {
  TCP4_IO_CONFIG_DATA Tcp4IoConfigData;
  TCP6_IO_CONFIG_DATA Tcp6IoConfigData;
};

// The TCPv4 and TCPv6 tokens share one layout, so one set serves both versions.
struct TCP_IO_CHANNEL {
  UINT8 TcpVersion;
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  EFI_HANDLE Handle;  // The TCP child.
  union {
    EFI_TCP4_PROTOCOL* Tcp4;
    EFI_TCP6_PROTOCOL* Tcp6;
  } Tcp;
  union {
    EFI_TCP4_PROTOCOL* Tcp4;
    EFI_TCP6_PROTOCOL* Tcp6;
  } NewTcp;  // An accepted child; an active channel has none.
  EFI_TCP4_CONNECTION_TOKEN ConnToken;
  EFI_TCP4_IO_TOKEN TxToken;
  EFI_TCP4_IO_TOKEN RxToken;
  EFI_TCP4_CLOSE_TOKEN CloseToken;
  EFI_TCP4_LISTEN_TOKEN ListenToken;
  BOOLEAN IsConnDone;
  BOOLEAN IsTxDone;
  BOOLEAN IsRxDone;
  BOOLEAN IsCloseDone;
  BOOLEAN IsListenDone;
};

// Makes a TCP child of Controller's service binding for TcpVersion 4 or 6, opens its protocol by
// driver for Image and configures it from ConfigData; a TCPv4 gateway becomes the default route.
// A TCPv6 child that has no address yet is configured again for up to 10 s.
// EFI_UNSUPPORTED  Another version.   EFI_OUT_OF_RESOURCES
// The errors of the service binding, Configure and Routes. On failure nothing is left behind.
EFI_STATUS TcpIoCreate(EFI_HANDLE Controller, EFI_HANDLE Image, UINT8 TcpVersion,
                       const TCP_IO_CONFIG_DATA* ConfigData, TCP_IO_CHANNEL* TcpIo);

// Configures nothing more, closes the protocol and destroys the child. For a zeroed channel, or one
// of another version, it does nothing.
void TcpIoDestroy(TCP_IO_CHANNEL* TcpIo);

// The connection token's status once it completes.
// EFI_TIMEOUT  TimeoutEvent (may be nullptr) was signalled first; the token is cancelled.
// EFI_INVALID_PARAMETER  No TCP protocol.   EFI_UNSUPPORTED  Another version.
EFI_STATUS TcpIoConnect(TCP_IO_CHANNEL* TcpIo, EFI_EVENT TimeoutEvent);

// Resets the connection and waits for the close to complete.
void TcpIoAbort(TCP_IO_CHANNEL* TcpIo);

// Sends the views of Packet, pushed, and waits until the transmit token completes.
// EFI_INVALID_PARAMETER  No protocol or no packet.   EFI_UNSUPPORTED  Another version.
// EFI_OUT_OF_RESOURCES   The transmit token's errors.
EFI_STATUS TcpIoSend(TCP_IO_CHANNEL* TcpIo, NET_BUF* Packet);

// Fills every view of Packet with received bytes, however they arrive. AsyncMode has no effect.
// EFI_TIMEOUT  TimeoutEvent (may be nullptr) was signalled first; the pending token is cancelled.
// EFI_INVALID_PARAMETER  No protocol or no packet.   EFI_UNSUPPORTED  Another version.
// EFI_OUT_OF_RESOURCES   The receive token's errors (EFI_CONNECTION_FIN, EFI_CONNECTION_RESET).
EFI_STATUS TcpIoRecv(TCP_IO_CHANNEL* TcpIo, NET_BUF* Packet, bool AsyncMode,
                     EFI_EVENT TimeoutEvent);

// The token events' notification: sets the BOOLEAN at Context.
void EFIAPI TcpIoNotify(EFI_EVENT Event, void* Context);

// Network buffers in arrival order. Each one queued holds a reference that the queue releases.
inline constexpr UINT32 kNetQueueSignature = MakeSignature("nbqu");

struct NET_BUF_QUEUE {
  UINT32 Signature;
  INTN RefCnt;
  LIST_NODE Link;
  LIST_NODE BufList;
  UINT32 BufSize;  // Bytes of every queued buffer.
  UINT32 BufNum;
};

void NetQueueInit(NET_BUF_QUEUE* Queue);
void NetQueueAppend(NET_BUF_QUEUE* Queue, NET_BUF* Nbuf);
void NetQueueFlush(NET_BUF_QUEUE* Queue);

// Copies the first min(Len, BufSize) bytes into Dest and returns how many.
UINT32 NetQueueCopyBytes(NET_BUF_QUEUE* Queue, UINT32 Len, UINT8* Dest);

// Unlinks and releases every buffer linked on Head.
void NetBufListRelease(LIST_NODE* Head);

// The first node, unlinked with its links cleared; nullptr for an empty list.
LIST_NODE* NetListTakeHead(LIST_NODE* Head);
