// The value tables, the bit tables and the decoders of the structure printer. The names are those
// that the SMBIOS specification gives the codes.
#include <Library/StringLib.h>

#include "SmbiosView.h"

// The text goes in as the argument of %s and not as the format, so a percent sign in it would be
// printed as it stands. No line end is added: a caller that wants one puts it in the text or
// prints it afterwards.
void SmbiosViewText(const CHAR16* Text) { ConsolePrint(u"%s", Text); }

// Decides whether a show function goes on to the decoded text. False means that the output for the
// field is finished: SHOW_NONE prints nothing here, and a level below SHOW_DETAIL gets the raw
// number with its line end. A caller must return on false, or the raw number would be followed by
// the decoded text as well.
bool SmbiosViewDecodes(UINT64 Raw, UINT8 Level) {
  // Tested ahead of the comparison with SHOW_DETAIL, so that SHOW_NONE leaves without printing the
  // raw number.
  if (Level == SHOW_NONE) return false;
  if (Level < SHOW_DETAIL) {
    ConsolePrint(u"0x%x\n", Raw);
    return false;
  }
  return true;
}

// Copies the text of the first row that covers Value into Buffer, adds a line end and returns that
// same Buffer, so the result can go straight into a print call and lives as long as the caller's
// array. Buffer must have room for kLookupBufferSize characters, because that size is given to the
// string calls whatever the caller really allocated. A value without a row still gives a printable
// text, not null.
CHAR16* SmbiosViewLookupValue(SmbiosTable Table, UINT8 Value, CHAR16* Buffer) {
  // Rows are tried in table order and the first match ends the search, so a later row that
  // overlaps an earlier one is not reached for the shared values. An empty table falls through to
  // the Undefined Value text.
  for (UINTN Index = 0; Index < Table.Count; ++Index) {
    const UINT16 Key = Table.Rows[Index].Key;
    // A key holds either one code or a range, with the last code in the high byte and the first in
    // the low byte. Key 0x7F18 splits into High 0x7F and Low 0x18 and so covers the values 0x18 to
    // 0x7F.
    const UINT8 High = static_cast<UINT8>(Key >> 8), Low = static_cast<UINT8>(Key);
    // High above Low marks a range, both ends included. A plain code such as 0x17 has High 0 and
    // is compared whole, and so is key 0x00. A range of one code cannot be written as a pair:
    // 0x0505 would take the equality branch, and an 8-bit Value can never equal it.
    const bool Match = High > Low ? Low <= Value && Value <= High : Key == Value;
    if (!Match) continue;
    // The count leaves one place for the terminator, so a text that is too long is cut to
    // kLookupBufferSize - 1 characters; without that limit StrnCpyS would refuse it and copy
    // nothing.
    StrnCpyS(Buffer, kLookupBufferSize, Table.Rows[Index].Text, kLookupBufferSize - 1);
    // Measured on the copy and not on the table text: after a cut, Used is at most
    // kLookupBufferSize - 1, so the unsigned subtraction below cannot wrap round.
    const UINTN Used = StrLen(Buffer);
    // A text that fills the buffer keeps no room for its line end.
    StrnCatS(Buffer, kLookupBufferSize, u"\n", kLookupBufferSize - 1 - Used);
    return Buffer;
  }
  // This text takes 17 places, 16 characters and the terminator. StrCpyS rejects a copy that does
  // not fit, so kLookupBufferSize must not drop below that.
  StrCpyS(Buffer, kLookupBufferSize, u"Undefined Value\n");
  return Buffer;
}

// Prints the names of the set bits on one line, joined by a bar. Key is a bit number here and not
// a code, so a table with range keys must not be passed in. With SmbiosNames::EccCapability and
// Bits 0x18, bits 3 and 4 are set, and the single-bit and double-bit correcting texts appear with
// a bar between them.
void SmbiosViewPrintBits(SmbiosTable Table, UINT32 Bits) {
  // First does two jobs: it holds back the separator before the first name, and if it is still
  // true after the loop, no row matched.
  bool First = true;
  for (UINTN Index = 0; Index < Table.Count; ++Index) {
    // Key must be 31 or less, since shifting a 32-bit one any further is undefined. Key 4 gives
    // the mask 0x10.
    const UINT32 Bit = 1U << Table.Rows[Index].Key;
    if ((Bits & Bit) == 0) continue;
    if (!First) ConsolePrint(u" | ");
    SmbiosViewText(Table.Rows[Index].Text);
    // Each named bit is taken out, so what is left in Bits after the loop is what the table has no
    // name for. Bits is a by-value parameter, so the caller's number stays as it was. A second row
    // with the same bit number would be skipped.
    Bits &= ~Bit;
    First = false;
  }
  // Printed for zero, but also when just unnamed bits are set: 0x40 with
  // SmbiosNames::EccCapability gives No Info and then the reserved line with 0x40.
  if (First) ConsolePrint(u"No Info");
  // Opens with its own line break because the names, or No Info, stand on a line that is still
  // open. For 0x48 with SmbiosNames::EccCapability, bit 3 is named and removed, and 0x40 is
  // reported here.
  if (Bits != 0) ConsolePrint(u"\r\nIt also has reserved bits set 1 --- reserved bits: 0x%x", Bits);
  ConsolePrint(u"\n");
}

// Shows a field that holds one code. The prompt is printed before the level is looked at, so it
// appears at SHOW_NONE too. Value 3 with SmbiosNames::EnclosureState gives the prompt and Safe
// when the level asks for decoding, and the prompt and 0x3 at a level that asks for the raw
// number.
void SmbiosViewShowValue(const CHAR16* Prompt, SmbiosTable Table, UINT8 Value, UINT8 Level) {
  SmbiosViewText(Prompt);
  if (!SmbiosViewDecodes(Value, Level)) return;
  // The lookup returns a pointer into this array, so the text has to be printed before the
  // function returns.
  CHAR16 Buffer[kLookupBufferSize] = {};
  ConsolePrint(SmbiosViewLookupValue(Table, Value, Buffer));
}

// The counterpart of SmbiosViewShowValue for fields where several bits can be set at once.
// Narrower fields are widened with zeros, so an 8-bit field cannot report reserved bits above bit
// 7. Choosing between the two functions matters: the same number means one row in a value table
// and a set of rows in a bit table.
void SmbiosViewShowBits(const CHAR16* Prompt, SmbiosTable Table, UINT32 Bits, UINT8 Level) {
  SmbiosViewText(Prompt);
  if (SmbiosViewDecodes(Bits, Level)) SmbiosViewPrintBits(Table, Bits);
}

namespace {

using Row = SMBIOS_VIEW_VALUE_ITEM;

// Keyed by the type number of a structure. The codes jump from 0x2C to 0x7E, and nothing follows
// 0x7F; SMBIOS leaves the types from 0x80 up to vendors, so a lookup of those gives Undefined
// Value.
constexpr Row kStructureType[] = {
    {0x00, u" BIOS Information"},
    {0x01, u" System Information"},
    {0x02, u" Base Board Information"},
    {0x03, u" System Enclosure"},
    {0x04, u" Processor Information"},
    {0x05, u" Memory Controller Information "},
    {0x06, u" Memory Module Information "},
    {0x07, u" Cache Information "},
    {0x08, u" Port Connector Information "},
    {0x09, u" System Slots "},
    {0x0A, u" On Board Devices Information  "},
    {0x0B, u" OEM Strings"},
    {0x0C, u" System Configuration Options "},
    {0x0D, u" BIOS Language Information  "},
    {0x0E, u" Group Associations "},
    {0x0F, u" System Event Log "},
    {0x10, u" Physical Memory Array "},
    {0x11, u" Memory Device "},
    {0x12, u" 32-bit Memory Error Information "},
    {0x13, u" Memory Array Mapped Address "},
    {0x14, u" Memory Device Mapped Address  "},
    {0x15, u" Built-in Pointing Device "},
    {0x16, u" Portable Battery "},
    {0x17, u" System Reset "},
    {0x18, u" Hardware Security "},
    {0x19, u" System Power Controls "},
    {0x1A, u" Voltage Probe "},
    {0x1B, u" Cooling Device "},
    {0x1C, u" Temperature Probe "},
    {0x1D, u" Electrical Current Probe "},
    {0x1E, u" Out-of-Band Remote Access  "},
    {0x1F, u" Boot Integrity Services (BIS) Entry Point"},
    {0x20, u" System Boot Information "},
    {0x21, u" 64-bit Memory Error Information "},
    {0x22, u" Management Device "},
    {0x23, u" Management Device Component "},
    {0x24, u" Management Device Threshold Data "},
    {0x25, u" Memory Channel "},
    {0x26, u" IPMI Device Information "},
    {0x27, u" System Power Supply"},
    {0x28, u" Additional Information"},
    {0x29, u" Onboard Devices Extended Information"},
    {0x2A, u" Management Controller Host Interface"},
    {0x2B, u" TPM Device"},
    {0x2C, u" Processor Additional Information"},
    {0x7E, u" Inactive"},
    {0x7F, u" End-of-Table "},
};

// Codes start at 0 here, so a zero field prints Reserved; in a table that starts at 1, such as
// kBoardType, zero prints Undefined Value.
constexpr Row kWakeUp[] = {
    {0, u" Reserved"},   {1, u" Other"},      {2, u" Unknown"},      {3, u" APM Timer"},
    {4, u" Modem Ring"}, {5, u" LAN Remote"}, {6, u" Power Switch"}, {7, u" PCI PME#"},
};

// The keys are bit numbers, meant for SmbiosViewPrintBits. A field of 0x09 has bits 0 and 3 set
// and reads as Hosting board and Replaceable; SmbiosViewLookupValue would find no row for it.
constexpr Row kBoardFeature[] = {
    {0, u" Hosting board"}, {1, u" Requires daughter board"}, {2, u" Removable"},
    {3, u" Replaceable"},   {4, u" Hot swappable"},
};

// Unknown is 1 and Other is 2 here, the reverse of kChassisType and kEnclosureState. The order
// follows SMBIOS, so these two rows must not be swapped to match the neighbouring tables.
constexpr Row kBoardType[] = {
    {1, u" Unknown"},
    {2, u" Other"},
    {3, u" Server Blade"},
    {4, u" Connectivity Switch"},
    {5, u" System Management Module"},
    {6, u" Processor Module"},
    {7, u" I/O Module"},
    {8, u" Memory Module"},
    {9, u" Daughter board"},
    {0x0A, u" Motherboard"},
    {0x0B, u" Processor/Memory Module"},
    {0x0C, u" Processor/IO Module"},
    {0x0D, u" Interconnect board"},
};

// The code is matched as a whole byte. SMBIOS keeps the chassis lock flag in bit 7 of the type
// field, so that bit has to be masked off before a lookup: 0x09 finds Laptop, while 0x89 finds no
// row.
constexpr Row kChassisType[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Desktop"},
    {0x04, u" Low Profile Desktop"},
    {0x05, u" Pizza Box"},
    {0x06, u" Mini Tower"},
    {0x07, u" Tower"},
    {0x08, u" Portable"},
    {0x09, u" Laptop"},
    {0x0A, u" Notebook"},
    {0x0B, u" Hand Held"},
    {0x0C, u" Docking Station"},
    {0x0D, u" All in One"},
    {0x0E, u" Sub Notebook"},
    {0x0F, u" Space-saving"},
    {0x10, u" Lunch Box"},
    {0x11, u" Main Server Chassis"},
    {0x12, u" Expansion Chassis"},
    {0x13, u" SubChassis"},
    {0x14, u" Bus Expansion Chassis"},
    {0x15, u" Peripheral Chassis"},
    {0x16, u" RAID Chassis"},
    {0x17, u" Rack Mount Chassis"},
    {0x18, u" Sealed-case PC"},
    {0x19, u" Multi-system chassis"},
    {0x1A, u" Compact PCI"},
    {0x1B, u" Advanced TCA"},
    {0x1C, u" Blade"},
    {0x1D, u" Blade Enclosure"},
    {0x1E, u" Tablet"},
    {0x1F, u" Convertible"},
    {0x20, u" Detachable"},
    {0x21, u" IoT Gateway"},
    {0x22, u" Embedded PC"},
    {0x23, u" Mini PC"},
    {0x24, u" Stick PC"},
};

// The first two codes say that the state is something else or not known; the real states start at
// 3 with Safe and grow more severe up to 6.
constexpr Row kEnclosureState[] = {
    {1, u" Other"},   {2, u" Unknown"},  {3, u" Safe"},
    {4, u" Warning"}, {5, u" Critical"}, {6, u" Non-recoverable"},
};

// None has a code of its own, 3. A zero field is therefore not the same as None and prints
// Undefined Value.
constexpr Row kChassisSecurity[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" None"},
    {4, u" External interface locked out"},
    {5, u" External interface enabled"},
};

constexpr Row kProcessorType[] = {
    {1, u" Other"},          {2, u" Unknown"},       {3, u" Central Processor"},
    {4, u" Math Processor"}, {5, u" DSP Processor"}, {6, u" Video Processor"},
};

// The codes run without a gap from 0x01 to 0x3C and contain no ranges, so row order does not
// affect a lookup. A new row needs a key below 0x100, or the high byte would be read as the end of
// a range.
constexpr Row kProcessorUpgrade[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Daughter Board"},
    {0x04, u" ZIF Socket"},
    {0x05, u" Replaceable Piggy Back"},
    {0x06, u" None"},
    {0x07, u" LIF Socket"},
    {0x08, u" Slot 1"},
    {0x09, u" Slot 2"},
    {0x0A, u" 370-pin socket"},
    {0x0B, u" Slot A"},
    {0x0C, u" Slot M"},
    {0x0D, u" Socket 423"},
    {0x0E, u" Socket A (Socket 462)"},
    {0x0F, u" Socket 478"},
    {0x10, u" Socket 754"},
    {0x11, u" Socket 940"},
    {0x12, u" Socket 939"},
    {0x13, u" Socket mPGA604"},
    {0x14, u" Socket LGA771"},
    {0x15, u" Socket LGA775"},
    {0x16, u" Socket S1"},
    {0x17, u" Socket AM2"},
    {0x18, u" Socket F (1207)"},
    {0x19, u" Socket LGA1366"},
    {0x1A, u" Socket G34"},
    {0x1B, u" Socket AM3"},
    {0x1C, u" Socket C32"},
    {0x1D, u" Socket LGA1156"},
    {0x1E, u" Socket LGA1567"},
    {0x1F, u" Socket PGA988A"},
    {0x20, u" Socket BGA1288"},
    {0x21, u" Socket rPGA988B"},
    {0x22, u" Socket BGA1023"},
    {0x23, u" Socket BGA1224"},
    {0x24, u" Socket LGA1155"},
    {0x25, u" Socket LGA1356"},
    {0x26, u" Socket LGA2011"},
    {0x27, u" Socket FS1"},
    {0x28, u" Socket FS2"},
    {0x29, u" Socket FM1"},
    {0x2A, u" Socket FM2"},
    {0x2B, u" Socket LGA2011-3"},
    {0x2C, u" Socket LGA1356-3"},
    {0x2D, u" Socket LGA1150"},
    {0x2E, u" Socket BGA1168"},
    {0x2F, u" Socket BGA1234"},
    {0x30, u" Socket BGA1364"},
    {0x31, u" Socket AM4"},
    {0x32, u" Socket LGA1151"},
    {0x33, u" Socket BGA1356"},
    {0x34, u" Socket BGA1440"},
    {0x35, u" Socket BGA1515"},
    {0x36, u" Socket LGA3647-1"},
    {0x37, u" Socket SP3"},
    {0x38, u" Socket SP3r2"},
    {0x39, u" Socket LGA2066"},
    {0x3A, u" Socket BGA1392"},
    {0x3B, u" Socket BGA1510"},
    {0x3C, u" Socket BGA1528"},
};

// Bit numbers that start at 1. Bit 0 has no row, so if it is set it is reported as a reserved bit.
// A field of 0x0C has bits 2 and 3 set and reads as 64-bit Capable and Multi-Core.
constexpr Row kProcessorCharacteristics[] = {
    {1, u" Unknown"},
    {2, u" 64-bit Capable"},
    {3, u" Multi-Core"},
    {4, u" Hardware Thread"},
    {5, u" Execute Protection"},
    {6, u" Enhanced Virtualization"},
    {7, u" Power/Performance Control"},
    {8, u" 128-bit Capable"},
};

// Plain codes, although kEccCapability describes the same kind of hardware with bits. None is the
// value 3 here, but bit 2 there, which is the value 0x04.
constexpr Row kErrorDetect[] = {
    {1, u" Other"},      {2, u" Unknown"},    {3, u" None"},        {4, u" 8-bit Parity"},
    {5, u" 32-bit ECC"}, {6, u" 64-bit ECC"}, {7, u" 128-bit ECC"}, {8, u" CRC"},
};

// Bit numbers. A field of 0x28 has bits 3 and 5 set and reads as Single-Bit Error Correcting and
// Error Scrubbing. Bits 6 and 7 have no row and come out as reserved.
constexpr Row kEccCapability[] = {
    {0, u" Other"},
    {1, u" Unknown"},
    {2, u" None"},
    {3, u" Single-Bit Error Correcting"},
    {4, u" Double-Bit Error Correcting"},
    {5, u" Error Scrubbing"},
};

// The code is not the number of ways: 4 means two-way and 7 means sixteen-way.
constexpr Row kInterleave[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" One-Way Interleave"},
    {4, u" Two-Way Interleave"},
    {5, u" Four-Way Interleave"},
    {6, u" Eight-Way Interleave"},
    {7, u" Sixteen-Way Interleave"},
};

// Bit numbers, since one controller can support several speeds. A field of 0x0C has bits 2 and 3
// set and gives 70ns and 60ns.
constexpr Row kMemorySpeed[] = {
    {0, u" Other"}, {1, u" Unknown"}, {2, u" 70ns"}, {3, u" 60ns"}, {4, u" 50ns"},
};

// Bit numbers up to 10. Bits 8 to 10 do not fit in a byte, so the field has to be handed over with
// 16 bits, as SmbiosViewShowModuleTypes does.
constexpr Row kModuleType[] = {
    {0, u" Other"}, {1, u" Unknown"},   {2, u" Standard"}, {3, u" Fast Page Mode"},
    {4, u" EDO"},   {5, u" Parity"},    {6, u" ECC"},      {7, u" SIMM"},
    {8, u" DIMM"},  {9, u" Burst EDO"}, {10, u" SDRAM"},
};

// Bit numbers: a module that works at both 5V and 3.3V has the field 0x03, bits 0 and 1.
constexpr Row kModuleVoltage[] = {{0, u" 5V"}, {1, u" 3.3V"}, {2, u" 2.9V"}};

// Bit numbers. A field of zero has no bit to name, so the bit printer gives No Info for it and not
// a text about the absence of errors.
constexpr Row kModuleErrorStatus[] = {
    {0, u" Uncorrectable errors received"},
    {1, u" Correctable errors received"},
    {2, u" Error status obtained from the event log"},
};

// Bit numbers, because a burst kind and a timing kind can be combined: 0x28 has bits 3 and 5 set
// and reads as Burst and Synchronous.
constexpr Row kSramType[] = {
    {0, u" Other"},          {1, u" Unknown"},     {2, u" Non-Burst"},    {3, u" Burst"},
    {4, u" Pipeline Burst"}, {5, u" Synchronous"}, {6, u" Asynchronous"},
};

// Plain codes. The six rows agree with the first six of kArrayEcc, which has CRC as a seventh;
// code 7 is undefined for a cache.
constexpr Row kCacheEcc[] = {
    {1, u" Other"},  {2, u" Unknown"},        {3, u" None"},
    {4, u" Parity"}, {5, u" Single-bit ECC"}, {6, u" Multi-bit ECC"},
};

constexpr Row kCacheType[] = {
    {1, u" Other"}, {2, u" Unknown"}, {3, u" Instruction"}, {4, u" Data"}, {5, u" Unified"},
};

// The codes do not follow the number of ways: 0x08 is 16-way, 0x09 is 12-way and 0x0E is 20-way.
// The way count cannot be worked out from the code, so a lookup is needed.
constexpr Row kCacheAssociativity[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Direct Mapped"},
    {0x04, u" 2-way Set-Associative"},
    {0x05, u" 4-way Set-Associative"},
    {0x06, u" Fully Associative"},
    {0x07, u" 8-way Set-Associative"},
    {0x08, u" 16-way Set-Associative"},
    {0x09, u" 12-way Set-Associative"},
    {0x0A, u" 24-way Set-Associative"},
    {0x0B, u" 32-way Set-Associative"},
    {0x0C, u" 48-way Set-Associative"},
    {0x0D, u" 64-way Set-Associative"},
    {0x0E, u" 20-way Set-Associative"},
};

// Other is 0xFF here and not 0x01, and 0x00 is a real answer, None. Values from 0x24 to 0x9F and
// from 0xA5 to 0xFE have no row. Key 0xFF has a zero high byte, so it is a single code and not a
// range.
constexpr Row kConnectorType[] = {
    {0x00, u" None"},
    {0x01, u" Centronics"},
    {0x02, u" Mini Centronics"},
    {0x03, u" Proprietary"},
    {0x04, u" DB-25 pin male"},
    {0x05, u" DB-25 pin female"},
    {0x06, u" DB-15 pin male"},
    {0x07, u" DB-15 pin female"},
    {0x08, u" DB-9 pin male"},
    {0x09, u" DB-9 pin female"},
    {0x0A, u" RJ-11"},
    {0x0B, u" RJ-45"},
    {0x0C, u" 50-pin MiniSCSI"},
    {0x0D, u" Mini-DIN"},
    {0x0E, u" Micro-DIN"},
    {0x0F, u" PS/2"},
    {0x10, u" Infrared"},
    {0x11, u" HP-HIL"},
    {0x12, u" Access Bus (USB)"},
    {0x13, u" SSA SCSI"},
    {0x14, u" Circular DIN-8 male"},
    {0x15, u" Circular DIN-8 female"},
    {0x16, u" On Board IDE"},
    {0x17, u" On Board Floppy"},
    {0x18, u" 9-pin Dual Inline (pin 10 cut)"},
    {0x19, u" 25-pin Dual Inline (pin 26 cut)"},
    {0x1A, u" 50-pin Dual Inline"},
    {0x1B, u" 68-pin Dual Inline"},
    {0x1C, u" On Board Sound Input from CD-ROM"},
    {0x1D, u" Mini-Centronics Type-14"},
    {0x1E, u" Mini-Centronics Type-26"},
    {0x1F, u" Mini-jack (headphones)"},
    {0x20, u" BNC"},
    {0x21, u" 1394"},
    {0x22, u" SAS/SATA Plug Receptacle"},
    {0x23, u" USB Type-C Receptacle"},
    {0xA0, u" PC-98"},
    {0xA1, u" PC-98Hireso"},
    {0xA2, u" PC-H98"},
    {0xA3, u" PC-98Note"},
    {0xA4, u" PC-98Full"},
    {0xFF, u" Other"},
};

// Laid out like kConnectorType, with None at 0x00 and Other at 0xFF, but the codes in between mean
// other things: 0x10 is USB here and Infrared there. The two fields of a port must each go to
// their own table.
constexpr Row kPortType[] = {
    {0x00, u" None"},
    {0x01, u" Parallel Port XT/AT Compatible"},
    {0x02, u" Parallel Port PS/2"},
    {0x03, u" Parallel Port ECP"},
    {0x04, u" Parallel Port EPP"},
    {0x05, u" Parallel Port ECP/EPP"},
    {0x06, u" Serial Port XT/AT Compatible"},
    {0x07, u" Serial Port 16450 Compatible"},
    {0x08, u" Serial Port 16550 Compatible"},
    {0x09, u" Serial Port 16550A Compatible"},
    {0x0A, u" SCSI Port"},
    {0x0B, u" MIDI Port"},
    {0x0C, u" Joy Stick Port"},
    {0x0D, u" Keyboard Port"},
    {0x0E, u" Mouse Port"},
    {0x0F, u" SSA SCSI"},
    {0x10, u" USB"},
    {0x11, u" FireWire (IEEE P1394)"},
    {0x12, u" PCMCIA Type I"},
    {0x13, u" PCMCIA Type II"},
    {0x14, u" PCMCIA Type III"},
    {0x15, u" Cardbus"},
    {0x16, u" Access Bus Port"},
    {0x17, u" SCSI II"},
    {0x18, u" SCSI Wide"},
    {0x19, u" PC-98"},
    {0x1A, u" PC-98-Hireso"},
    {0x1B, u" PC-H98"},
    {0x1C, u" Video Port"},
    {0x1D, u" Audio Port"},
    {0x1E, u" Modem Port"},
    {0x1F, u" Network Port"},
    {0x20, u" SATA"},
    {0x21, u" SAS"},
    {0x22, u" MFDP"},
    {0x23, u" Thunderbolt"},
    {0xA0, u" 8251 Compatible"},
    {0xA1, u" 8251 FIFO Compatible"},
    {0xFF, u" Other"},
};

// The codes have gaps, among them 0x24 to 0x2F, 0x31 to 0x9F and the single code 0xB7 between PCI
// Express Gen 3 and Gen 4. The text of row 0x23 has 73 characters and needs 75 places with its
// line end and terminator; in a smaller lookup buffer it would be cut.
constexpr Row kSlotType[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" ISA"},
    {0x04, u" MCA"},
    {0x05, u" EISA"},
    {0x06, u" PCI"},
    {0x07, u" PC Card (PCMCIA)"},
    {0x08, u" VL-VESA"},
    {0x09, u" Proprietary"},
    {0x0A, u" Processor Card Slot"},
    {0x0B, u" Proprietary Memory Card Slot"},
    {0x0C, u" I/O Riser Card Slot"},
    {0x0D, u" NuBus"},
    {0x0E, u" PCI - 66MHz Capable"},
    {0x0F, u" AGP"},
    {0x10, u" AGP 2X"},
    {0x11, u" AGP 4X"},
    {0x12, u" PCI-X"},
    {0x13, u" AGP 8X"},
    {0x14, u" M.2 Socket 1-DP"},
    {0x15, u" M.2 Socket 1-SD"},
    {0x16, u" M.2 Socket 2"},
    {0x17, u" M.2 Socket 3"},
    {0x18, u" MXM Type I"},
    {0x19, u" MXM Type II"},
    {0x1A, u" MXM Type III (standard connector)"},
    {0x1B, u" MXM Type III (HE connector)"},
    {0x1C, u" MXM Type IV"},
    {0x1D, u" MXM 3.0 Type A"},
    {0x1E, u" MXM 3.0 Type B"},
    {0x1F, u" PCI Express Gen 2 SFF-8639 (U.2)"},
    {0x20, u" PCI Express Gen 3 SFF-8639 (U.2)"},
    {0x21, u" PCI Express Mini 52-pin (CEM spec. 2.0) with bottom-side keep-outs"},
    {0x22, u" PCI Express Mini 52-pin (CEM spec. 2.0) without bottom-side keep-outs"},
    {0x23, u" PCI Express Mini 76-pin (CEM spec. 2.0) Corresponds to Display-Mini card"},
    {0x30, u" CXL Flexbus 1.0"},
    {0xA0, u" PC-98/C20"},
    {0xA1, u" PC-98/C24"},
    {0xA2, u" PC-98/E"},
    {0xA3, u" PC-98/Local Bus"},
    {0xA4, u" PC-98/Card"},
    {0xA5, u" PCI Express"},
    {0xA6, u" PCI Express x1"},
    {0xA7, u" PCI Express x2"},
    {0xA8, u" PCI Express x4"},
    {0xA9, u" PCI Express x8"},
    {0xAA, u" PCI Express x16"},
    {0xAB, u" PCI Express Gen 2"},
    {0xAC, u" PCI Express Gen 2 x1"},
    {0xAD, u" PCI Express Gen 2 x2"},
    {0xAE, u" PCI Express Gen 2 x4"},
    {0xAF, u" PCI Express Gen 2 x8"},
    {0xB0, u" PCI Express Gen 2 x16"},
    {0xB1, u" PCI Express Gen 3"},
    {0xB2, u" PCI Express Gen 3 x1"},
    {0xB3, u" PCI Express Gen 3 x2"},
    {0xB4, u" PCI Express Gen 3 x4"},
    {0xB5, u" PCI Express Gen 3 x8"},
    {0xB6, u" PCI Express Gen 3 x16"},
    {0xB8, u" PCI Express Gen 4"},
    {0xB9, u" PCI Express Gen 4 x1"},
    {0xBA, u" PCI Express Gen 4 x2"},
    {0xBB, u" PCI Express Gen 4 x4"},
    {0xBC, u" PCI Express Gen 4 x8"},
    {0xBD, u" PCI Express Gen 4 x16"},
};

// The codes are neither widths nor lane counts: 0x08 is x1, while 8 bit is 0x03. Up to 0x07 the
// texts give data bits, from 0x08 on they give lanes.
constexpr Row kSlotWidth[] = {
    {0x01, u" Other"},      {0x02, u" Unknown"},    {0x03, u" 8 bit"},    {0x04, u" 16 bit"},
    {0x05, u" 32 bit"},     {0x06, u" 64 bit"},     {0x07, u" 128 bit"},  {0x08, u" 1x or x1"},
    {0x09, u" 2x or x2"},   {0x0A, u" 4x or x4"},   {0x0B, u" 8x or x8"}, {0x0C, u" 12x or x12"},
    {0x0D, u" 16x or x16"}, {0x0E, u" 32x or x32"},
};

constexpr Row kSlotUsage[] = {
    {1, u" Other"}, {2, u" Unknown"}, {3, u" Available"}, {4, u" In use"}, {5, u" Unavailable"},
};

// Plain codes, so 3 means Short Length and not a mix of the first two rows.
constexpr Row kSlotLength[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" Short Length"},
    {4, u" Long Length"},
};

// Bit numbers for the first of two characteristics bytes. Bits 0 to 7 have a name, so an 8-bit
// field cannot produce the reserved line. A field of 0x0C gives 3.3 Volts and the shared opening.
constexpr Row kSlotCharacteristics1[] = {
    {0, u" Characteristics Unknown"},
    {1, u" Provides 5.0 Volts"},
    {2, u" Provides 3.3 Volts"},
    {3, u" Slot's opening is shared with another slot"},
    {4, u" PC Card slot supports PC Card-16"},
    {5, u" PC Card slot supports CardBus"},
    {6, u" PC Card slot supports Zoom Video"},
    {7, u" PC Card slot supports Modem Ring Resume"},
};

// Bit numbers for the second byte, counted from 0 again, so the two bytes must not be joined into
// one number for either table. Bits 4 to 7 have no row: 0x11 prints the PME# text and then reports
// 0x10 as reserved.
constexpr Row kSlotCharacteristics2[] = {
    {0, u" PCI slot supports Power Management Event (PME#) signal"},
    {1, u" Slot supports hot-plug devices"},
    {2, u" PCI slot supports SMBus signal"},
    {3, u" PCIe slot supports bifurcation"},
};

constexpr Row kOnboardDevice[] = {
    {1, u" Other"},           {2, u" Unknown"},           {3, u" Video"}, {4, u" SCSI Controller"},
    {5, u" Ethernet"},        {6, u" Token Ring"},        {7, u" Sound"}, {8, u" PATA Controller"},
    {9, u" SATA Controller"}, {0x0A, u" SAS Controller"},
};

// Two keys are ranges: 0x7F18 covers 0x18 to 0x7F and 0xFE80 covers 0x80 to 0xFE. The second stops
// short of 0xFF so that End of log can be found; with 0xFF80 the range row, which stands first,
// would take that value.
constexpr Row kEventLogType[] = {
    {0x00, u" Reserved."},
    {0x01, u" Single-bit ECC memory error"},
    {0x02, u" Multi-bit ECC memory error"},
    {0x03, u" Parity memory error"},
    {0x04, u" Bus time-out"},
    {0x05, u" I/O Channel Check"},
    {0x06, u" Software NMI"},
    {0x07, u" POST Memory Resize"},
    {0x08, u" POST Error"},
    {0x09, u" PCI Parity Error"},
    {0x0A, u" PCI System Error"},
    {0x0B, u" CPU Failure"},
    {0x0C, u" EISA FailSafe Timer time-out"},
    {0x0D, u" Correctable memory log disabled"},
    {0x0E, u" Logging disabled for a specific Event Type"},
    {0x0F, u" Reserved"},
    {0x10, u" System Limit Exceeded"},
    {0x11, u" Asynchronous hardware timer expired"},
    {0x12, u" System configuration information"},
    {0x13, u" Hard-disk information"},
    {0x14, u" System reconfigured"},
    {0x15, u" Uncorrectable CPU-complex error"},
    {0x16, u" Log Area Reset/Cleared"},
    {0x17, u" System boot"},
    {0x7F18, u" Unused, available for assignment"},
    {0xFE80, u" Available for system- and OEM-specific assignments"},
    {0xFF, u" End of log"},
};

// The range 0xFF80 does reach 0xFF here, unlike in kEventLogType. The codes 0x00 to 0x06 and the
// two ranges together cover each byte value, so a lookup in this table does not end in Undefined
// Value.
constexpr Row kVarDataFormat[] = {
    {0x00, u" None"},
    {0x01, u" Handle"},
    {0x02, u" Multiple-Event"},
    {0x03, u" Multiple-Event Handle"},
    {0x04, u" POST Results Bitmap"},
    {0x05, u" System Management Type"},
    {0x06, u" Multiple-Event System Management Type"},
    {0x7F07, u" Unused, available for assignment"},
    {0xFF80, u" Available for system- and OEM-specific assignments"},
};

// Four keys are ranges: 0x07 to 0x0F, 0x15 to 0x1F, 0x20 to 0x27 and 0x28 to 0x2F. One row serves
// eight fans, so the text does not tell which one it is; the number is the value less 0x20, which
// makes 0x23 fan 3.
constexpr Row kSysMgmtType[] = {
    {0x01, u" +2.5V Out of range, #2"},
    {0x02, u" +3.3V Out of range"},
    {0x03, u" +5V Out of range"},
    {0x04, u" -5V Out of range"},
    {0x05, u" +12V Out of range"},
    {0x06, u" -12V Out of range"},
    {0x0F07, u" Reserved for future out-of-range voltage levels"},
    {0x10, u" System board temperature out of range"},
    {0x11, u" Processor #1 temperature out of range"},
    {0x12, u" Processor #2 temperature out of range"},
    {0x13, u" Processor #3 temperature out of range"},
    {0x14, u" Processor #4 temperature out of range"},
    {0x1F15, u" Reserved for future out-of-range temperatures"},
    {0x2720, u" Fan n (n = 0 to 7) Out of range"},
    {0x2F28, u" Reserved for future assignment to fans"},
    {0x30, u" Chassis secure switch activated"},
};

// Bit numbers for the first DWORD of the POST results. Bits 0 to 31 have a row, so
// SmbiosViewPrintBits never has reserved bits left to report. Bit 24 tells whether the second
// DWORD, which goes with kPostResults2, holds anything to decode.
constexpr Row kPostResults1[] = {
    {0, u" Channel 2 Timer error"},
    {1, u" Master PIC (8259 #1) error"},
    {2, u" Slave PIC (8259 #2) error"},
    {3, u" CMOS Battery Failure"},
    {4, u" CMOS System Options Not Set"},
    {5, u" CMOS Checksum Error"},
    {6, u" CMOS Configuration Error"},
    {7, u" Mouse and Keyboard Swapped"},
    {8, u" Keyboard Locked"},
    {9, u" Keyboard Not Functional"},
    {10, u" Keyboard Controller Not Functional"},
    {11, u" CMOS Memory Size Different"},
    {12, u" Memory Decreased in Size"},
    {13, u" Cache Memory Error"},
    {14, u" Floppy Drive 0 Error"},
    {15, u" Floppy Drive 1 Error"},
    {16, u" Floppy Controller Failure"},
    {17, u" Number of ATA Drives Reduced Error"},
    {18, u" CMOS Time Not Set"},
    {19, u" DDC Monitor Configuration Change"},
    {20, u" Reserved"},
    {21, u" Reserved"},
    {22, u" Reserved"},
    {23, u" Reserved"},
    {24, u" Second DWORD has valid data"},
    {25, u" Reserved"},
    {26, u" Reserved"},
    {27, u" Reserved"},
    {28, u" Normally 0; available for OEM assignment"},
    {29, u" Normally 0; available for OEM assignment"},
    {30, u" Normally 0; available for OEM assignment"},
    {31, u" Normally 0; available for OEM assignment"},
};

// Bit numbers of the second DWORD, counted from 0 again and not from 32, which the shift in
// SmbiosViewPrintBits could not take. Bit 7, the value 0x80, is PCI Memory Conflict here, while
// the same bit in kPostResults1 is Mouse and Keyboard Swapped.
constexpr Row kPostResults2[] = {
    {0, u" Normally 0; available for OEM assignment"},
    {1, u" Normally 0; available for OEM assignment"},
    {2, u" Normally 0; available for OEM assignment"},
    {3, u" Normally 0; available for OEM assignment"},
    {4, u" Normally 0; available for OEM assignment"},
    {5, u" Normally 0; available for OEM assignment"},
    {6, u" Normally 0; available for OEM assignment"},
    {7, u" PCI Memory Conflict"},
    {8, u" PCI I/O Conflict"},
    {9, u" PCI IRQ Conflict"},
    {10, u" PNP Memory Conflict"},
    {11, u" PNP 32 bit Memory Conflict"},
    {12, u" PNP I/O Conflict"},
    {13, u" PNP IRQ Conflict"},
    {14, u" PNP DMA Conflict"},
    {15, u" Bad PNP Serial ID Checksum"},
    {16, u" Bad PNP Resource Data Checksum"},
    {17, u" Static Resource Conflict"},
    {18, u" NVRAM Checksum Error, NVRAM Cleared"},
    {19, u" System Board Device Resource Conflict"},
    {20, u" Primary Output Device Not Found"},
    {21, u" Primary Input Device Not Found"},
    {22, u" Primary Boot Device Not Found"},
    {23, u" NVRAM Cleared By Jumper"},
    {24, u" NVRAM Data Invalid, NVRAM Cleared"},
    {25, u" FDC Resource Conflict"},
    {26, u" Primary ATA Controller Resource Conflict"},
    {27, u" Secondary ATA Controller Resource Conflict"},
    {28, u" Parallel Port Resource Conflict"},
    {29, u" Serial Port 1 Resource Conflict"},
    {30, u" Serial Port 2 Resource Conflict"},
    {31, u" Audio Resource Conflict"},
};

// The codes jump from 0x0A to 0xA0. The CXL row at 0xA4 follows directly on the PC-98 rows,
// although it is a different kind of card.
constexpr Row kArrayLocation[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" System board or motherboard"},
    {0x04, u" ISA add-on card"},
    {0x05, u" EISA add-on card"},
    {0x06, u" PCI add-on card"},
    {0x07, u" MCA add-on card"},
    {0x08, u" PCMCIA add-on card"},
    {0x09, u" Proprietary add-on card"},
    {0x0A, u" NuBus"},
    {0xA0, u" PC-98/C20 add-on card"},
    {0xA1, u" PC-98/C24 add-on card"},
    {0xA2, u" PC-98/E add-on card"},
    {0xA3, u" PC-98/Local bus add-on card"},
    {0xA4, u" CXL add-on card"},
};

constexpr Row kArrayUse[] = {
    {1, u" Other"},        {2, u" Unknown"},          {3, u" System memory"}, {4, u" Video memory"},
    {5, u" Flash memory"}, {6, u" Non-volatile RAM"}, {7, u" Cache memory"},
};

// Differs from kCacheEcc in having CRC at 7, which is why the two fields do not share one table.
constexpr Row kArrayEcc[] = {
    {1, u" Other"},          {2, u" Unknown"},       {3, u" None"}, {4, u" Parity"},
    {5, u" Single-bit ECC"}, {6, u" Multi-bit ECC"}, {7, u" CRC"},
};

// The keys are hexadecimal and run on without a gap, so 0x10, Die, is the sixteenth code and comes
// right after 0x0F.
constexpr Row kFormFactor[] = {
    {0x01, u" Other"},  {0x02, u" Unknown"}, {0x03, u" SIMM"},         {0x04, u" SIP"},
    {0x05, u" Chip"},   {0x06, u" DIP"},     {0x07, u" ZIP"},          {0x08, u" Proprietary Card"},
    {0x09, u" DIMM"},   {0x0A, u" TSOP"},    {0x0B, u" Row of chips"}, {0x0C, u" RIMM"},
    {0x0D, u" SODIMM"}, {0x0E, u" SRIMM"},   {0x0F, u" FB-DIMM"},      {0x10, u" Die"},
};

// The rows are read across, two to a line. Codes 0x15 to 0x17 have no row, so DDR3 at 0x18 does
// not follow directly on DDR2 FB-DIMM at 0x14.
constexpr Row kDeviceType[] = {
    {0x01, u" Other"},  {0x02, u" Unknown"},
    {0x03, u" DRAM"},   {0x04, u" EDRAM"},
    {0x05, u" VRAM"},   {0x06, u" SRAM"},
    {0x07, u" RAM"},    {0x08, u" ROM"},
    {0x09, u" FLASH"},  {0x0A, u" EEPROM"},
    {0x0B, u" FEPROM"}, {0x0C, u" EPROM"},
    {0x0D, u" CDRAM"},  {0x0E, u" 3DRAM"},
    {0x0F, u" SDRAM"},  {0x10, u" SGRAM"},
    {0x11, u" RDRAM"},  {0x12, u" DDR"},
    {0x13, u" DDR2"},   {0x14, u" DDR2 FB-DIMM"},
    {0x18, u" DDR3"},   {0x19, u" FBD2"},
    {0x1A, u" DDR4"},   {0x1B, u" LPDDR"},
    {0x1C, u" LPDDR2"}, {0x1D, u" LPDDR3"},
    {0x1E, u" LPDDR4"}, {0x1F, u" Logical non-volatile device"},
    {0x20, u" HBM"},    {0x21, u" HBM2"},
};

// Bit numbers 1 to 14 of a 16-bit field; bit 0 and bit 15 have no row and would show up as
// reserved. A field of 0x2080 has bits 7 and 13 set and reads as Synchronous and Registered
// (Buffered).
constexpr Row kTypeDetail[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" Fast-paged"},
    {4, u" Static column"},
    {5, u" Pseudo-static"},
    {6, u" RAMBUS"},
    {7, u" Synchronous"},
    {8, u" CMOS"},
    {9, u" EDO"},
    {10, u" Window DRAM"},
    {11, u" Cache DRAM"},
    {12, u" Non-volatile"},
    {13, u" Registered (Buffered)"},
    {14, u" Unbuffered (Unregistered)"},
};

// Plain codes, in contrast to kOperatingMode: 3 is DRAM here, whereas a field of 3 there means
// bits 0 and 1.
constexpr Row kTechnology[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" DRAM"},
    {4, u" NVDIMM-N"},
    {5, u" NVDIMM-F"},
    {6, u" NVDIMM-P"},
    {7, u" Intel Optane persistent memory"},
};

// Bit numbers, since a device can offer several modes. A field of 0x18 has bits 3 and 4 set and
// gives Volatile memory and Byte-accessible persistent memory. Bit 0 has no row.
constexpr Row kOperatingMode[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" Volatile memory"},
    {4, u" Byte-accessible persistent memory"},
    {5, u" Block-accessible persistent memory"},
};

// Code 0x03, OK, stands for the absence of an error, so finding a row does not by itself mean that
// an error was recorded.
constexpr Row kMemErrorType[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" OK"},
    {0x04, u" Bad read"},
    {0x05, u" Parity error"},
    {0x06, u" Single-bit error"},
    {0x07, u" Double-bit error"},
    {0x08, u" Multi-bit error"},
    {0x09, u" Nibble error"},
    {0x0A, u" Checksum error"},
    {0x0B, u" CRC error"},
    {0x0C, u" Corrected single-bit error"},
    {0x0D, u" Corrected error"},
    {0x0E, u" Uncorrectable error"},
};

constexpr Row kMemErrorGranularity[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" Device level"},
    {4, u" Memory partition level"},
};

constexpr Row kMemErrorOperation[] = {
    {1, u" Other"}, {2, u" Unknown"}, {3, u" Read"}, {4, u" Write"}, {5, u" Partial write"},
};

constexpr Row kPointingType[] = {
    {1, u" Other"},       {2, u" Unknown"},     {3, u" Mouse"},     {4, u" Track Ball"},
    {5, u" Track Point"}, {6, u" Glide Point"}, {7, u" Touch Pad"},
};

// Codes 0x09 to 0x9F have no row. The bus mouse appears three times: without a connector at 0x07,
// and with a named connector at 0xA0 and 0xA1.
constexpr Row kPointingInterface[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Serial"},
    {0x04, u" PS/2"},
    {0x05, u" Infrared"},
    {0x06, u" HP-HIL"},
    {0x07, u" Bus mouse"},
    {0x08, u" ADB (Apple Desktop Bus)"},
    {0xA0, u" Bus mouse DB-9"},
    {0xA1, u" Bus mouse micro-DIN"},
    {0xA2, u" USB"},
};

constexpr Row kBatteryChemistry[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" Lead Acid"},
    {4, u" Nickel Cadmium"},
    {5, u" Nickel metal hydride"},
    {6, u" Lithium-ion"},
    {7, u" Zinc air"},
    {8, u" Lithium Polymer"},
};

// Shared by four names below: the status of voltage, temperature and current probes and that of
// cooling devices. A change to a row shows in the output of all four.
constexpr Row kProbeStatus[] = {
    {1, u" Other"},        {2, u" Unknown"},  {3, u" OK"},
    {4, u" Non-critical"}, {5, u" Critical"}, {6, u" Non-recoverable"},
};

// Shared by the voltage, temperature and current probe locations; cooling devices take just their
// status from the shared rows and have kCoolingType for the rest.
constexpr Row kProbeLocation[] = {
    {0x01, u" Other"},       {0x02, u" Unknown"},        {0x03, u" Processor"},
    {0x04, u" Disk"},        {0x05, u" Peripheral Bay"}, {0x06, u" System Management Module"},
    {0x07, u" Motherboard"}, {0x08, u" Memory Module"},  {0x09, u" Processor Module"},
    {0x0A, u" Power Unit"},  {0x0B, u" Add-in Card"},
};

// The keys go from 0x09 straight to 0x10, which is sixteen and not ten. Values 0x0A to 0x0F have
// no row, so writing 0x0A for Active Cooling would break the lookup.
constexpr Row kCoolingType[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Fan"},
    {0x04, u" Centrifugal Blower"},
    {0x05, u" Chip Fan"},
    {0x06, u" Cabinet Fan"},
    {0x07, u" Power Supply Fan"},
    {0x08, u" Heat Pipe"},
    {0x09, u" Integrated Refrigeration"},
    {0x10, u" Active Cooling"},
    {0x11, u" Passive Cooling"},
};

constexpr Row kManagementDevice[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" National Semiconductor LM75"},
    {0x04, u" National Semiconductor LM78"},
    {0x05, u" National Semiconductor LM79"},
    {0x06, u" National Semiconductor LM80"},
    {0x07, u" National Semiconductor LM81"},
    {0x08, u" Analog Devices ADM9240"},
    {0x09, u" Dallas Semiconductor DS1780"},
    {0x0A, u" Maxim 1617"},
    {0x0B, u" Genesys GL518SM"},
    {0x0C, u" Winbond W83781D"},
    {0x0D, u" Holtek HT82H791"},
};

constexpr Row kManagementAddress[] = {
    {1, u" Other"}, {2, u" Unknown"}, {3, u" I/O Port"}, {4, u" Memory"}, {5, u" SM Bus"},
};

constexpr Row kChannelType[] = {
    {1, u" Other"},
    {2, u" Unknown"},
    {3, u" RamBus"},
    {4, u" SyncLink"},
};

// The key 0xFF05 covers 0x05 to 0xFF. With the five single codes before it, each byte value has a
// row, and Undefined Value cannot come out of this table.
constexpr Row kBmcInterface[] = {
    {0x00, u" Unknown"},
    {0x01, u" KCS: Keyboard Controller Style"},
    {0x02, u" SMIC: Server Management Interface Chip"},
    {0x03, u" BT: Block Transfer"},
    {0x04, u" SSIF: SMBus System Interface"},
    {0xFF05, u" Reserved for future assignment"},
};

// The key 0x3F00 is a range that starts at zero: High is 0x3F and Low is 0x00, so the values 0x00
// to 0x3F match. Values 0x41 to 0xEF and those above 0xF0 have no row.
constexpr Row kHostInterface[] = {
    {0x3F00, u" MCTP Host Interfaces"},
    {0x40, u" Network Host Interface"},
    {0xF0, u" OEM defined"},
};

// The codes run from 0 to 8 without a gap; a value of 9 or more prints Undefined Value.
constexpr Row kArchitecture[] = {
    {0, u" Reserved"},
    {1, u" IA32 (x86)"},
    {2, u" x64 (x86-64, Intel64, AMD64, EM64T)"},
    {3, u" Intel Itanium architecture"},
    {4, u" 32-bit ARM (Aarch32)"},
    {5, u" 64-bit ARM (Aarch64)"},
    {6, u" 32-bit RISC-V (RV32)"},
    {7, u" 64-bit RISC-V (RV64)"},
    {8, u" 128-bit RISC-V (RV128)"},
};

// Pairs an 8-bit family code with its name. Code is compared for equality and has no room for the
// packed ranges of Row, so a family needs a row for each of its codes. Name points to a string
// literal that nobody has to free.
struct FamilyName {
  UINT8 Code;
  const CHAR16* Name;
};

// The codes have gaps, such as 0x16, 0x17 and 0xBE. There is no row for 0xFE either, the code by
// which SMBIOS says that the family stands in the wider second field; it gives null here, and the
// name has to be looked up with SmbiosViewProcessorFamily2.
constexpr FamilyName kFamilies[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" 8086"},
    {0x04, u" 80286"},
    {0x05, u" Intel386(TM) processor"},
    {0x06, u" Intel486(TM) processor"},
    {0x07, u" 8087"},
    {0x08, u" 80287"},
    {0x09, u" 80387"},
    {0x0A, u" 80487"},
    {0x0B, u" Intel(R) Pentium(R) processor"},
    {0x0C, u" Pentium(R) Pro processor"},
    {0x0D, u" Pentium(R) II processor"},
    {0x0E, u" Pentium(R) processor with MMX(TM) technology"},
    {0x0F, u" Intel(R) Celeron(R) processor"},
    {0x10, u" Pentium(R) II Xeon(TM) processor"},
    {0x11, u" Pentium(R) III processor"},
    {0x12, u" M1 Family"},
    {0x13, u" M2 Family"},
    {0x14, u" Intel(R) Celeron(R) M processor"},
    {0x15, u" Intel(R) Pentium(R) 4 HT processor"},
    {0x18, u" AMD Duron(TM) Processor Family"},
    {0x19, u" K5 Family"},
    {0x1A, u" K6 Family"},
    {0x1B, u" K6-2"},
    {0x1C, u" K6-3"},
    {0x1D, u" AMD Athlon(TM) Processor Family"},
    {0x1E, u" AMD29000 Family"},
    {0x1F, u" K6-2+"},
    {0x20, u" Power PC Family"},
    {0x21, u" Power PC 601"},
    {0x22, u" Power PC 603"},
    {0x23, u" Power PC 603+"},
    {0x24, u" Power PC 604"},
    {0x25, u" Power PC 620"},
    {0x26, u" Power PC x704"},
    {0x27, u" Power PC 750"},
    {0x28, u" Intel(R) Core(TM) Duo processor"},
    {0x29, u" Intel(R) Core(TM) Duo mobile processor"},
    {0x2A, u" Intel(R) Core(TM) Solo mobile processor"},
    {0x2B, u" Intel(R) Atom(TM) processor"},
    {0x2C, u" Intel(R) Core(TM) M processor"},
    {0x2D, u" Intel(R) Core(TM) m3 processor"},
    {0x2E, u" Intel(R) Core(TM) m5 processor"},
    {0x2F, u" Intel(R) Core(TM) m7 processor"},
    {0x30, u" Alpha Family"},
    {0x31, u" Alpha 21064"},
    {0x32, u" Alpha 21066"},
    {0x33, u" Alpha 21164"},
    {0x34, u" Alpha 21164PC"},
    {0x35, u" Alpha 21164a"},
    {0x36, u" Alpha 21264"},
    {0x37, u" Alpha 21364"},
    {0x38, u" AMD Turion(TM) II Ultra Dual-Core Mobile M Processor Family"},
    {0x39, u" AMD Turion(TM) II Dual-Core Mobile M Processor Family"},
    {0x3A, u" AMD Athlon(TM) II Dual-Core M Processor Family"},
    {0x3B, u" AMD Opteron(TM) 6100 Series Processor"},
    {0x3C, u" AMD Opteron(TM) 4100 Series Processor"},
    {0x3D, u" AMD Opteron(TM) 6200 Series Processor"},
    {0x3E, u" AMD Opteron(TM) 4200 Series Processor"},
    {0x3F, u" AMD FX(TM) Series Processor"},
    {0x40, u" MIPS Family"},
    {0x41, u" MIPS R4000"},
    {0x42, u" MIPS R4200"},
    {0x43, u" MIPS R4400"},
    {0x44, u" MIPS R4600"},
    {0x45, u" MIPS R10000"},
    {0x46, u" AMD C-Series Processor"},
    {0x47, u" AMD E-Series Processor"},
    {0x48, u" AMD A-Series Processor"},
    {0x49, u" AMD G-Series Processor"},
    {0x4A, u" AMD Z-Series Processor"},
    {0x4B, u" AMD R-Series Processor"},
    {0x4C, u" AMD Opteron(TM) 4300 Series Processor"},
    {0x4D, u" AMD Opteron(TM) 6300 Series Processor"},
    {0x4E, u" AMD Opteron(TM) 3300 Series Processor"},
    {0x4F, u" AMD FirePro(TM) Series Processor"},
    {0x50, u" SPARC Family"},
    {0x51, u" SuperSPARC"},
    {0x52, u" microSPARC II"},
    {0x53, u" microSPARC IIep"},
    {0x54, u" UltraSPARC"},
    {0x55, u" UltraSPARC II"},
    {0x56, u" UltraSPARC Iii"},
    {0x57, u" UltraSPARC III"},
    {0x58, u" UltraSPARC IIIi"},
    {0x60, u" 68040 Family"},
    {0x61, u" 68xxx"},
    {0x62, u" 68000"},
    {0x63, u" 68010"},
    {0x64, u" 68020"},
    {0x65, u" 68030"},
    {0x66, u" AMD Athlon(TM) X4 Quad-Core Processor Family"},
    {0x67, u" AMD Opteron(TM) X1000 Series Processor"},
    {0x68, u" AMD Opteron(TM) X2000 Series APU"},
    {0x69, u" AMD Opteron(TM) A-Series Processor"},
    {0x6A, u" AMD Opteron(TM) X3000 Series APU"},
    {0x6B, u" AMD Zen Processor Family"},
    {0x70, u" Hobbit Family"},
    {0x78, u" Crusoe(TM) TM5000 Family"},
    {0x79, u" Crusoe(TM) TM3000 Family"},
    {0x7A, u" Efficeon(TM) TM8000 Family"},
    {0x80, u" Weitek"},
    {0x82, u" Itanium(TM) processor"},
    {0x83, u" AMD Athlon(TM) 64 Processor Family"},
    {0x84, u" AMD Opteron(TM) Processor Family"},
    {0x85, u" AMD Sempron(TM) Processor Family"},
    {0x86, u" AMD Turion(TM) 64 Mobile Technology"},
    {0x87, u" Dual-Core AMD Opteron(TM) Processor Family"},
    {0x88, u" AMD Athlon(TM) 64 X2 Dual-Core Processor Family"},
    {0x89, u" AMD Turion(TM) 64 X2 Mobile Technology"},
    {0x8A, u" Quad-Core AMD Opteron(TM) Processor Family"},
    {0x8B, u" Third-Generation AMD Opteron(TM) Processor Family"},
    {0x8C, u" AMD Phenom(TM) FX Quad-Core Processor Family"},
    {0x8D, u" AMD Phenom(TM) X4 Quad-Core Processor Family"},
    {0x8E, u" AMD Phenom(TM) X2 Dual-Core Processor Family"},
    {0x8F, u" AMD Athlon(TM) X2 Dual-Core Processor Family"},
    {0x90, u" PA-RISC Family"},
    {0x91, u" PA-RISC 8500"},
    {0x92, u" PA-RISC 8000"},
    {0x93, u" PA-RISC 7300LC"},
    {0x94, u" PA-RISC 7200"},
    {0x95, u" PA-RISC 7100LC"},
    {0x96, u" PA-RISC 7100"},
    {0xA0, u" V30 Family"},
    {0xA1, u" Quad-Core Intel(R) Xeon(R) processor 3200 Series"},
    {0xA2, u" Dual-Core Intel(R) Xeon(R) processor 3000 Series"},
    {0xA3, u" Quad-Core Intel(R) Xeon(R) processor 5300 Series"},
    {0xA4, u" Dual-Core Intel(R) Xeon(R) processor 5100 Series"},
    {0xA5, u" Dual-Core Intel(R) Xeon(R) processor 5000 Series"},
    {0xA6, u" Dual-Core Intel(R) Xeon(R) processor LV"},
    {0xA7, u" Dual-Core Intel(R) Xeon(R) processor ULV"},
    {0xA8, u" Dual-Core Intel(R) Xeon(R) processor 7100 Series"},
    {0xA9, u" Quad-Core Intel(R) Xeon(R) processor 5400 Series"},
    {0xAA, u" Quad-Core Intel(R) Xeon(R) processor"},
    {0xAB, u" Dual-Core Intel(R) Xeon(R) processor 5200 Series"},
    {0xAC, u" Dual-Core Intel(R) Xeon(R) processor 7200 Series"},
    {0xAD, u" Quad-Core Intel(R) Xeon(R) processor 7300 Series"},
    {0xAE, u" Quad-Core Intel(R) Xeon(R) processor 7400 Series"},
    {0xAF, u" Multi-Core Intel(R) Xeon(R) processor 7400 Series"},
    {0xB0, u" Pentium(R) III Xeon(TM) processor"},
    {0xB1, u" Pentium(R) III Processor with Intel(R) SpeedStep(TM) Technology"},
    {0xB2, u" Pentium(R) 4 Processor"},
    {0xB3, u" Intel(R) Xeon(R) processor"},
    {0xB4, u" AS400 Family"},
    {0xB5, u" Intel(R) Xeon(TM) processor MP"},
    {0xB6, u" AMD Athlon(TM) XP Processor Family"},
    {0xB7, u" AMD Athlon(TM) MP Processor Family"},
    {0xB8, u" Intel(R) Itanium(R) 2 processor"},
    {0xB9, u" Intel(R) Pentium(R) M processor"},
    {0xBA, u" Intel(R) Celeron(R) D processor"},
    {0xBB, u" Intel(R) Pentium(R) D processor"},
    {0xBC, u" Intel(R) Pentium(R) Processor Extreme Edition"},
    {0xBD, u" Intel(R) Core(TM) Solo Processor"},
    {0xBF, u" Intel(R) Core(TM) 2 Duo Processor"},
    {0xC0, u" Intel(R) Core(TM) 2 Solo processor"},
    {0xC1, u" Intel(R) Core(TM) 2 Extreme processor"},
    {0xC2, u" Intel(R) Core(TM) 2 Quad processor"},
    {0xC3, u" Intel(R) Core(TM) 2 Extreme mobile processor"},
    {0xC4, u" Intel(R) Core(TM) 2 Duo mobile processor"},
    {0xC5, u" Intel(R) Core(TM) 2 Solo mobile processor"},
    {0xC6, u" Intel(R) Core(TM) i7 processor"},
    {0xC7, u" Dual-Core Intel(R) Celeron(R) processor"},
    {0xC8, u" IBM390 Family"},
    {0xC9, u" G4"},
    {0xCA, u" G5"},
    {0xCB, u" ESA/390 G6"},
    {0xCC, u" z/Architecture base"},
    {0xCD, u" Intel(R) Core(TM) i5 processor"},
    {0xCE, u" Intel(R) Core(TM) i3 processor"},
    {0xCF, u" Intel(R) Core(TM) i9 processor"},
    {0xD2, u" VIA C7(TM)-M Processor Family"},
    {0xD3, u" VIA C7(TM)-D Processor Family"},
    {0xD4, u" VIA C7(TM) Processor Family"},
    {0xD5, u" VIA Eden(TM) Processor Family"},
    {0xD6, u" Multi-Core Intel(R) Xeon(R) processor"},
    {0xD7, u" Dual-Core Intel(R) Xeon(R) processor 3xxx Series"},
    {0xD8, u" Quad-Core Intel(R) Xeon(R) processor 3xxx Series"},
    {0xDA, u" Dual-Core Intel(R) Xeon(R) processor 5xxx Series"},
    {0xDB, u" Quad-Core Intel(R) Xeon(R) processor 5xxx Series"},
    {0xDD, u" Dual-Core Intel(R) Xeon(R) processor 7xxx Series"},
    {0xDE, u" Quad-Core Intel(R) Xeon(R) processor 7xxx Series"},
    {0xDF, u" Multi-Core Intel(R) Xeon(R) processor 7xxx Series"},
    {0xE0, u" Multi-Core Intel(R) Xeon(R) processor 3400 Series"},
    {0xE4, u" AMD Opteron(TM) 3000 Series Processor"},
    {0xE5, u" AMD Sempron(TM) II Processor"},
    {0xE6, u" Embedded AMD Opteron(TM) Quad-Core Processor Family"},
    {0xE7, u" AMD Phenom(TM) Triple-Core Processor Family"},
    {0xE8, u" AMD Turion(TM) Ultra Dual-Core Mobile Processor Family"},
    {0xE9, u" AMD Turion(TM) Dual-Core Mobile Processor Family"},
    {0xEA, u" AMD Athlon(TM) Dual-Core Processor Family"},
    {0xEB, u" AMD Sempron(TM) SI Processor Family"},
    {0xEC, u" AMD Phenom(TM) II Processor Family"},
    {0xED, u" AMD Athlon(TM) II Processor Family"},
    {0xEE, u" Six-Core AMD Opteron(TM) Processor Family"},
    {0xEF, u" AMD Sempron(TM) M Processor Family"},
    {0xFA, u" i860"},
    {0xFB, u" i960"},
};

}  // namespace

// Ties a name that other files can use to rows that are private to this one. The qualified name
// defines something that SmbiosNames must already declare, so a new table needs a declaration
// there as well as a line here. No row count is written, so rows can be added to an array without
// touching these lines.
#define SMBIOS_TABLE(Name, Rows) const SmbiosTable SmbiosNames::Name = Table(Rows);
// Most lines pair a name with the array of the same name; the probe and cooling status lines
// further down are the exception, where several names stand for one array.
SMBIOS_TABLE(StructureType, kStructureType)
SMBIOS_TABLE(WakeUp, kWakeUp)
SMBIOS_TABLE(BoardFeature, kBoardFeature)
SMBIOS_TABLE(BoardType, kBoardType)
SMBIOS_TABLE(ChassisType, kChassisType)
SMBIOS_TABLE(EnclosureState, kEnclosureState)
SMBIOS_TABLE(ChassisSecurity, kChassisSecurity)
SMBIOS_TABLE(ProcessorType, kProcessorType)
SMBIOS_TABLE(ProcessorUpgrade, kProcessorUpgrade)
SMBIOS_TABLE(ProcessorCharacteristics, kProcessorCharacteristics)
SMBIOS_TABLE(ErrorDetect, kErrorDetect)
SMBIOS_TABLE(EccCapability, kEccCapability)
SMBIOS_TABLE(Interleave, kInterleave)
SMBIOS_TABLE(MemorySpeed, kMemorySpeed)
SMBIOS_TABLE(ModuleType, kModuleType)
SMBIOS_TABLE(ModuleVoltage, kModuleVoltage)
SMBIOS_TABLE(ModuleErrorStatus, kModuleErrorStatus)
SMBIOS_TABLE(SramType, kSramType)
SMBIOS_TABLE(CacheEcc, kCacheEcc)
SMBIOS_TABLE(CacheType, kCacheType)
SMBIOS_TABLE(CacheAssociativity, kCacheAssociativity)
SMBIOS_TABLE(ConnectorType, kConnectorType)
SMBIOS_TABLE(PortType, kPortType)
SMBIOS_TABLE(SlotType, kSlotType)
SMBIOS_TABLE(SlotWidth, kSlotWidth)
SMBIOS_TABLE(SlotUsage, kSlotUsage)
SMBIOS_TABLE(SlotLength, kSlotLength)
SMBIOS_TABLE(SlotCharacteristics1, kSlotCharacteristics1)
SMBIOS_TABLE(SlotCharacteristics2, kSlotCharacteristics2)
SMBIOS_TABLE(OnboardDevice, kOnboardDevice)
SMBIOS_TABLE(EventLogType, kEventLogType)
SMBIOS_TABLE(VarDataFormat, kVarDataFormat)
SMBIOS_TABLE(SysMgmtType, kSysMgmtType)
SMBIOS_TABLE(PostResults1, kPostResults1)
SMBIOS_TABLE(PostResults2, kPostResults2)
SMBIOS_TABLE(ArrayLocation, kArrayLocation)
SMBIOS_TABLE(ArrayUse, kArrayUse)
SMBIOS_TABLE(ArrayEcc, kArrayEcc)
SMBIOS_TABLE(FormFactor, kFormFactor)
SMBIOS_TABLE(DeviceType, kDeviceType)
SMBIOS_TABLE(TypeDetail, kTypeDetail)
SMBIOS_TABLE(Technology, kTechnology)
SMBIOS_TABLE(OperatingMode, kOperatingMode)
SMBIOS_TABLE(MemErrorType, kMemErrorType)
SMBIOS_TABLE(MemErrorGranularity, kMemErrorGranularity)
SMBIOS_TABLE(MemErrorOperation, kMemErrorOperation)
SMBIOS_TABLE(PointingType, kPointingType)
SMBIOS_TABLE(PointingInterface, kPointingInterface)
SMBIOS_TABLE(BatteryChemistry, kBatteryChemistry)
SMBIOS_TABLE(VoltageProbeStatus, kProbeStatus)
SMBIOS_TABLE(VoltageProbeLocation, kProbeLocation)
SMBIOS_TABLE(TemperatureProbeStatus, kProbeStatus)
SMBIOS_TABLE(TemperatureProbeLocation, kProbeLocation)
SMBIOS_TABLE(CurrentProbeStatus, kProbeStatus)
SMBIOS_TABLE(CurrentProbeLocation, kProbeLocation)
SMBIOS_TABLE(CoolingStatus, kProbeStatus)
SMBIOS_TABLE(CoolingType, kCoolingType)
SMBIOS_TABLE(ManagementDevice, kManagementDevice)
SMBIOS_TABLE(ManagementAddress, kManagementAddress)
SMBIOS_TABLE(ChannelType, kChannelType)
SMBIOS_TABLE(BmcInterface, kBmcInterface)
SMBIOS_TABLE(HostInterface, kHostInterface)
SMBIOS_TABLE(Architecture, kArchitecture)
#undef SMBIOS_TABLE

const CHAR16* SmbiosViewProcessorFamily(UINT8 Code) {
  // A plain search for an equal code. The name is returned as it stands in the table, with a
  // leading space and without a line end, unlike the text that SmbiosViewLookupValue builds. The
  // pointer stays valid for the whole run.
  for (const FamilyName& Family : kFamilies) {
    if (Family.Code == Code) return Family.Name;
  }
  // Null means that the code has no name here. There is no substitute text as in
  // SmbiosViewLookupValue, so a caller has to test the result before it prints it.
  return nullptr;
}

// Names the 16-bit codes of the second family field. Its rows start at 0x0100, so a code that fits
// in a byte gets null here and belongs to SmbiosViewProcessorFamily.
const CHAR16* SmbiosViewProcessorFamily2(UINT16 Code) {
  // The table is local, but what leaves the function is the Name pointer. That points to a string
  // literal, which outlives the call. The names have no leading space, unlike those in kFamilies.
  constexpr struct {
    UINT16 Code;
    const CHAR16* Name;
  } kSecond[] = {
      {0x0100, u"ARMv7"},       {0x0101, u"ARMv8"},       {0x0104, u"SH-3"},
      {0x0105, u"SH-4"},        {0x0118, u"ARM"},         {0x0119, u"StrongARM"},
      {0x012C, u"6x86"},        {0x012D, u"MediaGX"},     {0x012E, u"MII"},
      {0x0140, u"WinChip"},     {0x015E, u"DSP"},         {0x01F4, u"Video Processor"},
      {0x0200, u"RISC-V RV32"}, {0x0201, u"RISC-V RV64"}, {0x0202, u"RISC-V RV128"},
  };
  // Codes are compared for equality, so the gaps count as unknown: 0x0118 gives ARM, while 0x0117
  // finds nothing.
  for (const auto& Family : kSecond) {
    if (Family.Code == Code) return Family.Name;
  }
  // As in SmbiosViewProcessorFamily, null reports an unnamed code and must be tested for.
  return nullptr;
}

namespace {

// Passes its arguments on unchanged, so the wrappers below share the level handling and the
// fallback text of SmbiosViewShowValue. It serves value tables; a wrapper for a bit field has to
// call SmbiosViewShowBits instead.
void Decode(const CHAR16* Prompt, SmbiosTable Table, UINT8 Value, UINT8 Level) {
  SmbiosViewShowValue(Prompt, Table, Value, Level);
}

}  // namespace

// Value is a single code from 1 to 6: 4 gives Warning, and 0 gives Undefined Value.
void SmbiosViewShowEnclosureState(UINT8 Value, UINT8 Level) {
  Decode(u"System Enclosure or Chassis Status: ", SmbiosNames::EnclosureState, Value, Level);
}
// Goes through the bit printer because one controller can have several capabilities. The prompt
// ends with a line break, so the names, or the raw number, start on a line of their own.
void SmbiosViewShowEccCapability(UINT8 Value, UINT8 Level) {
  SmbiosViewShowBits(u"Memory Controller Error Correct Capability:\r\n", SmbiosNames::EccCapability,
                     Value, Level);
}
// Takes one code, not a set of bits, so a controller field that lists several interleaves at once
// does not fit here. Value 5 gives Four-Way Interleave.
void SmbiosViewShowInterleave(UINT8 Value, UINT8 Level) {
  Decode(u"Memory Controller Interleave Support:", SmbiosNames::Interleave, Value, Level);
}
// Value has 16 bits because the table names bits up to 10. With 0x0500, bits 8 and 10 are set and
// DIMM and SDRAM are printed; bits 11 to 15 would be reported as reserved.
void SmbiosViewShowModuleTypes(UINT16 Value, UINT8 Level) {
  SmbiosViewShowBits(u"Memory Module Memory Type: ", SmbiosNames::ModuleType, Value, Level);
}
// Value 0x0B gives RJ-45, and 0xFF gives Other and not an undefined value.
void SmbiosViewShowConnectorType(UINT8 Value, UINT8 Level) {
  Decode(u"Port Connector Type: ", SmbiosNames::ConnectorType, Value, Level);
}
// Value 0xAA gives PCI Express x16. A code that falls in a gap of the table, such as 0xB7, is
// shown as Undefined Value and its number is not printed at the decoding levels.
void SmbiosViewShowSlotType(UINT8 Value, UINT8 Level) {
  Decode(u"System Slot Type: ", SmbiosNames::SlotType, Value, Level);
}
// Value is matched as a whole. SMBIOS keeps the enabled flag of an onboard device in bit 7 of the
// type byte, so the caller has to mask it off first: 0x03 gives Video, but 0x83 gives Undefined
// Value.
void SmbiosViewShowOnboardDeviceType(UINT8 Value, UINT8 Level) {
  Decode(u"Onboard Device Type: ", SmbiosNames::OnboardDevice, Value, Level);
}
// Relies on the range rows of the table: 0x20 falls in 0x18 to 0x7F and reads as unused, 0x90
// falls in the OEM range, and 0xFF is End of log.
void SmbiosViewShowEventLogType(UINT8 Value, UINT8 Level) {
  Decode(u"System Event Log Type: ", SmbiosNames::EventLogType, Value, Level);
}
// Value 0x04 gives POST Results Bitmap, the format whose two DWORDs kPostResults1 and
// kPostResults2 describe; 0x80 and above give the OEM text.
void SmbiosViewShowVarDataFormat(UINT8 Value, UINT8 Level) {
  Decode(u"Event Log Variable Data Format Types: ", SmbiosNames::VarDataFormat, Value, Level);
}
// Value 0x0C gives Corrected single-bit error, which is kept apart from the plain Single-bit error
// at 0x06.
void SmbiosViewShowMemErrorType(UINT8 Value, UINT8 Level) {
  Decode(u"32-bit Memory Error Information - Type: ", SmbiosNames::MemErrorType, Value, Level);
}
// Value 3 gives Device level and 4 gives Memory partition level; anything outside 1 to 4 is
// undefined.
void SmbiosViewShowMemErrorGranularity(UINT8 Value, UINT8 Level) {
  Decode(u"Memory Error - Error granularity: ", SmbiosNames::MemErrorGranularity, Value, Level);
}
// Value 5 is Partial write, a code of its own and not a combination of Read and Write.
void SmbiosViewShowMemErrorOperation(UINT8 Value, UINT8 Level) {
  Decode(u"Memory Error - Error Operation: ", SmbiosNames::MemErrorOperation, Value, Level);
}

// Prints a size byte that packs two things: the low seven bits hold an exponent or one of three
// special codes, and bit 7 holds the bank connection. No table fits this, so the function decodes
// the byte itself, but it keeps the prompt and level order of the other show functions. At a raw
// level the whole byte is printed, bit 7 included.
void SmbiosViewShowModuleSize(UINT8 Value, UINT8 Level) {
  SmbiosViewText(u"Memory Size:");
  if (!SmbiosViewDecodes(Value, Level)) return;
  // Bit 7 is masked off first so that the special codes are found whatever the bank connection is:
  // both 0x7F and 0xFF give Size 0x7F.
  const UINT8 Size = Value & 0x7F;
  // The three special codes are tested before the limit of 32, because 0x7D to 0x7F lie above it
  // and would otherwise be printed as raw numbers.
  if (Size == 0x7D) {
    SmbiosViewText(u" Memory Size Not determinable (Installed Size only)\r\n");
  } else if (Size == 0x7E) {
    SmbiosViewText(u" Module is installed, but no memory has been enabled\r\n");
  } else if (Size == 0x7F) {
    SmbiosViewText(u" Not installed\r\n");
  } else if (Size >= 32) {
    // Sizes from 32 to 0x7C are no known code and too large an exponent to show, so the whole byte
    // is printed instead. For 0xA0, Size is 32 and the output is 0xa0, with bit 7 still in it.
    ConsolePrint(u"0x%x\n", Value);
  } else {
    // Size is the power of two in megabytes. The byte 0x85 has Size 5, and 1 shifted by 5 is 32
    // MB; Size 0 is 1 MB.
    ConsolePrint(u" Memory Size: %d MB\r\n", 1ULL << Size);
  }
  // Follows whichever size text was printed, since bit 7 does not depend on the low seven bits. It
  // reads Value and not Size, from which that bit is already gone: 0x85 gives the Double-bank line
  // and 0x05 the Single-bank line.
  SmbiosViewText((Value & 0x80) != 0 ? u"The memory module has a Double-bank connection\r\n"
                                     : u"The memory module has a Single-bank connection\r\n");
}
