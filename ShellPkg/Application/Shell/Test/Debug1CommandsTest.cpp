// The debug commands over the host's variables, a FAT volume that mtools made, and fake devices.
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <Guid/GlobalVariable.h>
#include <IndustryStandard/AcpiResource.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/UefiDecompressLib.h>
#include <Protocol/Decompress.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SerialIo.h>

#include "CommandSetTest.h"

namespace {

constexpr EFI_GUID kVendor = "11111111-2222-3333-4444-555555555555"_guid;
// The same GUID as kVendor, as a literal that joins neighbouring literals at compile time. The two
// must stay equal: commands get this text, and lookups use kVendor.
#define VENDOR u"11111111-2222-3333-4444-555555555555"

using Bytes = std::vector<UINT8>;

class Debug1CommandsTest : public CommandSetTest {
 protected:
  // The transcript is cleared first, so the result holds this line's output alone. The status is
  // dropped; tests that care about it read lasterror through Variable.
  std::u16string Run(const std::u16string& Line) {
    Console.Transcript.clear();
    ShellRunCommandLine(Line.c_str());
    return Console.Transcript;
  }
  // A missing variable gives the byte 0xEE, which no test expects, so it cannot be mistaken for an
  // empty or correct value.
  Bytes Value(const CHAR16* Name) { return Variables.Get(Name, kVendor).value_or(Bytes{0xEE}); }
  // Writes Data to a host file and returns the mtools command that copies it to the disk as Name.
  std::string HostFile(const std::string& Name, const Bytes& Data) {
    const std::string Path = testing::TempDir() + "debug1-" + Name;
    std::ofstream{Path, std::ios::binary}.write(reinterpret_cast<const char*>(Data.data()),
                                                static_cast<std::streamsize>(Data.size()));
    // The trailing && lets several of these be joined with +; MakeDisk ends the chain with true.
    // The host file is written at once, but the copy runs only when MakeDisk builds the disk.
    return "mcopy -i $I " + Path + " ::" + Name + " && ";
  }
};

// A dmpstore record: the sizes, the name's bytes as given, the vendor, attributes, data and CRC.
Bytes Record(const Bytes& Name, const Bytes& Data, UINT32 NameSize, UINT32 DataSize,
             UINT32 Attributes = HostVariables::kLasting) {
  // The size fields come from their own parameters, not from Name and Data, so that a test can
  // write a record whose sizes lie but whose CRC is right.
  Bytes Out;
  const auto Put = [&Out](const void* Source, UINTN Size) {
    const auto* const From = static_cast<const UINT8*>(Source);
    Out.insert(Out.end(), From, From + Size);
  };
  Put(&NameSize, 4);
  Put(&DataSize, 4);
  Put(Name.data(), Name.size());
  Put(&kVendor, sizeof kVendor);
  Put(&Attributes, 4);
  Put(Data.data(), Data.size());
  UINT32 Crc = 0;
  // The CRC covers everything written so far, from the size fields to the data, so it has to be
  // computed before it is appended itself.
  gBS->CalculateCrc32(Out.data(), Out.size(), &Crc);
  Put(&Crc, 4);
  return Out;
}
// The honest form, whose size fields match the bytes. A record takes 32 bytes besides its name and
// data.
Bytes Record(const Bytes& Name, const Bytes& Data) {
  return Record(Name, Data, static_cast<UINT32>(Name.size()), static_cast<UINT32>(Data.size()));
}

TEST_F(Debug1CommandsTest, SetvarJoinsItsDataItems) {
  struct Case {
    const CHAR16* Items;
    Bytes Expected;
  };
  for (const Case& Each : {
           // Numbers take 1, 2, 4 or 8 bytes, low byte first: 0x12345 needs three and gets four.
           // Text without a prefix becomes bytes if it is an even number of hex digits, as 0102
           // and Dead are; 012 has three digits and stays text.
           Case{u"=0x1234", {0x34, 0x12}},
           Case{u"=0x1", {0x01}},
           Case{u"=0x12345", {0x45, 0x23, 0x01, 0x00}},
           Case{u"=0x123456789", {0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0}},
           Case{u"=H0102", {1, 2}},
           Case{u"=0102", {1, 2}},
           Case{u"=012", {'0', '1', '2'}},
           Case{u"=Sabc", {'a', 'b', 'c'}},
           Case{u"=Labc", {'a', 0, 'b', 0, 'c', 0}},
           Case{u"=0x01 =Sab", {1, 'a', 'b'}},
           Case{u"=hello", {'h', 'e', 'l', 'l', 'o'}},
           Case{u"=Dead", {0xDE, 0xAD}},
       }) {
    SCOPED_TRACE(std::string(Each.Items, Each.Items + std::u16string_view(Each.Items).size()));
    // An existing variable would keep its attributes whatever the flags say, so each case starts
    // with an empty store.
    Variables.All.clear();
    EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" -nv -bs " + std::u16string(Each.Items)), u"");
    EXPECT_EQ(Value(u"Foo"), Each.Expected);
    ASSERT_NE(Variables.Find(u"Foo", kVendor), nullptr);
    // 0x3 is non-volatile (1) plus boot service access (2), as -nv and -bs ask.
    EXPECT_EQ(Variables.Find(u"Foo", kVendor)->Attributes, 0x3U);
  }
}

TEST_F(Debug1CommandsTest, SetvarShowsKeepsAttributesAndRefusesBadItems) {
  Variables.Set(u"Foo", kVendor, Bytes{0xAB, 0x01}, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR),
            u"11111111-2222-3333-4444-555555555555 - Foo - 0002 Bytes\r\nAB 01 \r\n");
  // The existing variable's attributes win over the flags.
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" -nv =Sx"), u"");
  EXPECT_EQ(Variables.Find(u"Foo", kVendor)->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  const std::u16string NotSet =
      u"setvar: Unable to set - 11111111-2222-3333-4444-555555555555 - Foo\r\n";
  // A capital H marks hex data, so Hello is read as H followed by "ello", which is not hex. The
  // lower-case hello of the test above is plain text.
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" =Hello"),
            u"setvar: Invalid argument - 'Hello'\r\n" + NotSet);
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" =H012"),
            u"setvar: Invalid argument - 'H012'\r\n" + NotSet);
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" 0102"),
            u"setvar: Invalid argument - '0102'\r\n" + NotSet);
  // Seventeen hex digits do not fit in 64 bits.
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" =0x12345678901234567"),
            u"setvar: Invalid argument - '0x12345678901234567'\r\n" + NotSet);
  // None of the refused items above changed the variable: it still holds the x stored before them.
  EXPECT_EQ(Value(u"Foo"), Bytes{'x'});
  // The GUID is one digit short here and one digit too long in the next check; both are refused
  // before a variable is looked up.
  EXPECT_EQ(Run(u"setvar Foo -guid 11111111-2222-3333-4444-55555555555"),
            u"setvar: Invalid argument - '11111111-2222-3333-4444-55555555555'\r\n");
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u"0"),
            u"setvar: Invalid argument - '11111111-2222-3333-4444-5555555555550'\r\n");
  EXPECT_EQ(Run(u"setvar Foo -guid"), u"setvar: Missing argument for flag - '-guid'\r\n");
  EXPECT_EQ(Run(u"setvar Foo -nv -nv =1"), u"setvar: Duplicate flag - '-nv'\r\n");
  EXPECT_EQ(Run(u"setvar"), u"setvar: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"setvar Bar -guid " VENDOR),
            u"setvar: Unable to get - 11111111-2222-3333-4444-555555555555 - Bar\r\n");
  // A variable that cannot be read leaves 0xF, not the 0xE that stands for not found.
  EXPECT_EQ(Variable(u"lasterror"), u"0xF");
  // "=" alone deletes.
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" ="), u"");
  EXPECT_EQ(Variables.Find(u"Foo", kVendor), nullptr);
}

TEST_F(Debug1CommandsTest, DmpstoreSavesDeletesAndLoadsTheStoreFile) {
  const auto Disk = MakeDisk({});
  Variables.Set(u"A", kVendor, Bytes{1});
  Variables.Set(u"BB", kVendor, Bytes{2, 3});
  // This one belongs to another vendor and must stay out of the file that -guid limits.
  Variables.Set(u"Other", kGlobalVariableGuid, Bytes{4});
  EXPECT_EQ(Run(u"dmpstore -guid " VENDOR u" -s vars.bin"),
            u"Save variable to file: vars.bin.\r\n"
            u"Variable NV+RT+BS '11111111-2222-3333-4444-555555555555:BB' DataSize = 0x02\r\n"
            u"Variable NV+RT+BS '11111111-2222-3333-4444-555555555555:A' DataSize = 0x01\r\n");
  // Later variables first: BB, then A, each with its CRC.
  const std::string Saved = Disk->Read("vars.bin");
  const Bytes Expected = [] {
    Bytes Both = Record({'B', 0, 'B', 0, 0, 0}, {2, 3});
    const Bytes A = Record({'A', 0, 0, 0}, {1});
    Both.insert(Both.end(), A.begin(), A.end());
    return Both;
  }();
  // BB takes 32 + 6 + 2 = 40 bytes and A takes 32 + 4 + 1 = 37; the names count two bytes a
  // character and include their null.
  EXPECT_EQ(Saved.size(), 77U);
  EXPECT_EQ(Bytes(Saved.begin(), Saved.end()), Expected);
  // Deleting in standard format leaves the attribute, size and data fields empty.
  EXPECT_EQ(Run(u"dmpstore -guid " VENDOR u" -d -sfo"),
            u"ShellCommand,\"dmpstore\"\r\n"
            u"VariableInfo,\"BB\",\"11111111-2222-3333-4444-555555555555\",\"\",\"\",\"\"\r\n"
            u"VariableInfo,\"A\",\"11111111-2222-3333-4444-555555555555\",\"\",\"\",\"\"\r\n");
  EXPECT_EQ(Variables.Find(u"A", kVendor), nullptr);
  EXPECT_EQ(Run(u"dmpstore -all -l vars.bin"),
            u"Load and set variables from file: vars.bin.\r\n"
            u"Variable NV+RT+BS '11111111-2222-3333-4444-555555555555:BB' DataSize = 0x02\r\n"
            u"Variable NV+RT+BS '11111111-2222-3333-4444-555555555555:A' DataSize = 0x01\r\n");
  EXPECT_EQ(Value(u"A"), Bytes{1});
  EXPECT_EQ(Value(u"BB"), (Bytes{2, 3}));
  EXPECT_EQ(Variables.Find(u"A", kVendor)->Attributes, HostVariables::kLasting);
  // Without -guid the search covers the global variable GUID alone, which the message names.
  EXPECT_EQ(Run(u"dmpstore Nothing"),
            u"dmpstore: No matching variables found. Guid 8BE4DF61-93CA-11D2-AA0D-00E098032B8C, "
            u"Name Nothing\r\n");
  EXPECT_EQ(Run(u"dmpstore -all -guid " VENDOR),
            u"dmpstore: Flags conflict with - '-all' and '-guid'\r\n");
}

TEST_F(Debug1CommandsTest, DmpstoreSetsNothingFromABrokenFile) {
  // This valid record stands first in each file below. If G is absent afterwards, the command
  // checked the whole file before setting its first variable.
  const Bytes Good = Record({'G', 0, 0, 0}, {7});
  struct Case {
    const char* Name;
    Bytes File;
  };
  const std::vector<Case> Cases = {
      {"changed byte",
       [&] {
         Bytes F = Record({'X', 0, 0, 0}, {1});
         // Offset 9 is the high byte of the name's first character, after the two 4-byte sizes.
         // Changing it after the CRC was computed makes the CRC wrong.
         F[9] ^= 1;
         return F;
       }()},
      {"partial record",
       [&] {
         Bytes F = Good;
         // Five zero bytes follow a complete record, too few even for the two size fields of
         // another.
         F.resize(F.size() + 5);
         return F;
       }()},
      {"odd name size", Record({'X', 0, 0}, {1})},
      {"empty name", Record({}, {1})},
      {"name without null", Record({'X', 0, 'Y', 0}, {1})},
      {"name beyond the file", Record({'X', 0, 0, 0}, {1}, 0xFFFFFFF0, 1)},
      {"sizes that wrap", Record({'X', 0, 0, 0}, {1}, 0xFFFFFFFF, 0xFFFFFFFF)},
  };
  std::string Setup;
  for (UINTN Index = 0; Index < Cases.size(); ++Index) {
    Bytes File = Good;
    // The remaining bad records carry a correct CRC over their own bytes, so their sizes or names
    // have to give them away. In 32 bits 0xFFFFFFFF + 0xFFFFFFFF + 32 wraps to 30, which would
    // look like a small record that fits.
    File.insert(File.end(), Cases[Index].File.begin(), Cases[Index].File.end());
    Setup += HostFile("bad" + std::to_string(Index), File);
  }
  const auto Disk = MakeDisk({}, Setup);
  for (UINTN Index = 0; Index < Cases.size(); ++Index) {
    SCOPED_TRACE(Cases[Index].Name);
    Variables.All.clear();
    const std::string Name = "bad" + std::to_string(Index);
    EXPECT_EQ(Run(u"dmpstore -all -l " + std::u16string(Name.begin(), Name.end())),
              u"Load and set variables from file: " + std::u16string(Name.begin(), Name.end()) +
                  u".\r\ndmpstore: Incorrect file format.\r\n"
                  u"dmpstore: No matching variables found.\r\n");
    EXPECT_EQ(Variable(u"lasterror"), u"0xE");
    EXPECT_EQ(Variables.Find(u"G", kVendor), nullptr);
  }
}

TEST_F(Debug1CommandsTest, DmpstoreShowsLongDataInOneStandardFormatLine) {
  Bytes Data(5000);
  // Steps of 7 modulo 256 give 00 07 0E 15 and so on, which the dump's first line shows below.
  for (UINTN Index = 0; Index < Data.size(); ++Index) Data[Index] = static_cast<UINT8>(Index * 7);
  // 0x27 is non-volatile, boot and runtime access (7) plus time-based authenticated access (0x20),
  // shown as NV+RT+BS+AT.
  Variables.Set(u"Big", kVendor, Data, 0x27);
  std::u16string Hex;
  for (const UINT8 Byte : Data) {
    constexpr char16_t kDigits[] = u"0123456789abcdef";
    Hex += kDigits[Byte >> 4];
    Hex += kDigits[Byte & 0xF];
  }
  // Standard format uses lower-case digits and one unbroken line, here 10,000 digits for 5000
  // bytes (0x1388).
  EXPECT_EQ(Run(u"dmpstore Big -guid " VENDOR u" -sfo"),
            u"ShellCommand,\"dmpstore\"\r\nVariableInfo,\"Big\","
            u"\"11111111-2222-3333-4444-555555555555\",\"0x27\",\"0x1388\",\"" +
                Hex + u"\"\r\n");
  const std::u16string Shown = Run(u"dmpstore B* -guid " VENDOR);
  EXPECT_TRUE(Shown.starts_with(
      u"Variable NV+RT+BS+AT '11111111-2222-3333-4444-555555555555:Big' DataSize = 0x1388\r\n"
      u"  00000000: 00 07 0E 15 1C 23 2A 31-38 3F 46 4D 54 5B 62 69  *.....#*18?FMT[bi*\r\n"));
}

// The two functions adapt the decompression library to the protocol's signatures, so efidecompress
// runs a real decoder through the protocol installed by the test.
EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL*, const void* Source, UINT32 Size,
                          UINT32* DestinationSize, UINT32* ScratchSize) {
  return UefiDecompressGetInfo(Source, Size, DestinationSize, ScratchSize);
}
EFI_STATUS EFIAPI Expand(EFI_DECOMPRESS_PROTOCOL*, const void* Source, UINT32 Size,
                         void* Destination, UINT32 DestinationSize, void* Scratch,
                         UINT32 ScratchSize) {
  return UefiDecompress(Source, Size, Destination, DestinationSize, Scratch, ScratchSize);
}
EFI_DECOMPRESS_PROTOCOL mDecompress{GetInfo, Expand};

TEST_F(Debug1CommandsTest, CompressedFilesComeBackAndOutputsAreCut) {
  Bytes Mixed(40000);
  for (UINTN Index = 0; Index < Mixed.size(); ++Index) {
    // One byte in three varies and the others repeat letters, so the data has both matches to find
    // and literals to keep.
    Mixed[Index] = static_cast<UINT8>(Index % 3 == 0 ? Index * 13 : "shell "[Index % 6]);
  }
  const auto Disk = MakeDisk({}, HostFile("in.bin", Mixed) + HostFile("empty.bin", {}) +
                                     HostFile("long.bin", Bytes(100000, 0xAA)));
  Install(mDecompress);
  // long.bin already holds 100,000 bytes. The compressed result is far smaller, so the command has
  // to cut the file or the old tail would remain.
  EXPECT_EQ(Run(u"eficompress in.bin long.bin"), u"");
  EXPECT_EQ(Run(u"efidecompress long.bin out.bin"), u"");
  EXPECT_EQ(Run(u"comp in.bin out.bin"), u"[no differences encountered]\r\n");
  const std::string Out = Disk->Read("out.bin");
  EXPECT_EQ(Bytes(Out.begin(), Out.end()), Mixed);
  // An older and longer output keeps nothing of its tail.
  EXPECT_LT(Disk->Read("long.bin").size(), Mixed.size());
  // An empty file compresses to 16 bytes, yet efidecompress then refuses that output, so the round
  // trip does not hold for empty input.
  EXPECT_EQ(Run(u"eficompress empty.bin e.cmp"), u"");
  EXPECT_EQ(Disk->Read("e.cmp").size(), 16U);
  EXPECT_EQ(Run(u"efidecompress e.cmp e.out"),
            u"The file does not appear to be a compressed file.  Cannot continue. "
            u"\"e.cmp\"\r\n");
  EXPECT_EQ(Run(u"efidecompress in.bin x.out"),
            u"The file does not appear to be a compressed file.  Cannot continue. "
            u"\"in.bin\"\r\nUnable to decompress: Invalid Parameter.\r\n");
  // The decoder's message says Invalid Parameter, but lasterror gets 0x7, a device error.
  EXPECT_EQ(Variable(u"lasterror"), u"0x7");
  EXPECT_EQ(Run(u"eficompress nothing.bin x"), u"eficompress: File not found - 'nothing.bin'\r\n");
  EXPECT_EQ(Run(u"eficompress in.bin"), u"eficompress: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"efidecompress a b c"), u"efidecompress: Too many arguments.\r\n");
}

TEST_F(Debug1CommandsTest, CompShowsEachDifferenceWithBothSides) {
  // Every other byte differs: 300 differences of one byte.
  Bytes Many(600), Other(600);
  // Equal bytes between the differing ones keep the differences apart: 600 bytes give 300 of them
  // at one byte each.
  for (UINTN Index = 0; Index < Many.size(); ++Index) {
    Many[Index] = static_cast<UINT8>(Index % 2 == 0 ? 1 : 'x');
    Other[Index] = static_cast<UINT8>(Index % 2 == 0 ? 2 : 'x');
  }
  const auto Disk = MakeDisk({}, HostFile("a", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}) +
                                     HostFile("b", {'a', 'b', 'X', 'd', 'e', 'f', 'g', 'h'}) +
                                     HostFile("z", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0, 0}) +
                                     HostFile("m1", Many) + HostFile("m2", Other));
  EXPECT_EQ(Run(u"comp a a"), u"[no differences encountered]\r\n");
  // Offsets are counted from 1, so the third byte is 00000003. The dump starts at the differing
  // byte and shows four bytes by default.
  EXPECT_EQ(Run(u"comp a b"),
            u"Difference # 1:\r\nFile1: a\r\n  00000003: 63 64 65 66    *cdef*\r\n"
            u"File2: b\r\n  00000003: 58 64 65 66    *Xdef*\r\n"
            u"[difference(s) encountered] \r\n");
  // 0x1B is 27, SHELL_NOT_EQUAL.
  EXPECT_EQ(Variable(u"lasterror"), u"0x1B");
  // Missing bytes differ even from zeros.
  EXPECT_EQ(Run(u"comp a z"),
            u"Difference # 1:\r\nFile1: a\r\n  00000009: <EOF>    **\r\n"
            u"File2: z\r\n  00000009: 00 00 <EOF>    *..*\r\n"
            u"[difference(s) encountered] \r\n");
  // More than 255 differences are counted on.
  const std::u16string All = Run(u"comp -n all -s 1 m1 m2");
  EXPECT_NE(All.find(u"Difference # 300:"), std::u16string::npos);
  EXPECT_EQ(All.find(u"Difference # 301:"), std::u16string::npos);
  EXPECT_EQ(Run(u"comp -n 1 -s 1 m1 m2").find(u"Difference # 2:"), std::u16string::npos);
  EXPECT_EQ(Run(u"comp -n 0 a b"), u"comp: Bad value - '0' for flag - '-n'\r\n");
  EXPECT_EQ(Run(u"comp -s 0 a b"), u"comp: Bad value - '0' for flag - '-s'\r\n");
  // -s takes the a as its value, which leaves one file name.
  EXPECT_EQ(Run(u"comp -s a b"), u"comp: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"comp a none"), u"comp: File not found - 'none'\r\n");
}

TEST_F(Debug1CommandsTest, SetsizeTruncatesExtendsAndCreates) {
  const auto Disk = MakeDisk({}, HostFile("f", Bytes(50, 'x')));
  // f grows from 50 to 256 bytes and keeps its first 50; new did not exist and is created with
  // 256.
  EXPECT_EQ(Run(u"setsize 0x100 f new"), u"Size changed on 'f'.\r\nSize changed on 'new'.\r\n");
  EXPECT_EQ(Disk->Read("new").size(), 256U);
  EXPECT_EQ(Disk->Read("f").substr(0, 50), std::string(50, 'x'));
  EXPECT_EQ(Run(u"setsize 0 f"), u"Size changed on 'f'.\r\n");
  EXPECT_EQ(Disk->Read("f"), "");
  EXPECT_EQ(Run(u"setsize zz f"), u"setsize: A valid size must be specified\r\n");
  EXPECT_EQ(Run(u"setsize 5"), u"setsize: Too few arguments.\r\n");
}

// A root bridge over configuration-space fixtures of bus 0, 4 KiB a function. Reads of absent
// functions give all ones; a register listed in Refused fails.
struct FakeRootBridge {
  // Protocol callbacks are static and find their fixture through this pointer. The bridge
  // constructed last is the one that answers, so a test uses one at a time.
  static FakeRootBridge* Current;

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol{};
  // Keyed by device and function; the value is the function's whole 4 KiB configuration space.
  std::map<std::pair<UINT8, UINT8>, std::vector<UINT8>> Functions;
  // Compared with the full address of a read. The default matches no address the tests use, so
  // nothing is refused until a test sets it.
  UINT64 Refused = UINT64_MAX;
  // Packed because the reader steps from one descriptor to the next by byte length: 43 counts the
  // bytes after the 3-byte head, and the end tag must follow directly. The descriptor offers bus 0
  // alone.
  struct [[gnu::packed]] {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Buses;
    EFI_ACPI_END_TAG_DESCRIPTOR End;
  } Resources{{ACPI_ADDRESS_SPACE_DESCRIPTOR, 43, ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0, 0, 0, 0, 0, 1},
              {ACPI_END_TAG_DESCRIPTOR, 0}};

  FakeRootBridge() {
    Current = this;
    Protocol.Pci.Read = Read;
    Protocol.Mem.Read = ReadMemory;
    Protocol.Configuration = Configuration;
  }
  static EFI_STATUS EFIAPI Read(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*,
                                EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                UINTN Count, void* Buffer) {
    if (Address == Current->Refused) return EFI_DEVICE_ERROR;
    // The low two bits of the width give the unit: 0 to 3 mean 1, 2, 4 and 8 bytes. The FIFO and
    // fill widths repeat that order, so the mask works for them too.
    const UINTN Size = UINTN{1} << (Width & 3);
    // The address holds function, device and bus from bit 8 upwards and the register in its low
    // byte. An extended register such as 0x100 does not fit there and comes in the upper 32 bits,
    // which win when they are not zero.
    const UINT64 Register = Address >> 32 != 0 ? Address >> 32 : Address & 0xFF;
    const auto Found = Current->Functions.find(
        {static_cast<UINT8>(Address >> 16), static_cast<UINT8>(Address >> 8)});
    // A bus other than 0 counts as absent, whatever device it names.
    const bool Absent = Found == Current->Functions.end() || (Address >> 24 & 0xFF) != 0;
    for (UINTN Index = 0; Index < Count * Size; ++Index) {
      const UINT64 At = Register + Index;
      // Absent is tested first, so Found is not dereferenced when it is the map's end. Bytes past
      // 0xFFF also read as ones, even when the read began inside the space.
      static_cast<UINT8*>(Buffer)[Index] = Absent || At >= 0x1000 ? 0xFF : Found->second[At];
    }
    return EFI_SUCCESS;
  }
  // Memory reads give the low byte of each address.
  static EFI_STATUS EFIAPI ReadMemory(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*,
                                      EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                      UINTN Count, void* Buffer) {
    // The limit at 0x10000 gives tests an address that fails; the dmem test uses 0x20000 for it.
    if (Width != EfiPciWidthUint8 || Address >= 0x10000) return EFI_INVALID_PARAMETER;
    for (UINTN Index = 0; Index < Count; ++Index) {
      static_cast<UINT8*>(Buffer)[Index] = static_cast<UINT8>(Address + Index);
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*, void** Out) {
    *Out = &Current->Resources;
    return EFI_SUCCESS;
  }
  // A function with a type-0 header and the status register's capabilities bit.
  std::vector<UINT8>& Add(UINT8 Device, UINT8 Function, UINT32 ClassCode,
                          bool MultiFunction = false) {
    // References into a std::map stay valid when other entries are added, so a test may hold one
    // function's space while it adds the next. Adding the same device and function again clears
    // its space.
    std::vector<UINT8>& Config = Functions[{Device, Function}];
    Config.assign(0x1000, 0);
    Put16(Config, 0, 0x1B36);
    Put16(Config, 2, 0x0100 + Device);
    // Offset 8 is the revision, and the class code fills the three bytes above it: 0x060000 is
    // stored as 0x06000000.
    Put32(Config, 8, ClassCode << 8);
    Config[0x0E] = MultiFunction ? 0x80 : 0;
    // Bit 4 of the status register promises a capability list. It is set for each function, but
    // the pointer at 0x34 stays 0, an empty list, unless a test fills it in.
    Put16(Config, 6, 0x10);
    return Config;
  }
  static void Put16(std::vector<UINT8>& Config, UINTN At, UINT16 Value) {
    __builtin_memcpy(&Config[At], &Value, 2);
  }
  static void Put32(std::vector<UINT8>& Config, UINTN At, UINT32 Value) {
    __builtin_memcpy(&Config[At], &Value, 4);
  }
};
FakeRootBridge* FakeRootBridge::Current = nullptr;

TEST_F(Debug1CommandsTest, PciListsFunctionsAndEndsEveryCapabilityWalk) {
  FakeRootBridge Bridge;
  Bridge.Add(0, 0, 0x060000);
  // Class 0F/00 has no subclass of that number.
  Bridge.Add(1, 0, 0x0F0000, true);
  // Function 2 is found because function 0 of this device has the multi-function bit set; function
  // 1 is absent in between.
  Bridge.Add(1, 2, 0x0C0330);
  // A capability list that comes back to its start, without a PCI Express capability.
  auto& Loop = Bridge.Add(2, 0, 0x020000);
  // The list runs from 0x40 to 0x50 and back to 0x40. A walk that does not notice the return would
  // not end.
  Loop[0x34] = 0x40;
  Loop[0x40] = 0x05;
  Loop[0x41] = 0x50;
  Loop[0x50] = 0x09;
  Loop[0x51] = 0x40;
  // A PCI Express function of port type 3, whose extended list loops, leaves the space and runs
  // past the end of it.
  auto& Express = Bridge.Add(3, 0, 0x010802);
  Express[0x34] = 0x40;
  Express[0x40] = 0x10;
  // Bits 7:4 hold the port type: 0x0032 gives type 3, which has no name, and version 2 in the low
  // four bits.
  FakeRootBridge::Put16(Express, 0x42, 0x0032);
  // An extended header holds the next offset in its top 12 bits, then a 4-bit version and a 16-bit
  // ID: 0x14010001 is ID 1, version 1, next 0x140.
  FakeRootBridge::Put32(Express, 0x100, 0x14010001);  // AER, then 0x140.
  FakeRootBridge::Put32(Express, 0x140, 0x10010009);  // Unknown ID 9, then back to 0x100.
  auto& Outside = Bridge.Add(4, 0, 0x010802);
  Outside[0x34] = 0x40;
  Outside[0x40] = 0x10;
  FakeRootBridge::Put32(Outside, 0x100, 0xFF81000B);  // Vendor-specific, 0xFF8 next.
  // The top 12 bits are the length, 0xFFF. From 0x100 that reaches 0x10FF, past the last byte at
  // 0xFFF, so the dump has to be cut.
  FakeRootBridge::Put32(Outside, 0x104, 0xFFF00000);  // Its length: beyond the space.
  FakeRootBridge::Put32(Outside, 0xFF8, 0xFFA1000B);  // At the end, and next an unaligned offset.
  // A length of 0x10 from 0xFF8 reaches 0x1008, eight bytes past the end.
  FakeRootBridge::Put32(Outside, 0xFFC, 0x01000000);
  Install(Bridge.Protocol);

  EXPECT_EQ(
      Run(u"pci"),
      u"   Seg  Bus  Dev  Func\r\n   ---  ---  ---  ----\r\n"
      u"    00   00   00    00 ==> Bridge Device - Host/PCI bridge\r\n"
      u"             Vendor 1B36 Device 0100 Prog Interface 0\r\n"
      u"    00   00   01    00 ==> Satellite Communications Controllers - UNDEFINED\r\n"
      u"             Vendor 1B36 Device 0101 Prog Interface 0\r\n"
      u"    00   00   01    02 ==> Serial Bus Controllers - USB\r\n"
      u"             Vendor 1B36 Device 0101 Prog Interface 30\r\n"
      u"    00   00   02    00 ==> Network Controller - Ethernet controller\r\n"
      u"             Vendor 1B36 Device 0102 Prog Interface 0\r\n"
      u"    00   00   03    00 ==> Mass Storage Controller - Non-volatile memory subsystem\r\n"
      u"             Vendor 1B36 Device 0103 Prog Interface 2\r\n"
      u"    00   00   04    00 ==> Mass Storage Controller - Non-volatile memory subsystem\r\n"
      u"             Vendor 1B36 Device 0104 Prog Interface 2\r\n");
  const std::u16string Looped = Run(u"pci 0 2 0 -i");
  EXPECT_EQ(Looped.find(u"PCIex"), std::u16string::npos);
  EXPECT_NE(Looped.find(u"Class: Network Controller - Ethernet controller - \r\n"),
            std::u16string::npos);
  const std::u16string Explained = Run(u"pci 0 3 0 -i");
  EXPECT_NE(Explained.find(u"  Device/PortType(7:4):             Unknonw Type\r\n"),
            std::u16string::npos)
      << std::string(Explained.begin(), Explained.end());
  EXPECT_NE(Explained.find(u"  Advanced Error Reporting\r\n"), std::u16string::npos);
  const auto Unknown = Explained.find(u"Unknown PCIe extended capability ID (0009h).");
  EXPECT_NE(Unknown, std::u16string::npos);
  // The loop brings both capabilities round again, so finding each name exactly once shows that
  // the walk stopped.
  EXPECT_EQ(Explained.find(u"Unknown PCIe", Unknown + 1), std::u16string::npos);
  EXPECT_EQ(Explained.find(u"Advanced Error Reporting", Explained.find(u"Advanced Error") + 1),
            std::u16string::npos);
  // Only the capability asked for.
  const std::u16string Only = Run(u"pci 0 3 0 -i -ec 9");
  EXPECT_EQ(Only.find(u"Advanced Error Reporting"), std::u16string::npos);
  EXPECT_NE(Only.find(u"Unknown PCIe extended capability ID (0009h)."), std::u16string::npos);
  const std::u16string Clipped = Run(u"pci 0 4 0 -i");
  const auto Vendor =
      Clipped.find(u"  VendorSpecific\r\n    VendorSpecificHeader           FFF00000");
  EXPECT_NE(Vendor, std::u16string::npos);
  // Its dump stops at the end of the copy; the next capability is not on a dword boundary.
  EXPECT_NE(Clipped.find(u"    00000FF0: "), std::u16string::npos);
  const auto Last = Clipped.find(u"  VendorSpecific\r\n", Vendor + 1);
  EXPECT_NE(Last, std::u16string::npos);
  EXPECT_EQ(Clipped.find(u"  VendorSpecific\r\n", Last + 1), std::u16string::npos);

  EXPECT_EQ(Run(u"pci 0"), u"pci: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"pci 0 1 2 3"), u"pci: Too many arguments.\r\n");
  // The numbers are hexadecimal, and each is one step beyond its range: a bus ends at FF, a device
  // at 1F and a function at 7.
  EXPECT_EQ(Run(u"pci 100 0"), u"pci: Invalid argument - '100'\r\n");
  EXPECT_EQ(Run(u"pci 0 20"), u"pci: Invalid argument - '20'\r\n");
  EXPECT_EQ(Run(u"pci 0 0 8"), u"pci: Invalid argument - '8'\r\n");
  EXPECT_EQ(Run(u"pci zz 0"), u"pci: Invalid parameter - 'zz'. Must be hexadecimal.\r\n");
  EXPECT_EQ(Run(u"pci 0 0 -s"), u"pci: Missing argument for flag - '-s'\r\n");
}

TEST_F(Debug1CommandsTest, MmReportsAnAccessThatTheRootBridgeRefuses) {
  FakeRootBridge Bridge;
  auto& Function = Bridge.Add(3, 0, 0x020000);
  Function[0x10] = 0x5A;
  // Device 3, function 0, register 0x14. The neighbouring register 0x10 still answers, so the
  // first mm below succeeds and the second fails.
  Bridge.Refused = 0x00030014;
  Install(Bridge.Protocol);
  EXPECT_EQ(Run(u"mm 000000030010 -pci -n"), u"PCI  0x0000000000030010 : 0x5A\r\n");
  EXPECT_EQ(Run(u"mm 000000030014 -pci -n"),
            u"mm: Problem accessing the data using Protocol - PciRootBridgeIo\r\n");
  // The bridge answered with a device error, but lasterror gets 0xE.
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  // The extra 1 sits above the low 32 bits, which a plain PCI address may not use.
  EXPECT_EQ(Run(u"mm 000100030010 -pci -n"),
            u"mm: Address parameter 0000000100030010 is not a valid PCI/PCIE address.\r\n");
  EXPECT_EQ(Run(u"mm 0 -w 3"), u"mm: Bad value - '3' for flag - '-w'\r\n");
  // 1FF needs nine bits and the width is one byte.
  EXPECT_EQ(Run(u"mm 0 1FF -w 1"), u"mm: Invalid argument - '1FF'\r\n");
  EXPECT_EQ(Run(u"mm"), u"mm: Too few arguments.\r\n");
}

TEST_F(Debug1CommandsTest, MemmapCountsEveryTypeAndListsOemTypes) {
  // The second type lies in the range for OEMs and has no name, so its number is shown instead.
  // End addresses are inclusive: 0x10 pages from 0x100000 end at 0x10FFFF.
  Memory.Map = {{EfiConventionalMemory, 0x100000, 0, 0x10, 0xF},
                {0x70000000, 0x200000, 0, 2, 0},
                {EfiUnusableMemory, 0x300000, 0, 1, 0},
                {EfiMemoryMappedIO, 0xFEC00000, 0, 1, 0x8000000000000001}};
  const std::u16string Shown = Run(u"memmap");
  EXPECT_TRUE(Shown.starts_with(
      u"Type       Start            End              # Pages          Attributes\r\n"
      u"Available  0000000000100000-000000000010FFFF 0000000000000010 000000000000000F\r\n"
      u"70000000   0000000000200000-0000000000201FFF 0000000000000002 0000000000000000\r\n"
      u"Unusable   0000000000300000-0000000000300FFF 0000000000000001 0000000000000000\r\n"
      u"MMIO       00000000FEC00000-00000000FEC00FFF 0000000000000001 8000000000000001\r\n"));
  EXPECT_NE(Shown.find(u"  Available :             16 Pages (65,536 Bytes)\r\n"),
            std::u16string::npos);
  EXPECT_NE(Shown.find(u"  70000000  :              2 Pages (8,192 Bytes)\r\n"),
            std::u16string::npos);
  // The OEM type counts; unusable memory and MMIO do not.
  EXPECT_NE(Shown.find(u"Total Memory:              0 MB (73,728 Bytes)\r\n"),
            std::u16string::npos);
  // Standard format leaves out the row of the OEM type, but its summary still counts the two
  // pages: (16 + 2) * 4096 = 73,728.
  const std::u16string Sfo = Run(u"memmap -sfo");
  EXPECT_TRUE(
      Sfo.starts_with(u"ShellCommand,\"memmap\"\r\n"
                      u"MemoryMap,\"Available\",\"100000\",\"10FFFF\",\"10\",\"F\"\r\n"
                      u"MemoryMap,\"UnusableMemory\",\"300000\",\"300FFF\",\"1\",\"0\"\r\n"));
  EXPECT_NE(Sfo.find(u"MemoryMapSummary,\"73728\",\"0\","), std::u16string::npos);
  EXPECT_EQ(Run(u"memmap x"), u"memmap: Too many arguments.\r\n");
}

EFI_SERIAL_IO_MODE mSerialMode{0, 1000, 115200, 16, 8, NoParity, OneStopBit};
EFI_STATUS mSerialAnswer = EFI_SUCCESS;
EFI_STATUS EFIAPI SetSerial(EFI_SERIAL_IO_PROTOCOL*, UINT64 Baud, UINT32, UINT32,
                            EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits) {
  // A refusal comes before any field is stored, so the old mode stays intact.
  if (EFI_ERROR(mSerialAnswer)) return mSerialAnswer;
  mSerialMode.BaudRate = Baud;
  mSerialMode.Parity = Parity;
  mSerialMode.DataBits = DataBits;
  mSerialMode.StopBits = StopBits;
  return EFI_SUCCESS;
}

TEST_F(Debug1CommandsTest, SermodeShowsAndSetsThePort) {
  EFI_SERIAL_IO_PROTOCOL Port{};
  Port.SetAttributes = SetSerial;
  Port.Mode = &mSerialMode;
  const EFI_HANDLE Handle = Install(Port);
  // sermode names ports by handle index in hexadecimal, and the index depends on what else is
  // installed, so it is looked up instead of written down.
  const UINTN Number = HandleParsingGetHandleIndex(Handle);
  const auto Text = [](UINTN Value) {
    std::u16string Hex;
    constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    // The loop runs at least once, so 0 gives "0" and not an empty string.
    do {
      Hex.insert(Hex.begin(), kDigits[Value % 16]);
      Value /= 16;
    } while (Value != 0);
    return Hex;
  };
  const std::u16string Shown = Run(u"sermode");
  EXPECT_NE(Shown.find(u" - (115200, N, 8, 1)\r\n"), std::u16string::npos)
      << std::string(Shown.begin(), Shown.end());
  // Stop bits are typed without a point: 15 means 1.5. The message pads the handle to two digits,
  // hence the extra 0 below 16.
  EXPECT_EQ(Run(u"sermode " + Text(Number) + u" 9600 e 7 15"),
            std::u16string(u"Mode set on handle ") + (Number < 16 ? u"0" : u"") + Text(Number) +
                u" successfully.\r\n");
  EXPECT_EQ(mSerialMode.Parity, EvenParity);
  EXPECT_EQ(mSerialMode.StopBits, OneFiveStopBits);
  EXPECT_NE(Run(u"sermode " + Text(Number)).find(u" - (9600, E, 7, 1.5)\r\n"),
            std::u16string::npos);
  mSerialAnswer = EFI_INVALID_PARAMETER;
  EXPECT_NE(Run(u"sermode " + Text(Number) + u" 9600 n 8 1")
                .find(u"One or more of the new settings is not supported"),
            std::u16string::npos);
  EXPECT_EQ(Variable(u"lasterror"), u"0x3");
  // The three bad values are reported together, so checking goes on after the first one.
  EXPECT_EQ(Run(u"sermode 1 9600 x 5 3"),
            u"sermode: Invalid argument - 'x'\r\nsermode: Invalid argument - '5'\r\n"
            u"sermode: Invalid argument - '3'\r\n");
  EXPECT_EQ(Run(u"sermode 1 9600 n"), u"sermode: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"sermode FFF 9600 n 8 1"),
            u"sermode: Handle FFF is not a serial device handle.\r\n");
}

// LoadImage and StartImage note what they were given.
std::vector<std::u16string> mLoadedPaths;
// Filled in step with mLoadedPaths: the same index describes the same load.
std::vector<UINTN> mLoadedSizes;
// Takes the place of the boot service and loads nothing. It hands out a new handle each time and
// reports success, so the command goes on to start the image.
EFI_STATUS EFIAPI NoteLoad(BOOLEAN, EFI_HANDLE, const EFI_DEVICE_PATH_PROTOCOL* Path, const void*,
                           UINTN Size, EFI_HANDLE* Image) {
  const PoolString Text = DevicePathAsText(Path, false, false);
  mLoadedPaths.emplace_back(Text ? Text.CStr() : u"(none)");
  mLoadedSizes.push_back(Size);
  *Image = HostDxe::NewHandle();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StartNothing(EFI_HANDLE, UINTN*, CHAR16**) { return EFI_SUCCESS; }

// One ROM image: a legacy one, or a UEFI driver of Payload.
Bytes RomImage(bool Uefi, const Bytes& Payload, bool Last, UINT16 Length = 0) {
  // Rounds up to whole 512-byte units: a 0x40-byte header and 300 bytes of driver make 364, which
  // becomes 512.
  const UINTN Size = (0x40 + Payload.size() + 511) / 512 * 512;
  Bytes Image(Size);
  const auto Put16 = [&Image](UINTN At, UINT16 Value) { __builtin_memcpy(&Image[At], &Value, 2); };
  Put16(0, 0xAA55);
  Put16(2, static_cast<UINT16>(Size / 512));
  if (Uefi) {
    const UINT32 Signature = 0x0EF1;
    __builtin_memcpy(&Image[4], &Signature, 4);
    Put16(8, 11);
    // The offset of the driver within the image, which has to match where Payload is copied below.
    Put16(22, 0x40);
  }
  // The offset of the PCIR structure, which holds the length, code type and last-image mark
  // written below.
  Put16(24, 0x1C);
  __builtin_memcpy(&Image[0x1C], "PCIR", 4);
  // The length counts 512-byte units. A Length of 0 means "use the real size", so a test that
  // wants a zero in the field has to patch the bytes afterwards.
  Put16(0x1C + 16, Length != 0 ? Length : static_cast<UINT16>(Size / 512));
  Image[0x1C + 20] = Uefi ? 3 : 0;
  // Bit 7 marks the last image; without it a reader looks for another one after this.
  Image[0x1C + 21] = Last ? 0x80 : 0;
  std::copy(Payload.begin(), Payload.end(), Image.begin() + 0x40);
  return Image;
}

TEST_F(Debug1CommandsTest, LoadpciromStartsTheUefiDriversOfARom) {
  const Bytes Driver(300, 0x4D);
  Bytes Both = RomImage(false, {0xCB}, false);
  const Bytes Uefi = RomImage(true, Driver, true);
  Both.insert(Both.end(), Uefi.begin(), Uefi.end());
  // A length of 0 would never move on.
  const Bytes Stuck = RomImage(false, {}, false, 0xFFFF);
  Bytes Zero = RomImage(true, Driver, false);
  Zero[0x1C + 16] = 0;
  Zero[0x1C + 17] = 0;
  // The second header runs past the end of the file.
  Bytes Short = RomImage(true, Driver, false);
  // The tail carries the ROM signature but only four bytes, so the signature alone must not lead
  // to reading the rest of a header. The driver before it still loads.
  const Bytes Tail = {0x55, 0xAA, 1, 0};
  Short.insert(Short.end(), Tail.begin(), Tail.end());
  const auto Disk = MakeDisk({}, HostFile("both.rom", Both) + HostFile("zero.rom", Zero) +
                                     HostFile("short.rom", Short) + HostFile("stuck.rom", Stuck) +
                                     HostFile("none.rom", Bytes(512, 0)));
  gBS->LoadImage = NoteLoad;
  gBS->StartImage = StartNothing;
  EXPECT_EQ(Run(u"loadpcirom -nc both.rom"), u"Image 'FS0:\\both.rom' load result: Success\r\n");
  ASSERT_EQ(mLoadedPaths.size(), 1U);
  // The suffix is the image's index in the file: the legacy image is 0, and only the UEFI one is
  // loaded.
  EXPECT_TRUE(mLoadedPaths[0].ends_with(u"both.rom[1]"))
      << std::string(mLoadedPaths[0].begin(), mLoadedPaths[0].end());
  // The size handed over is all that follows the header, padding included: 512 - 64 = 448 bytes,
  // not the driver's 300.
  EXPECT_EQ(mLoadedSizes[0], 512U - 0x40);
  EXPECT_EQ(Run(u"loadpcirom -nc zero.rom"),
            u"loadpcirom: File 'FS0:\\zero.rom' Image 0 is corrupt.\r\n"
            u"Image 'FS0:\\zero.rom' load result: Not Found\r\n");
  EXPECT_EQ(Run(u"loadpcirom -nc short.rom"), u"Image 'FS0:\\short.rom' load result: Success\r\n");
  EXPECT_EQ(Run(u"loadpcirom -nc stuck.rom"),
            u"Image 'FS0:\\stuck.rom' load result: Not Found\r\n");
  EXPECT_EQ(Run(u"loadpcirom -nc none.rom"),
            u"loadpcirom: File 'FS0:\\none.rom' Image 0 is corrupt.\r\n"
            u"Image 'FS0:\\none.rom' load result: Not Found\r\n");
  EXPECT_EQ(Run(u"loadpcirom"), u"loadpcirom: Too few arguments.\r\n");
}

TEST_F(Debug1CommandsTest, MmAsksForEachUnitUntilQuit) {
  // mm accesses these bytes at their real address. They are aligned to 8 for the 8-byte read at
  // the end, and the name hides the fixture's own Memory inside this test.
  alignas(8) UINT8 Memory[8] = {0x11, 0x22, 0x33, 0x44};
  const auto Address = reinterpret_cast<UINTN>(Memory);
  std::u16string Hex;
  // Writes all 16 digits, highest first, since the output shows the address padded to that width.
  for (INTN Shift = 60; Shift >= 0; Shift -= 4) Hex += u"0123456789ABCDEF"[Address >> Shift & 0xF];
  // Enter keeps the unit; text that is no number, or too large for it, is refused.
  Keyboard.Type(u"\rzz\r100\r7F\rq\r");
  const std::u16string Shown = Run(u"mm " + Hex);
  EXPECT_EQ(Memory[0], 0x11);
  EXPECT_EQ(Memory[1], 0x7F);
  EXPECT_EQ(Memory[2], 0x33);
  // Five prompts: one for byte 0, three for byte 1, which is asked again after each refusal, and
  // one for byte 2, where q quits.
  EXPECT_EQ(std::count(Shown.begin(), Shown.end(), u'>'), 5);
  const std::u16string Refused = u"mm: Input had incorrect format\r\n";
  const auto First = Shown.find(Refused);
  ASSERT_NE(First, std::u16string::npos);
  const auto Second = Shown.find(Refused, First + 1);
  ASSERT_NE(Second, std::u16string::npos);
  EXPECT_EQ(Shown.find(Refused, Second + 1), std::u16string::npos);
  EXPECT_EQ(Variable(u"lasterror"), u"0x0");
  // The end of the input ends the loop as a break would.
  Run(u"mm " + Hex + u" -w 2");
  EXPECT_EQ(Variable(u"lasterror"), u"0x15");
  // The lowest address holds the lowest byte, so 11 7F 33 44 reads as 44337F11 with zeros above
  // it.
  EXPECT_EQ(Run(u"mm " + Hex + u" -w 8 -n"), u"MEM  0x" + Hex + u" : 0x000000004433" + u"7F11\r\n");
}

// Two text modes, 80 x 25 and 100 x 31; mode 2 does not answer.
EFI_STATUS EFIAPI QueryTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode, UINTN* Columns,
                                UINTN* Rows) {
  // A mode below MaxMode may still be refused. The test sets MaxMode to 3, and mode 2 has to be
  // missing from the list without ending the command.
  if (Mode > 1) return EFI_UNSUPPORTED;
  *Columns = Mode == 0 ? 80 : 100;
  *Rows = Mode == 0 ? 25 : 31;
  return EFI_SUCCESS;
}
// Records the mode where the console publishes its current one, so a later listing would move its
// star there.
EFI_STATUS EFIAPI SetTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode) {
  This->Mode->Mode = static_cast<INT32>(Mode);
  return EFI_SUCCESS;
}

TEST_F(Debug1CommandsTest, ModeListsAndSetsTheConsoleModes) {
  Console.Out.QueryMode = QueryTextMode;
  Console.Out.SetMode = SetTextMode;
  Console.Mode.MaxMode = 3;
  EXPECT_EQ(Run(u"mode"),
            u"Available modes for console output device.\r\n"
            u"  Col    80 Row    25  *\r\n  Col   100 Row    31   \r\n");
  EXPECT_EQ(Run(u"mode 100 31"), u"");
  EXPECT_EQ(Console.Mode.Mode, 1);
  // Both numbers have to match a mode exactly; the nearest one is not taken.
  EXPECT_EQ(Run(u"mode 90 30"), u"mode: No matching mode found to set\r\n");
  EXPECT_EQ(Run(u"mode x 25"),
            u"mode: Invalid argument - 'x'\r\nmode: No matching mode found to set\r\n");
  EXPECT_EQ(Run(u"mode 80"), u"mode: Too few arguments.\r\n");
}

TEST_F(Debug1CommandsTest, EachCommandHasItsHelpPage) {
  for (const auto& [Command, Synopsis] :
       std::initializer_list<std::pair<const CHAR16*, const CHAR16*>>{
           {u"setsize", u"SETSIZE size file [file...]"},
           {u"comp", u"COMP [-b] file1 file2"},
           {u"mode", u"MODE [col row]"},
           {u"memmap", u"MEMMAP [-b] [-sfo]"},
           {u"eficompress", u"EFICOMPRESS infile outfile"},
           {u"efidecompress", u"EFIDECOMPRESS infile outfile"},
           {u"dmem", u"DMEM [-b] [address] [size] [-MMIO]"},
           {u"loadpcirom", u"LoadPciRom [-nc] romfile [romfile...]"},
           {u"mm", u"MM Address [Value] [-w 1|2|4|8] [-MEM | -MMIO | -IO | -PCI | -PCIE] [-n]"},
           {u"setvar", u"SETVAR variable-name [-guid guid][-bs][-rt][-nv] [=data]"},
           {u"sermode", u"SERMODE [handle [baudrate parity databits stopbits]]"},
           {u"pci", u"PCI [Bus Dev [Func] [-s Seg] [-i [-ec ID]]]"},
           {u"dmpstore", u"DMPSTORE [-all | ([variable] [-guid guid])] [-l file]"},
           {u"dblk", u"DBLK device [lba] [blocks] [-b]"},
       }) {
    SCOPED_TRACE(std::u16string_view{Command}.size());
    // The synopsis is looked for as a substring, so for a command with a longer one the beginning
    // is enough.
    EXPECT_NE(Run(std::u16string(u"help ") + Command + u" -section SYNOPSIS").find(Synopsis),
              std::u16string::npos);
  }
  EXPECT_EQ(Run(u"dmem 0 0 0"), u"dmem: Too many arguments.\r\n");
  // mem is another name for dmem, as the prefix of the message shows.
  EXPECT_EQ(Run(u"mem zz"), u"dmem: Invalid argument - 'zz'\r\n");
}

TEST_F(Debug1CommandsTest, DmemReadsDeviceMemoryThroughTheRootBridge) {
  // No root bridge is installed yet, so the protocol is missing. The same line succeeds once the
  // fixture is in place.
  EXPECT_EQ(Run(u"dmem 1000 10 -mmio"), u"dmem: Protocol - PciRootBridgeIo not found.\r\n");
  FakeRootBridge Bridge;
  Install(Bridge.Protocol);
  // Address and size are hexadecimal, so 10 asks for 16 bytes. The fixture answers with the low
  // byte of each address, which makes a wrong offset visible.
  EXPECT_EQ(Run(u"dmem 1000 10 -mmio"),
            u"Memory Mapped IO Address 0000000000001000 10 Bytes\r\n"
            u"  00001000: 00 01 02 03 04 05 06 07-08 09 0A 0B 0C 0D 0E 0F  *................*\r\n");
  EXPECT_EQ(Run(u"dmem 20000 10 -mmio"),
            u"dmem: Problem accessing the data using Protocol - PciRootBridgeIo\r\n");
}

TEST_F(Debug1CommandsTest, SetvarTakesDevicePathsAsText) {
  // The P after the equals sign and the two dashes both mark device path text; the rest is the
  // path itself.
  EXPECT_EQ(Run(u"setvar Path -guid " VENDOR u" -bs =PPciRoot(0x0) =--PciRoot(0x1)"), u"");
  const Bytes Stored = Value(u"Path");
  // An ACPI node of 12 bytes and the end node, twice.
  ASSERT_EQ(Stored.size(), 32U);
  EXPECT_EQ(Bytes(Stored.begin(), Stored.begin() + 4), (Bytes{2, 1, 12, 0}));
  // The number from the text sits at offset 8 of a node, after a 4-byte header and a 4-byte ID.
  // The second path starts at 16, so its number is at 24.
  EXPECT_EQ(Stored[8], 0);
  EXPECT_EQ(Stored[24], 1);
}

TEST_F(Debug1CommandsTest, DblkDumpsBlocksAndCompReportsAFailedRead) {
  const auto Disk = MakeDisk({},
                             "{ head -c 40000 /dev/zero | tr '\\0' x; printf READ-FAULT; } "
                             "| mcopy -i $I - ::r.bin && ");
  const std::u16string Dump = Run(u"dblk blk0: 0 1");
  EXPECT_TRUE(Dump.starts_with(u"LBA 0000000000000000 Size 00000200 bytes BlkIo "))
      << std::string(Dump.begin(), Dump.end());
  // One heading line, then 512 bytes at 16 a line.
  EXPECT_EQ(std::count(Dump.begin(), Dump.end(), u'\n'), 1 + 32);
  EXPECT_EQ(Run(u"dblk blk0: 0 0"), u"dblk: Invalid argument - '0'\r\n");
  EXPECT_EQ(Run(u"dblk nothing:"), u"dblk: Invalid argument - 'nothing:'\r\n");
  // Fails just those reads whose data holds the marker at the end of r.bin. It is set after
  // MakeDisk, so building and mapping the disk are not disturbed.
  Disk->Fault = [](bool Write, std::span<const UINT8> Bytes) {
    const std::string_view Text{reinterpret_cast<const char*>(Bytes.data()), Bytes.size()};
    return !Write && Text.find("READ-FAULT") != std::string_view::npos ? EFI_DEVICE_ERROR
                                                                       : EFI_SUCCESS;
  };
  // The file is compared with itself, so the contents cannot differ: a read that fails must be
  // reported as such and not as a difference or a match.
  EXPECT_EQ(Run(u"comp r.bin r.bin"), u"comp: Read file error - 'r.bin'\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x7");
  EXPECT_EQ(Run(u"eficompress r.bin out.cmp"), u"eficompress: Read file error - 'r.bin'\r\n");
  Disk->Fault = nullptr;
}

}  // namespace
