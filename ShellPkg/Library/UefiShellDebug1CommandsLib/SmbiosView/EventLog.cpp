// The system event log structure (type 15) and, when it is memory-mapped, the log area itself.
#include "SmbiosView.h"

namespace {

void Line(const CHAR16* Text) { SmbiosViewText(Text); }

UINT32 ReadLe(const UINT8* Data, UINTN Width) {
  UINT32 Value = 0;
  for (UINTN Index = Width; Index-- > 0;) Value = Value << 8 | Data[Index];
  return Value;
}

void AccessMethod(UINT8 Method, UINT8 Level) {
  Line(u"Access method: ");
  if (!SmbiosViewDecodes(Method, Level)) return;
  static constexpr const CHAR16* kMethods[] = {
      u"Indexed I/O: 1 8-bit index port, 1 8-bit data port\r\n",
      u"Indexed I/O: 2 8-bit index ports, 1 8-bit data port\r\n",
      u"Indexed I/O: 1 16-bit index port, 1 8-bit data port\r\n",
      u"Memory-mapped physical 32-bit address\r\n",
      u"Available via General-Purpose NonVolatile Data functions\r\n",
  };
  if (Method < std::size(kMethods)) {
    Line(kMethods[Method]);
  } else {
    Line(Method <= 0x7F ? u"Available for future assignment via this specification\r\n"
                        : u"BIOS Vendor/OEM-specific \r\n");
  }
}

void LogStatus(UINT8 Status, UINT8 Level) {
  Line(u"Log Status: ");
  if (!SmbiosViewDecodes(Status, Level)) return;
  Line((Status & 1) != 0 ? u"Log area valid\r\n" : u"Log area not valid\r\n");
  Line((Status & 2) != 0 ? u"Log area full\r\n" : u"Log area not full\r\n");
  if ((Status & 0xFC) != 0) ConsolePrint(u"Reserved bits not zero - 0x%x\r\n", Status & 0xFC);
}

void HeaderFormat(UINT8 Format, UINT8 Level) {
  Line(u"Log Header Format: \r\n");
  if (!SmbiosViewDecodes(Format, Level)) return;
  if (Format == 0) {
    Line(u"No Header\r\n");
  } else if (Format == 1) {
    Line(u"Type 1 log header\r\n");
  } else {
    Line(Format <= 0x7F ? u"Available for future\r\n" : u"BIOS Vendor/OEM-specific format\r\n");
  }
}

void Type1Header(const UINT8* Header) {
  Line(u"System Event Log Header Type1 Format:\r\n");
  ConsolePrint(u"OEM Reserved:\r\n0x%x 0x%x 0x%x 0x%x 0x%x\r\n", Header[0], Header[1], Header[2],
               Header[3], Header[4]);
  ConsolePrint(u"Multiple Event Time Window: 0x%x\r\n", Header[5]);
  ConsolePrint(u"Multiple Event Count Increment: 0x%x\r\n", Header[6]);
  ConsolePrint(u"Pre-boot Event Log Reset - CMOS Address: 0x%x\r\n", Header[7]);
  ConsolePrint(u"Pre-boot Event Log Reset - CMOS Bit Index: 0x%x\r\n", Header[8]);
  ConsolePrint(u"CMOS Checksum - Starting Offset: 0x%x\r\n", Header[9]);
  ConsolePrint(u"CMOS Checksum - Byte Count: 0x%x\r\n", Header[10]);
  ConsolePrint(u"Reserved: 0x%x 0x%x 0x%x\r\n", Header[12], Header[13], Header[14]);
  ConsolePrint(u"HeaderRevision: 0x%x\r\n", Header[15]);
}

constexpr UINTN kRecordHead = 9;  // Type, length, six date bytes, variable data format.

// The variable data of a record, only when it lies inside the record's Length bytes.
void VariableData(const UINT8* Record, UINTN Length) {
  SmbiosViewShowVarDataFormat(Record[8], SHOW_DETAIL);
  const UINT8* const Data = Record + kRecordHead;
  const UINTN Room = Length - kRecordHead;
  const auto Counter = [&](UINTN At) {
    if (At + 4 <= Room) ConsolePrint(u"multiple-event counter: 0x%x\r\n", ReadLe(Data + At, 4));
  };
  const auto Handle = [&] {
    if (Room < 2) return;
    Line(u"SMBIOS structure associated with the hardware element that failed\r\n");
    ConsolePrint(u"Structure handle = 0x%x\r\n", ReadLe(Data, 2));
  };
  switch (Record[8]) {
    case 0:
      Line(u"No standard format data is available\r\n");
      break;
    case 1:
      Handle();
      break;
    case 2:
      Counter(0);
      break;
    case 3:
      Handle();
      Counter(2);
      break;
    case 4:
      if (Room < 8) break;
      Line(u"POST Results Bitmap - First DWORD:\r\n");
      SmbiosViewPrintBits(SmbiosNames::PostResults1, ReadLe(Data, 4));
      Line(u"POST Results Bitmap - Second DWORD:\r\n");
      SmbiosViewPrintBits(SmbiosNames::PostResults2, ReadLe(Data + 4, 4));
      break;
    case 5:
    case 6:
      if (Room < 4) break;
      SmbiosViewShowSysMgmtType(ReadLe(Data, 4));
      if (Record[8] == 6) Counter(4);
      break;
    default:
      Line(Record[8] <= 0x7F ? u"Unused, available for assignment by this specification\r\n"
                             : u"Available for system- and OEM-specific assignments\r\n");
      break;
  }
}

}  // namespace

void SmbiosViewShowEventLogRecords(const UINT8* LogData, UINT16 Length) {
  Line(u"\r\nSystem Event Log records:\r\n");
  UINTN Offset = 0;
  // Each record's type and length byte must lie inside the log, and the record itself too.
  while (Offset + 2 <= Length && LogData[Offset] != 0xFF) {
    const UINT8* const Record = LogData + Offset;
    const UINTN RecordLength = Record[1] & 0x7F;
    if (RecordLength == 0 || Offset + RecordLength > Length) break;
    SmbiosViewShowEventLogType(Record[0], SHOW_DETAIL);
    ConsolePrint(u"Log Header Len: ");
    ConsolePrint(u" %d\r\n", RecordLength);
    Line((Record[1] & 0x80) != 0 ? u"This record has been read\r\n"
                                 : u"This record has not been read\r\n");
    Offset += RecordLength;
    if (RecordLength < 8) continue;
    Line(u"Date/Time: ");
    const UINT8 Year = Record[2];
    if (Year <= 0x79) {
      Line(u"20");
    } else if (Year <= 0x99) {
      Line(u"19");
    } else {
      Line(u"error");
      continue;
    }
    ConsolePrint(u"%02x/%02x/%02x, %x:%x:%x\r\n", Year, Record[3], Record[4], Record[5], Record[6],
                 Record[7]);
    if (RecordLength <= 8) continue;
    VariableData(Record, RecordLength);
  }
}

void SmbiosViewShowSysMgmtType(UINT32 Value) {
  Line(u"System Management Types: ");
  if ((Value & 0x80000000U) != 0) {
    Line(u"OEM assigned\r\n");
  } else if (Value >= 0x00020000) {
    Line(u"Reserved for future assignment via this specification\r\n");
  } else if (Value >= 0x00010000) {
    Line(u"A system-management probe or cooling device is out-of-range\r\n");
  } else if (Value >= 0x31) {
    Line(u"Reserved for future assignment via this specification\r\n");
  } else {
    CHAR16 Buffer[kLookupBufferSize] = {};
    ConsolePrint(
        SmbiosViewLookupValue(SmbiosNames::SysMgmtType, static_cast<UINT8>(Value), Buffer));
  }
}

void SmbiosViewPrintEventLog(const SmbiosFields& Fields, UINT8 Level) {
  Fields.H("LogAreaLength", 0x04, 2);
  Fields.H("LogHeaderStartOffset", 0x06, 2);
  Fields.H("LogDataStartOffset", 0x08, 2);
  if (Fields.In(0x0A, 1)) AccessMethod(Fields.Byte(0x0A), Level);
  Fields.H("AccessMethodAddress", 0x10, 4);
  if (Fields.In(0x0B, 1)) LogStatus(Fields.Byte(0x0B), Level);
  Fields.H("LogChangeToken", 0x0C, 4);
  if (Fields.In(0x14, 1)) HeaderFormat(Fields.Byte(0x14), Level);
  Fields.H("NumberOfSupportedLogTypeDescriptors", 0x15, 1);
  Fields.H("LengthOfLogTypeDescriptor", 0x16, 1);
  const UINTN Count = Fields.In(0x15, 1) ? Fields.Byte(0x15) : 0;
  for (UINTN Descriptor = 1; Descriptor <= Count; ++Descriptor) {
    const UINTN At = 0x17 + 2 * (Descriptor - 1);
    if (!Fields.In(At, 2)) break;
    ConsolePrint(u"Supported Event Log Type Descriptors %d:\r\n", Descriptor);
    SmbiosViewShowEventLogType(Fields.Byte(At), Level);
    SmbiosViewShowVarDataFormat(Fields.Byte(At + 1), Level);
  }
  if (Level < SHOW_DETAIL || !Fields.In(0x0A, 1)) return;
  const UINT8 Method = Fields.Byte(0x0A);
  if (Method != 3) {
    ConsolePrint(u"Access Method %d has not supported\r\n", Method);
    return;
  }
  if (!Fields.In(0x10, 4) || !Fields.In(0x14, 1)) return;
  // The log lies where the structure says; nothing can check that address.
  const auto* const Log = ToPointer<const UINT8>(static_cast<UINTN>(Fields.Dword(0x10)));
  const UINT16 AreaLength = Fields.Word(0x04);
  const UINT16 HeaderStart = Fields.Word(0x06);
  const UINT16 DataStart = Fields.Word(0x08);
  const UINT8 Format = Fields.Byte(0x14);
  Line(u"\r\nLog Header: ");
  if (Format == 0) {
    Line(u"No Header\r\n");
  } else if (Format == 1) {
    Line(u"Type 1 log header\r\n");
    Type1Header(Log + HeaderStart);
  } else {
    Line(Format <= 0x7F ? u"Available for future assignment via this specification\r\n"
                        : u"BIOS Vendor/OEM-specific format\r\n");
  }
  // A length that would come out negative is an empty log.
  const INT32 Length = static_cast<INT32>(HeaderStart) + AreaLength - DataStart;
  SmbiosViewShowEventLogRecords(Log + DataStart, static_cast<UINT16>(Length < 0        ? 0
                                                                     : Length > 0xFFFF ? 0xFFFF
                                                                                       : Length));
}
