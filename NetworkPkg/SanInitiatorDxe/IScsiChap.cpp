// CHAP for the security negotiation stage.
#include "IScsiChap.h"

#include <Library/AllocationLib.h>
#include <Library/BaseCryptLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/StringLib.h>
#include <Support/PoolPtr.h>

#include "IScsiDriver.h"
#include "IScsiText.h"

namespace {

// Runs the security stage of an iSCSI login as a state machine held in Conn.AuthStep.
// IScsiChapRequestStep appends the keys for the current step, and IScsiChapResponseStep parses the
// collected reply and checks it against that same step, so the two calls must alternate. With
// CHAP, one reply settles the method, the next brings the challenge, and the answer computed from
// it waits in the session's AuthData until the following request. Mutual CHAP adds a challenge to
// that request, and its identifier and bytes stay in AuthData to verify the last reply.
constexpr UINTN kSeedSize = 16;
constexpr UINT64 kMaxIdentifier = 255;
constexpr UINT64 kChapMd5 = 5;

// A hexadecimal digit's value, or 16 for any other character.
UINT8 HexValue(CHAR8 Char) {
  if (Char >= '0' && Char <= '9') return static_cast<UINT8>(Char - '0');
  if (Char >= 'a' && Char <= 'f') return static_cast<UINT8>(Char - 'a' + 10);
  if (Char >= 'A' && Char <= 'F') return static_cast<UINT8>(Char - 'A' + 10);
  // Being above every digit value, 16 also ends the scan in IScsiHexToBytes at the terminating
  // NUL.
  return 16;
}

ISCSI_CHAP_AUTH_STATE& AuthOf(ISCSI_CONNECTION_RECORD& Conn) { return Conn.Session->AuthData; }

// The collected text of the response as a list of pairs; the text buffer goes with it.
struct ResponseKeys {
  PoolPtr<CHAR8> Text;
  LIST_NODE* List = nullptr;
  // This body runs before the members are destroyed, so the list is freed while Text still exists.
  ~ResponseKeys() {
    if (List != nullptr) IScsiFreeTextKeys(List);
  }
};

// Flattens the queued response into one contiguous buffer, since a reply may span several network
// buffers and the parser takes a single block.
EFI_STATUS ReadResponseKeys(ISCSI_CONNECTION_RECORD& Conn, ResponseKeys& Keys) {
  const UINT32 Size = Conn.RspQue.BufSize;
  // The extra zero byte terminates the text even if the last value arrives without its NUL.
  Keys.Text = PoolPtr<CHAR8>::Zeroed(Size + 1);
  if (!Keys.Text) return EFI_OUT_OF_RESOURCES;
  NetQueueCopyBytes(&Conn.RspQue, Size, reinterpret_cast<UINT8*>(Keys.Text.Get()));
  Keys.List = IScsiParseTextKeys(Keys.Text.Get(), Size);
  return Keys.List != nullptr ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
}

// Accepts only the method that AppendLoginKeys offered, so a target can't move the session from
// CHAP to None.
EFI_STATUS CheckMethod(ISCSI_CONNECTION_RECORD& Conn, LIST_NODE* Keys, bool Transit) {
  ISCSI_SESSION_RECORD& Session = *Conn.Session;
  const CHAR8* const Tag = IScsiTakeTextKey(Keys, "TargetPortalGroupTag");
  if (Tag == nullptr) return EFI_PROTOCOL_ERROR;
  const UINT64 TagValue = IScsiParseNumber(Tag);
  // Checked before the cast, which would otherwise turn 65536 into tag 0.
  if (TagValue > 0xFFFF) return EFI_PROTOCOL_ERROR;
  Session.TargetPortalGroupTag = static_cast<UINT16>(TagValue);
  const CHAR8* const Method = IScsiTakeTextKey(Keys, "AuthMethod");
  if (Method == nullptr) return EFI_PROTOCOL_ERROR;
  const bool None = AsciiStrCompare(Method, "None") == 0;
  const bool Chap = AsciiStrCompare(Method, "CHAP") == 0;
  if (Session.AuthType == kIScsiAuthNone) {
    // Without the transit the next request would be a CHAP step, with no CHAP settings to use.
    if (!None || !Transit) return EFI_PROTOCOL_ERROR;
  } else if (Session.AuthType != kIScsiAuthChap || !Chap) {
    return EFI_PROTOCOL_ERROR;
  }
  Conn.AuthStep = kIScsiChapMethodAgreed;
  return EFI_SUCCESS;
}

// Computes the answer as soon as the challenge arrives and leaves it in Auth.CHAPResponse;
// AppendAnswer sends it with the next request.
EFI_STATUS AnswerChallenge(ISCSI_CONNECTION_RECORD& Conn, LIST_NODE* Keys) {
  ISCSI_CHAP_AUTH_STATE& Auth = AuthOf(Conn);
  const CHAR8* const Algorithm = IScsiTakeTextKey(Keys, "CHAP_A");
  const CHAR8* const Identifier = IScsiTakeTextKey(Keys, "CHAP_I");
  const CHAR8* const Challenge = IScsiTakeTextKey(Keys, "CHAP_C");
  if (Algorithm == nullptr || Identifier == nullptr || Challenge == nullptr) {
    return EFI_PROTOCOL_ERROR;
  }
  if (IScsiParseNumber(Algorithm) != kChapMd5) return EFI_PROTOCOL_ERROR;
  const UINT64 Id = IScsiParseNumber(Identifier);
  // The hash takes only one byte of the identifier, so 256 would be hashed as 0 if it got past
  // this check.
  if (Id > kMaxIdentifier) return EFI_PROTOCOL_ERROR;
  Auth.InIdentifier = static_cast<UINT32>(Id);
  RETURN_IF_ERROR(IScsiHexToBytes(Challenge, Auth.InChallenge, sizeof Auth.InChallenge,
                                  &Auth.InChallengeLength));
  const ISCSI_CHAP_SETTINGS& Config = *Auth.AuthConfig;
  const UINTN SecretLength = AsciiStrnLenS(Config.CHAPSecret, sizeof Config.CHAPSecret);
  Conn.AuthStep = kIScsiChapChallengeAnswered;
  // AsciiStrnLenS returns the full field size when it finds no NUL, so a length equal to the size
  // means an unterminated secret, which is refused like one that is too short.
  if (SecretLength < kIScsiChapSecretMinLength || SecretLength == sizeof Config.CHAPSecret) {
    return EFI_PROTOCOL_ERROR;
  }
  return IScsiChapMd5Response(Auth.InIdentifier, Config.CHAPSecret, SecretLength, Auth.InChallenge,
                              Auth.InChallengeLength, Auth.CHAPResponse);
}

// Recomputes the answer from the identifier and challenge that AppendAnswer stored, using the
// reverse secret, and requires both the name and the answer to match.
EFI_STATUS VerifyTarget(ISCSI_CONNECTION_RECORD& Conn, LIST_NODE* Keys) {
  ISCSI_CHAP_AUTH_STATE& Auth = AuthOf(Conn);
  const ISCSI_CHAP_SETTINGS& Config = *Auth.AuthConfig;
  ASSERT_TEXT(Config.CHAPType == kIScsiChapMutual, "AuthData->AuthConfig->CHAPType == 1");
  const CHAR8* const Name = IScsiTakeTextKey(Keys, "CHAP_N");
  const CHAR8* const Answer = IScsiTakeTextKey(Keys, "CHAP_R");
  if (Name == nullptr || Answer == nullptr) return EFI_PROTOCOL_ERROR;
  UINT8 Received[kIScsiChapResponseSize];
  UINT32 Length = 0;
  if (EFI_ERROR(IScsiHexToBytes(Answer, Received, sizeof Received, &Length))) {
    // An answer that overflows the buffer counts as a wrong answer rather than as a malformed
    // reply.
    return EFI_SECURITY_VIOLATION;
  }
  const UINTN SecretLength =
      AsciiStrnLenS(Config.ReverseCHAPSecret, sizeof Config.ReverseCHAPSecret);
  if (SecretLength < kIScsiChapSecretMinLength || SecretLength == sizeof Config.ReverseCHAPSecret) {
    return EFI_PROTOCOL_ERROR;
  }
  UINT8 Expected[kIScsiChapResponseSize];
  RETURN_IF_ERROR(IScsiChapMd5Response(Auth.OutIdentifier, Config.ReverseCHAPSecret, SecretLength,
                                       Auth.OutChallenge, Auth.OutChallengeLength, Expected));
  CHAR8 ExpectedName[kIScsiChapNameSize] = {};
  // Copying one byte less than the zeroed array keeps the name terminated even when the stored
  // field is full.
  CopyMem(ExpectedName, Config.ReverseCHAPName, sizeof ExpectedName - 1);
  const bool NameMatches = AsciiStrCompare(Name, ExpectedName) == 0;
  // The length is tested first because a shorter answer leaves the tail of Received unset.
  const bool AnswerMatches =
      Length == sizeof Expected && CompareMem(Received, Expected, sizeof Expected) == 0;
  return NameMatches && AnswerMatches ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

// Sends the name and the stored answer; for mutual CHAP it also draws a fresh identifier and
// challenge and records them for VerifyTarget.
EFI_STATUS AppendAnswer(ISCSI_CONNECTION_RECORD& Conn, NET_BUF* Pdu) {
  ISCSI_CHAP_AUTH_STATE& Auth = AuthOf(Conn);
  const ISCSI_CHAP_SETTINGS& Config = *Auth.AuthConfig;
  CHAR8 Name[kIScsiChapNameSize] = {};
  CopyMem(Name, Config.CHAPName, sizeof Name - 1);
  CHAR8 Hex[kIScsiChapHexSize];
  UINTN HexSize = sizeof Hex;
  RETURN_IF_ERROR(IScsiBytesToHex(Auth.CHAPResponse, Hex, &HexSize));
  IScsiAppendTextKey(Pdu, "CHAP_N", Name);
  IScsiAppendTextKey(Pdu, "CHAP_R", Hex);
  // One-way CHAP leaves AuthStep at kIScsiChapChallengeAnswered, for which IScsiChapResponseStep
  // has no further keys to verify.
  if (Config.CHAPType != kIScsiChapMutual) return EFI_SUCCESS;

  UINT8 Identifier = 0;
  RETURN_IF_ERROR(IScsiRandomBytes(&Identifier, 1));
  Auth.OutIdentifier = Identifier;
  RETURN_IF_ERROR(IScsiRandomBytes(Auth.OutChallenge, kIScsiChapOutChallengeSize));
  Auth.OutChallengeLength = kIScsiChapOutChallengeSize;
  // Room for the longest identifier, "255", and its NUL.
  CHAR8 IdText[4];
  AsciiFormat(IdText, sizeof IdText, "%d", UINTN{Identifier});
  // Reuses Hex, so CHAP_R has to be appended before this call. HexSize still fits, as the first
  // call set it to 35, the size of Hex.
  RETURN_IF_ERROR(IScsiBytesToHex(Auth.OutChallenge, Hex, &HexSize));
  IScsiAppendTextKey(Pdu, "CHAP_I", IdText);
  IScsiAppendTextKey(Pdu, "CHAP_C", Hex);
  Conn.AuthStep = kIScsiChapTargetChallenged;
  return EFI_SUCCESS;
}

void AppendLoginKeys(ISCSI_CONNECTION_RECORD& Conn, NET_BUF* Pdu, bool& Transit) {
  ISCSI_SESSION_RECORD& Session = *Conn.Session;
  CHAR8 TargetName[kIScsiNameSize] = {};
  CopyMem(TargetName, Session.ConfigData->SessionConfigData.TargetName, sizeof TargetName - 1);
  IScsiAppendTextKey(Pdu, "InitiatorName", mPrivate->InitiatorName);
  IScsiAppendTextKey(Pdu, "SessionType", "Normal");
  IScsiAppendTextKey(Pdu, "TargetName", TargetName);
  const bool None = Session.AuthType == kIScsiAuthNone;
  IScsiAppendTextKey(Pdu, "AuthMethod", None ? "None" : "CHAP");
  // With no authentication there is nothing left to negotiate in this stage, so the first request
  // already asks to leave it.
  Transit = None;
}

}  // namespace

EFI_STATUS IScsiChapMd5Response(UINT32 Identifier, const CHAR8* Secret, UINTN SecretLength,
                                const UINT8* Challenge, UINTN ChallengeLength, UINT8 Response[16]) {
  PoolPtr<void> Context = PoolPtr<void>::Zeroed(Md5GetContextSize());
  if (!Context) return EFI_OUT_OF_RESOURCES;
  const UINT8 Id = static_cast<UINT8>(Identifier);
  // The order identifier, secret, challenge is fixed by CHAP; both sides must hash the same
  // sequence. The first failing step skips the rest.
  const bool Done = Md5Init(Context.Get()) && Md5Update(Context.Get(), &Id, 1) &&
                    Md5Update(Context.Get(), Secret, SecretLength) &&
                    Md5Update(Context.Get(), Challenge, ChallengeLength) &&
                    Md5Final(Context.Get(), Response);
  return Done ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
}

EFI_STATUS IScsiBytesToHex(const UINT8 Bytes[16], CHAR8* Text, UINTN* TextSize) {
  constexpr CHAR8 kDigits[] = "0123456789ABCDEF";
  // TextSize is both input and output, so the caller's size is saved before the required size
  // replaces it.
  const UINTN Given = *TextSize;
  *TextSize = kIScsiChapHexSize;
  if (Given < kIScsiChapHexSize) return EFI_BUFFER_TOO_SMALL;
  Text[0] = '0';
  Text[1] = 'x';
  for (UINTN Index = 0; Index < 16; ++Index) {
    // The high half goes first: 0xA7 at index 0 puts 'A' in Text[2] and '7' in Text[3]. Index 15
    // fills 32 and 33, leaving 34 for the NUL.
    Text[2 + 2 * Index] = kDigits[Bytes[Index] >> 4];
    Text[3 + 2 * Index] = kDigits[Bytes[Index] & 0xF];
  }
  Text[kIScsiChapHexSize - 1] = '\0';
  return EFI_SUCCESS;
}

EFI_STATUS IScsiHexToBytes(const CHAR8* Text, UINT8* Bytes, UINTN Capacity, UINT32* Length) {
  // Text[1] is read only after a '0', so an empty string isn't read past its NUL.
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) Text += 2;
  UINTN Digits = 0;
  while (HexValue(Text[Digits]) < 16) ++Digits;
  // Rounds up for an odd digit: "0xABC" has 3 digits and gives 2 bytes, 0xAB and 0x0C.
  const UINTN Count = (Digits + 1) / 2;
  // Refused before the first write, so Bytes and *Length keep their old contents.
  if (Count > Capacity) return EFI_PROTOCOL_ERROR;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINT8 High = HexValue(Text[2 * Index]);
    Bytes[Index] = 2 * Index + 1 < Digits
                       ? static_cast<UINT8>((High << 4) | HexValue(Text[2 * Index + 1]))
                       : High;
  }
  *Length = static_cast<UINT32>(Count);
  return EFI_SUCCESS;
}

// Draws a new seed for each block of up to 16 bytes: 40 bytes take three seeds, the last cut to 8.
// If a later seed fails, the start of Buffer is already overwritten.
EFI_STATUS IScsiRandomBytes(UINT8* Buffer, UINTN Count) {
  while (Count > 0) {
    UINT8 Seed[kSeedSize];
    if (!TscNoiseSeed128Get(Seed)) return EFI_DEVICE_ERROR;
    const UINTN Part = Count < kSeedSize ? Count : kSeedSize;
    CopyMem(Buffer, Seed, Part);
    // Clears the seed from the stack, as its bytes may now be part of a challenge.
    ZeroMem(Seed, sizeof Seed);
    Buffer += Part;
    Count -= Part;
  }
  return EFI_SUCCESS;
}

EFI_STATUS IScsiChapRequestStep(ISCSI_CONNECTION_RECORD& Conn, NET_BUF* Pdu, bool& Transit) {
  // Set first so that the steps which don't ask for a transition, and the error case, report
  // false.
  Transit = false;
  switch (Conn.AuthStep) {
    case kIScsiChapInitial:
      AppendLoginKeys(Conn, Pdu, Transit);
      return EFI_SUCCESS;
    case kIScsiChapMethodAgreed:
      IScsiAppendTextKey(Pdu, "CHAP_A", kIScsiChapAlgorithmMd5);
      Conn.AuthStep = kIScsiChapAlgorithmOffered;
      return EFI_SUCCESS;
    case kIScsiChapChallengeAnswered:
      Transit = true;
      return AppendAnswer(Conn, Pdu);
    // Steps that wait for a response, such as kIScsiChapAlgorithmOffered, land here if a second
    // request is attempted.
    default:
      return EFI_PROTOCOL_ERROR;
  }
}

EFI_STATUS IScsiChapResponseStep(ISCSI_CONNECTION_RECORD& Conn, bool Transit) {
  ASSERT_TEXT(Conn.CurrentStage == kIScsiSecurityNegotiation, "Conn->CurrentStage == 0");
  ASSERT_TEXT(Conn.RspQue.BufNum != 0, "Conn->RspQue.BufNum != 0");
  ResponseKeys Keys;
  RETURN_IF_ERROR(ReadResponseKeys(Conn, Keys));
  // AuthStep still tells what the last request asked, which decides the keys this response must
  // carry.
  switch (Conn.AuthStep) {
    case kIScsiChapInitial:
      return CheckMethod(Conn, Keys.List, Transit);
    case kIScsiChapAlgorithmOffered:
      return AnswerChallenge(Conn, Keys.List);
    case kIScsiChapChallengeAnswered:
      return EFI_SUCCESS;
    case kIScsiChapTargetChallenged:
      return VerifyTarget(Conn, Keys.List);
    default:
      return EFI_PROTOCOL_ERROR;
  }
}
