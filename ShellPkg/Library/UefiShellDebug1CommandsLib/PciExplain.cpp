// Registers and bits as the PCI Express Base Specification defines them. Each decoded field is a
// row of a table: its name and bits, the column its value starts at, the form of the value and the
// port types it applies to.
#include "PciExplain.h"

#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include "PciStrings.h"

namespace {

// Port types as bits of a mask.
constexpr UINT32 Types(std::initializer_list<UINT32> List) {
  UINT32 Mask = 0;
  for (const UINT32 Type : List) Mask |= UINT32{1} << Type;
  return Mask;
}
constexpr UINT32 kAllTypes = UINT32_MAX;
constexpr UINT32 kEndpoints = Types({0, 1, 9});
constexpr UINT32 kRootPort = 4;
constexpr UINT32 kDownstreamPort = 6;

enum class Form : UINT8 {
  Bit,
  Hex2,
  Hex4,
  Hex5,
  Decimal,
  Width,
  Size,
  Speed,
  PortType,
  ExtendedTag,
  L0sAcceptable,
  L1Acceptable,
  L0sExit,
  L1Exit,
  Scale,
  AspmSupport,
  AspmControl,
  Completion,
  Indicator,
  PowerControl,
  MrlState,
  Presence,
  Interlock,
};

struct Field {
  const CHAR16* Name;
  UINT8 High;
  UINT8 Low;
  Form Shape;
  UINT32 PortTypes = kAllTypes;
  UINT8 Column = 0;  // 0: the register's column.
};

constexpr const CHAR16* kPortTypes[] = {u"PCI Express Endpoint",
                                        u"Legacy PCI Express Endpoint",
                                        u"Unknown Type",
                                        u"Unknonw Type",
                                        u"Root Port of PCI Express Root Complex",
                                        u"Upstream Port of PCI Express Switch",
                                        u"Downstream Port of PCI Express Switch",
                                        u"PCI Express to PCI/PCI-X Bridge",
                                        u"PCI/PCI-X to PCI Express Bridge",
                                        u"Root Complex Integrated Endpoint",
                                        u"Root Complex Event Collector"};
constexpr const CHAR16* kSizes[] = {u"128 bytes",  u"256 bytes",  u"512 bytes",
                                    u"1024 bytes", u"2048 bytes", u"4096 bytes"};
constexpr const CHAR16* kSpeeds[] = {u"Reserved", u"2.5 GT/s",  u"5.0 GT/s",
                                     u"8.0 GT/s", u"16.0 GT/s", u"32.0 GT/s"};
constexpr const CHAR16* kExtendedTags[] = {u"5-bit Tag field supported",
                                           u"8-bit Tag field supported"};
constexpr const CHAR16* kL0sAcceptable[] = {
    u"Maximum of 64 ns", u"Maximum of 128 ns", u"Maximum of 256 ns", u"Maximum of 512 ns",
    u"Maximum of 1 us",  u"Maximum of 2 us",   u"Maximum of 4 us",   u"No limit"};
constexpr const CHAR16* kL1Acceptable[] = {
    u"Maximum of 1 us",  u"Maximum of 2 us",  u"Maximum of 4 us",  u"Maximum of 8 us",
    u"Maximum of 16 us", u"Maximum of 32 us", u"Maximum of 64 us", u"No limit"};
constexpr const CHAR16* kL0sExit[] = {u"Less than 64ns",
                                      u"64ns to less than 128ns",
                                      u"128ns to less than 256ns",
                                      u"256ns to less than 512ns",
                                      u"512ns to less than 1us",
                                      u"1us to less than 2us",
                                      u"2us-4us",
                                      u"More than 4us"};
constexpr const CHAR16* kL1Exit[] = {u"Less than 1us",
                                     u"1us to less than 2us",
                                     u"2us to less than 4us",
                                     u"4us to less than 8us",
                                     u"8us to less than 16us",
                                     u"16us to less than 32us",
                                     u"32us-64us",
                                     u"More than 64us"};
constexpr const CHAR16* kScales[] = {u"1.0x", u"0.1x", u"0.01x", u"0.001x"};
constexpr const CHAR16* kAspmSupport[] = {u"Not Supported", u"L0s Supported", u"L1 Supported",
                                          u"L0s and L1 Supported"};
constexpr const CHAR16* kAspmControl[] = {u"Disabled", u"L0s Entry Enabled", u"L1 Entry Enabled",
                                          u"L0s and L1 Entry Enabled"};
constexpr const CHAR16* kCompletions[] = {u"64 byte", u"128 byte"};
constexpr const CHAR16* kIndicators[] = {u"Reserved", u"On", u"Blink", u"Off"};
constexpr const CHAR16* kPowerControls[] = {u"Power On", u"Power Off"};
constexpr const CHAR16* kMrlStates[] = {u"MRL  Closed", u"MRL  Opened"};
constexpr const CHAR16* kPresences[] = {u"Slot Empty", u"Card Present in slot"};
constexpr const CHAR16* kInterlocks[] = {u"Electromechanical Interlock Disengaged",
                                         u"Electromechanical Interlock Engaged"};

// How each form prints a field's value: as a number, or as the name that the value picks.
struct FormRow {
  Form Which;
  const CHAR16* Format;  // Of a number.
  std::span<const CHAR16* const> Names = {};
  const CHAR16* Otherwise = u"Reserved";  // The name of a value past the list.
};

constexpr FormRow kForms[] = {
    {Form::Bit, u"%%E%d%%N\r\n"},
    {Form::Hex2, u"%%E0x%02x%%N\r\n"},
    {Form::Hex4, u"%%E0x%04x%%N\r\n"},
    {Form::Hex5, u"%%E0x%05x%%N\r\n"},
    {Form::Decimal, u"%%E%d%%N\r\n"},
    {Form::Width, u"%%Ex%d%%N\r\n"},
    {Form::Size, nullptr, kSizes, u"Unknown"},
    {Form::Speed, nullptr, kSpeeds},
    {Form::PortType, nullptr, kPortTypes, u"Unknown Type"},
    {Form::ExtendedTag, nullptr, kExtendedTags},
    {Form::L0sAcceptable, nullptr, kL0sAcceptable},
    {Form::L1Acceptable, nullptr, kL1Acceptable},
    {Form::L0sExit, nullptr, kL0sExit},
    {Form::L1Exit, nullptr, kL1Exit},
    {Form::Scale, nullptr, kScales},
    {Form::AspmSupport, nullptr, kAspmSupport},
    {Form::AspmControl, nullptr, kAspmControl},
    {Form::Completion, nullptr, kCompletions},
    {Form::Indicator, nullptr, kIndicators},
    {Form::PowerControl, nullptr, kPowerControls},
    {Form::MrlState, nullptr, kMrlStates},
    {Form::Presence, nullptr, kPresences},
    {Form::Interlock, nullptr, kInterlocks},
};

constexpr bool InFormOrder(std::span<const FormRow> Rows) {
  for (UINTN Index = 0; Index < Rows.size(); ++Index) {
    if (static_cast<UINTN>(Rows[Index].Which) != Index) return false;
  }
  return Rows.size() == static_cast<UINTN>(Form::Interlock) + 1;
}
static_assert(InFormOrder(kForms));

constexpr Field kCapabilityRegister[] = {
    {u"Capability Version", 3, 0, Form::Hex4},
    {u"Device/PortType", 7, 4, Form::PortType},
    {u"Slot Implemented", 8, 8, Form::Bit, Types({kRootPort, kDownstreamPort})},
    {u"Interrupt Message Number", 13, 9, Form::Hex5},
};
constexpr Field kDeviceCapabilities[] = {
    {u"Max_Payload_Size Supported", 2, 0, Form::Size},
    {u"Phantom Functions Supported", 4, 3, Form::Decimal},
    {u"Extended Tag Field Supported", 5, 5, Form::ExtendedTag},
    {u"Endpoint L0s Acceptable Latency", 8, 6, Form::L0sAcceptable, kEndpoints},
    {u"Endpoint L1 Acceptable Latency", 11, 9, Form::L1Acceptable, kEndpoints},
    {u"Role-based Error Reporting", 15, 15, Form::Bit},
    {u"Captured Slot Power Limit Value", 25, 18, Form::Hex2, Types({5})},
    {u"Captured Slot Power Limit Scale", 27, 26, Form::Scale, Types({5})},
    {u"Function Level Reset Capability", 28, 28, Form::Bit, kEndpoints},
};
constexpr Field kDeviceControl[] = {
    {u"Correctable Error Reporting Enable", 0, 0, Form::Bit},
    {u"Non-Fatal Error Reporting Enable", 1, 1, Form::Bit},
    {u"Fatal Error Reporting Enable", 2, 2, Form::Bit},
    {u"Unsupported Request Reporting Enable", 3, 3, Form::Bit},
    {u"Enable Relaxed Ordering", 4, 4, Form::Bit},
    {u"Max_Payload_Size", 7, 5, Form::Size},
    {u"Extended Tag Field Enable", 8, 8, Form::Bit},
    {u"Phantom Functions Enable", 9, 9, Form::Bit},
    {u"Auxiliary (AUX) Power PM Enable", 10, 10, Form::Bit},
    {u"Enable No Snoop", 11, 11, Form::Bit},
    {u"Max_Read_Request_Size", 14, 12, Form::Size},
    {u"Bridge Configuration Retry Enable", 15, 15, Form::Bit, ~Types({0, 1, 2, 3, 4, 5, 6}), 42},
};
constexpr Field kDeviceStatus[] = {
    {u"Correctable Error Detected", 0, 0, Form::Bit},
    {u"Non-Fatal Error Detected", 1, 1, Form::Bit},
    {u"Fatal Error Detected", 2, 2, Form::Bit},
    {u"Unsupported Request Detected", 3, 3, Form::Bit},
    {u"AUX Power Detected", 4, 4, Form::Bit},
    {u"Transactions Pending", 5, 5, Form::Bit},
};
constexpr Field kLinkCapabilities[] = {
    {u"Maximum Link Speed", 3, 0, Form::Speed},
    {u"Maximum Link Width", 9, 4, Form::Width},
    {u"Active State Power Management Support", 11, 10, Form::AspmSupport},
    {u"L0s Exit Latency", 14, 12, Form::L0sExit},
    {u"L1 Exit Latency", 17, 15, Form::L1Exit},
    {u"Clock Power Management", 18, 18, Form::Bit},
    {u"Surprise Down Error Reporting Capable", 19, 19, Form::Bit},
    {u"Data Link Layer Link Active Reporting Capable", 20, 20, Form::Bit},
    {u"Link Bandwidth Notification Capability", 21, 21, Form::Bit},
    {u"Port Number", 31, 24, Form::Hex2},
};
constexpr Field kLinkControl[] = {
    {u"Active State Power Management Control", 1, 0, Form::AspmControl},
    {u"Read Completion Boundary (RCB)", 3, 3, Form::Completion, ~Types({5, 6})},
    {u"Link Disable", 4, 4, Form::Bit, ~(kEndpoints | Types({5, 7}))},
    {u"Common Clock Configuration", 6, 6, Form::Bit},
    {u"Extended Synch", 7, 7, Form::Bit},
    {u"Enable Clock Power Management", 8, 8, Form::Bit},
    {u"Hardware Autonomous Width Disable", 9, 9, Form::Bit},
    {u"Link Bandwidth Management Interrupt Enable", 10, 10, Form::Bit},
    {u"Link Autonomous Bandwidth Interrupt Enable", 11, 11, Form::Bit},
};
constexpr Field kLinkStatus[] = {
    {u"Current Link Speed", 3, 0, Form::Speed},
    {u"Negotiated Link Width", 9, 4, Form::Width},
    {u"Link Training", 11, 11, Form::Bit},
    {u"Slot Clock Configuration", 12, 12, Form::Bit},
    {u"Data Link Layer Link Active", 13, 13, Form::Bit},
    {u"Link Bandwidth Management Status", 14, 14, Form::Bit},
    {u"Link Autonomous Bandwidth Status", 15, 15, Form::Bit},
};
constexpr Field kSlotCapabilities[] = {
    {u"Attention Button Present", 0, 0, Form::Bit},
    {u"Power Controller Present", 1, 1, Form::Bit},
    {u"MRL Sensor Present", 2, 2, Form::Bit},
    {u"Attention Indicator Present", 3, 3, Form::Bit},
    {u"Power Indicator Present", 4, 4, Form::Bit},
    {u"Hot-Plug Surprise", 5, 5, Form::Bit},
    {u"Hot-Plug Capable", 6, 6, Form::Bit},
    {u"Slot Power Limit Value", 14, 7, Form::Hex2},
    {u"Slot Power Limit Scale", 16, 15, Form::Scale},
    {u"Electromechanical Interlock Present", 17, 17, Form::Bit},
    {u"No Command Completed Support", 18, 18, Form::Bit},
    {u"Physical Slot Number", 31, 19, Form::Decimal},
};
constexpr Field kSlotControl[] = {
    {u"Attention Button Pressed Enable", 0, 0, Form::Bit},
    {u"Power Fault Detected Enable", 1, 1, Form::Bit},
    {u"MRL Sensor Changed Enable", 2, 2, Form::Bit},
    {u"Presence Detect Changed Enable", 3, 3, Form::Bit},
    {u"Command Completed Interrupt Enable", 4, 4, Form::Bit},
    {u"Hot-Plug Interrupt Enable", 5, 5, Form::Bit},
    {u"Attention Indicator Control", 7, 6, Form::Indicator},
    {u"Power Indicator Control", 9, 8, Form::Indicator},
    {u"Power Controller Control", 10, 10, Form::PowerControl},
    {u"Electromechanical Interlock Control", 11, 11, Form::Bit},
    {u"Data Link Layer State Changed Enable", 12, 12, Form::Bit},
};
constexpr Field kSlotStatus[] = {
    {u"Attention Button Pressed", 0, 0, Form::Bit},
    {u"Power Fault Detected", 1, 1, Form::Bit},
    {u"MRL Sensor Changed", 2, 2, Form::Bit},
    {u"Presence Detect Changed", 3, 3, Form::Bit},
    {u"Command Completed", 4, 4, Form::Bit},
    {u"MRL Sensor State", 5, 5, Form::MrlState},
    {u"Presence Detect State", 6, 6, Form::Presence},
    {u"Electromechanical Interlock Status", 7, 7, Form::Interlock},
    {u"Data Link Layer State Changed", 8, 8, Form::Bit},
};
constexpr Field kRootControl[] = {
    {u"System Error on Correctable Error Enable", 0, 0, Form::Bit},
    {u"System Error on Non-Fatal Error Enable", 1, 1, Form::Bit},
    {u"System Error on Fatal Error Enable", 2, 2, Form::Bit},
    {u"PME Interrupt Enable", 3, 3, Form::Bit},
    {u"CRS Software Visibility Enable", 4, 4, Form::Bit},
};
constexpr Field kRootCapabilities[] = {{u"CRS Software Visibility", 0, 0, Form::Bit}};
constexpr Field kRootStatus[] = {
    {u"PME Requester ID", 15, 0, Form::Hex4},
    {u"PME Status", 16, 16, Form::Bit},
    {u"PME Pending", 17, 17, Form::Bit},
};

enum class Kind : UINT8 { Always, Device, Link, Slot, Root };

struct Register {
  EFI_STRING_ID String;
  UINT8 Offset;
  UINT8 Width;  // Bytes.
  std::span<const Field> Fields;
  UINT8 Column;
  Kind Applies;
};

constexpr Register kRegisters[] = {
    {Debug1Str::PcieCapId, 0x00, 1, {}, 0, Kind::Always},
    {Debug1Str::PcieNextCap, 0x01, 1, {}, 0, Kind::Always},
    {Debug1Str::PcieCapRegister, 0x02, 2, kCapabilityRegister, 36, Kind::Always},
    {Debug1Str::PcieDeviceCapabilities, 0x04, 4, kDeviceCapabilities, 44, Kind::Device},
    {Debug1Str::PcieDeviceControl, 0x08, 2, kDeviceControl, 44, Kind::Device},
    {Debug1Str::PcieDeviceStatus, 0x0A, 2, kDeviceStatus, 44, Kind::Device},
    {Debug1Str::PcieLinkCapabilities, 0x0C, 4, kLinkCapabilities, 54, Kind::Link},
    {Debug1Str::PcieLinkControl, 0x10, 2, kLinkControl, 54, Kind::Link},
    {Debug1Str::PcieLinkStatus, 0x12, 2, kLinkStatus, 54, Kind::Link},
    {Debug1Str::PcieSlotCapabilities, 0x14, 4, kSlotCapabilities, 54, Kind::Slot},
    {Debug1Str::PcieSlotControl, 0x18, 2, kSlotControl, 54, Kind::Slot},
    {Debug1Str::PcieSlotStatus, 0x1A, 2, kSlotStatus, 41, Kind::Slot},
    {Debug1Str::PcieRootControl, 0x1C, 2, kRootControl, 48, Kind::Root},
    {Debug1Str::PcieRootCapabilities, 0x1E, 2, kRootCapabilities, 48, Kind::Root},
    {Debug1Str::PcieRootStatus, 0x20, 4, kRootStatus, 48, Kind::Root},
};

UINT32 ReadBytes(const UINT8* Bytes, UINTN Offset, UINTN Width, UINTN Limit) {
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Width && Offset + Index < Limit; ++Index) {
    Value |= UINT32{Bytes[Offset + Index]} << (8 * Index);
  }
  return Value;
}

const CHAR16* Pick(std::span<const CHAR16* const> Names, UINT32 Value, const CHAR16* Otherwise) {
  return Value < Names.size() ? Names[Value] : Otherwise;
}

void AppendValue(PoolString& Line, Form Shape, UINT32 Value) {
  const FormRow& Row = kForms[static_cast<UINTN>(Shape)];
  if (Row.Names.empty()) {
    Line.AppendFormat(Row.Format, Value);
  } else {
    Line.AppendFormat(u"%%E%s%%N\r\n", Pick(Row.Names, Value, Row.Otherwise));
  }
}

void ExplainFields(const Register& Row, UINT32 Value, UINT32 PortType) {
  for (const Field& Each : Row.Fields) {
    if ((Each.PortTypes & (UINT32{1} << (PortType & 31))) == 0) continue;
    PoolString Line;
    if (Each.High == Each.Low) {
      Line.AppendFormat(u"  %s(%d):", Each.Name, Each.Low);
    } else {
      Line.AppendFormat(u"  %s(%d:%d):", Each.Name, Each.High, Each.Low);
    }
    const UINTN Column = Each.Column != 0 ? Each.Column : Row.Column;
    while (Line.Length() < Column) Line.Append(u' ');
    const UINT32 Bits = Each.High - Each.Low + 1;
    const UINT32 Mask = Bits >= 32 ? UINT32_MAX : (UINT32{1} << Bits) - 1;
    AppendValue(Line, Each.Shape, Value >> Each.Low & Mask);
    ShellLibWriteMarkedText(Line);
  }
}

bool Applies(Kind Which, UINT32 PortType, UINT16 CapabilityRegister) {
  switch (Which) {
    case Kind::Always:
    case Kind::Device:
      return true;
    case Kind::Link:
      return PortType != 9 && PortType != 10;
    case Kind::Slot:
      return (PortType == kRootPort || PortType == kDownstreamPort) &&
             (CapabilityRegister & 0x100) != 0;
    case Kind::Root:
      return PortType == kRootPort;
  }
  return false;
}

// The extended registers, read from the copy only.
class ExtendedSpace {
 public:
  explicit ExtendedSpace(const UINT8* Copy) : mCopy(Copy) {}

  // Register Offset of configuration space (0x100 and up); 0 outside the copy.
  UINT32 Dword(UINTN Offset) const { return Read(Offset, 4); }
  UINT32 Word(UINTN Offset) const { return Read(Offset, 2); }
  UINT32 Byte(UINTN Offset) const { return Read(Offset, 1); }
  UINT64 Qword(UINTN Offset) const { return Dword(Offset) | UINT64{Dword(Offset + 4)} << 32; }

  // Dumps Length bytes from Offset, cut at the end of the copy.
  void Dump(UINTN Indent, UINTN Offset, UINTN Length) const {
    if (Offset < kPciExtendedStart || Offset >= kPciExtendedStart + kPciExtendedSize) return;
    const UINTN Room = kPciExtendedStart + kPciExtendedSize - Offset;
    ShellCommandDumpHex(Indent, Offset, Length < Room ? Length : Room,
                        mCopy + (Offset - kPciExtendedStart));
  }

 private:
  UINT32 Read(UINTN Offset, UINTN Width) const {
    if (Offset < kPciExtendedStart) return 0;
    return ReadBytes(mCopy, Offset - kPciExtendedStart, Width, kPciExtendedSize);
  }

  const UINT8* mCopy;
};

void Print(EFI_STRING_ID Id, const auto&... Values) {
  ShellLibPrintHii(gDebug1Strings, Id, Values...);
}

// One extended capability: its registers by their offset from its header.
class Capability {
 public:
  Capability(const ExtendedSpace& Space, UINTN Offset, UINT32 LinkWidth)
      : mSpace(Space), mOffset(Offset), mLinkWidth(LinkWidth) {}

  UINT32 Dword(UINTN At) const { return mSpace.Dword(mOffset + At); }
  UINT32 Word(UINTN At) const { return mSpace.Word(mOffset + At); }
  UINT32 Byte(UINTN At) const { return mSpace.Byte(mOffset + At); }
  UINT64 Qword(UINTN At) const { return mSpace.Qword(mOffset + At); }
  void Dump(UINTN At, UINTN Length) const { mSpace.Dump(8, mOffset + At, Length); }
  // The Maximum Link Width of the link capabilities register.
  UINT32 LinkWidth() const { return mLinkWidth; }

 private:
  const ExtendedSpace& mSpace;
  UINTN mOffset;
  UINT32 mLinkWidth;
};

// Each explainer prints one kind of capability and returns the number of its bytes to dump.
UINTN ExplainAdvancedErrors(const Capability& C) {
  Print(Debug1Str::PcieAer, C.Dword(4), C.Dword(8), C.Dword(0xC), C.Dword(0x10), C.Dword(0x14),
        C.Dword(0x18), C.Dword(0x1C), C.Dword(0x20), C.Dword(0x24), C.Dword(0x28), C.Dword(0x2C),
        C.Dword(0x30), C.Word(0x34), C.Word(0x36), C.Dword(0x38), C.Dword(0x3C), C.Dword(0x40),
        C.Dword(0x44));
  return 0x48;
}

UINTN ExplainVirtualChannel(const Capability& C) {
  const UINT32 Count = C.Dword(4) & 7;
  Print(Debug1Str::PcieVirtualChannel, Count, C.Dword(4) >> 3, C.Dword(8) & 0xFFFFFF,
        C.Dword(8) >> 24, C.Word(0xC), C.Word(0xE));
  for (UINT32 Item = 0; Item < Count; ++Item) {
    const UINTN At = 0x10 + 12 * Item;
    Print(Debug1Str::PcieVirtualChannelItem, Item + 1, C.Dword(At) & 0xFFFFFF, C.Dword(At) >> 24,
          C.Dword(At + 4), C.Word(At + 0xA));
  }
  return 28 + 12 * Count;
}

UINTN ExplainSerialNumber(const Capability& C) {
  Print(Debug1Str::PcieSerialNumber, C.Qword(4));
  return 12;
}

UINTN ExplainPowerBudgeting(const Capability& C) {
  Print(Debug1Str::PciePowerBudgeting, C.Byte(4), C.Dword(8), C.Byte(0xC) & 1);
  return 16;
}

UINTN ExplainLinkDeclaration(const Capability& C) {
  const UINT32 Entries = C.Dword(4) >> 8 & 0xFF;
  Print(Debug1Str::PcieLinkDeclaration, C.Dword(4));
  for (UINT32 Entry = 0; Entry < Entries; ++Entry) {
    Print(Debug1Str::PcieLinkEntry, Entry + 1, C.Dword(0xC + 4 * Entry));
  }
  return 12 + 4 * Entries;
}

UINTN ExplainLinkControl(const Capability& C) {
  Print(Debug1Str::PcieLinkControlCap, C.Dword(4), C.Word(8), C.Word(0xA));
  return 12;
}

UINTN ExplainEventCollector(const Capability& C) {
  Print(Debug1Str::PcieEventCollector, C.Dword(4));
  return 8;
}

UINTN ExplainRcrb(const Capability& C) {
  Print(Debug1Str::PcieRcrb, C.Word(4), C.Word(6), C.Dword(8), C.Dword(0xC));
  return 20;
}

UINTN ExplainVendorSpecific(const Capability& C) {
  Print(Debug1Str::PcieVendorSpecific, C.Dword(4));
  return C.Dword(4) >> 20;
}

UINTN ExplainAccessControl(const Capability& C) {
  const bool Vector = (C.Word(4) & 0x20) != 0;
  Print(Debug1Str::PcieAcs, C.Word(4), C.Word(6));
  if (Vector) {
    for (UINTN Index = 0; Index < 32; ++Index) {
      Print(Debug1Str::PcieEgressByte, Index + 1, C.Byte(8 + Index));
    }
  }
  return Vector ? 40 : 8;
}

UINTN ExplainAlternativeRouting(const Capability& C) {
  Print(Debug1Str::PcieAri, C.Word(4), C.Word(6));
  return 8;
}

UINTN ExplainMulticast(const Capability& C) {
  Print(Debug1Str::PcieMulticast, C.Word(4), C.Word(6), C.Qword(8), C.Qword(0x10), C.Qword(0x18),
        C.Qword(0x20), C.Qword(0x28));
  return 48;
}

UINTN ExplainResizableBars(const Capability& C) {
  const UINT32 Count = C.Word(8) >> 5 & 7;
  for (UINT32 Bar = 0; Bar < Count; ++Bar) {
    Print(Debug1Str::PcieResizableBar, Bar + 1, C.Dword(4 + 8 * Bar), C.Word(8 + 8 * Bar));
  }
  return 8 * Count;
}

UINTN ExplainPowerAllocation(const Capability& C) {
  const UINT32 Last = C.Dword(4) & 0xF;
  Print(Debug1Str::PcieDpa, C.Dword(4), C.Dword(8), C.Word(0xC), C.Word(0xE));
  for (UINT32 Index = 0; Index <= Last; ++Index) {
    Print(Debug1Str::PcieDpaEntry, Index + 1, C.Byte(0x10 + Index));
  }
  return 16 + Last;
}

UINTN ExplainProcessingHints(const Capability& C) {
  const UINTN Table = 2 * (C.Dword(4) >> 16 & 0x7FF);
  Print(Debug1Str::PcieTph, C.Dword(4), C.Dword(8));
  C.Dump(0xC, Table);
  return 12 + Table;
}

UINTN ExplainLatencyTolerance(const Capability& C) {
  Print(Debug1Str::PcieLtr, C.Word(4), C.Word(6));
  return 8;
}

UINTN ExplainSecondary(const Capability& C) {
  const UINTN Lanes = 2 * C.LinkWidth();
  Print(Debug1Str::PcieSecondary, C.Dword(4), C.Dword(8));
  C.Dump(0xC, Lanes);
  return 12 + Lanes;
}

struct Explainer {
  UINT16 Id;
  UINTN (*Explain)(const Capability&);
};

constexpr Explainer kExplainers[] = {
    {1, ExplainAdvancedErrors},   {2, ExplainVirtualChannel},    {3, ExplainSerialNumber},
    {4, ExplainPowerBudgeting},   {5, ExplainLinkDeclaration},   {6, ExplainLinkControl},
    {7, ExplainEventCollector},   {8, ExplainVirtualChannel},    {10, ExplainRcrb},
    {11, ExplainVendorSpecific},  {13, ExplainAccessControl},    {14, ExplainAlternativeRouting},
    {18, ExplainMulticast},       {21, ExplainResizableBars},    {22, ExplainPowerAllocation},
    {23, ExplainProcessingHints}, {24, ExplainLatencyTolerance}, {25, ExplainSecondary},
};

// Explains the capability at Offset; returns the bytes to dump, or 0 for an unknown ID.
UINTN ExplainExtended(const ExtendedSpace& Space, UINTN Offset, UINT16 Id, UINT32 LinkWidth) {
  const Capability Each{Space, Offset, LinkWidth};
  for (const Explainer& Row : kExplainers) {
    if (Row.Id == Id) return Row.Explain(Each);
  }
  PoolString Line;
  Line.AppendFormat(
      u"Unknown PCIe extended capability ID (%04xh).  No interpretation available.\r\n", Id);
  ShellLibWriteText(Line);
  return 0;
}

// The registers of the capability structure, each with its fields where they apply to the
// port type; false when a break stopped it.
bool ExplainStructure(const UINT8* Config, UINTN CapabilityOffset) {
  const UINT16 CapabilityRegister =
      static_cast<UINT16>(ReadBytes(Config, CapabilityOffset + 2, 2, kPciConfigSize));
  const UINT32 PortType = CapabilityRegister >> 4 & 0xF;
  for (const Register& Row : kRegisters) {
    if (ShellLibBreakRequested()) return false;
    const UINT32 Value =
        ReadBytes(Config, CapabilityOffset + Row.Offset, Row.Width, kPciConfigSize);
    Print(Row.String, Row.Offset, Value);
    if (!Row.Fields.empty() && Applies(Row.Applies, PortType, CapabilityRegister)) {
      ExplainFields(Row, Value, PortType);
    }
  }
  return true;
}

// The list is the device's: it ends at an offset outside the space, one not on a dword, one
// already seen, or an absent header.
void ExplainExtendedList(const UINT8* Extended, UINT16 ExtendedId, UINT32 LinkWidth) {
  const ExtendedSpace Space{Extended};
  bool Seen[kPciExtendedSize / 4] = {};
  for (UINTN Offset = kPciExtendedStart;;) {
    if (Offset < kPciExtendedStart || Offset % 4 != 0 ||
        Offset >= kPciExtendedStart + kPciExtendedSize || Seen[(Offset - kPciExtendedStart) / 4]) {
      return;
    }
    Seen[(Offset - kPciExtendedStart) / 4] = true;
    const UINT32 Header = Space.Dword(Offset);
    const UINT16 Id = static_cast<UINT16>(Header);
    if (Header == UINT32_MAX || Id == 0 || (Header >> 16 & 0xF) == 0) return;
    if (ExtendedId == kPciAllExtendedCapabilities || ExtendedId == Id) {
      const UINTN Length = ExplainExtended(Space, Offset, Id, LinkWidth);
      if (Length != 0) Space.Dump(4, Offset, Length);
    }
    Offset = Header >> 20;
    if (Offset == 0) return;
  }
}

}  // namespace

void PcieExplainCapability(const UINT8* Config, UINTN CapabilityOffset, const UINT8* Extended,
                           UINT16 ExtendedId) {
  ShellLibWriteText(u"\r\nPci Express device capability structure:\r\n");
  if (!ExplainStructure(Config, CapabilityOffset)) return;
  const UINT32 LinkWidth =
      ReadBytes(Config, CapabilityOffset + 0x0C, 4, kPciConfigSize) >> 4 & 0x3F;
  ExplainExtendedList(Extended, ExtendedId, LinkWidth);
}
