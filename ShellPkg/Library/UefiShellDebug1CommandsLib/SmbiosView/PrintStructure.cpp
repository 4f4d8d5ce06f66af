// The structure printer: the header of every structure, then its fields by type.
#include <Library/ShellCommandLib.h>

#include "../SmbiosStrings.h"
#include "SmbiosView.h"

// The string number is the byte stored at Offset, and SmbiosViewGetString looks it up from the
// start of the structure. That call takes the address of a pointer, so it is given a local copy
// and Base stays as it was. A null result becomes an empty string, which lets callers pass the
// result straight to %a.
const CHAR8* SmbiosFields::String(UINTN Offset) const {
  const UINT8* Copy = Base;
  const CHAR8* const Found = SmbiosViewGetString(&Copy, Byte(Offset));
  return Found != nullptr ? Found : "";
}

// S, U, H and D share one rule: offset and width are tested before the field is read, and a field
// that fails the test prints nothing, not even its label. The type printers can therefore list
// their fields in order without a test around each one. String makes no such test itself, so code
// that calls it directly must have checked the offset.
void SmbiosFields::S(const CHAR8* Label, UINTN Offset) const {
  if (In(Offset, 1)) ConsolePrint(u"%a: %a\n", Label, String(Offset));
}
void SmbiosFields::U(const CHAR8* Label, UINTN Offset, UINTN Width) const {
  if (In(Offset, Width)) ConsolePrint(u"%a: %u\n", Label, Get(Offset, Width));
}
// An 8-byte field is printed with %lx so that its upper half is kept; narrower fields use %x.
void SmbiosFields::H(const CHAR8* Label, UINTN Offset, UINTN Width) const {
  if (!In(Offset, Width)) return;
  ConsolePrint(Width == 8 ? u"%a: 0x%lx\n" : u"%a: 0x%x\n", Label, Get(Offset, Width));
}
// Shows a field as raw bytes, for contents that have no single number or string form, such as the
// 16-byte Uuid in Type1. The label is printed between two texts from Debug1Str, and the second of
// them carries the size.
void SmbiosFields::D(const CHAR8* Label, UINTN Offset, UINTN Size) const {
  if (!In(Offset, Size)) return;
  Debug1Print(Debug1Str::SmbiosDump);
  ConsolePrint(u"%a", Label);
  Debug1Print(Debug1Str::SmbiosDumpSize, Size);
  ShellCommandDumpHex(0, 0, Size, Base + Offset);
}

// Compares against the version held in mSmbiosViewMajor and mSmbiosViewMinor, which must be set
// before a structure is printed. The minor number counts only when the majors are equal: for a
// test of 2.7, version 3.0 passes on its major and 2.6 fails on its minor.
bool SmbiosViewAtLeast(UINT8 Major, UINT8 Minor) {
  return mSmbiosViewMajor > Major || (mSmbiosViewMajor == Major && mSmbiosViewMinor >= Minor);
}

namespace {

using F = const SmbiosFields&;

void Line(const CHAR16* Text) { SmbiosViewText(Text); }

// The level picks one of three outputs: the title alone for SHOW_NONE, the title and the raw value
// below SHOW_DETAIL, and the list of set bits from SHOW_DETAIL up.
void BiosCharacteristics(UINT64 Value, UINT8 Level) {
  Line(u"BIOS Characteristics: \r\n");
  if (Level == SHOW_NONE) return;
  if (Level < SHOW_DETAIL) {
    ConsolePrint(u"0x%x\n", Value);
    return;
  }
  // The position in this table is the bit number, so its 32 entries must stay in bit order and
  // match the loop limit below. The two adjacent literals in parentheses are joined into the
  // single entry for bit 20.
  static constexpr const CHAR16* kBits[] = {
      u"Reserved bit\r\n",
      u"Reserved bit\r\n",
      u"Unknown bit\r\n",
      u"BIOS Characteristics Not Supported\r\n",
      u"ISA is supported\r\n",
      u"MSA is supported\r\n",
      u"EISA is supported\r\n",
      u"PCI is supported\r\n",
      u"PC Card(PCMCIA) is supported\r\n",
      u"Plug and play is supported\r\n",
      u"APM is supported\r\n",
      u"BIOS is Upgradeable(FLASH)\r\n",
      u"BIOS shadowing is allowed\r\n",
      u"VL-VESA is supported\r\n",
      u"ESCD support is available\r\n",
      u"Boot form CD is supported\r\n",
      u"Selectable Boot is supported\r\n",
      u"BIOS ROM is socketed\r\n",
      u"Boot From PC Card(PCMCIA)is supported\r\n",
      u"EDD (Enhanced Disk Driver) Specification is supported\r\n",
      (u"Int 13h, Japanese Floppy for NEC 9800 1.2mb (3.5\", 1K Bytes/Sector, 360 RPM) is "
       u"supported\r\n"),
      u"Int 13h, Japanese Floppy for Toshiba 1.2mb (3.5\", 360 RPM) is supported\r\n",
      u"Int 13h, 5.25\" / 360 KB Floppy Services are supported\r\n",
      u"Int 13h, 5.25\" / 1.2 MB Floppy Services are supported\r\n",
      u"Int 13h, 3.5\" / 720 KB Floppy Services are supported\r\n",
      u"Int 13h, 3.5\" / 2.88 MB Floppy Services are supported\r\n",
      u"Int 5h, Print screen Services is supported\r\n",
      u"Int 9h, 8042 Keyboard services are supported\r\n",
      u"Int 14h, Serial Services are supported\r\n",
      u"Int 17h, Printer services are supported\r\n",
      u"Int 10h, CGA/Mono Video services are supported2\r\n",
      u"NEC PC-98\r\n",
  };
  // Only the low 32 bits are named. A value of 0x90 has bits 4 and 7 set and prints the ISA and
  // PCI lines. The upper half is covered by the two fixed lines after the loop, which appear
  // whatever its bits are.
  for (UINTN Bit = 0; Bit < 32; ++Bit) {
    if ((Value >> Bit & 1) != 0) Line(kBits[Bit]);
  }
  Line(u" Bits 32:47 are reserved for BIOS Vendor\r\n");
  Line(u" Bits 48:64 are reserved for System Vendor\r\n");
}

void Type0(F Fields, UINT8 Level) {
  Fields.S("Vendor", 0x04);
  Fields.S("BiosVersion", 0x05);
  Fields.H("BiosSegment", 0x06, 2);
  Fields.S("BiosReleaseDate", 0x08);
  // The byte counts 64 KB units less one: 0 stands for 64 KB, and 15 gives 64 * 16 = 1024 KB.
  if (Fields.In(0x09, 1)) ConsolePrint(u"BiosSize:  %d KB\r\n", 64 * (Fields.Byte(0x09) + 1));
  if (Fields.In(0x0A, 8)) BiosCharacteristics(Fields.Get(0x0A, 8), Level);
  // The extension bytes came after the fixed part, so each is read only when the structure is long
  // enough to hold it. Here the length alone decides, without a version test.
  if (Fields.Length > 0x12) {
    const UINT8 Byte1 = Fields.Byte(0x12);
    Line(u"BIOS Characteristics Extension Byte1:\r\n");
    if (SmbiosViewDecodes(Byte1, Level)) {
      static constexpr const CHAR16* kBits[] = {
          u"ACPI supported\r\n",           u"USB Legacy is supported\r\n",
          u"AGP is supported\r\n",         u"I2O boot is supported\r\n",
          u"LS-120 boot is supported\r\n", u"ATAPI ZIP Drive boot is supported\r\n",
          u"1394 boot is supported\r\n",   u"Smart battery supported\r\n",
      };
      for (UINTN Bit = 0; Bit < 8; ++Bit) {
        if ((Byte1 >> Bit & 1) != 0) Line(kBits[Bit]);
      }
    }
  }
  if (Fields.Length > 0x13) {
    const UINT8 Byte2 = Fields.Byte(0x13);
    Line(u"BIOS Characteristics Extension Byte2:\r\n");
    if (SmbiosViewDecodes(Byte2, Level)) {
      if ((Byte2 & 1) != 0) Line(u"BIOS Boot Specification supported\r\n");
      if ((Byte2 & 2) != 0) Line(u"Function key-initiated Network Service boot supported\r\n");
      // Reserved holds the lowest bit that the table's version leaves unassigned, for the closing
      // line. It is 2 before version 2.4, 3 from 2.4 and 5 from 2.7. A 2.7 table passes both
      // tests, so the 2.7 test has to come second for its larger value to stand.
      UINTN Reserved = 2;
      if (SmbiosViewAtLeast(2, 4)) {
        if ((Byte2 & 4) != 0) Line(u"Enable Targeted Content Distribution\r\n");
        Reserved = 3;
      }
      if (SmbiosViewAtLeast(2, 7)) {
        if ((Byte2 & 8) != 0) Line(u"UEFI Specification is supported\r\n");
        if ((Byte2 & 0x10) != 0) Line(u"The SMBIOS table describes a virtual machine\r\n");
        Reserved = 5;
      }
      ConsolePrint(u" Bits %d:7 are reserved for future assignment\r\n", Reserved);
    }
  }
  if (SmbiosViewAtLeast(2, 4) && Fields.Length > 0x14) {
    Fields.U("SystemBiosMajorRelease", 0x14, 1);
    Fields.U("SystemBiosMinorRelease", 0x15, 1);
    Fields.U("EmbeddedControllerFirmwareMajorRelease", 0x16, 1);
    Fields.U("EmbeddedControllerFirmwareMinorRelease", 0x17, 1);
  }
  // The low 14 bits are the size and the top two bits select the unit. For example, 0x0020 prints
  // 32 MB, while 0x4010 has bit 14 set and prints 16 GB.
  if (SmbiosViewAtLeast(3, 1) && Fields.Length > 0x18 && Fields.In(0x18, 2)) {
    const UINT16 Size = Fields.Word(0x18);
    ConsolePrint(u"ExtendedBiosSize:  %d %s\r\n", Size & 0x3FFF, (Size >> 14) != 0 ? u"GB" : u"MB");
  }
}

void Type1(F Fields, UINT8 Level) {
  Fields.S("Manufacturer", 0x04);
  Fields.S("ProductName", 0x05);
  Fields.S("Version", 0x06);
  Fields.S("SerialNumber", 0x07);
  Fields.D("Uuid", 0x08, 16);
  if (Fields.In(0x18, 1)) {
    SmbiosViewShowValue(u"System Wakeup Type:", SmbiosNames::WakeUp, Fields.Byte(0x18), Level);
  }
  // SKUNumber and Family need both a 2.4 table and a structure that reaches them; the second
  // string is tested again inside S.
  if (SmbiosViewAtLeast(2, 4) && Fields.Length > 0x19) {
    Fields.S("SKUNumber", 0x19);
    Fields.S("Family", 0x1A);
  }
}

void Type2(F Fields, UINT8 Level) {
  Fields.S("Manufacturer", 0x04);
  Fields.S("ProductName", 0x05);
  Fields.S("Version", 0x06);
  Fields.S("SerialNumber", 0x07);
  // A structure of 8 bytes or fewer ends after the four strings above, so nothing from AssetTag
  // onward is tried.
  if (Fields.Length <= 0x08) return;
  Fields.S("AssetTag", 0x08);
  if (Fields.In(0x09, 1)) {
    SmbiosViewShowBits(u"Base Board Feature Flags:", SmbiosNames::BoardFeature, Fields.Byte(0x09),
                       Level);
  }
  Fields.S("LocationInChassis", 0x0A);
  Fields.H("ChassisHandle", 0x0B, 2);
  if (Fields.In(0x0D, 1)) {
    SmbiosViewShowValue(u"Base Board Board Type:", SmbiosNames::BoardType, Fields.Byte(0x0D),
                        Level);
  }
}

void Type3(F Fields, UINT8 Level) {
  Fields.S("Manufacturer", 0x04);
  Fields.U("Type", 0x05, 1);
  if (Fields.In(0x05, 1)) {
    // Bit 7 is the lock flag and the low seven bits are the chassis type, so the flag is masked
    // off before the lookup. A byte of 0x83 looks up type 3 and then reports the lock, whereas the
    // plain Type line above shows the unmasked 131.
    const UINT8 Type = Fields.Byte(0x05);
    Line(u"System Enclosure or Chassis Types:");
    if (SmbiosViewDecodes(Type & 0x7F, Level)) {
      CHAR16 Buffer[kLookupBufferSize] = {};
      ConsolePrint(SmbiosViewLookupValue(SmbiosNames::ChassisType, Type & 0x7F, Buffer));
      if ((Type & 0x80) != 0) Line(u"Chassis Lock present\r\n");
    }
  }
  Fields.S("Version", 0x06);
  Fields.S("SerialNumber", 0x07);
  Fields.S("AssetTag", 0x08);
  // These three neighbouring bytes share one set of state names, so a small table drives a single
  // printer. The order of the entries is the order of the output.
  constexpr struct {
    const CHAR16* Label;
    UINTN Offset;
  } kStates[] = {
      {u"Bootup state ", 0x09}, {u"Power Supply State ", 0x0A}, {u"Thermal state ", 0x0B}};
  for (const auto& State : kStates) {
    if (!Fields.In(State.Offset, 1)) continue;
    Line(State.Label);
    SmbiosViewShowEnclosureState(Fields.Byte(State.Offset), Level);
  }
  if (Fields.In(0x0C, 1)) {
    Line(u"Security Status ");
    SmbiosViewShowValue(u"System Enclosure or Chassis Security Status: ",
                        SmbiosNames::ChassisSecurity, Fields.Byte(0x0C), Level);
  }
  if (SmbiosViewAtLeast(2, 3)) {
    if (Fields.Length > 0x0D) Fields.D("OemDefined", 0x0D, 4);
    if (Fields.Length > 0x11) Fields.U("Height", 0x11, 1);
    if (Fields.Length > 0x12) Fields.U("NumberofPowerCords", 0x12, 1);
  }
  if (SmbiosViewAtLeast(2, 7) && Fields.Length > 0x14) {
    // The SKU string number follows a list of variable size, whose entry count is at 0x13 and
    // entry size at 0x14. Two entries of 3 bytes put it at 0x15 + 2 * 3 = 0x1B. The product is
    // formed as UINTN, and the computed offset is compared with Length before it is used.
    const UINTN Sku = 0x15 + static_cast<UINTN>(Fields.Byte(0x13)) * Fields.Byte(0x14);
    if (Fields.Length > Sku) Fields.S("SKUNumber", Sku);
  }
}

// Handles both the one-byte family code at 0x06 and the two-byte code at 0x28, and prints the name
// or a line for an undefined code when the lookup returns null.
void ProcessorFamily(F Fields, UINT8 Level) {
  if (!Fields.In(0x06, 1)) return;
  Line(u"Processor Family: ");
  const UINT8 Family = Fields.Byte(0x06);
  // The value 0xFE in the byte field sends the reader to the word at 0x28. That word is used only
  // if the table is at least 2.6 and the structure holds it; otherwise 0xFE itself is looked up as
  // an ordinary code.
  const bool Second =
      SmbiosViewAtLeast(2, 6) && Fields.Length > 0x28 && Fields.In(0x28, 2) && Family == 0xFE;
  const UINT16 Code = Second ? Fields.Word(0x28) : Family;
  if (!SmbiosViewDecodes(Code, Level)) return;
  const CHAR16* const Name =
      Second ? SmbiosViewProcessorFamily2(Code) : SmbiosViewProcessorFamily(Family);
  if (Name == nullptr) {
    Line(u"Undefined processor family and type\r\n");
  } else {
    ConsolePrint(u"%s\n", Name);
  }
}

void ProcessorVoltage(UINT8 Voltage, UINT8 Level) {
  Line(u"Processor Information -  Voltage:\r\n");
  if (!SmbiosViewDecodes(Voltage, Level)) return;
  if ((Voltage & 0x80) != 0) {
    ConsolePrint(u"Processor current voltage = (%d/10)V\r\n", Voltage & 0x7F);
    return;
  }
  if ((Voltage & 1) != 0) Line(u" 5V is supported\r\n");
  if ((Voltage & 2) != 0) Line(u" 3.3V is supported\r\n");
  if ((Voltage & 4) != 0) Line(u" 2.9V is supported\r\n");
  for (UINTN Bit = 3; Bit <= 6; ++Bit) {
    if ((Voltage >> Bit & 1) != 0) ConsolePrint(u"Error, reserved BIT %d must be zero\r\n", Bit);
  }
}

// Bit 6 tells whether the socket is populated and bits 0 to 2 give the processor state. A value of
// 0x41 prints a populated socket and an enabled CPU.
void ProcessorStatus(UINT8 Status, UINT8 Level) {
  Line(u"Processor Status:\r\n");
  if (!SmbiosViewDecodes(Status, Level)) return;
  // The reserved bits are tried from the highest down and the loop stops at the first one set, so
  // at most one error line appears. Decoding then goes on with the defined bits.
  for (const UINTN Bit : {7, 5, 4, 3}) {
    if ((Status >> Bit & 1) != 0) {
      ConsolePrint(u"Error, reserved BIT %d must be zero\r\n", Bit);
      break;
    }
  }
  Line((Status & 0x40) != 0 ? u"CPU Socket Populated\r\n" : u"CPU Socket Unpopulated Bits\r\n");
  static constexpr const CHAR16* kStates[] = {
      u"Unknown\r\n",
      u"CPU Enabled\r\n",
      u"CPU Disabled by User via BIOS Setup\r\n",
      u"CPU Disabled By BIOS (POST Error)\r\n",
      u"CPU is Idle, waiting to be enabled\r\n",
      u"Reserved\r\n",
      u"Reserved\r\n",
      u"Others\r\n",
  };
  // Three bits give 0 to 7, which is why the table carries eight entries, reserved values
  // included; the index needs no further check.
  Line(kStates[Status & 7]);
}

void Type4(F Fields, UINT8 Level) {
  Fields.S("SocketDesignation", 0x04);
  if (Fields.In(0x05, 1)) {
    SmbiosViewShowValue(u"Processor Type: ", SmbiosNames::ProcessorType, Fields.Byte(0x05), Level);
  }
  ProcessorFamily(Fields, Level);
  Fields.S("ProcessorManufacture", 0x07);
  Fields.D("ProcessorId", 0x08, 8);
  Fields.S("ProcessorVersion", 0x10);
  if (Fields.In(0x11, 1)) ProcessorVoltage(Fields.Byte(0x11), Level);
  Fields.U("ExternalClock", 0x12, 2);
  Fields.U("MaxSpeed", 0x14, 2);
  Fields.U("CurrentSpeed", 0x16, 2);
  if (Fields.In(0x18, 1)) ProcessorStatus(Fields.Byte(0x18), Level);
  if (Fields.In(0x19, 1)) {
    SmbiosViewShowValue(u"Processor Upgrade: ", SmbiosNames::ProcessorUpgrade, Fields.Byte(0x19),
                        Level);
  }
  Fields.H("L1CacheHandle", 0x1A, 2);
  Fields.H("L2CacheHandle", 0x1C, 2);
  Fields.H("L3CacheHandle", 0x1E, 2);
  if (SmbiosViewAtLeast(2, 3) && Fields.Length > 0x20) {
    Fields.S("SerialNumber", 0x20);
    Fields.S("AssetTag", 0x21);
    Fields.S("PartNumber", 0x22);
  }
  // The fields below belong to version 2.5 and later. Leaving here does not skip the 3.0 block
  // wrongly, because a table that passes the 3.0 test also passes this one.
  if (!SmbiosViewAtLeast(2, 5)) return;
  if (Fields.Length > 0x23) {
    Fields.U("CoreCount", 0x23, 1);
    Fields.U("EnabledCoreCount", 0x24, 1);
    Fields.U("ThreadCount", 0x25, 1);
    if (Fields.In(0x26, 2)) {
      SmbiosViewShowBits(u"Processor Characteristics: ", SmbiosNames::ProcessorCharacteristics,
                         Fields.Word(0x26), Level);
    }
  }
  // The word at 0x28, which lies between the characteristics and these wider counts, is read by
  // ProcessorFamily.
  if (SmbiosViewAtLeast(3, 0) && Fields.Length > 0x2A) {
    Fields.U("CoreCount2", 0x2A, 2);
    Fields.U("EnabledCoreCount2", 0x2C, 2);
    Fields.U("ThreadCount2", 0x2E, 2);
  }
}

void Type5(F Fields, UINT8 Level) {
  if (Fields.In(0x04, 1)) {
    SmbiosViewShowValue(u"Memory Controller Error DetectMethod:", SmbiosNames::ErrorDetect,
                        Fields.Byte(0x04), Level);
  }
  if (Fields.In(0x05, 1)) SmbiosViewShowEccCapability(Fields.Byte(0x05), Level);
  if (Fields.In(0x06, 1)) {
    Line(u"Support ");
    SmbiosViewShowInterleave(Fields.Byte(0x06), Level);
  }
  if (Fields.In(0x07, 1)) {
    Line(u"Current ");
    SmbiosViewShowInterleave(Fields.Byte(0x07), Level);
  }
  // The slot count sits after several fields that are printed first, but the capacity line needs
  // it early. If the count cannot be read, 0 is used for the product.
  const UINTN Slots = Fields.In(0x0E, 1) ? Fields.Byte(0x0E) : 0;
  if (Fields.In(0x08, 1)) {
    // The byte is a power of two in megabytes. With an exponent of 8 and 4 slots the lines show
    // 256 MB per slot and 256 * 4 = 1024 MB in total. Exponents of 32 and above are not shifted
    // but printed as they are.
    const UINT8 Exponent = Fields.Byte(0x08);
    Line(u"The size of the largest memory module supported (per slot): ");
    if (Exponent >= 32) {
      ConsolePrint(u"0x%x\n", Exponent);
    } else {
      const UINT64 Size = 1ULL << Exponent;
      ConsolePrint(u"%d MB\r\n", Size);
      if (Level >= SHOW_DETAIL) {
        Line(u"The maximum amount of memory supported by this controller: ");
        ConsolePrint(u"%d * %d = %d MB\r\n", Size, Slots, Size * Slots);
      }
    }
  }
  if (Fields.In(0x09, 2)) {
    SmbiosViewShowBits(u"Memory Controller Memory Speed:", SmbiosNames::MemorySpeed,
                       Fields.Word(0x09), Level);
  }
  if (Fields.In(0x0B, 2)) SmbiosViewShowModuleTypes(Fields.Word(0x0B), Level);
  if (Fields.In(0x0D, 1)) {
    SmbiosViewShowBits(u"The required voltages for each memory module sockets:\r\n",
                       SmbiosNames::ModuleVoltage, Fields.Byte(0x0D), Level);
  }
  if (!Fields.In(0x0E, 1)) return;
  Fields.U("AssociatedMemorySlotNum", 0x0E, 1);
  ConsolePrint(u"There are %d Handles controlled by this controller\r\n", Slots);
  if (Level >= SHOW_DETAIL && Slots != 0) {
    Line(u"Handles' List controlled by this controller:\r\n");
    // Slot counts from 1 for display, so the handle offset uses Slot - 1. The test in the loop
    // condition ends the list early when the stored count promises more handles than can be read.
    for (UINTN Slot = 1; Slot <= Slots && Fields.In(0x0F + 2 * (Slot - 1), 2); ++Slot) {
      ConsolePrint(u"Handle%d: 0x%04x\r\n", Slot, Fields.Word(0x0F + 2 * (Slot - 1)));
    }
  }
  // This byte comes right after the handle list, so its offset moves with the number of slots:
  // with 4 slots it is at 0x0F + 8 = 0x17, and with none at 0x0F.
  if (Fields.In(0x0F + 2 * Slots, 1)) {
    SmbiosViewShowEccCapability(Fields.Byte(0x0F + 2 * Slots), Level);
  }
}

void Type6(F Fields, UINT8 Level) {
  Fields.S("SocketDesignation", 0x04);
  if (Fields.In(0x05, 1)) {
    const UINT8 Banks = Fields.Byte(0x05);
    Line(u"Bank Connections:");
    if (SmbiosViewDecodes(Banks, Level)) {
      // Each half of the byte names one bank, and 0xF means that half names none. So 0x10 prints
      // banks 1 and 0, 0x1F prints bank 1 alone, and 0xFF prints that no banks are connected.
      const UINT8 High = Banks >> 4, Low = Banks & 0xF;
      if (High != 0xF && Low != 0xF) {
        ConsolePrint(u"Banks %d & %d(RAS# %d & %d)\r\n", High, Low, High, Low);
      } else if (High != 0xF) {
        ConsolePrint(u"Bank %d(RAS# %d)\r\n", High, High);
      } else if (Low != 0xF) {
        ConsolePrint(u"Bank %d(RAS# %d)\r\n", Low, Low);
      } else {
        Line(u"No banks connected\r\n");
      }
    }
  }
  Fields.U("CurrentSpeed", 0x06, 1);
  if (Fields.In(0x07, 2)) SmbiosViewShowModuleTypes(Fields.Word(0x07), Level);
  if (Fields.In(0x09, 1)) {
    Line(u"Installed ");
    SmbiosViewShowModuleSize(Fields.Byte(0x09), Level);
  }
  if (Fields.In(0x0A, 1)) {
    Line(u"Enabled ");
    SmbiosViewShowModuleSize(Fields.Byte(0x0A), Level);
  }
  if (Fields.In(0x0B, 1)) {
    SmbiosViewShowBits(u"Memory Module Error Status: ", SmbiosNames::ModuleErrorStatus,
                       Fields.Byte(0x0B), Level);
  }
}

// Unpacks several settings from one word. For 0x0180, bits 8 and 9 give 1 (Write Back), bit 7
// gives Enabled, bits 5 and 6 give 0 (Internal), bit 3 gives Not Socketed, and the low three bits
// give 0, shown as Level 1 because levels are stored less one.
void CacheConfiguration(UINT16 Value, UINT8 Level) {
  Line(u"Cache Configuration:\r\n");
  if (!SmbiosViewDecodes(Value, Level)) return;
  for (const UINTN Bit : {15, 14, 13, 12, 11, 10, 4}) {
    if ((Value >> Bit & 1) != 0) {
      ConsolePrint(u"Error, reserved BIT %d must be zero\r\n", Bit);
      break;
    }
  }
  static constexpr const CHAR16* kModes[] = {u"Write Through\r\n", u"Write Back\r\n",
                                             u"Varies with Memory Address\r\n", u"Unknown\r\n"};
  Line(kModes[Value >> 8 & 3]);
  Line((Value & 0x80) != 0 ? u"Enabled\r\n" : u"Disabled\r\n");
  static constexpr const CHAR16* kPlaces[] = {u"Internal\r\n", u"External\r\n", u"Reserved\r\n",
                                              u"Unknown\r\n"};
  Line(kPlaces[Value >> 5 & 3]);
  Line((Value & 8) != 0 ? u"Socketed\r\n" : u"Not Socketed\r\n");
  ConsolePrint(u"Level %d\r\n", (Value & 7) + 1);
}

void Type7(F Fields, UINT8 Level) {
  Fields.S("SocketDesignation", 0x04);
  if (Fields.In(0x05, 2)) CacheConfiguration(Fields.Word(0x05), Level);
  Fields.H("MaximumCacheSize", 0x07, 2);
  Fields.H("InstalledSize", 0x09, 2);
  Fields.H("SupportedSRAMType", 0x0B, 2);
  Fields.H("CurrentSRAMType", 0x0D, 2);
  if (Fields.In(0x0D, 2)) {
    SmbiosViewShowBits(u"Cache SRAM Type: ", SmbiosNames::SramType, Fields.Byte(0x0D), Level);
  }
  Fields.H("CacheSpeed", 0x0F, 1);
  if (Fields.In(0x10, 1)) {
    SmbiosViewShowValue(u"Cache Error Correcting Type: ", SmbiosNames::CacheEcc, Fields.Byte(0x10),
                        Level);
  }
  if (Fields.In(0x11, 1)) {
    SmbiosViewShowValue(u"Cache System Cache Type:", SmbiosNames::CacheType, Fields.Byte(0x11),
                        Level);
  }
  if (Fields.In(0x12, 1)) {
    SmbiosViewShowValue(u"Cache Associativity:", SmbiosNames::CacheAssociativity, Fields.Byte(0x12),
                        Level);
  }
  if (SmbiosViewAtLeast(3, 1) && Fields.Length > 0x13) {
    Fields.H("MaximumCacheSize2", 0x13, 4);
    Fields.H("InstalledSize2", 0x17, 4);
  }
}

void Type8(F Fields, UINT8 Level) {
  Fields.S("InternalReferenceDesignator", 0x04);
  if (Fields.In(0x05, 1)) {
    ConsolePrint(u"Internal ");
    SmbiosViewShowConnectorType(Fields.Byte(0x05), Level);
  }
  Fields.S("ExternalReferenceDesignator", 0x06);
  if (Fields.In(0x07, 1)) {
    ConsolePrint(u"External ");
    SmbiosViewShowConnectorType(Fields.Byte(0x07), Level);
  }
  if (Fields.In(0x08, 1)) {
    SmbiosViewShowValue(u"Port Type: ", SmbiosNames::PortType, Fields.Byte(0x08), Level);
  }
}

// Explains the slot number at 0x09, whose meaning depends on the slot type at 0x05. Neither read
// is tested here; Type9 calls this only after its test for the word at 0x09 has passed.
void SlotId(F Fields, UINT8 Level) {
  const UINT8 Type = Fields.Byte(0x05);
  const UINT16 Id = Fields.Word(0x09);
  SmbiosViewShowSlotType(Type, Level);
  Line(u" Slot Id:");
  if (!SmbiosViewDecodes(Type, Level)) return;
  if (Type == 0x04 || Type == 0x05) {
    Line(Type == 0x04 ? u" the logical Micro Channel slot number is:"
                      : u" the logical EISA slot number is:");
    // Slot numbers of these two bus types run from 1 to 15, so 0 and 16 both print the error text.
    if (Id >= 1 && Id <= 15) {
      ConsolePrint(u" %d\r\n", Id);
    } else {
      Line(u" error, not 1-15.\r\n");
    }
  } else if (Type == 0x07) {
    ConsolePrint(u" Identifies the Adapter Number is: %d\r\n", Id);
  } else if (Type == 0x06 || (Type >= 0x0E && Type <= 0x12) || (Type >= 0xA5 && Type <= 0xB6)) {
    ConsolePrint(
        u" the value present in the Slot Number field of the PCI Interrupt Routing table "
        u"entry that is associated with this slot is: %d\r\n",
        Id);
  } else {
    Line(u" undefined Slot Id\r\n");
  }
}

void Type9(F Fields, UINT8 Level) {
  Fields.S("SlotDesignation", 0x04);
  if (Fields.In(0x05, 1)) SmbiosViewShowSlotType(Fields.Byte(0x05), Level);
  if (Fields.In(0x06, 1)) {
    SmbiosViewShowValue(u"System Slot Data Bus Width: ", SmbiosNames::SlotWidth, Fields.Byte(0x06),
                        Level);
  }
  if (Fields.In(0x07, 1)) {
    SmbiosViewShowValue(u"System Slot Current Usage: ", SmbiosNames::SlotUsage, Fields.Byte(0x07),
                        Level);
  }
  if (Fields.In(0x08, 1)) {
    SmbiosViewShowValue(u"System Slot Length: ", SmbiosNames::SlotLength, Fields.Byte(0x08), Level);
  }
  if (Fields.In(0x09, 2)) SlotId(Fields, Level);
  if (Fields.In(0x0B, 1)) {
    SmbiosViewShowBits(u"Slot characteristics 1: ", SmbiosNames::SlotCharacteristics1,
                       Fields.Byte(0x0B), Level);
  }
  if (Fields.In(0x0C, 1)) {
    SmbiosViewShowBits(u"Slot characteristics 2: ", SmbiosNames::SlotCharacteristics2,
                       Fields.Byte(0x0C), Level);
  }
  if (SmbiosViewAtLeast(2, 6) && Fields.Length > 0x0D) {
    Fields.H("SegmentGroupNum", 0x0D, 2);
    Fields.H("BusNum", 0x0F, 1);
    Fields.H("DevFuncNum", 0x10, 1);
  }
  if (!SmbiosViewAtLeast(3, 2)) return;
  if (Fields.Length > 0x11) Fields.U("DataBusWidth", 0x11, 1);
  if (Fields.Length > 0x12) {
    Fields.U("PeerGroupingCount", 0x12, 1);
    const UINTN Count = Fields.Byte(0x12);
    // Peer groups are 5-byte records from 0x13: a segment word, then bytes for bus, device and
    // function, and width. The second group starts at 0x18. A record that fails the test ends the
    // loop, whatever the count says.
    for (UINTN Group = 1; Group <= Count; ++Group) {
      const UINTN At = 0x13 + 5 * (Group - 1);
      if (!Fields.In(At, 5)) break;
      ConsolePrint(u"Peer Groups %d:\r\n", Group);
      ConsolePrint(u"  SegmentGroup Num: 0x%04x\r\n", Fields.Word(At));
      ConsolePrint(u"  Bus Num:          0x%02x\r\n", Fields.Byte(At + 2));
      ConsolePrint(u"  DevFunc Num:      0x%02x\r\n", Fields.Byte(At + 3));
      ConsolePrint(u"  DataBus Width:    %d\r\n", Fields.Byte(At + 4));
    }
  }
}

// Bit 7 is the enabled flag and the low seven bits are the device type: 0x83 prints an enabled
// device of type 3.
void OnboardDevice(UINT8 Type, UINT8 Level) {
  ConsolePrint((Type & 0x80) != 0 ? u"Device Enabled\n" : u"Device Disabled\n");
  SmbiosViewShowOnboardDeviceType(Type & 0x7F, Level);
}

void Type10(F Fields, UINT8 Level) {
  // There is no stored count, so it is worked out from the length: after the 4-byte header come
  // pairs of type and string number. A length of 8 gives two devices, and an odd last byte is
  // dropped. Lengths under 4 are caught first because the unsigned count could otherwise become
  // huge.
  const UINTN Count = Fields.Length >= 4 ? (Fields.Length - 4) / 2 : 0;
  for (UINTN Device = 0; Device < Count; ++Device) {
    OnboardDevice(Fields.Byte(0x04 + 2 * Device), Level);
    ConsolePrint(u"Description String: ");
    ConsolePrint(u"%a\n", Fields.String(0x05 + 2 * Device));
  }
}

// Prints strings 1 to Count in turn, and serves types 11 and 12, which both keep their count at
// 0x04. A string that is not found prints as an empty line.
void Type11(F Fields) {
  if (!Fields.In(0x04, 1)) return;
  Fields.U("StringCount", 0x04, 1);
  const UINT8 Count = Fields.Byte(0x04);
  // Number is wider than Count on purpose of termination: with a count of 255, an 8-bit counter
  // would wrap to 0 and the loop would not end.
  for (UINT16 Number = 1; Number <= Count; ++Number) {
    const UINT8* Copy = Fields.Base;
    const CHAR8* const Found = SmbiosViewGetString(&Copy, Number);
    ConsolePrint(u"%a\n", Found != nullptr ? Found : "");
  }
}

void Type13(F Fields) {
  Fields.U("InstallableLanguages", 0x04, 1);
  Fields.U("Flags", 0x05, 1);
  Fields.D("Reserved", 0x06, 15);
  Fields.S("CurrentLanguages", 0x15);
}

void Type14(F Fields) {
  Fields.S("GroupName", 0x04);
  // Items are 3 bytes each, a type byte and then a handle word, after the 4-byte header and the
  // group name. A length of 11 gives (11 - 5) / 3 = 2 items, at 0x05 and 0x08.
  const UINTN Count = Fields.Length >= 5 ? (Fields.Length - 5) / 3 : 0;
  for (UINTN Item = 1; Item <= Count; ++Item) {
    const UINTN At = 0x05 + 3 * (Item - 1);
    ConsolePrint(u"ItemType %u: %u\n", Item, Fields.Byte(At));
    ConsolePrint(u"ItemHandle %u: %u\n", Item, Fields.Word(At + 1));
  }
}

}  // namespace

// Declared outside the unnamed namespace because the definition is in PrintTypes.cpp; inside it,
// the name would refer to a separate function local to this file.
void SmbiosViewPrintTypes16To44(const SmbiosFields& Fields, UINT8 Level);

namespace {

// The type, the formatted length and the handle, which every level shows.
void PrintHeader(const SmbiosFields& Fields) {
  ConsolePrint(u"Structure Type:");
  CHAR16 Buffer[kLookupBufferSize] = {};
  ConsolePrint(SmbiosViewLookupValue(SmbiosNames::StructureType, Fields.Base[0], Buffer));
  ConsolePrint(u"Format part Len : %d\r\n", Fields.Length);
  ConsolePrint(u"Structure Handle: %d\r\n", Fields.Word(2));
}

// Picks the printer by the type byte at the start of the structure. The types from 0 to 15 are
// settled here, and everything else, unknown types included, goes on to
// SmbiosViewPrintTypes16To44.
void PrintFields(const SmbiosFields& Fields, UINT8 Level) {
  switch (Fields.Base[0]) {
    case 0:
      Type0(Fields, Level);
      break;
    case 1:
      Type1(Fields, Level);
      break;
    case 2:
      Type2(Fields, Level);
      break;
    case 3:
      Type3(Fields, Level);
      break;
    case 4:
      Type4(Fields, Level);
      break;
    case 5:
      Type5(Fields, Level);
      break;
    case 6:
      Type6(Fields, Level);
      break;
    case 7:
      Type7(Fields, Level);
      break;
    case 8:
      Type8(Fields, Level);
      break;
    case 9:
      Type9(Fields, Level);
      break;
    case 10:
      Type10(Fields, Level);
      break;
    case 11:
    case 12:
      Type11(Fields);
      break;
    case 13:
      Type13(Fields);
      break;
    case 14:
      Type14(Fields);
      break;
    case 15:
      SmbiosViewPrintEventLog(Fields, Level);
      break;
    default:
      SmbiosViewPrintTypes16To44(Fields, Level);
      break;
  }
}

}  // namespace

// Prints the header first and the fields after it, unless the level is SHOW_OUTLINE. Structure
// must point to a readable structure header, since its length byte and handle are read untested.
// The caller's pointer is not moved on, and the result is EFI_SUCCESS even for an undefined type.
EFI_STATUS SmbiosViewPrintStructure(const UINT8** Structure, UINT8 Level) {
  const SmbiosFields Fields = {*Structure, (*Structure)[1]};
  PrintHeader(Fields);
  if (Level != SHOW_OUTLINE) PrintFields(Fields, Level);
  return EFI_SUCCESS;
}
