// The segments of a connection: what arrives, what goes out, and the retransmission timer.
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>

#include "Tcp4Connection.h"

namespace {

constexpr UINT8 kFin = 0x01;
constexpr UINT8 kSyn = 0x02;
constexpr UINT8 kRst = 0x04;
constexpr UINT8 kPsh = 0x08;
constexpr UINT8 kAck = 0x10;
constexpr UINT8 kTcp = 6;
constexpr UINTN kHeader = 20;
constexpr UINT8 kOptionEnd = 0;
constexpr UINT8 kOptionNop = 1;
constexpr UINT8 kOptionMss = 2;

// Sequence numbers compare modulo 2^32.
bool Before(UINT32 Left, UINT32 Right) { return static_cast<INT32>(Left - Right) < 0; }

void Complete(EFI_TCP4_COMPLETION_TOKEN& Token, EFI_STATUS Status) {
  Token.Status = Status;
  gBS->SignalEvent(Token.Event);
}

// The MSS option of a SYN, or the default.
UINT16 PeerMss(ByteSpan Options) {
  for (UINTN At = 0; At < Options.size();) {
    const UINT8 Kind = Options[At];
    if (Kind == kOptionEnd) break;
    if (Kind == kOptionNop) {
      ++At;
      continue;
    }
    if (At + 1 >= Options.size() || Options[At + 1] < 2 || At + Options[At + 1] > Options.size()) {
      break;
    }
    if (Kind == kOptionMss && Options[At + 1] == 4) {
      const UINT16 Mss = ReadBe16(Options.data() + At + 2);
      return Mss != 0 ? Mss : Tcp4Connection::kDefaultMss;
    }
    At += Options[At + 1];
  }
  return Tcp4Connection::kDefaultMss;
}

}  // namespace

void Tcp4Connection::OnDatagram(void* Context, const Ip4Datagram& Datagram) {
  auto& Self = *static_cast<Tcp4Connection*>(Context);
  if (Self.mState == Tcp4StateClosed ||
      ReadBe32(Datagram.Source.Addr) != ReadBe32(Self.mRemote.Addr)) {
    return;
  }
  const UINT32 Sum = PseudoHeaderSum(Datagram.Source, Datagram.Destination, kTcp,
                                     static_cast<UINT16>(Datagram.Data.size()));
  if (Datagram.Data.size() > 0xFFFF || InternetChecksum(InternetSum(Datagram.Data, Sum)) != 0) {
    return;
  }
  Self.Input(Datagram.Data);
}

void Tcp4Connection::Input(ByteSpan Segment) {
  if (Segment.size() < kHeader) return;
  const UINT8* const Header = Segment.data();
  const UINTN Offset = static_cast<UINTN>(Header[12] >> 4) * 4;
  if (Offset < kHeader || Offset > Segment.size()) return;
  if (ReadBe16(Header) != mRemotePort || ReadBe16(Header + 2) != mLocalPort) return;
  const UINT32 Seq = ReadBe32(Header + 4);
  const UINT32 Ack = ReadBe32(Header + 8);
  const UINT8 Flags = Header[13];
  const UINT16 Window = ReadBe16(Header + 14);
  if (mState == Tcp4StateSynSent) {
    InputSynSent(Flags, Seq, Ack, Window, Segment.subspan(kHeader, Offset - kHeader));
  } else {
    InputOpen(Flags, Seq, Ack, Window, Segment.subspan(Offset));
  }
}

void Tcp4Connection::InputSynSent(UINT8 Flags, UINT32 Seq, UINT32 Ack, UINT16 Window,
                                  ByteSpan Options) {
  const bool AcksSyn = (Flags & kAck) != 0 && Ack == mIss + 1;
  if ((Flags & kAck) != 0 && !AcksSyn) {
    if ((Flags & kRst) == 0) SendSegment(kRst, Ack, {});
    return;
  }
  if ((Flags & kRst) != 0) {
    if (AcksSyn) Fail(EFI_CONNECTION_REFUSED);
    return;
  }
  if ((Flags & kSyn) == 0 || !AcksSyn) return;  // A simultaneous open is not taken.
  mRcvNxt = Seq + 1;
  mSndUna = Ack;
  mSndWnd = Window;
  mPeerMss = PeerMss(Options);
  mRetries = 0;
  mTimeout = kFirstTimeout;
  mState = Tcp4StateEstablished;
  SendSegment(kAck, mSndNxt, {});
  if (EFI_TCP4_CONNECTION_TOKEN* const Token = std::exchange(mConnect, nullptr)) {
    Complete(Token->CompletionToken, EFI_SUCCESS);
  }
}

// A segment is looked at only when some of it lies in the receive window (RFC 9293, 3.10.7.4):
// one from an old connection, or an old copy of this one's, is answered with where we are and
// dropped before its ACK can release data that the peer never had. A closed window still takes a
// segment at its edge, for the ACK it carries.
void Tcp4Connection::InputOpen(UINT8 Flags, UINT32 Seq, UINT32 Ack, UINT16 Window, ByteSpan Data) {
  const UINT32 Room = ReceiveWindow();
  const auto Inside = [&](UINT32 Number) {
    return !Before(Number, mRcvNxt) && Before(Number, mRcvNxt + Room);
  };
  const auto Length = static_cast<UINT32>(Data.size() + ((Flags & kFin) != 0 ? 1 : 0));
  const bool InWindow = Seq == mRcvNxt || Inside(Seq);
  const bool Acceptable = InWindow || (Length != 0 && Inside(Seq + Length - 1));
  if ((Flags & kRst) != 0) {
    if (InWindow) {
      mState = Tcp4StateClosed;
      Fail(EFI_CONNECTION_RESET);
    }
    return;
  }
  if (!Acceptable || (Flags & kSyn) != 0) {
    SendSegment(kAck, mSndNxt, {});  // A stray SYN too is answered with where we are.
    return;
  }
  if ((Flags & kAck) == 0) return;
  Acknowledged(Ack, Window);
  if (mState == Tcp4StateClosed) return;
  Arrived(Seq, Data, (Flags & kFin) != 0, (Flags & kPsh) != 0);
}

void Tcp4Connection::Acknowledged(UINT32 Ack, UINT16 Window) {
  if (Before(mSndNxt, Ack)) {
    SendSegment(kAck, mSndNxt, {});  // It acknowledges what was never sent.
    return;
  }
  if (Before(mSndUna, Ack)) {
    const UINTN Done = Ack - mSndUna;
    mSendBuffer.Erase(0, Done < mSendBuffer.size() ? Done : mSendBuffer.size());
    mSndUna = Ack;
    mRetries = 0;
    mTimeout = kFirstTimeout;
    mTicksLeft = mTimeout;
  }
  mSndWnd = Window;
  TakeTransmits();
  Output();
}

// Data is taken in order as far as the buffer has room. What arrives beyond a gap, inside the
// window, waits ahead until the gap fills (RFC 9293, 3.10.7.4); a FIN beyond a gap is left to the
// peer to send again. A segment beyond a gap is acknowledged at once, which is the duplicate ACK
// that starts the peer's fast retransmit, and so is one that fills a gap. Of full-sized segments
// in order, every second one is acknowledged (RFC 9293, 3.8.6.3); the first waits for the next
// Poll or tick, unless the peer pushes.
void Tcp4Connection::Arrived(UINT32 Seq, ByteSpan Data, bool Fin, bool Push) {
  const bool Acknowledge = !Data.empty() || Fin;
  bool MayWait = !Fin && !Push && Seq == mRcvNxt && Data.size() >= kOwnMss && !mAckPending &&
                 mAheadParts.empty();
  if (!mFinReceived && Before(Seq, mRcvNxt)) {
    // A copy sent again that reaches past what came already.
    const UINT32 Old = mRcvNxt - Seq;
    if (Old < Data.size() || (Old == Data.size() && Fin)) {
      Data = Data.subspan(Old < Data.size() ? Old : Data.size());
      Seq = mRcvNxt;
    }
  }
  if (Seq == mRcvNxt && !mFinReceived) {
    const UINT32 Room = ReceiveWindow();
    const UINTN Taken = Data.size() < Room ? Data.size() : Room;
    if (Taken != 0 && !EFI_ERROR(mReceived.AppendAll(Data.first(Taken)))) {
      Advance(static_cast<UINT32>(Taken));
      TakeAhead();
    }
    if (Fin && Taken == Data.size() && mAheadParts.empty()) {
      ++mRcvNxt;
      mFinReceived = true;
      mState = Tcp4StateCloseWait;
    }
  } else if (!mFinReceived && !Data.empty() && Before(mRcvNxt, Seq)) {
    KeepAhead(Seq, Data);
  }
  MayWait = MayWait && mAheadParts.empty();
  if (Acknowledge && MayWait) {
    mAckPending = true;
  } else if (Acknowledge) {
    SendSegment(kAck, mSndNxt, {});
  }
  FillReceives();
}

void Tcp4Connection::SendPendingAck() {
  if (mAckPending && (mState == Tcp4StateEstablished || mState == Tcp4StateCloseWait)) {
    SendSegment(kAck, mSndNxt, {});
  }
  mAckPending = false;
}

// mRcvNxt moves on by Count bytes taken in order; the data ahead is kept from mRcvNxt on.
void Tcp4Connection::Advance(UINT32 Count) {
  mRcvNxt += Count;
  mAhead.Erase(0, Count < mAhead.size() ? Count : mAhead.size());
  while (!mAheadParts.empty() && !Before(mRcvNxt, mAheadParts[0].End)) mAheadParts.Erase(0);
}

// Keeps what of a segment beyond a gap lies inside the window, joining the parts it touches.
void Tcp4Connection::KeepAhead(UINT32 Seq, ByteSpan Data) {
  const UINT32 Room = ReceiveWindow();
  const UINT32 Offset = Seq - mRcvNxt;
  if (Offset >= Room) return;
  const UINT32 Length =
      static_cast<UINT32>(Data.size() < Room - Offset ? Data.size() : Room - Offset);
  if (mAhead.size() < Offset + Length && EFI_ERROR(mAhead.Resize(Offset + Length))) return;
  CopyMem(mAhead.data() + Offset, Data.data(), Length);
  AheadPart Part{Seq, Seq + Length};
  UINTN Index = 0;
  while (Index < mAheadParts.size() && Before(mAheadParts[Index].End, Part.Begin)) ++Index;
  while (Index < mAheadParts.size() && !Before(Part.End, mAheadParts[Index].Begin)) {
    if (Before(mAheadParts[Index].Begin, Part.Begin)) Part.Begin = mAheadParts[Index].Begin;
    if (Before(Part.End, mAheadParts[Index].End)) Part.End = mAheadParts[Index].End;
    mAheadParts.Erase(Index);
  }
  if (EFI_ERROR(mAheadParts.Insert(Index, Part))) mAhead.Clear(), mAheadParts.Clear();
}

// Moves the data ahead that the last in-order bytes reached into the receive buffer.
void Tcp4Connection::TakeAhead() {
  while (!mAheadParts.empty() && !Before(mRcvNxt, mAheadParts[0].Begin)) {
    const UINT32 Count = mAheadParts[0].End - mRcvNxt;
    const UINT32 Room = ReceiveWindow();
    if (Count > Room || Count > mAhead.size() ||
        EFI_ERROR(mReceived.AppendAll(ByteSpan{mAhead.data(), Count}))) {
      mAhead.Clear();  // It cannot be held after all: the peer sends it again.
      mAheadParts.Clear();
      return;
    }
    Advance(Count);
  }
}

UINT16 Tcp4Connection::ReceiveWindow() const {
  const UINT32 Size = mOption.ReceiveBufferSize != 0 ? mOption.ReceiveBufferSize : kDefaultBuffer;
  const UINTN Held = mReceived.size();
  const UINTN Free = Held < Size ? Size - Held : 0;
  return static_cast<UINT16>(Free < 0xFFFF ? Free : 0xFFFF);
}

EFI_STATUS Tcp4Connection::SendSegment(UINT8 Flags, UINT32 Seq, ByteSpan Payload) {
  UINT8 Header[kHeader + 4] = {};
  const bool Syn = (Flags & kSyn) != 0;
  const UINTN Length = Syn ? kHeader + 4 : kHeader;
  WriteBe16(Header, mLocalPort);
  WriteBe16(Header + 2, mRemotePort);
  WriteBe32(Header + 4, Seq);
  if (mState != Tcp4StateSynSent) {
    Flags |= kAck;
    WriteBe32(Header + 8, mRcvNxt);
    mAckPending = false;  // This segment carries it.
  }
  Header[12] = static_cast<UINT8>(Length / 4 << 4);
  Header[13] = Flags;
  WriteBe16(Header + 14, ReceiveWindow());
  if (Syn) {
    const UINT8 Mss[] = {kOptionMss, 4, kOwnMss >> 8, kOwnMss & 0xFF};
    CopyMem(Header + kHeader, Mss, sizeof Mss);
  }
  const UINT16 Total = static_cast<UINT16>(Length + Payload.size());
  UINT32 Sum = PseudoHeaderSum(mLocal, mRemote, kTcp, Total);
  Sum = InternetSum(ByteSpan{Header, Length}, Sum);
  Sum = InternetSum(Payload, Sum);
  WriteBe16(Header + 16, InternetChecksum(Sum));
  const ByteSpan Pieces[] = {ByteSpan{Header, Length}, Payload};
  return mCarrier.Send(mRemote, Pieces);
}

// Sends what the window allows: the SYN while connecting, else the unsent part of the buffer.
void Tcp4Connection::Output() {
  if (mState == Tcp4StateSynSent) {
    if (mSndNxt == mIss + 1 && mSndUna == mIss) SendSegment(kSyn, mIss, {});
    return;
  }
  if (mState != Tcp4StateEstablished && mState != Tcp4StateCloseWait) return;
  const UINT16 Mss = mPeerMss < kOwnMss ? mPeerMss : kOwnMss;
  for (;;) {
    const UINT32 InFlight = mSndNxt - mSndUna;
    const UINTN Unsent = mSendBuffer.size() - InFlight;
    if (Unsent == 0 || InFlight >= mSndWnd) break;
    UINTN Size = mSndWnd - InFlight;
    if (Size > Unsent) Size = Unsent;
    if (Size > Mss) Size = Mss;
    const ByteSpan Piece{mSendBuffer.data() + InFlight, Size};
    if (EFI_ERROR(SendSegment(kAck | (Size == Unsent ? kPsh : 0), mSndNxt, Piece))) break;
    if (InFlight == 0) mTicksLeft = mTimeout;
    mSndNxt += static_cast<UINT32>(Size);
  }
}

// Moves whole transmit requests into the send buffer while it has room, completing each.
void Tcp4Connection::TakeTransmits() {
  const UINT32 Limit = mOption.SendBufferSize != 0 ? mOption.SendBufferSize : kDefaultBuffer;
  while (!mTransmits.empty()) {
    EFI_TCP4_IO_TOKEN* const Token = mTransmits[0];
    const EFI_TCP4_TRANSMIT_DATA& Data = *Token->Packet.TxData;
    // A request larger than the whole buffer still goes in once the buffer is empty.
    if (!mSendBuffer.empty() && mSendBuffer.size() + Data.DataLength > Limit) break;
    const EFI_TCP4_FRAGMENT_DATA* const Fragments = Data.FragmentTable;
    EFI_STATUS Status = EFI_SUCCESS;
    for (UINT32 Index = 0; Index < Data.FragmentCount && !EFI_ERROR(Status); ++Index) {
      Status = mSendBuffer.AppendAll(
          AsBytes(Fragments[Index].FragmentBuffer, Fragments[Index].FragmentLength));
    }
    mTransmits.Erase(0);
    Complete(Token->CompletionToken, Status);
  }
}

// Fills the oldest receive requests with what has arrived; after the FIN, the rest fail.
void Tcp4Connection::FillReceives() {
  while (!mReceives.empty() && !mReceived.empty()) {
    EFI_TCP4_IO_TOKEN* const Token = mReceives[0];
    EFI_TCP4_RECEIVE_DATA& Data = *Token->Packet.RxData;
    EFI_TCP4_FRAGMENT_DATA* const Fragments = Data.FragmentTable;
    UINTN Given = 0;
    for (UINT32 Index = 0; Index < Data.FragmentCount; ++Index) {
      const UINTN Left = mReceived.size() - Given;
      const UINT32 Size = static_cast<UINT32>(
          Fragments[Index].FragmentLength < Left ? Fragments[Index].FragmentLength : Left);
      if (Size != 0) CopyMem(Fragments[Index].FragmentBuffer, mReceived.data() + Given, Size);
      Fragments[Index].FragmentLength = Size;
      Given += Size;
    }
    const UINT16 Before = ReceiveWindow();
    mReceived.Erase(0, Given);
    Data.DataLength = static_cast<UINT32>(Given);
    Data.UrgentFlag = false;
    mReceives.Erase(0);
    // A window that opens from nothing is told to the peer.
    if (Before == 0 && mState != Tcp4StateClosed) SendSegment(kAck, mSndNxt, {});
    Complete(Token->CompletionToken, EFI_SUCCESS);
  }
  if (!mFinReceived || !mReceived.empty()) return;
  while (!mReceives.empty()) {
    EFI_TCP4_IO_TOKEN* const Token = mReceives[0];
    mReceives.Erase(0);
    Complete(Token->CompletionToken, EFI_CONNECTION_FIN);
  }
}

void Tcp4Connection::Retransmit() {
  const UINT32 Limit = mOption.DataRetries != 0 ? mOption.DataRetries : kDefaultRetries;
  if (++mRetries > Limit) {
    // The peer is gone: it learns of it if it comes back.
    Reset();
    Fail(EFI_TIMEOUT);
    return;
  }
  mTimeout = mTimeout * 2 < kLongestTimeout ? mTimeout * 2 : kLongestTimeout;
  mTicksLeft = mTimeout;
  if (mState == Tcp4StateSynSent) {
    SendSegment(kSyn, mIss, {});
    return;
  }
  // Go back to the first byte not acknowledged; a closed window gets a one-byte probe.
  mSndNxt = mSndUna;
  if (mSndWnd == 0) mSndWnd = 1;
  Output();
}

void EFIAPI Tcp4Connection::OnTick(EFI_EVENT, void* Context) {
  static_cast<Tcp4Connection*>(Context)->TakeTick();
}

void Tcp4Connection::TakeTick() {
  if (gBS->CheckEvent(mTickSignal) != EFI_SUCCESS) return;  // Poll has taken it.
  SendPendingAck();
  const bool Waiting = mState == Tcp4StateSynSent ||
                       ((mState == Tcp4StateEstablished || mState == Tcp4StateCloseWait) &&
                        (mSndNxt != mSndUna || (mSndWnd == 0 && !mSendBuffer.empty())));
  if (!Waiting) return;
  if (mTicksLeft > 1) {
    --mTicksLeft;
    return;
  }
  Retransmit();
}

// A reset to the peer of a connection that is open or being opened.
void Tcp4Connection::Reset() {
  if (mState == Tcp4StateClosed) return;
  SendSegment(kRst, mSndNxt, {});
  mState = Tcp4StateClosed;
}

// Ends the connection: every pending token fails with Status. The signals come last.
void Tcp4Connection::Fail(EFI_STATUS Status) {
  mState = Tcp4StateClosed;
  mAckPending = false;
  mSendBuffer.Clear();
  mReceived.Clear();
  mAhead.Clear();
  mAheadParts.Clear();
  PoolVector<EFI_TCP4_IO_TOKEN*> Transmits{std::move(mTransmits)};
  PoolVector<EFI_TCP4_IO_TOKEN*> Receives{std::move(mReceives)};
  EFI_TCP4_CONNECTION_TOKEN* const Connect = std::exchange(mConnect, nullptr);
  for (EFI_TCP4_IO_TOKEN* Each : Transmits) Complete(Each->CompletionToken, Status);
  for (EFI_TCP4_IO_TOKEN* Each : Receives) Complete(Each->CompletionToken, Status);
  if (Connect != nullptr) Complete(Connect->CompletionToken, Status);
}
