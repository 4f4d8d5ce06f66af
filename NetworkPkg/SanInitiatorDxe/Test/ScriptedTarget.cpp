/*
 * Plays the target end of an iSCSI connection in memory. Bytes from the initiator arrive through
 * the Tcp.OnSend hook, are gathered into whole PDUs, recorded in Received and offered to Intercept
 * before the opcode selects a handler. Answers start from ResponseHeader and leave through Send,
 * with StatSN and ExpCmdSN carrying the numbering from one PDU to the next. Login answers wait in
 * mPieces until the initiator has fetched them all, and mWrite follows a single write from its
 * command through R2T and Data-Out to the response, so a second write must not start before the
 * first has finished.
 */
#include "ScriptedTarget.h"

#include <algorithm>

#include <Library/BaseCryptLib.h>

namespace {

constexpr UINT8 kLoginResponse = 0x23, kScsiResponse = 0x21, kDataIn = 0x25, kR2T = 0x31;
constexpr UINT8 kRead10 = 0x28, kWrite10 = 0x2A;

UINT32 Get32(const UINT8* Bytes) {
  // PDU fields are big-endian. The widening comes before the shift because a byte of 0x80 or more
  // shifted by 24 would not fit an int.
  return (UINT32{Bytes[0]} << 24) | (UINT32{Bytes[1]} << 16) | (UINT32{Bytes[2]} << 8) | Bytes[3];
}
void Put32(std::vector<UINT8>& Bytes, UINTN Offset, UINT32 Value) {
  for (UINTN Index = 0; Index < 4; ++Index)
    Bytes[Offset + Index] = UINT8(Value >> (24 - 8 * Index));
}
void Put24(std::vector<UINT8>& Bytes, UINTN Offset, UINT32 Value) {
  for (UINTN Index = 0; Index < 3; ++Index)
    Bytes[Offset + Index] = UINT8(Value >> (16 - 8 * Index));
}

}  // namespace

UINT32 TargetPdu::Field32(UINTN Offset) const { return Get32(Header.data() + Offset); }

// Splits the data at zero bytes and each piece at its first '=', keeping order and duplicates.
// "A=1", zero, "B=x=y", zero gives (A, 1) and (B, x=y); a piece without '=' gets an empty value.
std::vector<std::pair<std::string, std::string>> TargetPdu::Keys() const {
  std::vector<std::pair<std::string, std::string>> Pairs;
  std::string Text(Data.begin(), Data.end());
  UINTN Start = 0;
  while (Start < Text.size()) {
    const UINTN End = Text.find('\0', Start);
    const std::string Pair = Text.substr(Start, End - Start);
    const UINTN Equals = Pair.find('=');
    Pairs.emplace_back(Pair.substr(0, Equals), Equals == Pair.npos ? "" : Pair.substr(Equals + 1));
    // Text without a closing zero ends here. Going on would wrap Start from npos + 1 to 0 and read
    // the same text again without end.
    if (End == Text.npos) break;
    Start = End + 1;
  }
  return Pairs;
}

// Returns the first match. A missing key and a key with an empty value both give an empty string;
// HasKey tells them apart.
std::string TargetPdu::Key(const std::string& Name) const {
  for (const auto& [Key, Value] : Keys()) {
    if (Key == Name) return Value;
  }
  return {};
}

bool TargetPdu::HasKey(const std::string& Name) const {
  for (const auto& Pair : Keys()) {
    if (Pair.first == Name) return true;
  }
  return false;
}

ScriptedTarget::ScriptedTarget(HostDxe& Dxe, UINT8 TcpVersion) : Tcp(Dxe, TcpVersion) {
  OperationalKeys = {
      {"HeaderDigest", "None"},       {"DataDigest", "None"},    {"ErrorRecoveryLevel", "0"},
      {"InitialR2T", "Yes"},          {"ImmediateData", "Yes"},  {"MaxBurstLength", "262144"},
      {"FirstBurstLength", "65536"},  {"MaxConnections", "1"},   {"DataPDUInOrder", "Yes"},
      {"DataSequenceInOrder", "Yes"}, {"DefaultTime2Wait", "2"}, {"DefaultTime2Retain", "20"},
      {"MaxOutstandingR2T", "1"}};
  Disk.resize(64 * kBlockSize);
  for (UINTN Index = 0; Index < Disk.size(); ++Index) Disk[Index] = UINT8(Index * 7 + 3);
  // The hook keeps this pointer, so the target must stay at one address for as long as Tcp can
  // call it.
  Tcp.OnSend = [this](ByteSpan Bytes) { OnBytes(Bytes); };
}

// The CHAP digest covers the identifier, the secret and the challenge in exactly this order. It
// serves both directions: checking the initiator's answer and producing the target's own.
std::vector<UINT8> ScriptedTarget::Md5(UINT8 Id, const std::string& Secret,
                                       const std::vector<UINT8>& Challenge) {
  std::vector<UINT8> Input{Id};
  Input.insert(Input.end(), Secret.begin(), Secret.end());
  Input.insert(Input.end(), Challenge.begin(), Challenge.end());
  std::vector<UINT8> Digest(16);
  Md5HashAll(Input.data(), Input.size(), Digest.data());
  return Digest;
}

std::string ScriptedTarget::Hex(const std::vector<UINT8>& Bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string Text = "0x";
  for (UINT8 Byte : Bytes) {
    Text += kDigits[Byte >> 4];
    Text += kDigits[Byte & 15];
  }
  return Text;
}

std::vector<UINT8> ScriptedTarget::Unhex(const std::string& Text) {
  std::vector<UINT8> Bytes;
  // Index 2 skips the "0x" prefix without checking for it. A single digit left at the end is
  // dropped.
  for (UINTN Index = 2; Index + 1 < Text.size(); Index += 2) {
    Bytes.push_back(UINT8(std::stoi(Text.substr(Index, 2), nullptr, 16)));
  }
  return Bytes;
}

void ScriptedTarget::OnBytes(ByteSpan Bytes) {
  mPending.insert(mPending.end(), Bytes.begin(), Bytes.end());
  while (mPending.size() >= 48) {
    const UINTN Ahs = mPending[4] * 4u;
    const UINT32 Length = (UINT32{mPending[5]} << 16) | (UINT32{mPending[6]} << 8) | mPending[7];
    // The length field excludes padding, but the stream contains it: 5 data bytes occupy 8, so
    // such a PDU without additional header segments takes 56 bytes.
    const UINTN Total = 48 + Ahs + ((Length + 3) & ~3u);
    if (mPending.size() < Total) return;
    TargetPdu Pdu;
    Pdu.Header.assign(mPending.begin(), mPending.begin() + 48 + Ahs);
    Pdu.Data.assign(mPending.begin() + 48 + Ahs, mPending.begin() + 48 + Ahs + Length);
    // The PDU is copied out and removed before it is handled, so bytes that arrive while a handler
    // runs are appended to a consistent buffer.
    mPending.erase(mPending.begin(), mPending.begin() + Total);
    // Recording comes before Intercept, so tests also find the PDUs they intercepted.
    Received.push_back(Pdu);
    OnPdu(Pdu);
  }
}

void ScriptedTarget::OnPdu(const TargetPdu& Pdu) {
  if (Intercept && Intercept(Pdu)) return;
  switch (Pdu.Opcode()) {
    case 0x03:
      OnLogin(Pdu);
      return;
    case 0x01:
      OnCommand(Pdu);
      return;
    case 0x05:
      OnDataOut(Pdu);
      return;
    default:
      ADD_FAILURE() << "unexpected opcode " << int(Pdu.Opcode());
  }
}

void ScriptedTarget::Send(std::vector<UINT8> Header, const std::vector<UINT8>& Data) {
  // The length is written before padding is added and so counts the data alone. Callers need not
  // fill it in.
  Put24(Header, 5, UINT32(Data.size()));
  Header.insert(Header.end(), Data.begin(), Data.end());
  Header.resize((Header.size() + 3) & ~UINTN{3}, 0);
  Tcp.Deliver(Header);
}

std::vector<UINT8> ScriptedTarget::ResponseHeader(UINT8 Opcode, UINT32 Tag) {
  std::vector<UINT8> Header(48);
  Header[0] = Opcode;
  Put32(Header, 16, Tag);
  Put32(Header, 28, ExpCmdSN);
  // This is MaxCmdSN, the last command number the initiator may use: ExpCmdSN 2 with a CmdWindow
  // of 16 gives 18. StatSN is left to the callers, as not every PDU advances it.
  Put32(Header, 32, ExpCmdSN + CmdWindow);
  return Header;
}

void ScriptedTarget::SendLoginResponse(const TargetPdu& Request, UINT8 Flags, const TextPairs& Keys,
                                       UINT8 StatusClass) {
  std::vector<UINT8> Header = ResponseHeader(kLoginResponse, Request.Field32(16));
  Header[1] = Flags;
  std::copy_n(Request.Header.begin() + 8, 6, Header.begin() + 8);
  // Only a transit (0x80) to full feature phase (3) completes the login, and only then is a
  // session handle assigned.
  if ((Flags & 0x83) == 0x83) {
    Header[14] = kTsih >> 8;
    Header[15] = kTsih & 0xFF;
  }
  Put32(Header, 24, StatSN++);
  Header[36] = StatusClass;
  std::vector<UINT8> Data;
  for (const auto& [Key, Value] : Keys) {
    Data.insert(Data.end(), Key.begin(), Key.end());
    Data.push_back('=');
    Data.insert(Data.end(), Value.begin(), Value.end());
    Data.push_back(0);
  }
  Send(Header, Data);
}

void ScriptedTarget::OnLogin(const TargetPdu& Pdu) {
  // A login does not use up its command number; the first command carries the same one. OnCommand
  // therefore adds 1 and this does not.
  ExpCmdSN = Pdu.Field32(24);
  const UINT8 Stage = (Pdu.Header[1] >> 2) & 3;
  if (!mPieces.empty()) {
    const TextPairs Piece = mPieces.front();
    mPieces.erase(mPieces.begin());
    // The piece has already been removed, so an empty queue means this is the last one. 0x87 moves
    // from the operational stage to full feature phase, while 0x44 stays in the stage and
    // announces more.
    SendLoginResponse(Pdu, mPieces.empty() ? 0x87 : 0x44 | 0x04, Piece);
    return;
  }
  if (Stage == 0) {
    OnSecurity(Pdu);
  } else {
    OnOperational(Pdu);
  }
}

void ScriptedTarget::OnSecurity(const TargetPdu& Pdu) {
  const bool Transit = (Pdu.Header[1] & 0x80) != 0;
  if (Pdu.HasKey("AuthMethod")) {
    TextPairs Keys = {{"TargetPortalGroupTag", "1"}, {"AuthMethod", AuthMethod}};
    Keys.insert(Keys.end(), SecurityExtra.begin(), SecurityExtra.end());
    // 0x81 moves on to the operational stage. With CHAP the flags stay 0, which keeps the
    // initiator in the security stage for the challenge.
    SendLoginResponse(Pdu, Transit && AuthMethod == "None" ? 0x81 : 0x00, Keys);
  } else if (Pdu.HasKey("CHAP_A")) {
    mChallenge = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    SendLoginResponse(
        Pdu, 0x00,
        {{"CHAP_A", "5"}, {"CHAP_I", std::to_string(mChapId)}, {"CHAP_C", Hex(mChallenge)}});
  } else if (Pdu.HasKey("CHAP_R")) {
    if (Unhex(Pdu.Key("CHAP_R")) != Md5(mChapId, InitiatorSecret, mChallenge)) {
      SendLoginResponse(Pdu, 0x00, {}, 2);
      return;
    }
    TextPairs Keys;
    // A challenge from the initiator asks for mutual authentication; without one the answer
    // carries no keys.
    if (Pdu.HasKey("CHAP_C")) {
      const UINT8 Id = UINT8(std::stoi(Pdu.Key("CHAP_I")));
      std::vector<UINT8> Answer = Md5(Id, TargetSecret, Unhex(Pdu.Key("CHAP_C")));
      // One flipped bit keeps the answer well formed, so the initiator can reject it only by
      // comparing digests.
      if (WrongTargetAnswer) Answer[0] ^= 1;
      Keys = {{"CHAP_N", TargetChapName}, {"CHAP_R", Hex(Answer)}};
    }
    SendLoginResponse(Pdu, 0x81, Keys);
  } else {
    ADD_FAILURE() << "security request without keys";
  }
}

void ScriptedTarget::OnOperational(const TargetPdu& Pdu) {
  const UINTN Count = std::max<UINTN>(ContinuePieces, 1);
  // Rounds up so that no key is left over: 13 keys in 2 pieces make 7 and 6.
  const UINTN Each = (OperationalKeys.size() + Count - 1) / Count;
  for (UINTN Start = 0; Start < OperationalKeys.size(); Start += Each) {
    const UINTN End = std::min(OperationalKeys.size(), Start + Each);
    mPieces.emplace_back(OperationalKeys.begin() + Start, OperationalKeys.begin() + End);
  }
  // Without this empty piece OnLogin would find the queue empty, come back here and recurse
  // without end.
  if (mPieces.empty()) mPieces.emplace_back();
  OnLogin(Pdu);
}

void ScriptedTarget::OnCommand(const TargetPdu& Pdu) {
  ExpCmdSN = Pdu.Field32(24) + 1;
  const UINT8* const Cdb = Pdu.Header.data() + 32;
  const UINT64 Offset = UINT64{Get32(Cdb + 2)} * kBlockSize;
  const UINT32 Length = ((UINT32{Cdb[7]} << 8) | Cdb[8]) * kBlockSize;
  const UINT32 Tag = Pdu.Field32(16);
  if (Cdb[0] == kRead10) {
    UINT32 DataSN = 0;
    for (UINT32 Sent = 0; Sent < Length;) {
      const UINT32 Part = std::min(DataInSegment, Length - Sent);
      std::vector<UINT8> Header = ResponseHeader(kDataIn, Tag);
      const bool Last = Sent + Part == Length;
      // 0x81 is the final bit with the status bit: the last Data-In also carries the status, so no
      // SCSI Response follows a read. With 8192-byte segments, 20480 bytes go out as 8192, 8192
      // and 4096.
      Header[1] = Last ? 0x81 : 0x00;
      if (Last) Put32(Header, 24, StatSN++);
      Put32(Header, 36, DataSN++);
      Put32(Header, 40, Sent);
      Send(Header,
           std::vector<UINT8>(Disk.begin() + Offset + Sent, Disk.begin() + Offset + Sent + Part));
      Sent += Part;
    }
    return;
  }
  ASSERT_EQ(Cdb[0], kWrite10);
  mWrite = {.Tag = Tag, .Offset = Offset, .Length = Length, .Active = true};
  std::copy(Pdu.Data.begin(), Pdu.Data.end(), Disk.begin() + Offset);
  mWrite.Received = UINT32(Pdu.Data.size());
  // Immediate data counts as already asked for, so the first R2T starts right after it.
  mWrite.Solicited = mWrite.Received;
  // With the final bit no unsolicited data follows.
  if ((Pdu.Header[1] & 0x80) != 0) SendNextR2T();
}

void ScriptedTarget::OnDataOut(const TargetPdu& Pdu) {
  ASSERT_TRUE(mWrite.Active);
  DataOutSizes.push_back(UINT32(Pdu.Data.size()));
  const UINT32 Offset = Pdu.Field32(40);
  std::copy(Pdu.Data.begin(), Pdu.Data.end(), Disk.begin() + mWrite.Offset + Offset);
  mWrite.Received += UINT32(Pdu.Data.size());
  // This tag marks unsolicited data, which no R2T has counted yet. Solicited data was added to
  // Solicited when its R2T went out.
  if (Pdu.Field32(20) == 0xFFFFFFFF) mWrite.Solicited = mWrite.Received;
  if ((Pdu.Header[1] & 0x80) != 0) SendNextR2T();
}

void ScriptedTarget::SendNextR2T() {
  if (mWrite.Received >= mWrite.Length) {
    FinishWrite();
    return;
  }
  // A write of 524288 bytes with 65536 received up front is asked for as 262144 and then 196608.
  const UINT32 Length = std::min(MaxBurst, mWrite.Length - mWrite.Solicited);
  std::vector<UINT8> Header = ResponseHeader(kR2T, mWrite.Tag);
  Header[1] = 0x80;
  Put32(Header, 20, 0x7700 + mWrite.R2TSN);
  // An R2T shows the next StatSN without using it up, since it carries no status.
  Put32(Header, 24, StatSN);
  Put32(Header, 36, mWrite.R2TSN++);
  Put32(Header, 40, mWrite.Solicited);
  Put32(Header, 44, Length);
  R2TLengths.push_back(Length);
  mWrite.Solicited += Length;
  Send(Header, {});
}

void ScriptedTarget::FinishWrite() {
  mWrite.Active = false;
  std::vector<UINT8> Header = ResponseHeader(kScsiResponse, mWrite.Tag);
  Header[1] = 0x80;
  Put32(Header, 24, StatSN++);
  Send(Header, {});
}
