// The structure printer for types 16 to 44, the inactive and end markers, and unknown types.
#include "SmbiosView.h"

namespace {

using F = const SmbiosFields&;

// PrintStructure.cpp has a helper of the same name; both sit in unnamed namespaces, so the two do
// not clash at link time.
void Line(const CHAR16* Text) { SmbiosViewText(Text); }

// Looks up one byte, or a part of it, in a table of names and prints it after the prompt. The
// shift is applied before the mask, so the mask is given for the shifted value: a shift of 5 and a
// mask of 0x7 turn 0x67 into 3. With the defaults the whole byte is used.
void Value(F Fields, const CHAR16* Prompt, SmbiosTable Table, UINTN Offset, UINT8 Level,
           UINT8 Mask = 0xFF, UINT8 Shift = 0) {
  if (!Fields.In(Offset, 1)) return;
  SmbiosViewShowValue(Prompt, Table, static_cast<UINT8>(Fields.Byte(Offset) >> Shift & Mask),
                      Level);
}

void Type16(F Fields, UINT8 Level) {
  Value(Fields, u"Physical Memory Array Location: ", SmbiosNames::ArrayLocation, 0x04, Level);
  Value(Fields, u"Physical Memory Array Use: ", SmbiosNames::ArrayUse, 0x05, Level);
  Value(Fields, u"Physical Memory Array Error Correction Types: ", SmbiosNames::ArrayEcc, 0x06,
        Level);
  Fields.H("MaximumCapacity", 0x07, 4);
  Fields.H("MemoryErrorInformationHandle", 0x0B, 2);
  Fields.H("NumberOfMemoryDevices", 0x0D, 2);
  // The 8-byte capacity needs a 2.7 table and enough length. It is printed in addition to the
  // 4-byte MaximumCapacity above, not in place of it.
  if (SmbiosViewAtLeast(2, 7) && Fields.Length > 0x0F) {
    Fields.H("ExtendedMaximumCapacity", 0x0F, 8);
  }
}

// Prints the fields in offset order, with later groups held back by version: one byte from 2.6,
// more from 2.7 and 2.8, and the rest from 3.2. Both the version and the length are tested, so a
// new table with a short structure stops where its data stops.
void Type17(F Fields, UINT8 Level) {
  Fields.H("MemoryArrayHandle", 0x04, 2);
  Fields.H("MemoryErrorInformationHandle", 0x06, 2);
  Fields.H("TotalWidth", 0x08, 2);
  Fields.H("DataWidth", 0x0A, 2);
  Fields.U("Size", 0x0C, 2);
  Value(Fields, u"Memory Device - Form Factor: ", SmbiosNames::FormFactor, 0x0E, Level);
  Fields.H("DeviceSet", 0x0F, 1);
  Fields.S("DeviceLocator", 0x10);
  Fields.S("BankLocator", 0x11);
  Value(Fields, u"Memory Device - Type: ", SmbiosNames::DeviceType, 0x12, Level);
  if (Fields.In(0x13, 2)) {
    SmbiosViewShowBits(u"Memory Device - Type Detail: ", SmbiosNames::TypeDetail, Fields.Word(0x13),
                       Level);
  }
  Fields.H("Speed", 0x15, 2);
  Fields.S("Manufacturer", 0x17);
  Fields.S("SerialNumber", 0x18);
  Fields.S("AssetTag", 0x19);
  Fields.S("PartNumber", 0x1A);
  if (SmbiosViewAtLeast(2, 6) && Fields.Length > 0x1B) Fields.H("Attributes", 0x1B, 1);
  if (SmbiosViewAtLeast(2, 7) && Fields.Length > 0x1C) {
    // Size at 0x0C and this field are both shown as stored, so a reader of the output sees the two
    // raw numbers and neither is chosen over the other.
    Fields.U("ExtendedSize", 0x1C, 4);
    Fields.H("ConfiguredMemoryClockSpeed", 0x20, 2);
  }
  if (SmbiosViewAtLeast(2, 8) && Fields.Length > 0x22) {
    Fields.U("MinimumVoltage", 0x22, 2);
    Fields.U("MaximumVoltage", 0x24, 2);
    Fields.U("ConfiguredVoltage", 0x26, 2);
  }
  // The rest of the fields belong to version 3.2 and later, so one test here covers the groups
  // below, which then check just their length.
  if (!SmbiosViewAtLeast(3, 2)) return;
  if (Fields.Length > 0x28) {
    Value(Fields, u"Memory Device - Memory Technology: ", SmbiosNames::Technology, 0x28, Level);
    if (Fields.In(0x29, 2)) {
      SmbiosViewShowBits(u"Memory Device - Memory Operating Mode Capability: ",
                         SmbiosNames::OperatingMode, Fields.Word(0x29), Level);
    }
    Fields.S("FirwareVersion", 0x2B);
    Fields.H("ModuleManufacturerID", 0x2C, 2);
    Fields.H("ModuleProductID", 0x2E, 2);
    Fields.H("MemorySubsystemControllerManufacturerID", 0x30, 2);
    Fields.H("MemorySubsystemControllerProductID", 0x32, 2);
  }
  // The four sizes are 8 bytes each and follow one another, at 0x34, 0x3C, 0x44 and 0x4C. Separate
  // length tests let a structure that ends partway through still show the sizes it holds.
  if (Fields.Length > 0x34) Fields.H("NonVolatileSize", 0x34, 8);
  if (Fields.Length > 0x3C) Fields.H("VolatileSize", 0x3C, 8);
  if (Fields.Length > 0x44) Fields.H("CacheSize", 0x44, 8);
  if (Fields.Length > 0x4C) Fields.H("LogicalSize", 0x4C, 8);
}

// Prints the part that types 18 and 33 have in common, from 0x04 up to the end of VendorSyndrome
// at 0x0A. What follows is left to the callers, because the width of the addresses differs between
// the two types.
void MemoryError(F Fields, UINT8 Level) {
  if (Fields.In(0x04, 1)) SmbiosViewShowMemErrorType(Fields.Byte(0x04), Level);
  if (Fields.In(0x05, 1)) SmbiosViewShowMemErrorGranularity(Fields.Byte(0x05), Level);
  if (Fields.In(0x06, 1)) SmbiosViewShowMemErrorOperation(Fields.Byte(0x06), Level);
  Fields.H("VendorSyndrome", 0x07, 4);
}

// The addresses are 4 bytes wide here, so the resolution is at 0x13. Type33 has 8-byte addresses
// from the same start at 0x0B, which moves its later fields.
void Type18(F Fields, UINT8 Level) {
  MemoryError(Fields, Level);
  Fields.H("MemoryArrayErrorAddress", 0x0B, 4);
  Fields.H("DeviceErrorAddress", 0x0F, 4);
  Fields.H("ErrorResolution", 0x13, 4);
}

void Type19(F Fields) {
  Fields.H("StartingAddress", 0x04, 4);
  Fields.H("EndingAddress", 0x08, 4);
  Fields.H("MemoryArrayHandle", 0x0C, 2);
  Fields.H("PartitionWidth", 0x0E, 1);
  // The 8-byte addresses are printed next to the 4-byte pair whenever version and length allow,
  // with no look at what the short fields contain.
  if (SmbiosViewAtLeast(2, 7) && Fields.Length > 0x0F) {
    Fields.H("ExtendedStartingAddress", 0x0F, 8);
    Fields.H("ExtendedEndingAddress", 0x17, 8);
  }
}

void Type20(F Fields) {
  Fields.H("StartingAddress", 0x04, 4);
  Fields.H("EndingAddress", 0x08, 4);
  Fields.H("MemoryDeviceHandle", 0x0C, 2);
  Fields.H("MemoryArrayMappedAddressHandle", 0x0E, 2);
  Fields.H("PartitionRowPosition", 0x10, 1);
  Fields.H("InterleavePosition", 0x11, 1);
  Fields.H("InterleavedDataDepth", 0x12, 1);
  // These offsets differ from those in Type19 because three more one-byte fields and a second
  // handle come before them.
  if (SmbiosViewAtLeast(2, 7) && Fields.Length > 0x13) {
    Fields.H("ExtendedStartingAddress", 0x13, 8);
    Fields.H("ExtendedEndingAddress", 0x1B, 8);
  }
}

void Type22(F Fields, UINT8 Level) {
  Fields.S("Location", 0x04);
  Fields.S("Manufacturer", 0x05);
  Fields.S("ManufactureDate", 0x06);
  Fields.S("SerialNumber", 0x07);
  Fields.S("DeviceName", 0x08);
  Value(Fields, u"Portable Battery - Device Chemistry:", SmbiosNames::BatteryChemistry, 0x09,
        Level);
  Fields.H("DeviceCapacity", 0x0A, 2);
  Fields.H("DesignVoltage", 0x0C, 2);
  Fields.S("SBDSVersionNumber", 0x0E);
  Fields.H("MaximumErrorInBatteryData", 0x0F, 1);
  Fields.H("SBDSSerialNumber", 0x10, 2);
  if (Fields.In(0x12, 2)) {
    // The date is packed in one word: the day in bits 0 to 4, the month in bits 5 to 8, and the
    // years since 1980 above them. For 0x3CCF this gives day 15, month 6 and 1980 + 30, printed
    // day first as 15/06/2010.
    const UINT16 Date = Fields.Word(0x12);
    Line(u"SBDS Manufacture Date: ");
    if (SmbiosViewDecodes(Date, Level)) {
      ConsolePrint(u"%02d/%02d/%4d\r\n", Date & 0x1F, Date >> 5 & 0xF, 1980 + (Date >> 9));
    }
  }
  Fields.S("SBDSDeviceChemistry", 0x14);
  Fields.H("DesignCapacityMultiplier", 0x15, 1);
  Fields.H("OEMSpecific", 0x16, 4);
}

// Decodes one byte of flags and two 2-bit choices. For 0x2B, bit 5 reports a watchdog timer, bits
// 3 and 4 give 1 (Operating system), bits 1 and 2 also give 1, and bit 0 reports the reset as
// enabled. The parameter Value hides the helper function of that name inside this body.
void SystemReset(UINT8 Value, UINT8 Level) {
  Line(u"System Reset Capabilities: ");
  if (!SmbiosViewDecodes(Value, Level)) return;
  // Set reserved bits are reported but do not stop the decoding of the others.
  if ((Value & 0xC0) != 0) Line(u"Bits 7:6 are reserved bits, must be zero\r\n");
  Line((Value & 0x20) != 0 ? u"System contains a watchdog timer\r\n"
                           : u"System does not contain a watchdog timer\r\n");
  static constexpr const CHAR16* kOnLimit[] = {u"Reserved\r\n", u"Operating system\r\n",
                                               u"System utilities\r\n", u"Do not reboot Bits\r\n"};
  static constexpr const CHAR16* kOption[] = {u"Reserved\r\n", u"Operating system\r\n",
                                              u"System utilities\r\n", u"Do not reboot\r\n"};
  Line(u"Boot Option on Limit: ");
  Line(kOnLimit[Value >> 3 & 3]);
  Line(u"Boot Option :");
  Line(kOption[Value >> 1 & 3]);
  ConsolePrint((Value & 1) != 0 ? u"The system reset is enabled by the user\n"
                                : u"The system reset is disabled by the user\n");
}

void Type24(F Fields, UINT8 Level) {
  if (!Fields.In(0x04, 1)) return;
  const UINT8 Settings = Fields.Byte(0x04);
  Line(u"Hardware Security Settings: \r\n");
  if (!SmbiosViewDecodes(Settings, Level)) return;
  static constexpr const CHAR16* kStates[] = {u"Disabled\r\n", u"Enabled\r\n",
                                              u"Not Implemented\r\n", u"Unknown\r\n"};
  // Four 2-bit states share the byte, listed from the top pair down. For 0x46 the states are 1, 0,
  // 1 and 2: Enabled, Disabled, Enabled and Not Implemented. Two bits cannot exceed the four
  // entries of kStates.
  constexpr struct {
    const CHAR16* Label;
    UINT8 Shift;
  } kParts[] = {{u"Power-on Password Status: ", 6},
                {u"Keyboard Password Status: ", 4},
                {u"Administrator Password Status: ", 2},
                {u"Front Panel Reset Status: ", 0}};
  for (const auto& Part : kParts) {
    Line(Part.Label);
    Line(kStates[Settings >> Part.Shift & 3]);
  }
}

// The numeric block at 0x06 to 0x15, which has the same layout for the three probe types that go
// through Probe.
void ProbeValues(F Fields) {
  Fields.H("MaximumValue", 0x06, 2);
  Fields.H("MinimumValue", 0x08, 2);
  Fields.H("Resolution", 0x0A, 2);
  Fields.H("Tolerance", 0x0C, 2);
  Fields.H("Accuracy", 0x0E, 2);
  Fields.H("OEMDefined", 0x10, 4);
  Fields.H("NominalValue", 0x14, 2);
}

// Serves types 26, 28 and 29. The byte at 0x05 holds the status in its top three bits and the
// location in its low five, so 0x67 is status 3 and location 7. StatusFirst changes nothing but
// the order of the two lines: voltage probes show the location first, the other two the status.
void Probe(F Fields, UINT8 Level, const CHAR16* LocationPrompt, SmbiosTable Location,
           const CHAR16* StatusPrompt, SmbiosTable Status, bool StatusFirst) {
  Fields.S("Description", 0x04);
  if (StatusFirst) Value(Fields, StatusPrompt, Status, 0x05, Level, 0x7, 5);
  Value(Fields, LocationPrompt, Location, 0x05, Level, 0x1F);
  if (!StatusFirst) Value(Fields, StatusPrompt, Status, 0x05, Level, 0x7, 5);
  ProbeValues(Fields);
}

void Type27(F Fields, UINT8 Level) {
  Fields.H("TemperatureProbeHandle", 0x04, 2);
  // Status and type share the byte at 0x06, split in the same way as the status and location byte
  // in Probe.
  Value(Fields, u"Cooling Device - Status: ", SmbiosNames::CoolingStatus, 0x06, Level, 0x7, 5);
  Value(Fields, u"Cooling Device - Type: ", SmbiosNames::CoolingType, 0x06, Level, 0x1F);
  Fields.H("CoolingUnitGroup", 0x07, 1);
  Fields.H("OEMDefined", 0x08, 4);
  Fields.H("NominalSpeed", 0x0C, 2);
  if (SmbiosViewAtLeast(2, 7) && Fields.Length > 0x0E) Fields.S("Description", 0x0E);
}

void Type30(F Fields, UINT8 Level) {
  Fields.S("ManufacturerName", 0x04);
  if (!Fields.In(0x05, 1)) return;
  const UINT8 Connections = Fields.Byte(0x05);
  Line(u"Connections: ");
  if (!SmbiosViewDecodes(Connections, Level)) return;
  // The two low bits are independent, and both are reported whether set or clear. A value of 0x01
  // prints outbound as disabled and inbound as enabled.
  if ((Connections & 0xFC) != 0) Line(u"Bits 7:2 are reserved bits, must be zero\r\n");
  Line((Connections & 2) != 0 ? u"Outbound Connection Enabled\r\n"
                              : u"Outbound Connection Disabled\r\n");
  Line((Connections & 1) != 0 ? u"Inbound Connection Enabled\r\n"
                              : u"Inbound Connection Disabled\r\n");
}

// Six reserved bytes at 0x04 put the status at 0x0A. Nothing after that first status byte is
// decoded.
void Type32(F Fields, UINT8 Level) {
  Fields.D("Reserved", 0x04, 6);
  if (!Fields.In(0x0A, 1)) return;
  const UINT8 Status = Fields.Byte(0x0A);
  Line(u"System Boot Status: ");
  if (!SmbiosViewDecodes(Status, Level)) return;
  static constexpr const CHAR16* kStates[] = {
      u" No errors detected",
      u" No bootable media",
      u" The \"normal\" unable to load operating system.",
      u" Firmware-detected hardware problem, including \"unknown\" failure types.",
      u" Operating system-detected hardware failure.",
      u" User-requested boot, usually via a keystroke",
      u" System security violation",
      u" Previously-requested image. ",
      u" A system watchdog timer expired, causing the system to reboot.",
  };
  // The tests run upward, so each needs just an upper limit. Codes 0 to 8 have their own text, 9
  // to 0x7F are reserved, 0x80 to 0xBF belong to the vendor or OEM, and 0xC0 and above to the
  // product. The table must come first, because its codes also satisfy the next test.
  if (Status < std::size(kStates)) {
    Line(kStates[Status]);
  } else if (Status <= 0x7F) {
    Line(u" Reserved for future assignment via this specification. ");
  } else if (Status <= 0xBF) {
    Line(
        u" Vendor/OEM-specific implementations.  The Vendor/OEM identifier is the "
        u"\"Manufacturer\" string found in the System Identification structure.");
  } else {
    Line(
        u"Product-specific implementations.  The product identifier is formed by the "
        u"concatenation of the \"Manufacturer\" and \"Product Name\" strings found in the "
        u"System Information structure.");
  }
}

// With 8-byte addresses from 0x0B, the second address falls at 0x13 and the resolution at 0x1B.
void Type33(F Fields, UINT8 Level) {
  MemoryError(Fields, Level);
  Fields.H("MemoryArrayErrorAddress", 0x0B, 8);
  Fields.H("DeviceErrorAddress", 0x13, 8);
  Fields.H("ErrorResolution", 0x1B, 4);
}

void Type37(F Fields, UINT8 Level) {
  Value(Fields, u"Memory Channel Type:", SmbiosNames::ChannelType, 0x04, Level);
  Fields.H("MaximumChannelLoad", 0x05, 1);
  if (!Fields.In(0x06, 1)) return;
  Fields.H("MemoryDeviceCount", 0x06, 1);
  const UINTN Count = Fields.Byte(0x06);
  // Devices are 3-byte records from 0x07: a load byte and then a handle word, so the second starts
  // at 0x0A. The stored count sets the upper limit, and the first record that fails the test ends
  // the list before it is read.
  for (UINTN Device = 1; Device <= Count; ++Device) {
    const UINTN At = 0x07 + 3 * (Device - 1);
    if (!Fields.In(At, 3)) break;
    ConsolePrint(u"Memory Device %d:\r\n", Device);
    ConsolePrint(u"Device Load: 0x%02x,", Fields.Byte(At));
    ConsolePrint(u"Device Handle: 0x%04x\r\n", Fields.Word(At + 1));
  }
}

// Splits one word into a type (bits 10 to 13), a status (bits 7 to 9), a range-switching mode
// (bits 3 to 6) and three flags. For 0x11A2 these are 4 (Switching), 3 (OK) and 4 (Auto-switch),
// with the supply plugged in, present and not hot replaceable.
void PowerSupply(UINT16 Value, UINT8 Level) {
  Line(u"Power Supply Characteristics: \r\n");
  if (!SmbiosViewDecodes(Value, Level)) return;
  if ((Value & 0xC000) != 0) Line(u"Bits 15:14 are reserved bits, must be zero\r\n");
  static constexpr const CHAR16* kTypes[] = {
      u" Reserved \r\n", u" Other\r\n", u"Unknown\r\n",    u" Linear\r\n",    u" Switching\r\n",
      u" Battery\r\n",   u" UPS\r\n",   u" Converter\r\n", u" Regulator\r\n",
  };
  const UINTN Type = Value >> 10 & 0xF;
  Line(u"Type - ");
  // Four bits can reach 15 but the table has nine entries, so values 9 to 15 fall back to entry 0,
  // the reserved text. The status and range lookups below guard their shorter tables in the same
  // way.
  Line(Type < std::size(kTypes) ? kTypes[Type] : kTypes[0]);
  static constexpr const CHAR16* kStatus[] = {
      u" Undefined \r\n",   u" Other\r\n",
      u"Unknown\r\n",       u" OK\r\n",
      u" Non-critical\r\n", u" Critical, power supply has failed and has been taken off-line\r\n",
  };
  const UINTN Status = Value >> 7 & 7;
  Line(u" Status - ");
  Line(Status < std::size(kStatus) ? kStatus[Status] : kStatus[0]);
  static constexpr const CHAR16* kRanges[] = {
      u" Reserved  \r\n",  u" Other\r\n",      u"Unknown\r\n",         u" Manual\r\n",
      u" Auto-switch\r\n", u" Wide range\r\n", u" Not applicable\r\n",
  };
  const UINTN Range = Value >> 3 & 0xF;
  Line(u"Input Voltage Range Switching - ");
  Line(Range < std::size(kRanges) ? kRanges[Range] : kRanges[0]);
  Line((Value & 4) != 0 ? u"Power supply is unplugged from the wall\r\n"
                        : u"Power supply is plugged from the wall\r\n");
  Line((Value & 2) != 0 ? u"Power supply is present\r\n" : u"Power supply is not present\r\n");
  Line((Value & 1) != 0 ? u"Power supply is hot replaceable\r\n"
                        : u"Power supply is not hot replaceable\r\n");
}

void Type39(F Fields, UINT8 Level) {
  Fields.H("PowerUnitGroup", 0x04, 1);
  Fields.S("Location", 0x05);
  Fields.S("DeviceName", 0x06);
  Fields.S("Manufacturer", 0x07);
  Fields.S("SerialNumber", 0x08);
  Fields.S("AssetTagNumber", 0x09);
  Fields.S("ModelPartNumber", 0x0A);
  Fields.S("RevisionLevel", 0x0B);
  Fields.H("MaxPowerCapacity", 0x0C, 2);
  if (Fields.In(0x0E, 2)) PowerSupply(Fields.Word(0x0E), Level);
  Fields.H("InputVoltageProbeHandle", 0x10, 2);
  Fields.H("CoolingDeviceHandle", 0x12, 2);
  Fields.H("InputCurrentProbeHandle", 0x14, 2);
}

// Walks a list whose entries differ in size, so an offset has to be carried along instead of
// computed from an index. Each entry starts with its own length byte, then a handle word, an
// offset byte, a string number and the value.
void Type40(F Fields) {
  if (!Fields.In(0x04, 1)) return;
  Fields.H("NumberOfAdditionalInformationEntries", 0x04, 1);
  const UINTN Count = Fields.Byte(0x04);
  UINTN At = 0x05;
  for (UINTN Entry = 0; Entry < Count; ++Entry) {
    // An entry shorter than its fixed part, or not wholly inside the structure, ends the list.
    if (!Fields.In(At, 1)) break;
    const UINTN Length = Fields.Byte(At);
    // The minimum of 5 also protects the subtraction below: Length is unsigned, and Length - 5
    // would wrap to a huge size for a shorter entry.
    if (Length < 5 || !Fields.In(At, Length)) break;
    ConsolePrint(u"Entry Length: 0x%x\r\n", Length);
    ConsolePrint(u"Referenced Handle: 0x%x\r\n", Fields.Word(At + 1));
    ConsolePrint(u"Referenced Offset: 0x%x\r\n", Fields.Byte(At + 3));
    Fields.S("String", At + 4);
    // Length counts the whole entry, its five fixed bytes included, so an entry of length 7 has a
    // 2-byte value.
    Fields.D("Value", At + 5, Length - 5);
    // With entries of 6 and 8 bytes, the offset goes from 0x05 to 0x0B and then to 0x13.
    At += Length;
  }
}

void Type41(F Fields, UINT8 Level) {
  Fields.S("ReferenceDesignation", 0x04);
  if (Fields.In(0x05, 1)) {
    // The flag and type are packed as in type 10: bit 7 for enabled, the low seven bits for the
    // device type. The helper that does this in PrintStructure.cpp is local to that file, so the
    // step is written out here.
    const UINT8 Type = Fields.Byte(0x05);
    ConsolePrint((Type & 0x80) != 0 ? u"Device Enabled\n" : u"Device Disabled\n");
    SmbiosViewShowOnboardDeviceType(Type & 0x7F, Level);
  }
  Fields.H("DeviceTypeInstance", 0x06, 1);
  Fields.H("SegmentGroupNum", 0x07, 2);
  Fields.H("BusNum", 0x09, 1);
  Fields.H("DevFuncNum", 0x0A, 1);
}

void Type42(F Fields, UINT8 Level) {
  Value(Fields, u"MC Host Interface Type:", SmbiosNames::HostInterface, 0x04, Level);
  // Tables before version 3.2 show the interface type alone; the length byte and the data behind
  // it are not read for them.
  if (!SmbiosViewAtLeast(3, 2) || !Fields.In(0x05, 1)) return;
  Fields.H("InterfaceTypeSpecificDataLength", 0x05, 1);
  // The size comes from the structure itself. If that many bytes fail the test in D, the dump is
  // left out as a whole rather than cut short.
  Fields.D("InterfaceTypeSpecificData", 0x06, Fields.Byte(0x05));
}

void Type43(F Fields, UINT8 Level) {
  Fields.D("VendorID", 0x04, 4);
  Fields.H("MajorSpecVersion", 0x08, 1);
  Fields.H("MinorSpecVersion", 0x09, 1);
  Fields.H("FirmwareVersion1", 0x0A, 4);
  Fields.H("FirmwareVersion2", 0x0E, 4);
  Fields.S("Description", 0x12);
  if (Fields.In(0x13, 8)) {
    const UINT64 Characteristics = Fields.Get(0x13, 8);
    Line(u"TPM Device Characteristics: \r\n");
    if (SmbiosViewDecodes(Characteristics, Level)) {
      static constexpr const CHAR16* kBits[] = {
          u"Reserved bit\r\n",
          u"Reserved bit\r\n",
          u"TPM Device Characteristics Not Supported\r\n",
          u"Family configurable via firmware update\r\n",
          u"Family configurable via platform software support\r\n",
          u"Family configurable via OEM proprietary mechanism\r\n",
      };
      // The loop follows the size of the table, so just bits 0 to 5 are named; 0x08 prints the
      // line for firmware update. The closing line about the reserved bits appears whatever they
      // hold.
      for (UINTN Bit = 0; Bit < std::size(kBits); ++Bit) {
        if ((Characteristics >> Bit & 1) != 0) Line(kBits[Bit]);
      }
      Line(u"Bits 6:63 are reserved\r\n");
    }
  }
  Fields.H("OemDefined", 0x1B, 4);
}

}  // namespace

// Called by PrintFields for types it does not handle itself, after the header has been printed.
// Types with a few plain fields are written out in their case, and longer ones have a function.
// Types 31, 126 and 127 print a fixed line and read no fields. The parameter types must match the
// declaration in PrintStructure.cpp, or the program will not link.
void SmbiosViewPrintTypes16To44(const SmbiosFields& Fields, UINT8 Level) {
  switch (Fields.Base[0]) {
    case 16:
      Type16(Fields, Level);
      break;
    case 17:
      Type17(Fields, Level);
      break;
    case 18:
      Type18(Fields, Level);
      break;
    case 19:
      Type19(Fields);
      break;
    case 20:
      Type20(Fields);
      break;
    case 21:
      Value(Fields, u"Pointing Device - Type: ", SmbiosNames::PointingType, 0x04, Level);
      Value(Fields, u"Pointing Device - Interface:", SmbiosNames::PointingInterface, 0x05, Level);
      Fields.U("NumberOfButtons", 0x06, 1);
      break;
    case 22:
      Type22(Fields, Level);
      break;
    case 23:
      // The capabilities byte is decoded by SystemReset, while the four words after it go through
      // H, which makes its own test.
      if (Fields.In(0x04, 1)) SystemReset(Fields.Byte(0x04), Level);
      Fields.H("ResetCount", 0x05, 2);
      Fields.H("ResetLimit", 0x07, 2);
      Fields.H("TimerInterval", 0x09, 2);
      Fields.H("Timeout", 0x0B, 2);
      break;
    case 24:
      Type24(Fields, Level);
      break;
    case 25:
      Fields.H("NextScheduledPowerOnMonth", 0x04, 1);
      Fields.H("NextScheduledPowerOnDayOfMonth", 0x05, 1);
      Fields.H("NextScheduledPowerOnHour", 0x06, 1);
      Fields.H("NextScheduledPowerOnMinute", 0x07, 1);
      Fields.H("NextScheduledPowerOnSecond", 0x08, 1);
      break;
    case 26:
      Probe(Fields, Level, u"Voltage Probe - Location:", SmbiosNames::VoltageProbeLocation,
            u"Voltage Probe - Status:", SmbiosNames::VoltageProbeStatus, false);
      break;
    case 27:
      Type27(Fields, Level);
      break;
    case 28:
      Probe(Fields, Level, u"Temperature Probe - Location:", SmbiosNames::TemperatureProbeLocation,
            u"Temperature Probe - Status:", SmbiosNames::TemperatureProbeStatus, true);
      break;
    case 29:
      Probe(Fields, Level, u"Electrical Current Probe - Location:",
            SmbiosNames::CurrentProbeLocation, u"Electrical Current Probe - Status:",
            SmbiosNames::CurrentProbeStatus, true);
      break;
    case 30:
      Type30(Fields, Level);
      break;
    case 31:
      Line(u"This structure is Type31, reserved by BIS (Boot Integrity Services)\r\n");
      break;
    case 32:
      Type32(Fields, Level);
      break;
    case 33:
      Type33(Fields, Level);
      break;
    case 34:
      Fields.S("Description", 0x04);
      Value(Fields, u"Management Device Type:", SmbiosNames::ManagementDevice, 0x05, Level);
      Fields.H("Address", 0x06, 4);
      Value(Fields, u"Management Device - Address Type:", SmbiosNames::ManagementAddress, 0x0A,
            Level);
      break;
    case 35:
      Fields.S("Description", 0x04);
      Fields.H("ManagementDeviceHandle", 0x05, 2);
      Fields.H("ComponentHandle", 0x07, 2);
      Fields.H("ThresholdHandle", 0x09, 2);
      break;
    case 36:
      Fields.H("LowerThresholdNonCritical", 0x04, 2);
      Fields.H("UpperThresholdNonCritical", 0x06, 2);
      Fields.H("LowerThresholdCritical", 0x08, 2);
      Fields.H("UpperThresholdCritical", 0x0A, 2);
      Fields.H("LowerThresholdNonRecoverable", 0x0C, 2);
      Fields.H("UpperThresholdNonRecoverable", 0x0E, 2);
      break;
    case 37:
      Type37(Fields, Level);
      break;
    case 38:
      Value(Fields, u"BMC Interface Type:", SmbiosNames::BmcInterface, 0x04, Level);
      Fields.H("IPMISpecificationRevision", 0x05, 1);
      Fields.H("I2CSlaveAddress", 0x06, 1);
      Fields.H("NVStorageDeviceAddress", 0x07, 1);
      Fields.H("BaseAddress", 0x08, 8);
      break;
    case 39:
      Type39(Fields, Level);
      break;
    case 40:
      Type40(Fields);
      break;
    case 41:
      Type41(Fields, Level);
      break;
    case 42:
      Type42(Fields, Level);
      break;
    case 43:
      Type43(Fields, Level);
      break;
    case 44:
      // The type is read from 0x07, past the first bytes that follow the header, and it is the one
      // field shown for this structure.
      Value(Fields, u"Processor Architecture Type:", SmbiosNames::Architecture, 0x07, Level);
      break;
    case 126:
      Line(u"Inactive structure --- Needn't interpret it.\r\n");
      break;
    case 127:
      Line(u"This structure indicates the End-of-table!\r\n");
      break;
    // Takes the types from 45 to 125 and from 128 up. The caller has already shown their header,
    // so this line is all that is added.
    default:
      Line(u"Structure Type undefined!\r\n");
      break;
  }
}
