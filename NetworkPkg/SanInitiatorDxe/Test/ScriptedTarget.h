// An iSCSI target behind a fake TCP service, for driving the initiator's engine. It logs in with
// or without CHAP (one way or mutual), answers the operational keys it is given, and serves
// READ(10) and WRITE(10) on a RAM disk with Data-In, R2T and SCSI Response PDUs. Intercept sees
// each PDU first and may answer it itself.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <Host/FakeTcp.h>

struct TargetPdu {
  std::vector<UINT8> Header;  // 48 bytes and any additional header segments.
  std::vector<UINT8> Data;    // Without padding.
  UINT8 Opcode() const { return Header[0] & 0x3F; }
  UINT32 Field32(UINTN Offset) const;
  std::vector<std::pair<std::string, std::string>> Keys() const;
  std::string Key(const std::string& Name) const;
  bool HasKey(const std::string& Name) const;
};

using TextPairs = std::vector<std::pair<std::string, std::string>>;

class ScriptedTarget {
 public:
  static constexpr UINT32 kBlockSize = 512;
  static constexpr UINT16 kTsih = 0x1234;

  explicit ScriptedTarget(HostDxe& Dxe, UINT8 TcpVersion = 4);

  FakeTcpService Tcp;

  // Login.
  std::string AuthMethod = "None";
  std::string InitiatorSecret = "initiator-secret";  // What the initiator must answer with.
  std::string TargetChapName = "target-name";
  std::string TargetSecret = "target--secret";
  bool WrongTargetAnswer = false;
  TextPairs SecurityExtra;  // Added to the first security answer.
  TextPairs OperationalKeys;
  UINTN ContinuePieces = 1;  // The operational answer in this many PDUs, all but the last with C.
  UINT32 StatSN = 0x100;
  UINT32 CmdWindow = 16;

  // The disk.
  std::vector<UINT8> Disk;
  UINT32 DataInSegment = 8192;
  UINT32 MaxBurst = 262144;

  // Each PDU first goes here; true: handled.
  std::function<bool(const TargetPdu&)> Intercept;

  // Seen.
  std::vector<TargetPdu> Received;
  std::vector<UINT32> DataOutSizes;
  std::vector<UINT32> R2TLengths;

  // Sends one PDU: Header (48 bytes) and Data, padded.
  void Send(std::vector<UINT8> Header, const std::vector<UINT8>& Data);
  void SendLoginResponse(const TargetPdu& Request, UINT8 Flags, const TextPairs& Keys,
                         UINT8 StatusClass = 0);
  std::vector<UINT8> ResponseHeader(UINT8 Opcode, UINT32 Tag);
  UINT32 ExpCmdSN = 0;

  static std::vector<UINT8> Md5(UINT8 Id, const std::string& Secret,
                                const std::vector<UINT8>& Challenge);
  static std::string Hex(const std::vector<UINT8>& Bytes);
  static std::vector<UINT8> Unhex(const std::string& Text);

 private:
  void OnBytes(ByteSpan Bytes);
  void OnPdu(const TargetPdu& Pdu);
  void OnLogin(const TargetPdu& Pdu);
  void OnSecurity(const TargetPdu& Pdu);
  void OnOperational(const TargetPdu& Pdu);
  void OnCommand(const TargetPdu& Pdu);
  void OnDataOut(const TargetPdu& Pdu);
  void SendNextR2T();
  void FinishWrite();

  std::vector<UINT8> mPending;
  std::vector<UINT8> mChallenge;
  UINT8 mChapId = 0x5A;
  std::vector<TextPairs> mPieces;
  // The write in progress.
  struct Write {
    UINT32 Tag = 0;
    UINT64 Lun = 0;
    UINT64 Offset = 0;  // On the disk.
    UINT32 Length = 0;
    UINT32 Received = 0;
    UINT32 Solicited = 0;  // Bytes asked for by R2T so far (after the first burst).
    UINT32 R2TSN = 0;
    bool Active = false;
  } mWrite;
};
