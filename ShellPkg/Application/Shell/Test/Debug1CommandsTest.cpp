// The debug commands over the host's variables, a FAT volume that mtools made, and fake devices.
#include <fstream>
#include <string>
#include <vector>

#include <Guid/GlobalVariable.h>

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

}  // namespace
