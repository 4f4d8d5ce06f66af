// What an iSCSI target sends: the first byte chooses the path, the rest is the input.
//   0: the whole byte stream that answers the first login request; after a login, a read and a
//      write run on what is left of it.
//   1: the text of a final operational login response.
//   2: the text of a redirection.
#include <Library/StringLib.h>

#include "../../NetworkPkg/SanInitiatorDxe/IScsiPdu.h"
#include "../../NetworkPkg/SanInitiatorDxe/IScsiText.h"
#include "../../NetworkPkg/SanInitiatorDxe/Test/IScsiFixture.h"
#include "FuzzTarget.h"

namespace {

class Initiator : public IScsiFixture {
 public:
  void TestBody() override {}

  void Run(std::span<const UINT8> Input) {
    Fresh();
    if (Input.empty()) return;
    const std::vector<UINT8> Rest(Input.begin() + 1, Input.end());
    switch (Input[0] % 3) {
      case 0:
        return RunStream(Rest);
      case 1:
        return RunOperational(Rest);
      default:
        return RunRedirection(Rest);
    }
  }

 private:
  void RunStream(const std::vector<UINT8>& Stream) {
    Target->Intercept = [this, Stream, Sent = false](const TargetPdu&) mutable {
      if (!Sent) Target->Tcp.Deliver(Stream);
      Sent = true;
      return true;
    };
    if (IScsiSessionOpen(Session) != EFI_SUCCESS) return;
    for (const UINT8 Operation : {UINT8{0x28}, UINT8{0x2A}}) {
      std::vector<UINT8> Data(4096, 0x5A);
      UINT8 Cdb[10] = {Operation, 0, 0, 0, 0, 0, 0, 0, 8, 0};
      UINT8 Sense[18];
      EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet{};
      Packet.Timeout = 10000000;
      Packet.Cdb = Cdb;
      Packet.CdbLength = sizeof Cdb;
      Packet.SenseData = Sense;
      Packet.SenseDataLength = sizeof Sense;
      if (Operation == 0x28) {
        Packet.InDataBuffer = Data.data();
        Packet.InTransferLength = UINT32(Data.size());
      } else {
        Packet.OutDataBuffer = Data.data();
        Packet.OutTransferLength = UINT32(Data.size());
        Packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_WRITE;
      }
      if (IScsiRunScsiCommand(Private, 0, Packet) == EFI_BAD_BUFFER_SIZE) return;
    }
  }

  void RunOperational(std::vector<UINT8> Text) {
    ISCSI_CONNECTION_RECORD Conn{};
    Conn.Session = &Session;
    Conn.MaxRecvDataSegmentLength = kIScsiDefaultMaxRecvDataSegment;
    LIST_NODE* const Keys =
        IScsiParseTextKeys(reinterpret_cast<CHAR8*>(Text.data()), UINT32(Text.size()));
    if (Keys == nullptr) return;
    if (!EFI_ERROR(IScsiCheckOperationalParameters(Conn, Keys)) &&
        (Conn.MaxRecvDataSegmentLength < 512 || Conn.MaxRecvDataSegmentLength > 16777215)) {
      __builtin_trap();
    }
    IScsiFreeTextKeys(Keys);
  }

  void RunRedirection(std::vector<UINT8> Text) {
    IScsiProcessRedirection(Session, reinterpret_cast<CHAR8*>(Text.data()), UINT32(Text.size()));
    const ISCSI_SESSION_SETTINGS& Settings = Attempt.SessionConfigData;
    if (Settings.TargetIsUrl &&
        AsciiStrnLenS(Settings.TargetUrl, sizeof Settings.TargetUrl) == sizeof Settings.TargetUrl) {
      __builtin_trap();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Initiator* const Engine = new Initiator;
  StartFuzzInput();
  Engine->Run(FuzzInput(Data, Size));
  return 0;
}
