// The debug commands over the host's variables, a FAT volume that mtools made, and fake devices.
#include <fstream>
#include <string>
#include <vector>

#include <Guid/GlobalVariable.h>
#include <Library/UefiDecompressLib.h>
#include <Protocol/Decompress.h>

#include "CommandSetTest.h"

namespace {

constexpr EFI_GUID kVendor = "11111111-2222-3333-4444-555555555555"_guid;
#define VENDOR u"11111111-2222-3333-4444-555555555555"

using Bytes = std::vector<UINT8>;

class Debug1CommandsTest : public CommandSetTest {
 protected:
  std::u16string Run(const std::u16string& Line) {
    Console.Transcript.clear();
    ShellRunCommandLine(Line.c_str());
    return Console.Transcript;
  }
  Bytes Value(const CHAR16* Name) { return Variables.Get(Name, kVendor).value_or(Bytes{0xEE}); }
  // Writes Data to a host file and returns the mtools command that copies it to the disk as Name.
  std::string HostFile(const std::string& Name, const Bytes& Data) {
    const std::string Path = testing::TempDir() + "debug1-" + Name;
    std::ofstream{Path, std::ios::binary}.write(reinterpret_cast<const char*>(Data.data()),
                                                static_cast<std::streamsize>(Data.size()));
    return "mcopy -i $I " + Path + " ::" + Name + " && ";
  }
};

// A dmpstore record: the sizes, the name's bytes as given, the vendor, attributes, data and CRC.
Bytes Record(const Bytes& Name, const Bytes& Data, UINT32 NameSize, UINT32 DataSize,
             UINT32 Attributes = HostVariables::kLasting) {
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
  gBS->CalculateCrc32(Out.data(), Out.size(), &Crc);
  Put(&Crc, 4);
  return Out;
}
Bytes Record(const Bytes& Name, const Bytes& Data) {
  return Record(Name, Data, static_cast<UINT32>(Name.size()), static_cast<UINT32>(Data.size()));
}

TEST_F(Debug1CommandsTest, SetvarJoinsItsDataItems) {
  struct Case {
    const CHAR16* Items;
    Bytes Expected;
  };
  for (const Case& Each : {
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
    Variables.All.clear();
    EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" -nv -bs " + std::u16string(Each.Items)), u"");
    EXPECT_EQ(Value(u"Foo"), Each.Expected);
    ASSERT_NE(Variables.Find(u"Foo", kVendor), nullptr);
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
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" =Hello"),
            u"setvar: Invalid argument - 'Hello'\r\n" + NotSet);
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" =H012"),
            u"setvar: Invalid argument - 'H012'\r\n" + NotSet);
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" 0102"),
            u"setvar: Invalid argument - '0102'\r\n" + NotSet);
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" =0x12345678901234567"),
            u"setvar: Invalid argument - '0x12345678901234567'\r\n" + NotSet);
  EXPECT_EQ(Value(u"Foo"), Bytes{'x'});
  EXPECT_EQ(Run(u"setvar Foo -guid 11111111-2222-3333-4444-55555555555"),
            u"setvar: Invalid argument - '11111111-2222-3333-4444-55555555555'\r\n");
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u"0"),
            u"setvar: Invalid argument - '11111111-2222-3333-4444-5555555555550'\r\n");
  EXPECT_EQ(Run(u"setvar Foo -guid"), u"setvar: Missing argument for flag - '-guid'\r\n");
  EXPECT_EQ(Run(u"setvar Foo -nv -nv =1"), u"setvar: Duplicate flag - '-nv'\r\n");
  EXPECT_EQ(Run(u"setvar"), u"setvar: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"setvar Bar -guid " VENDOR),
            u"setvar: Unable to get - 11111111-2222-3333-4444-555555555555 - Bar\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xF");
  // "=" alone deletes.
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" ="), u"");
  EXPECT_EQ(Variables.Find(u"Foo", kVendor), nullptr);
}

TEST_F(Debug1CommandsTest, DmpstoreSavesDeletesAndLoadsTheStoreFile) {
  const auto Disk = MakeDisk({});
  Variables.Set(u"A", kVendor, Bytes{1});
  Variables.Set(u"BB", kVendor, Bytes{2, 3});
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
  EXPECT_EQ(Saved.size(), 77U);
  EXPECT_EQ(Bytes(Saved.begin(), Saved.end()), Expected);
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
  EXPECT_EQ(Run(u"dmpstore Nothing"),
            u"dmpstore: No matching variables found. Guid 8BE4DF61-93CA-11D2-AA0D-00E098032B8C, "
            u"Name Nothing\r\n");
  EXPECT_EQ(Run(u"dmpstore -all -guid " VENDOR),
            u"dmpstore: Flags conflict with - '-all' and '-guid'\r\n");
}

TEST_F(Debug1CommandsTest, DmpstoreSetsNothingFromABrokenFile) {
  const Bytes Good = Record({'G', 0, 0, 0}, {7});
  struct Case {
    const char* Name;
    Bytes File;
  };
  const std::vector<Case> Cases = {
      {"changed byte",
       [&] {
         Bytes F = Record({'X', 0, 0, 0}, {1});
         F[9] ^= 1;
         return F;
       }()},
      {"partial record",
       [&] {
         Bytes F = Good;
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
  for (UINTN Index = 0; Index < Data.size(); ++Index) Data[Index] = static_cast<UINT8>(Index * 7);
  Variables.Set(u"Big", kVendor, Data, 0x27);
  std::u16string Hex;
  for (const UINT8 Byte : Data) {
    constexpr char16_t kDigits[] = u"0123456789abcdef";
    Hex += kDigits[Byte >> 4];
    Hex += kDigits[Byte & 0xF];
  }
  EXPECT_EQ(Run(u"dmpstore Big -guid " VENDOR u" -sfo"),
            u"ShellCommand,\"dmpstore\"\r\nVariableInfo,\"Big\","
            u"\"11111111-2222-3333-4444-555555555555\",\"0x27\",\"0x1388\",\"" +
                Hex + u"\"\r\n");
  const std::u16string Shown = Run(u"dmpstore B* -guid " VENDOR);
  EXPECT_TRUE(Shown.starts_with(
      u"Variable NV+RT+BS+AT '11111111-2222-3333-4444-555555555555:Big' DataSize = 0x1388\r\n"
      u"  00000000: 00 07 0E 15 1C 23 2A 31-38 3F 46 4D 54 5B 62 69  *.....#*18?FMT[bi*\r\n"));
}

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
    Mixed[Index] = static_cast<UINT8>(Index % 3 == 0 ? Index * 13 : "shell "[Index % 6]);
  }
  const auto Disk = MakeDisk({}, HostFile("in.bin", Mixed) + HostFile("empty.bin", {}) +
                                     HostFile("long.bin", Bytes(100000, 0xAA)));
  Install(mDecompress);
  EXPECT_EQ(Run(u"eficompress in.bin long.bin"), u"");
  EXPECT_EQ(Run(u"efidecompress long.bin out.bin"), u"");
  EXPECT_EQ(Run(u"comp in.bin out.bin"), u"[no differences encountered]\r\n");
  const std::string Out = Disk->Read("out.bin");
  EXPECT_EQ(Bytes(Out.begin(), Out.end()), Mixed);
  // An older and longer output keeps nothing of its tail.
  EXPECT_LT(Disk->Read("long.bin").size(), Mixed.size());
  EXPECT_EQ(Run(u"eficompress empty.bin e.cmp"), u"");
  EXPECT_EQ(Disk->Read("e.cmp").size(), 16U);
  EXPECT_EQ(Run(u"efidecompress e.cmp e.out"),
            u"The file does not appear to be a compressed file.  Cannot continue. "
            u"\"e.cmp\"\r\n");
  EXPECT_EQ(Run(u"efidecompress in.bin x.out"),
            u"The file does not appear to be a compressed file.  Cannot continue. "
            u"\"in.bin\"\r\nUnable to decompress: Invalid Parameter.\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x7");
  EXPECT_EQ(Run(u"eficompress nothing.bin x"), u"eficompress: File not found - 'nothing.bin'\r\n");
  EXPECT_EQ(Run(u"eficompress in.bin"), u"eficompress: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"efidecompress a b c"), u"efidecompress: Too many arguments.\r\n");
}

TEST_F(Debug1CommandsTest, CompShowsEachDifferenceWithBothSides) {
  // Every other byte differs: 300 differences of one byte.
  Bytes Many(600), Other(600);
  for (UINTN Index = 0; Index < Many.size(); ++Index) {
    Many[Index] = static_cast<UINT8>(Index % 2 == 0 ? 1 : 'x');
    Other[Index] = static_cast<UINT8>(Index % 2 == 0 ? 2 : 'x');
  }
  const auto Disk = MakeDisk({}, HostFile("a", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}) +
                                     HostFile("b", {'a', 'b', 'X', 'd', 'e', 'f', 'g', 'h'}) +
                                     HostFile("z", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0, 0}) +
                                     HostFile("m1", Many) + HostFile("m2", Other));
  EXPECT_EQ(Run(u"comp a a"), u"[no differences encountered]\r\n");
  EXPECT_EQ(Run(u"comp a b"),
            u"Difference # 1:\r\nFile1: a\r\n  00000003: 63 64 65 66    *cdef*\r\n"
            u"File2: b\r\n  00000003: 58 64 65 66    *Xdef*\r\n"
            u"[difference(s) encountered] \r\n");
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
  EXPECT_EQ(Run(u"comp -s a b"), u"comp: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"comp a none"), u"comp: File not found - 'none'\r\n");
}

TEST_F(Debug1CommandsTest, SetsizeTruncatesExtendsAndCreates) {
  const auto Disk = MakeDisk({}, HostFile("f", Bytes(50, 'x')));
  EXPECT_EQ(Run(u"setsize 0x100 f new"), u"Size changed on 'f'.\r\nSize changed on 'new'.\r\n");
  EXPECT_EQ(Disk->Read("new").size(), 256U);
  EXPECT_EQ(Disk->Read("f").substr(0, 50), std::string(50, 'x'));
  EXPECT_EQ(Run(u"setsize 0 f"), u"Size changed on 'f'.\r\n");
  EXPECT_EQ(Disk->Read("f"), "");
  EXPECT_EQ(Run(u"setsize zz f"), u"setsize: A valid size must be specified\r\n");
  EXPECT_EQ(Run(u"setsize 5"), u"setsize: Too few arguments.\r\n");
}

}  // namespace
