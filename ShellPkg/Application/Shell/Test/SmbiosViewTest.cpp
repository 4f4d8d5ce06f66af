// smbiosview over byte fixtures of SMBIOS tables, published as the firmware publishes them.
#include <string>
#include <vector>

#include <IndustryStandard/Smbios.h>

#include "CommandSetTest.h"

namespace {

using Bytes = std::vector<UINT8>;

Bytes operator+(Bytes First, const Bytes& Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}

// A structure: header, formatted area after it, then the strings (or the two zeros).
Bytes Structure(UINT8 Type, UINT16 Handle, const Bytes& Formatted,
                const std::vector<std::string>& Strings = {}) {
  Bytes Out = {Type, static_cast<UINT8>(4 + Formatted.size()), static_cast<UINT8>(Handle),
               static_cast<UINT8>(Handle >> 8)};
  Out = Out + Formatted;
  for (const std::string& Text : Strings) {
    Out.insert(Out.end(), Text.begin(), Text.end());
    Out.push_back(0);
  }
  if (Strings.empty()) Out.push_back(0);
  Out.push_back(0);
  return Out;
}

const Bytes kEnd = Structure(127, 0xFEFF, {});

// System information as QEMU gives it with a manufacturer, a serial number and a UUID.
Bytes SystemInformation() {
  Bytes Formatted(23, 0);
  Formatted[0] = 1;  // Manufacturer.
  Formatted[3] = 2;  // SerialNumber.
  for (UINT8 Index = 0; Index < 16; ++Index) Formatted[4 + Index] = 0xA0 + Index;
  Formatted[20] = 6;  // Woken by the power switch.
  return Structure(1, 0x100, Formatted, {"Acme", "S123"});
}

class SmbiosViewTest : public CommandSetTest {
 protected:
  std::u16string Run(const std::u16string& Line) {
    Console.Transcript.clear();
    ShellRunCommandLine(Line.c_str());
    return Console.Transcript;
  }

  // A copy of Data below 4 GiB with Slack bytes after it, so that reads past the end show.
  UINT8* Place(const Bytes& Data) {
    const UINTN Pages = (Data.size() + 4095) / 4096 + 1;
    EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
    EXPECT_EQ(gBS->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, Pages, &Address),
              EFI_SUCCESS);
    Allocations.emplace_back(Address, Pages);
    // The table ends at the end of its pages, so that the sanitizer or a fault catches any read
    // past it.
    auto* const Start = ToPointer<UINT8>(Address + Pages * 4096 - Data.size());
    std::copy(Data.begin(), Data.end(), Start);
    return Start;
  }

  void Publish(const Bytes& Table, UINT16 Count, UINT8 Major = 2, UINT8 Minor = 8) {
    Entry = {};
    std::copy_n("_SM_", 4, Entry.AnchorString);
    std::copy_n("_DMI_", 5, Entry.IntermediateAnchorString);
    Entry.EntryPointLength = 31;
    Entry.MajorVersion = Major;
    Entry.MinorVersion = Minor;
    Entry.TableLength = static_cast<UINT16>(Table.size());
    Entry.TableAddress = static_cast<UINT32>(reinterpret_cast<UINTN>(Place(Table)));
    Entry.NumberOfSmbiosStructures = Count;
    gBS->InstallConfigurationTable(&kSmbiosTableGuid, &Entry);
  }

  void Publish64(const Bytes& Table, UINT32 MaximumSize, UINT8 Major = 3, UINT8 Minor = 0) {
    Entry64 = {};
    std::copy_n("_SM3_", 5, Entry64.AnchorString);
    Entry64.EntryPointLength = 24;
    Entry64.MajorVersion = Major;
    Entry64.MinorVersion = Minor;
    Entry64.TableMaximumSize = MaximumSize;
    Entry64.TableAddress = reinterpret_cast<UINTN>(Place(Table));
    gBS->InstallConfigurationTable(&kSmbios3TableGuid, &Entry64);
  }

  SMBIOS_TABLE_ENTRY_POINT Entry{};
  SMBIOS_TABLE_3_0_ENTRY_POINT Entry64{};
  std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> Allocations;
};

bool Has(const std::u16string& Text, const std::u16string& Part) {
  return Text.find(Part) != std::u16string::npos;
}

TEST_F(SmbiosViewTest, ShowsAStructureOfAType) {
  Publish(SystemInformation() + kEnd, 2);
  const std::u16string Out = Run(u"smbiosview -t 1");
  for (const CHAR16* Part :
       {u"Anchor String:        _SM_\r\n", u"Version:              2.8\r\n", u"QueryType   = 1\r\n",
        u"QueryHandle = Random\r\n", u"ShowType    = SHOW_DETAIL\r\n",
        u"Type=1, Handle=0x100\r\nDump Structure as:\r\nIndex=0,Length=0x26,",
        u"Structure Type: System Information\r\n", u"Format part Len : 27\r\n",
        u"Structure Handle: 256\r\n", u"Manufacturer: Acme\r\n", u"ProductName: \r\n",
        u"SerialNumber: S123\r\n", u"Dump Uuid\r\nsize=16:\r\n",
        u"System Wakeup Type: Power Switch\r\n", u"SKUNumber: \r\n"}) {
    EXPECT_TRUE(Has(Out, Part)) << std::string(Part, Part + std::u16string_view(Part).size())
                                << std::string(Out.begin(), Out.end());
  }
  EXPECT_FALSE(Has(Out, u"End-of-table")) << std::string(Out.begin(), Out.end());
  EXPECT_EQ(Variable(u"lasterror"), u"0x0");
}

TEST_F(SmbiosViewTest, ListsStatisticsAndLooksHandlesUp) {
  Publish(SystemInformation() + kEnd, 3);
  const std::u16string Out = Run(u"smbiosview -s");
  EXPECT_TRUE(Has(Out,
                  u"Index=0001   Type=001   Handle=0x0100   Offset=0x0000   Length=0x0026\r\n"
                  u"Index=0002   Type=127   Handle=0xFEFF   Offset=0x0026   Length=0x0006\r\n"
                  u"Index=0000   Type=000   Handle=0x0000   Offset=0x0000   Length=0x0000\r\n"));
  const std::u16string End = Run(u"smbiosview -h FEFF");
  EXPECT_TRUE(Has(End, u"QueryHandle = 0xFEFF\r\n"));
  EXPECT_TRUE(Has(End, u"This structure indicates the End-of-table!\r\n"));
  EXPECT_FALSE(Has(End, u"Handle=0x100"));
  // A handle that no structure has is no error; digits alone are read as decimal.
  const std::u16string Decimal = Run(u"smbiosview -h 10");
  EXPECT_TRUE(Has(Decimal, u"QueryHandle = 0xA\r\n"));
  EXPECT_FALSE(Has(Decimal, u"Dump Structure"));
  // 254 is any type.
  const std::u16string Any = Run(u"smbiosview -t 254");
  EXPECT_TRUE(Has(Any, u"QueryType   = Random \r\n"));
  EXPECT_TRUE(Has(Any, u"Type=127, Handle=0xFEFF"));
  EXPECT_EQ(Variable(u"lasterror"), u"0x0");
}

TEST_F(SmbiosViewTest, RefusesBadArgumentsAndMissingTables) {
  EXPECT_EQ(Run(u"smbiosview"), u"Cannot get SMBIOS Table\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  for (const CHAR16* Line : {u"smbiosview -t 4 -h 1", u"smbiosview -s -a", u"smbiosview x"}) {
    EXPECT_EQ(Run(Line), u"smbiosview: Too many arguments.\r\n");
  }
  EXPECT_EQ(Run(u"smbiosview -t"), u"smbiosview: Missing argument for flag - '-t'\r\n");
  EXPECT_EQ(Run(u"smbiosview -q"), u"smbiosview: Unknown flag - '-q'\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
  EXPECT_TRUE(
      Has(Run(u"smbiosview -?"), u"SMBIOSVIEW [-t SmbiosType]|[-h SmbiosHandle]|[-s]|[-a]"));
}

TEST_F(SmbiosViewTest, ShowsBothTablesAndGatesFieldsOnTheVersion) {
  // A processor with core counts of both widths.
  Bytes Processor(0x2C, 0);
  Processor[0x00] = 1;
  Processor[0x02] = 0xFE;  // Family 2 follows.
  Processor[0x1F] = 2;     // CoreCount.
  Processor[0x26] = 1;     // CoreCount2.
  Processor[0x24] = 0x01;  // Family 2: ARMv8.
  Processor[0x25] = 0x01;
  const Bytes Cpu = Structure(4, 0x400, Processor, {"CPU 0"});
  Publish(Cpu + kEnd, 2, 2, 5);
  Publish64(Cpu + kEnd, 0x1000);
  const std::u16string Out = Run(u"smbiosview -t 4");
  const size_t First = Out.find(u"SMBIOS Entry Point Structure:"),
               Second = Out.find(u"SMBIOS 3.0 (64-bit)");
  ASSERT_NE(Second, std::u16string::npos);
  EXPECT_LT(First, Second);
  const std::u16string Old = Out.substr(0, Second), New = Out.substr(Second);
  EXPECT_TRUE(Has(Old, u"SocketDesignation: CPU 0\r\n"));
  EXPECT_TRUE(Has(Old, u"CoreCount: 2\r\n"));
  EXPECT_TRUE(Has(Old, u"Processor Family: Undefined processor family and type\r\n"));
  EXPECT_FALSE(Has(Old, u"CoreCount2"));
  EXPECT_TRUE(Has(New, u"CoreCount2: 1\r\n"));
  EXPECT_TRUE(Has(New, u"Processor Family: ARMv8\r\n"));
}

TEST_F(SmbiosViewTest, LevelStaysAtAllAfterA) {
  Publish(kEnd, 1);
  EXPECT_TRUE(Has(Run(u"smbiosview -a"), u"ShowType    = SHOW_ALL\r\n"));
  EXPECT_TRUE(Has(Run(u"smbiosview"), u"ShowType    = SHOW_ALL\r\n"));
}

// Damaged tables: nothing is read past the table, and fields outside the formatted area are left
// out. The sanitizer and the table's place at the end of its pages catch reads beyond the end.
TEST_F(SmbiosViewTest, DamagedTablesAreReadWithinTheirBounds) {
  struct Case {
    const char* Name;
    Bytes Table;
    std::u16string Present, Absent;
  };
  Bytes Short = SystemInformation();
  Short.resize(Short.size() - 1);         // The string set loses its last zero at the table's end.
  Bytes Tiny = {1, 2, 0x00, 0x01, 0, 0};  // A formatted length below the header.
  for (const Case& Each : {
           Case{"cut string set", Short, u"QueryType", u"Manufacturer"},
           Case{"formatted length below 4", Tiny, u"QueryType", u"Structure Type"},
           Case{"short system information", Structure(1, 0x100, {1, 0, 0, 2}, {"Acme", "S1"}),
                u"SerialNumber: S1\r\n", u"Uuid"},
           Case{"short base board", Structure(2, 0x200, {1, 0, 0, 0, 0}, {"Board"}),
                u"AssetTag: \r\n", u"ChassisHandle"},
           Case{"additional information entry below 5 bytes",
                Structure(40, 0x2800, {2, 3, 0, 0, 0, 0, 0, 0, 0}), u"Entries: 0x2",
                u"Entry Length"},
           Case{"channel devices past the structure", Structure(37, 0x2500, {3, 1, 9, 1, 2, 0}),
                u"Memory Device 1:", u"Memory Device 2:"},
           Case{"event log descriptors past the structure",
                Structure(15, 0x0F00, Bytes(0x11, 0) + Bytes{3, 2, 1, 1}), u"Descriptors 1:",
                u"Descriptors 2:"},
       }) {
    SCOPED_TRACE(Each.Name);
    Publish(Each.Table, 1);
    const std::u16string Out = Run(u"smbiosview");
    EXPECT_TRUE(Has(Out, Each.Present));
    EXPECT_FALSE(Has(Out, Each.Absent));
  }
}

TEST_F(SmbiosViewTest, A64BitTableWithoutItsEndIsRefusedSilently) {
  // No end structure within the maximum size.
  Publish64(SystemInformation(), static_cast<UINT32>(SystemInformation().size()));
  EXPECT_EQ(Run(u"smbiosview"), u"");
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  // A string set that runs past the maximum size.
  Bytes Open = SystemInformation();
  Open.pop_back();
  Publish64(Open, static_cast<UINT32>(Open.size()));
  EXPECT_EQ(Run(u"smbiosview"), u"");
  // The end structure counts 4 bytes, but is found whole.
  Publish64(kEnd, 6);
  EXPECT_TRUE(
      Has(Run(u"smbiosview -s"), u"Type=127   Handle=0xFEFF   Offset=0x0000   Length=0x0006"));
}

// The event log area of access method 3: records that pass the log's length are not shown, and
// variable data is read only inside its record.
TEST_F(SmbiosViewTest, EventLogRecordsStayInsideTheLog) {
  // A handle record of 11 bytes, a record of 5 bytes (read), then one that passes the end.
  const Bytes Log = {0x01, 0x0B, 0x99, 0x12, 0x31, 0x23, 0x59, 0x58, 0x01, 0x34,
                     0x12, 0x17, 0x85, 0x05, 0x01, 0x01, 0x08, 0x20, 0x00, 0x01};
  const UINT8* const Area = Place(Log);
  const UINT32 Address = static_cast<UINT32>(reinterpret_cast<UINTN>(Area));
  Bytes Formatted(0x13, 0);
  Formatted[0x00] = static_cast<UINT8>(Log.size());  // Log area length.
  Formatted[0x06] = 3;                               // Memory-mapped.
  Formatted[0x07] = 1;                               // Valid.
  for (UINTN Index = 0; Index < 4; ++Index) Formatted[0x0C + Index] = Address >> (8 * Index);
  Publish(Structure(15, 0x0F00, Formatted), 1);
  const std::u16string Out = Run(u"smbiosview");
  EXPECT_TRUE(Has(Out, u"Log Status: Log area valid\r\nLog area not full\r\n"));
  EXPECT_TRUE(Has(Out, u"Date/Time: 1999/12/31, 23:59:58\r\n"));
  EXPECT_TRUE(Has(Out, u"Structure handle = 0x1234\r\n"));
  EXPECT_TRUE(Has(Out, u"Log Header Len:  5\r\nThis record has been read\r\n"));
  EXPECT_FALSE(Has(Out, u"Log Header Len:  8"));
}

TEST_F(SmbiosViewTest, DecodesValuesBitsAndTheirLimits) {
  struct Case {
    const char* Name;
    Bytes Structure;
    std::u16string Expected;
  };
  for (const Case& Each : {
           Case{"bank pair", Structure(6, 0x600, {0, 0x12, 0, 0, 0, 0x8A, 0x7F, 0}),
                u"Bank Connections:Banks 1 & 2(RAS# 1 & 2)\r\n"},
           Case{"module size", Structure(6, 0x600, {0, 0xFF, 0, 0, 0, 0x8A, 0x7F, 0}),
                u"Installed Memory Size: Memory Size: 1024 MB\r\nThe memory module has a "
                u"Double-bank connection\r\nEnabled Memory Size: Not installed\r\nThe memory "
                u"module has a Single-bank connection\r\n"},
           Case{"cache configuration", Structure(7, 0x700, {0, 0x80, 0x01}),
                u"Write Back\r\nEnabled\r\nInternal\r\nNot Socketed\r\nLevel 1\r\n"},
           Case{"reserved slot bits", Structure(9, 0x900, {0, 0x06, 0, 0, 0, 0, 0, 0, 0x21}),
                u"Slot characteristics 2:  PCI slot supports Power Management Event (PME#) "
                u"signal\r\nIt also has reserved bits set 1 --- reserved bits: 0x20\r\n"},
           Case{"long slot type", Structure(9, 0x900, {0, 0x23, 3}),
                u"System Slot Type:  PCI Express Mini 76-pin (CEM spec. 2.0) Corresponds to "
                u"Display-MSystem Slot Data Bus Width:  8 bit\r\n"},
           Case{"power supply", Structure(39, 0x2700, Bytes(10, 0) + Bytes{0x00, 0x21}),
                u"Type -  Regulator\r\n Status - Unknown\r\n"},
           Case{"unknown type", Structure(200, 0xC800, {}),
                u"Structure Type:Undefined Value\r\nFormat part Len : 4\r\nStructure Handle: "
                u"51200\r\nStructure Type undefined!\r\n"},
       }) {
    SCOPED_TRACE(Each.Name);
    Publish(Each.Structure, 1);
    const std::u16string Out = Run(u"smbiosview");
    EXPECT_TRUE(Has(Out, Each.Expected))
        << std::string(Out.begin() + Out.find(u"Structure Type:"), Out.end());
  }
}

// Fields that later versions added need both the version and a formatted length that holds them.
TEST_F(SmbiosViewTest, GatesFieldsOnVersionAndLength) {
  struct Case {
    const char* Name;
    UINT8 Major, Minor;
    Bytes Structure;
    std::u16string Present, Absent;
  };
  Bytes Firmware(0x16, 0);
  Firmware[0x0F] = 0x18;  // Extension byte 2: UEFI and a virtual machine.
  Firmware[0x14] = 0x10;  // Extended size 4010h: 16 GB.
  Firmware[0x15] = 0x40;
  Bytes Memory26(0x18, 0), Memory32(0x24, 0);
  for (Bytes* Memory : {&Memory26, &Memory32}) (*Memory)[0x08] = 0x00, (*Memory)[0x09] = 0x01;
  for (const Case& Each : {
           Case{"firmware of 2.3", 2, 3, Structure(0, 0, Firmware),
                u" Bits 2:7 are reserved for future assignment\r\n", u"UEFI Specification"},
           Case{"firmware of 2.7", 2, 7, Structure(0, 0, Firmware),
                u"UEFI Specification is supported\r\nThe SMBIOS table describes a virtual "
                u"machine\r\n Bits 5:7 are reserved for future assignment\r\n",
                u"ExtendedBiosSize"},
           Case{"firmware of 3.1", 3, 1, Structure(0, 0, Firmware), u"ExtendedBiosSize:  16 GB\r\n",
                u"Bits 2:7"},
           Case{"memory of 2.6 with length 1Ch", 2, 6, Structure(17, 0x1100, Memory26),
                u"Size: 256\r\n", u"ExtendedSize"},
           Case{"memory of 2.6 with length 1Ch", 2, 6, Structure(17, 0x1100, Memory26),
                u"Attributes: 0x0\r\n", u"ConfiguredMemoryClockSpeed"},
           Case{"memory of 3.2 with length 28h", 3, 2, Structure(17, 0x1100, Memory32),
                u"ConfiguredVoltage: 0\r\n", u"Memory Technology"},
           Case{"micro channel slot", 2, 8, Structure(9, 0x900, {0, 0x04, 3, 3, 3, 15, 0, 0, 0}),
                u" the logical Micro Channel slot number is: 15\r\n", u"error"},
       }) {
    SCOPED_TRACE(Each.Name);
    Publish(Each.Structure, 1, Each.Major, Each.Minor);
    const std::u16string Out = Run(u"smbiosview");
    EXPECT_TRUE(Has(Out, Each.Present)) << std::string(Out.begin(), Out.end());
    EXPECT_FALSE(Has(Out, Each.Absent));
  }
}

}  // namespace
