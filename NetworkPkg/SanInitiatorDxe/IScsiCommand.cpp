// SCSI requests as iSCSI tasks: the command with immediate data, unsolicited and solicited
// Data-Out, Data-In into the caller's buffer, and the status.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Support/Record.h>

#include "IScsiPdu.h"
#include "IScsiText.h"

namespace {

// Carries one SCSI request from start to finish as a single iSCSI task. IScsiRunScsiCommand
// numbers the task, and RunTask sends the command, then any unsolicited data, then reads PDUs
// until one brings the status. Each received PDU goes through HandlePdu to a handler that checks
// its sequence numbers and updates the task, the connection and the caller's packet; an R2T makes
// its handler send more data from inside the receive loop. Protocol failures end the loop at once,
// while a residual overflow is kept in Result and returned after the status.
constexpr UINT8 kReadBit = 0x40;
constexpr UINT8 kWriteBit = 0x20;
constexpr UINT8 kSimpleTask = 1;
constexpr UINT8 kStatusBit = 0x01;
constexpr UINT8 kOverflow = 0x04;
constexpr UINT8 kUnderflow = 0x02;
constexpr UINT8 kBidiOverflow = 0x10;
constexpr UINT8 kBidiUnderflow = 0x08;
constexpr UINT8 kAhsExtendedCdb = 1;
constexpr UINT8 kAhsReadLength = 2;
constexpr UINT32 kCdbInHeader = 16;

using Packet = EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET;

// Bundles what the helpers share for one call. The members other than Lun are references, so
// changes to lengths, status and sequence numbers reach the caller's packet and the session
// directly.
struct Command {
  ISCSI_SESSION_RECORD& Session;
  ISCSI_CONNECTION_RECORD& Conn;
  ISCSI_TASK_RECORD& Task;
  Packet& Request;
  UINT64 Lun;
};

bool Reads(const Packet& Request) {
  return Request.DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_READ ||
         Request.DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL;
}
bool Writes(const Packet& Request) {
  return Request.DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_WRITE ||
         Request.DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL;
}

// Size of the additional header segments, which must match what FillAhs writes. A long CDB needs 4
// bytes of segment header plus its bytes beyond 16, rounded up to a multiple of 4: a 32-byte CDB
// gives (19 & ~3) + 4 = 20, and a 17-byte one gives 8.
UINT32 AhsSize(const Packet& Request) {
  UINT32 Size = Request.DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL ? 8 : 0;
  if (Request.CdbLength > kCdbInHeader) Size += ((Request.CdbLength - 13u) & ~3u) + 4;
  return Size;
}

void FillAhs(const Packet& Request, UINT8* Ahs) {
  if (Request.DataDirection == EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL) {
    // The length field excludes itself and the type byte, so it is 5: one reserved byte and the
    // 4-byte read length.
    IScsiPut16(Ahs, 5);
    Ahs[2] = kAhsReadLength;
    IScsiPut32(Ahs + 4, Request.InTransferLength);
    Ahs += 8;
  }
  if (Request.CdbLength > kCdbInHeader) {
    // Counts the reserved byte and the CDB bytes after the first 16, without padding: 17 for a
    // 32-byte CDB. The padding stays zero because SendCommand cleared the buffer.
    IScsiPut16(Ahs, Request.CdbLength - 15u);
    Ahs[2] = kAhsExtendedCdb;
    CopyMem(Ahs + 4, static_cast<const UINT8*>(Request.Cdb) + kCdbInHeader,
            Request.CdbLength - kCdbInHeader);
  }
}

// The smallest of the write length, the connection's segment limit and the first burst; zero if
// the session doesn't allow immediate data.
UINT32 ImmediateLength(const Command& Cmd) {
  const UINT32 Out = Cmd.Request.OutTransferLength;
  if (!Cmd.Session.ImmediateData || Out == 0) return 0;
  UINT32 Length = Out < Cmd.Conn.MaxRecvDataSegmentLength ? Out : Cmd.Conn.MaxRecvDataSegmentLength;
  return Length < Cmd.Session.FirstBurstLength ? Length : Cmd.Session.FirstBurstLength;
}

void FillCommandHeader(const Command& Cmd, UINT32 Immediate, UINT32 Ahs, UINT8* Header) {
  const Packet& Request = Cmd.Request;
  // The final bit says that no unsolicited Data-Out follows. It is clear only when SendUnsolicited
  // will have something to send, so the two conditions must be changed together. A plain read has
  // zero for both lengths and is final.
  const bool Final = Cmd.Session.InitialR2T || Immediate == Cmd.Session.FirstBurstLength ||
                     Immediate == Request.OutTransferLength;
  Header[0] = kIScsiOpScsiCommand;
  Header[1] = static_cast<UINT8>((Final ? kIScsiFinal : 0) | (Reads(Request) ? kReadBit : 0) |
                                 (Writes(Request) ? kWriteBit : 0) | kSimpleTask);
  // The header counts additional segments in 4-byte words, so the 20 bytes of a 32-byte CDB are
  // written as 5.
  Header[4] = static_cast<UINT8>(Ahs / 4);
  IScsiPut24(Header + 5, Immediate);
  CopyMem(Header + 8, &Cmd.Lun, sizeof Cmd.Lun);
  IScsiPut32(Header + 16, Cmd.Task.InitiatorTaskTag);
  // A bidirectional command puts its write length here; its read length travels in the segment
  // written by FillAhs.
  IScsiPut32(Header + 20, Writes(Request) ? Request.OutTransferLength : Request.InTransferLength);
  IScsiPut32(Header + 24, Cmd.Task.CmdSN);
  IScsiPut32(Header + 28, Cmd.Conn.ExpStatSN);
  // The zeroed header pads a short CDB, and the rest of a long one goes into the additional
  // segment.
  const UINT32 InHeader = Request.CdbLength < kCdbInHeader ? Request.CdbLength : kCdbInHeader;
  CopyMem(Header + 32, Request.Cdb, InHeader);
}

EFI_STATUS SendCommand(Command& Cmd) {
  const UINT32 Ahs = AhsSize(Cmd.Request);
  const UINT32 Immediate = ImmediateLength(Cmd);
  NET_BUF* const Header = NetBufCreate(kIScsiBhsSize + Ahs);
  if (Header == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT8* const Bytes = NetBufGrow(Header, kIScsiBhsSize + Ahs, false);
  ZeroMem(Bytes, kIScsiBhsSize + Ahs);
  FillCommandHeader(Cmd, Immediate, Ahs, Bytes);
  FillAhs(Cmd.Request, Bytes + kIScsiBhsSize);
  NET_BUF* Pdu = Header;
  if (Immediate != 0) {
    NET_BUF* const Data =
        IScsiDataSegmentBuffer(static_cast<UINT8*>(Cmd.Request.OutDataBuffer), Immediate);
    if (Data == nullptr) {
      NetBufRelease(Header);
      return EFI_OUT_OF_RESOURCES;
    }
    Pdu = IScsiJoinPdu(Header, Data);
    if (Pdu == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  // Marks the immediate bytes as sent, so that SendUnsolicited carries on right after them.
  Cmd.Task.XferOffset = Immediate;
  const EFI_STATUS Status = TcpIoSend(&Cmd.Conn.TcpIo, Pdu);
  NetBufRelease(Pdu);
  return Status;
}

// Builds one Data-Out PDU at the task's current offset. The final bit is left out, because only
// SendDataOut knows which PDU is the last.
NET_BUF* DataOutPdu(const Command& Cmd, UINT8* Data, UINT32 Length, UINT32 DataSN) {
  const ISCSI_TASK_RECORD& Task = Cmd.Task;
  NET_BUF* const Header = IScsiNewPdu(0);
  if (Header == nullptr) return nullptr;
  UINT8* const Bytes = NetBufByteAt(Header, 0, nullptr);
  Bytes[0] = kIScsiOpDataOut;
  IScsiPut24(Bytes + 5, Length);
  // The LUN accompanies a transfer tag given by the target; unsolicited data has no such tag and
  // leaves the field unset.
  if (Task.TargetTransferTag != kIScsiNoTag) CopyMem(Bytes + 8, &Cmd.Lun, sizeof Cmd.Lun);
  IScsiPut32(Bytes + 16, Task.InitiatorTaskTag);
  IScsiPut32(Bytes + 20, Task.TargetTransferTag);
  IScsiPut32(Bytes + 28, Cmd.Conn.ExpStatSN);
  IScsiPut32(Bytes + 36, DataSN);
  IScsiPut32(Bytes + 40, Task.XferOffset);
  NET_BUF* const Segment = IScsiDataSegmentBuffer(Data, Length);
  if (Segment == nullptr) {
    NetBufRelease(Header);
    return nullptr;
  }
  return IScsiJoinPdu(Header, Segment);
}

// One Data-Out sequence of the task's XferLength bytes from Data.
EFI_STATUS SendDataOut(Command& Cmd, UINT8* Data) {
  ISCSI_TASK_RECORD& Task = Cmd.Task;
  LIST_NODE Queue;
  // The whole sequence is built before the first send, so running out of memory never leaves the
  // target with half a sequence.
  InitListHead(&Queue);
  EFI_STATUS Status = EFI_SUCCESS;
  NET_BUF* Last = nullptr;
  for (UINT32 DataSN = 0; Task.XferLength != 0; ++DataSN) {
    const UINT32 Limit = Cmd.Conn.MaxRecvDataSegmentLength;
    // With 20000 bytes left and a limit of 8192, the PDUs carry 8192, 8192 and 3616 bytes with
    // DataSN 0, 1 and 2.
    const UINT32 Length = Task.XferLength < Limit ? Task.XferLength : Limit;
    Last = DataOutPdu(Cmd, Data, Length, DataSN);
    if (Last == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    InsertNodeAtTail(&Queue, &Last->Link);
    Task.XferOffset += Length;
    Task.XferLength -= Length;
    Data += Length;
  }
  // Ends the sequence by setting the final bit in its last PDU; this has to come before the sends
  // below.
  if (!EFI_ERROR(Status) && Last != nullptr) NetBufByteAt(Last, 1, nullptr)[0] = kIScsiFinal;
  for (LIST_NODE* Node = GetFirstNode(&Queue); !EFI_ERROR(Status) && !IsNodeListHead(&Queue, Node);
       Node = GetNodeAfter(&Queue, Node)) {
    Status = TcpIoSend(&Cmd.Conn.TcpIo, NetBufFromLink(Node));
  }
  // Releases the PDUs on success and on either kind of failure.
  NetBufListRelease(&Queue);
  return Status;
}

// Sends what the first burst still allows after the immediate data, provided the session lets the
// initiator start without an R2T.
EFI_STATUS SendUnsolicited(Command& Cmd) {
  const ISCSI_SESSION_RECORD& Session = Cmd.Session;
  ISCSI_TASK_RECORD& Task = Cmd.Task;
  const UINT32 Out = Cmd.Request.OutTransferLength;
  if (Session.InitialR2T || Task.XferOffset >= Session.FirstBurstLength || Task.XferOffset >= Out) {
    return EFI_SUCCESS;
  }
  Task.TargetTransferTag = kIScsiNoTag;
  const UINT32 Burst = Session.FirstBurstLength - Task.XferOffset;
  const UINT32 Rest = Out - Task.XferOffset;
  // With a first burst of 65536, a write of 100000 and 8192 immediate bytes, 57344 go out here;
  // the other 34464 wait for R2Ts.
  Task.XferLength = Burst < Rest ? Burst : Rest;
  return SendDataOut(Cmd, static_cast<UINT8*>(Cmd.Request.OutDataBuffer) + Task.XferOffset);
}

// The length a residual applies to: raised by an overflow, lowered by an underflow.
EFI_STATUS ApplyResidual(UINT32& Length, UINT8 Flags, UINT8 Over, UINT8 Under, UINT32 Residual,
                         EFI_STATUS& Result) {
  if ((Flags & Over) != 0) {
    // Added in 64 bits, since a 32-bit sum could wrap to a small length.
    if (UINT64{Length} + Residual > ~UINT32{0}) return EFI_PROTOCOL_ERROR;
    Length += Residual;
    Result = EFI_BAD_BUFFER_SIZE;
  } else if ((Flags & Under) != 0) {
    // An underflow can't exceed the length it reduces. A length of 4096 with a residual of 512
    // becomes 3584, and Result is left as it was.
    if (Residual > Length) return EFI_PROTOCOL_ERROR;
    Length -= Residual;
  }
  return EFI_SUCCESS;
}

// Looks only at the header. Most of the work applies to a PDU that also carries the status, which
// takes the place of a separate SCSI response.
EFI_STATUS OnDataIn(Command& Cmd, const UINT8* Header, EFI_STATUS& Result) {
  ISCSI_TASK_RECORD& Task = Cmd.Task;
  RETURN_IF_ERROR(IScsiCheckSequence(&Task.ExpDataSN, IScsiGet32(Header + 36)));
  if (IScsiGet32(Header + 16) != Task.InitiatorTaskTag) return EFI_PROTOCOL_ERROR;
  IScsiAdvanceCmdWindow(Cmd.Session, IScsiGet32(Header + 32), IScsiGet32(Header + 28));
  const UINT8 Flags = Header[1];
  // Without the status bit the StatSN field isn't checked and the task goes on.
  if ((Flags & kStatusBit) == 0) return EFI_SUCCESS;
  if ((Flags & kIScsiFinal) == 0) return EFI_PROTOCOL_ERROR;
  Task.StatusReceived = 1;
  if ((Flags & kOverflow) != 0 && (Flags & kUnderflow) != 0) return EFI_PROTOCOL_ERROR;
  RETURN_IF_ERROR(IScsiCheckSequence(&Cmd.Conn.ExpStatSN, IScsiGet32(Header + 24)));
  Cmd.Request.HostAdapterStatus = EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK;
  Cmd.Request.TargetStatus = Header[3];
  return ApplyResidual(Cmd.Request.InTransferLength, Flags, kOverflow, kUnderflow,
                       IScsiGet32(Header + 44), Result);
}

EFI_STATUS OnR2T(Command& Cmd, const UINT8* Header) {
  ISCSI_TASK_RECORD& Task = Cmd.Task;
  if (IScsiGet32(Header + 16) != Task.InitiatorTaskTag ||
      IScsiGet32(Header + 24) != Cmd.Conn.ExpStatSN) {
    return EFI_PROTOCOL_ERROR;
  }
  // R2Ts and Data-In PDUs share one counter per task, so a bidirectional command sees a single
  // unbroken numbering.
  RETURN_IF_ERROR(IScsiCheckSequence(&Task.ExpDataSN, IScsiGet32(Header + 36)));
  const UINT32 Offset = IScsiGet32(Header + 40);
  const UINT32 Length = IScsiGet32(Header + 44);
  // An empty R2T would send a sequence without a last PDU.
  if (Length == 0 || UINT64{Offset} + Length > Cmd.Request.OutTransferLength ||
      Length > Cmd.Session.MaxBurstLength) {
    return EFI_PROTOCOL_ERROR;
  }
  Task.TargetTransferTag = IScsiGet32(Header + 20);
  Task.XferOffset = Offset;
  Task.XferLength = Length;
  return SendDataOut(Cmd, static_cast<UINT8*>(Cmd.Request.OutDataBuffer) + Offset);
}

// The sense data follows a 2-byte length in the data segment. SenseDataLength enters as the
// buffer's capacity and leaves as the number of bytes copied, which is zero for a missing length
// field or a null buffer.
void CopySense(Packet& Request, NET_BUF* Pdu, UINT32 DataLength) {
  UINT8 LengthField[2] = {};
  if (DataLength < sizeof LengthField) {
    Request.SenseDataLength = 0;
    return;
  }
  NetBufCopyBytes(Pdu, kIScsiBhsSize, sizeof LengthField, LengthField);
  UINT32 Length = IScsiGet16(LengthField);
  if (Length > Request.SenseDataLength) Length = Request.SenseDataLength;
  // The length field may claim more than the segment holds; the subtraction can't wrap because
  // DataLength is at least 2 here.
  if (Length > DataLength - sizeof LengthField) Length = DataLength - sizeof LengthField;
  if (Request.SenseData == nullptr) Length = 0;
  if (Length != 0) {
    NetBufCopyBytes(Pdu, kIScsiBhsSize + sizeof LengthField, Length,
                    static_cast<UINT8*>(Request.SenseData));
  }
  // Length was capped by the old SenseDataLength, so it fits the narrower field.
  Request.SenseDataLength = static_cast<UINT8>(Length);
}

EFI_STATUS ApplyResponseResiduals(Command& Cmd, const UINT8* Header, EFI_STATUS& Result) {
  Packet& Request = Cmd.Request;
  const UINT8 Flags = Header[1];
  if (((Flags & kBidiOverflow) != 0 && (Flags & kBidiUnderflow) != 0) ||
      ((Flags & kOverflow) != 0 && (Flags & kUnderflow) != 0)) {
    return EFI_PROTOCOL_ERROR;
  }
  // The bidirectional flags and their residual always concern the read side; the plain ones below
  // concern the write side if the command writes.
  RETURN_IF_ERROR(ApplyResidual(Request.InTransferLength, Flags, kBidiOverflow, kBidiUnderflow,
                                IScsiGet32(Header + 40), Result));
  UINT32& Length = Writes(Request) ? Request.OutTransferLength : Request.InTransferLength;
  return ApplyResidual(Length, Flags, kOverflow, kUnderflow, IScsiGet32(Header + 44), Result);
}

EFI_STATUS OnResponse(Command& Cmd, const UINT8* Header, NET_BUF* Pdu, EFI_STATUS& Result) {
  if (IScsiGet32(Header + 16) != Cmd.Task.InitiatorTaskTag) return EFI_PROTOCOL_ERROR;
  RETURN_IF_ERROR(IScsiCheckSequence(&Cmd.Conn.ExpStatSN, IScsiGet32(Header + 24)));
  IScsiAdvanceCmdWindow(Cmd.Session, IScsiGet32(Header + 32), IScsiGet32(Header + 28));
  Cmd.Task.StatusReceived = 1;
  Cmd.Request.HostAdapterStatus = Header[2];
  // A nonzero response code means there is no SCSI status to report, so the target status, lengths
  // and sense fields of the packet aren't updated.
  if (Header[2] != 0) return EFI_SUCCESS;
  Cmd.Request.TargetStatus = Header[3];
  RETURN_IF_ERROR(ApplyResponseResiduals(Cmd, Header, Result));
  CopySense(Cmd.Request, Pdu, IScsiGet24(Header + 5));
  return EFI_SUCCESS;
}

EFI_STATUS OnNopIn(Command& Cmd, const UINT8* Header) {
  const UINT32 StatSN = IScsiGet32(Header + 24);
  // A NOP-In with a task tag uses up a status number. One without a tag only shows the next
  // number, which is compared but not advanced.
  if (IScsiGet32(Header + 16) != kIScsiNoTag) {
    RETURN_IF_ERROR(IScsiCheckSequence(&Cmd.Conn.ExpStatSN, StatSN));
  } else if (StatSN != Cmd.Conn.ExpStatSN) {
    return EFI_PROTOCOL_ERROR;
  }
  IScsiAdvanceCmdWindow(Cmd.Session, IScsiGet32(Header + 32), IScsiGet32(Header + 28));
  return EFI_SUCCESS;
}

EFI_STATUS HandlePdu(Command& Cmd, NET_BUF* Pdu, EFI_STATUS& Result) {
  UINT8 Header[kIScsiBhsSize];
  IScsiReadHeader(Pdu, Header);
  switch (Header[0] & kIScsiOpcodeMask) {
    case kIScsiOpDataIn:
      return OnDataIn(Cmd, Header, Result);
    case kIScsiOpR2T:
      return OnR2T(Cmd, Header);
    case kIScsiOpScsiResponse:
      return OnResponse(Cmd, Header, Pdu, Result);
    case kIScsiOpNopIn:
      return OnNopIn(Cmd, Header);
    // Vendor-specific PDUs are ignored, and the loop goes on to the next one.
    case kIScsiOpVendor1:
    case kIScsiOpVendor2:
    case kIScsiOpVendor3:
      return EFI_SUCCESS;
    default:
      return EFI_PROTOCOL_ERROR;
  }
}

EFI_STATUS ReceiveUntilStatus(Command& Cmd) {
  const ISCSI_READ_CONTEXT Context{static_cast<UINT8*>(Cmd.Request.InDataBuffer),
                                   Cmd.Request.InTransferLength};
  EFI_EVENT const Timer = Cmd.Request.Timeout != 0 ? Cmd.Conn.TimeoutEvent : nullptr;
  EFI_STATUS Result = EFI_SUCCESS;
  while (!Cmd.Task.StatusReceived) {
    if (Timer != nullptr) {
      // CheckEvent clears a signal left from an earlier wait, which would otherwise look like an
      // expiry of the new one.
      gBS->CheckEvent(Timer);
      // Rearmed for each PDU, so the limit covers the silence between PDUs and not the whole
      // command.
      gBS->SetTimer(Timer, TimerRelative, Cmd.Request.Timeout * 4);
    }
    NET_BUF* Pdu = nullptr;
    RETURN_IF_ERROR(IScsiReadPdu(Cmd.Conn, &Pdu, &Context, false, false, Timer));
    const EFI_STATUS Status = HandlePdu(Cmd, Pdu, Result);
    // Released before the status is examined, so a failing handler doesn't leak the PDU.
    NetBufRelease(Pdu);
    RETURN_IF_ERROR(Status);
  }
  return Result;
}

EFI_STATUS RunTask(Command& Cmd) {
  RETURN_IF_ERROR(SendCommand(Cmd));
  RETURN_IF_ERROR(SendUnsolicited(Cmd));
  const EFI_STATUS Status = ReceiveUntilStatus(Cmd);
  // Reached on receive errors too, so the timer doesn't stay armed after the command. A failed
  // send returns earlier, before the timer has been set.
  if (Cmd.Request.Timeout != 0) gBS->SetTimer(Cmd.Conn.TimeoutEvent, TimerCancel, 0);
  return Status;
}

}  // namespace

EFI_STATUS IScsiRunScsiCommand(ISCSI_CONTROLLER_RECORD& Private, UINT64 Lun,
                               EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& Request) {
  ASSERT(Private.Signature == ISCSI_CONTROLLER_RECORD::kSignature);
  ISCSI_SESSION_RECORD* const Session = Private.Session;
  if (Session == nullptr || Session->State != kIScsiSessionLoggedIn) return EFI_DEVICE_ERROR;
  ISCSI_CONNECTION_RECORD& Conn =
      RecordOf<&ISCSI_CONNECTION_RECORD::Link>(GetFirstNode(&Session->Conns));
  // The target's window includes MaxCmdSN: with 9, command 9 may go and 10 must wait. Testing this
  // before the task is made means that a refused call uses up no numbers.
  if (IScsiSequenceBefore(Session->MaxCmdSN, Session->CmdSN)) return EFI_NOT_READY;

  auto* const Task = static_cast<ISCSI_TASK_RECORD*>(AllocZeroPool(sizeof(ISCSI_TASK_RECORD)));
  if (Task == nullptr) return EFI_OUT_OF_RESOURCES;
  Task->InitiatorTaskTag = Session->InitiatorTaskTag++;
  Task->CmdSN = Session->CmdSN++;
  Task->Conn = &Conn;
  // The task stays on the session's list just for this call; it is unlinked and freed below
  // whatever the outcome, as the command runs synchronously.
  InsertNodeAtTail(&Session->TcbList, &Task->Link);
  Command Cmd{*Session, Conn, *Task, Request, Lun};
  const EFI_STATUS Status = RunTask(Cmd);
  UnlinkNode(&Task->Link);
  ReleasePool(Task);
  return Status;
}
