// bcfg over the fixture's variables and a FAT volume that mtools made: the options it writes,
// what it refuses, and a listing of options that are damaged in every way a reader can meet.
#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Uefi/LoadOption.h>

#include "CommandSetTest.h"

namespace {

using Bytes = std::vector<UINT8>;

void Put(Bytes& Out, std::initializer_list<UINT8> Values) { Out.insert(Out.end(), Values); }
void PutText(Bytes& Out, std::u16string_view Text) {
  for (const CHAR16 Character : Text) Put(Out, {UINT8(Character), UINT8(Character >> 8)});
}

// A file-path node for Name, then the end node.
Bytes FilePath(std::u16string_view Name) {
  const UINTN Length = 4 + (Name.size() + 1) * 2;
  Bytes Path{MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, UINT8(Length), UINT8(Length >> 8)};
  PutText(Path, Name);
  Put(Path, {0, 0, 0x7F, 0xFF, 4, 0});
  return Path;
}

// A load option with Description, Path and Optional data; PathLength overrides the path's size.
Bytes LoadOption(std::u16string_view Description, const Bytes& Path, const Bytes& Optional = {},
                 std::optional<UINT16> PathLength = std::nullopt) {
  const UINT16 Length = PathLength.value_or(UINT16(Path.size()));
  Bytes Option{1, 0, 0, 0, UINT8(Length), UINT8(Length >> 8)};
  PutText(Option, Description);
  Put(Option, {0, 0});
  Option.insert(Option.end(), Path.begin(), Path.end());
  Option.insert(Option.end(), Optional.begin(), Optional.end());
  return Option;
}

Bytes OrderOf(std::initializer_list<UINT16> Numbers) {
  Bytes Order;
  for (const UINT16 Number : Numbers) Put(Order, {UINT8(Number), UINT8(Number >> 8)});
  return Order;
}

class BcfgCommandTest : public CommandSetTest {
 protected:
  // Runs Line at the prompt; returns what it printed, and its status in Status.
  std::u16string Run(const CHAR16* Line) {
    Console.Transcript.clear();
    Status = EFI_SUCCESS;
    ShellRunCommandLine(Line, &Status);
    return Console.Transcript;
  }
  void SetVariable(const CHAR16* Name, const Bytes& Value) {
    Variables.Set(Name, kGlobalVariableGuid, {Value.data(), Value.size()});
  }
  std::optional<Bytes> GetVariable(const CHAR16* Name) {
    return Variables.Get(Name, kGlobalVariableGuid);
  }
  // Boot0000 to Boot<Count - 1>, each with a file path, in that order.
  void MakeBootOptions(UINT16 Count) {
    Bytes Order;
    for (UINT16 Number = 0; Number < Count; ++Number) {
      const std::u16string Name = u"Boot000" + std::u16string(1, u"0123456789"[Number]);
      SetVariable(Name.c_str(), LoadOption(u"Option " + Name, FilePath(u"\\a.efi")));
      Put(Order, {UINT8(Number), 0});
    }
    SetVariable(u"BootOrder", Order);
  }
  std::u16string PathText(const Bytes& Option) {
    const std::optional<UINT16> Length = ByteReader{Option.data(), Option.size()}.ReadAt<UINT16>(4);
    UINTN Start = 6;
    while (Option[Start] != 0 || Option[Start + 1] != 0) Start += 2;
    const auto* const Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(&Option[Start + 2]);
    EXPECT_EQ(UtilGetDevicePathSize(Path), Length.value_or(0));
    return DevicePathAsText(Path, true, false).CStr();
  }

  EFI_STATUS Status = EFI_SUCCESS;
};

TEST_F(BcfgCommandTest, AddTakesTheFirstNumberThatNoVariableHoldsAndInsertsIt) {
  const auto Disk = MakeDisk({}, "printf x | mcopy -i $I - ::osloader.efi && ");
  MakeBootOptions(5);
  // An option outside the order is no free number.
  const Bytes Unlisted = LoadOption(u"Kept", FilePath(u"\\kept.efi"));
  SetVariable(u"Boot0005", Unlisted);
  Run(u"ls");  // lasterror 0x0, which bcfg leaves alone.

  EXPECT_EQ(Run(u"bcfg boot add 3 fs0:\\osloader.efi \"My OS\""),
            u"Target = 0006.\r\nbcfg: Add Boot0006 as 3\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(GetVariable(u"BootOrder"), OrderOf({0, 1, 2, 6, 3, 4}));
  EXPECT_EQ(GetVariable(u"Boot0005"), Unlisted);
  const Bytes Added = GetVariable(u"Boot0006").value();
  EXPECT_EQ(Bytes(Added.begin(), Added.begin() + 4), (Bytes{1, 0, 0, 0}));
  const std::u16string Whole = PathText(Added);
  EXPECT_TRUE(Whole.starts_with(u"PciRoot(0x0)/Pci(0x1,0x0)/HD(1,GPT,")) << Whole.size();
  EXPECT_TRUE(Whole.ends_with(u")/\\osloader.efi"));

  // The short form starts at the partition; a position past the end appends.
  EXPECT_EQ(Run(u"bcfg boot addp 9 osloader.efi Short"),
            u"Target = 0007.\r\nbcfg: Add Boot0007 as 6\r\n");
  EXPECT_EQ(GetVariable(u"BootOrder"), OrderOf({0, 1, 2, 6, 3, 4, 7}));
  const std::u16string Short = PathText(GetVariable(u"Boot0007").value());
  EXPECT_TRUE(Short.starts_with(u"HD(1,GPT,"));
  EXPECT_EQ(Short.substr(Short.find(u')')), Whole.substr(Whole.rfind(u')')));

  EXPECT_EQ(Run(u"bcfg driver add 0 nothing.efi x"), u"bcfg: Cannot open file - 'nothing.efi'\r\n");
  EXPECT_EQ(Run(u"bcfg driver add 0 *.efi x"), u"Target = 0000.\r\nbcfg: Add Driver0000 as 0\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x0");

  // A failed order write leaves the new option outside the order, where the next add skips it.
  Variables.BeforeWrite = [](std::u16string_view Name) {
    return Name == u"BootOrder" ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
  };
  EXPECT_EQ(Run(u"bcfg boot add 0 osloader.efi x"),
            u"Target = 0008.\r\nbcfg: Unable to write to 'BootOrder'\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  Variables.BeforeWrite = {};
  EXPECT_EQ(Run(u"bcfg boot add 0 osloader.efi x"),
            u"Target = 0009.\r\nbcfg: Add Boot0009 as 0\r\n");
}

TEST_F(BcfgCommandTest, AddWritesNothingWhenEveryNumberIsTaken) {
  const auto Disk = MakeDisk({}, "printf x | mcopy -i $I - ::osloader.efi && ");
  Bytes Order;
  for (UINTN Number = 0; Number <= 0xFFFE; ++Number)
    Put(Order, {UINT8(Number), UINT8(Number >> 8)});
  SetVariable(u"BootOrder", Order);
  const UINTN Before = Variables.All.size();
  EXPECT_EQ(Run(u"bcfg boot add 0 osloader.efi x"),
            u"bcfg: Could not find unused target index.\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Variables.All.size(), Before);
  EXPECT_EQ(GetVariable(u"BootOrder"), Order);
}

TEST_F(BcfgCommandTest, RefusesBadCommandLinesAndChangesNothing) {
  MakeBootOptions(5);
  Run(u"ls nothing");
  const std::vector<HostVariables::Variable> Before = Variables.All;
  const std::u16string LastError = Variable(u"lasterror");
  const struct {
    const CHAR16* Line;
    const CHAR16* Printed;
  } kCases[] = {
      // Operands are 16 bits; a larger one is refused, never cut to name option 0.
      {u"bcfg boot rm 10000", u"bcfg: Invalid argument - '10000'\r\n"},
      {u"bcfg boot add 10000 a.efi x", u"bcfg: Invalid argument - '10000'\r\n"},
      {u"bcfg boot rm 5", u"bcfg: Numbers must be under 5.\r\n"},
      {u"bcfg boot mv 0 0", u"bcfg: Numbers must be under 5.\r\n"},
      {u"bcfg boot mv 1 5", u"bcfg: Numbers must be under 5.\r\n"},
      {u"bcfg boot mod 7 x", u"bcfg: Numbers must be under 5.\r\n"},
      {u"bcfg boot rm x", u"bcfg: Invalid argument - 'x'\r\n"},
      {u"bcfg boot rm", u"bcfg: Too few arguments.\r\n"},
      {u"bcfg boot add 0 a.efi", u"bcfg: Too few arguments.\r\n"},
      {u"bcfg boot", u"bcfg: Too few arguments.\r\n"},
      {u"bcfg disk dump", u"bcfg: Driver or Boot must be selected.\r\n"},
      {u"bcfg boot dump 1", u"bcfg: Too many arguments\r\n"},
      {u"bcfg boot -v rm 1", u"bcfg: Invalid argument - '-v (without dump)'\r\n"},
      {u"bcfg boot frob", u"bcfg: Invalid argument - 'frob'\r\n"},
      {u"bcfg boot -x", u"bcfg: Unknown flag - '-x'\r\n"},
      {u"bcfg boot -opt", u"bcfg: Missing argument for flag - '-opt'\r\n"},
      {u"bcfg boot -opt 5 ^\"a^\"", u"bcfg: Invalid argument - 'Option Index'\r\n"},
      {u"bcfg boot -opt 1^\"a^\"", u"bcfg: Invalid argument - 'Option Index'\r\n"},
      {u"bcfg boot -opt 1 ^\"a^\"b", u"bcfg: Invalid argument - '\"a\"b'\r\n"},
      {u"bcfg boot -opt 1 nothing.bin", u"bcfg: File not found - 'nothing.bin'\r\n"},
      {u"bcfg boot -opt 1 0x40000000 5", u"bcfg: Invalid argument - '5'\r\n"},
      {u"bcfg boot -opt 1 0x100000000 0 0", u"bcfg: Invalid argument - '0x100000000 0 0'\r\n"},
      {u"bcfg boot -opt 1 0x40000000 0 1F", u"bcfg: Invalid argument - '1F'\r\n"},
  };
  for (const auto& Case : kCases) {
    EXPECT_EQ(Run(Case.Line), Case.Printed) << testing::PrintToString(Case.Line);
    EXPECT_EQ(Status, EFI_INVALID_PARAMETER) << testing::PrintToString(Case.Line);
  }
  ASSERT_EQ(Variables.All.size(), Before.size());
  for (UINTN Index = 0; Index < Before.size(); ++Index) {
    EXPECT_EQ(Variables.All[Index].Data, Before[Index].Data);
  }
  EXPECT_EQ(Variable(u"lasterror"), LastError);
}

TEST_F(BcfgCommandTest, DumpListsSoundOptionsAndReportsEachDamagedOne) {
  EXPECT_EQ(Run(u"bcfg boot dump"), u"No options found.\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);

  const Bytes Path = FilePath(u"\\a.efi");
  SetVariable(u"Boot0000", LoadOption(u"Sound", Path, {'a', 'b'}));
  // Boot0001 is missing.
  SetVariable(u"Boot0002", Bytes{1, 0, 0, 0, 4, 0, 0});
  Bytes Unterminated{1, 0, 0, 0, 4, 0};
  PutText(Unterminated, u"no end");
  SetVariable(u"Boot0003", Unterminated);
  SetVariable(u"Boot0004", LoadOption(u"Past the end", Path, {}, UINT16(Path.size() + 2)));
  Bytes ZeroNode = Path;
  ZeroNode[2] = ZeroNode[3] = 0;
  SetVariable(u"Boot0005", LoadOption(u"Zero-length node", ZeroNode));
  Bytes Unended = Path;
  Unended.resize(Path.size() - 4);
  SetVariable(u"Boot0006", LoadOption(u"No end node", Unended));
  SetVariable(u"Boot0007", LoadOption(u"No path", {}, {}));
  SetVariable(u"BootOrder", OrderOf({0, 1, 2, 3, 4, 5, 6, 7}));

  EXPECT_EQ(Run(u"bcfg boot dump -v"),
            u"Option: 00. Variable: Boot0000   \r\n  Desc    - Sound\r\n  DevPath - \\a.efi\r\n"
            u"  Optional- Y\r\n"
            u"  00000000: 61 62                                            *ab*\r\n"
            u"bcfg: Unable to read from 'Boot0001'\r\n"
            u"bcfg: Variable 'Boot0002' corrupt.\r\n"
            u"bcfg: Variable 'Boot0003' corrupt.\r\n"
            u"bcfg: Variable 'Boot0004' corrupt.\r\n"
            u"bcfg: Variable 'Boot0005' corrupt.\r\n"
            u"bcfg: Variable 'Boot0006' corrupt.\r\n"
            u"Option: 07. Variable: Boot0007   \r\n  Desc    - No path\r\n  DevPath - \r\n"
            u"  Optional- N\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);

  // Changing one refuses what the listing allows, and what it reports.
  EXPECT_EQ(Run(u"bcfg boot mod 7 x"), u"No options found.\r\n");
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Run(u"bcfg boot -opt 4 ^\"x^\""), u"bcfg: Unable to set Boot0004\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
}

TEST_F(BcfgCommandTest, RemoveMoveModifyAndOptionalData) {
  const auto Disk = MakeDisk({}, "printf 'DATA' | mcopy -i $I - ::data.bin && ");
  MakeBootOptions(5);
  SetVariable(u"Boot0001", LoadOption(u"One", FilePath(u"\\a.efi"), {9, 9, 9}));
  SetVariable(u"DriverOrder", OrderOf({0}));
  SetVariable(u"Driver0000", LoadOption(u"Driver", FilePath(u"\\d.efi")));

  EXPECT_EQ(Run(u"bcfg boot mv 4 1"), u"");
  EXPECT_EQ(GetVariable(u"BootOrder"), OrderOf({0, 4, 1, 2, 3}));
  EXPECT_EQ(Run(u"bcfg boot rm 3"), u"");
  EXPECT_EQ(GetVariable(u"BootOrder"), OrderOf({0, 4, 1, 3}));
  EXPECT_EQ(GetVariable(u"Boot0002"), std::nullopt);
  // An entry whose variable is gone still leaves the order.
  ASSERT_EQ(gRT->SetVariable(u"Boot0003", &kGlobalVariableGuid, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Run(u"bcfg boot rm 3"), u"");
  EXPECT_EQ(GetVariable(u"BootOrder"), OrderOf({0, 4, 1}));

  // A new description keeps the path and the optional data; the quoted data replaces the latter.
  EXPECT_EQ(Run(u"bcfg boot mod 2 \"Number one\""), u"");
  EXPECT_EQ(GetVariable(u"Boot0001"), LoadOption(u"Number one", FilePath(u"\\a.efi"), {9, 9, 9}));
  EXPECT_EQ(Run(u"bcfg boot -opt 2 ^\"abc^\""), u"");
  EXPECT_EQ(GetVariable(u"Boot0001"),
            LoadOption(u"Number one", FilePath(u"\\a.efi"), {'a', 0, 'b', 0, 'c', 0, 0, 0}));
  EXPECT_EQ(Run(u"bcfg boot -opt 2 data.bin"), u"");
  EXPECT_EQ(GetVariable(u"Boot0001"),
            LoadOption(u"Number one", FilePath(u"\\a.efi"), {'D', 'A', 'T', 'A'}));
  EXPECT_EQ(Run(u"bcfg boot modf 2 data.bin"), u"");
  EXPECT_TRUE(PathText(GetVariable(u"Boot0001").value()).ends_with(u"/\\data.bin"));
  EXPECT_EQ(GetVariable(u"Boot0001")->back(), 'A');

  // Ctrl+B for the first boot option: the first free Key####, with the option's CRC.
  SetVariable(u"Key0000", Bytes(10));
  EXPECT_EQ(Run(u"bcfg boot -opt 0 0x40000200 0 0x42"), u"");
  const Bytes Boot0000 = GetVariable(u"Boot0000").value();
  UINT32 Crc = 0;
  gBS->CalculateCrc32(Boot0000.data(), Boot0000.size(), &Crc);
  EXPECT_EQ(GetVariable(u"Key0001"),
            (Bytes{0x00, 0x02, 0x00, 0x40, UINT8(Crc), UINT8(Crc >> 8), UINT8(Crc >> 16),
                   UINT8(Crc >> 24), 0, 0, 0, 0, 0x42, 0}));
  EXPECT_EQ(Run(u"bcfg driver -opt 0 0x40000200 0 0x42"),
            u"bcfg: Boot must be selected for hot key options.\r\n");
}

TEST_F(BcfgCommandTest, HandlesGiveBootOptionsAControllerAndDriverOptionsAnImage) {
  const auto Disk = MakeDisk({});
  SetVariable(u"BootOrder", OrderOf({0}));
  SetVariable(u"Boot0000", LoadOption(u"Kept", FilePath(u"\\a.efi"), {7}));
  SetVariable(u"DriverOrder", OrderOf({0}));
  SetVariable(u"Driver0000", LoadOption(u"Driver", FilePath(u"\\d.efi")));
  // The disk is a controller that the FAT driver manages; the driver, on the fixture's image
  // handle, is none, and its image lies on the disk.
  const Bytes ImageFile = FilePath(u"\\fat.efi");
  LoadedImage.DeviceHandle = Disk->Handle;
  LoadedImage.FilePath =
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<UINT8*>(ImageFile.data()));
  const auto Number = [](EFI_HANDLE Handle) {
    return std::u16string{Formatted(u"%x", HandleParsingGetHandleIndex(Handle)).CStr()};
  };
  const std::u16string Controller = Number(Disk->Handle);
  const std::u16string Driver = Number(gImageHandle);
  const std::u16string DiskPath =
      DevicePathAsText(GetHandleDevicePath(Disk->Handle), true, false).CStr();

  EXPECT_EQ(Run((u"bcfg boot addh 1 " + Controller + u" Disk").c_str()),
            u"Target = 0001.\r\nbcfg: Add Boot0001 as 1\r\n");
  EXPECT_EQ(PathText(GetVariable(u"Boot0001").value()), DiskPath);
  EXPECT_EQ(Run((u"bcfg driver addh 1 " + Driver + u" Fat").c_str()),
            u"Target = 0001.\r\nbcfg: Add Driver0001 as 1\r\n");
  EXPECT_EQ(PathText(GetVariable(u"Driver0001").value()), DiskPath + u"/\\fat.efi");
  // modh swaps the path and keeps the rest.
  EXPECT_EQ(Run((u"bcfg boot modh 0 " + Controller).c_str()), u"");
  const Bytes Modified = GetVariable(u"Boot0000").value();
  EXPECT_EQ(PathText(Modified), DiskPath);
  EXPECT_EQ(Modified.back(), 7);
  EXPECT_EQ(Run((u"bcfg driver modh 0 " + Driver).c_str()), u"");
  EXPECT_EQ(PathText(GetVariable(u"Driver0000").value()), DiskPath + u"/\\fat.efi");

  const std::u16string NoPath = Formatted(u"bcfg: The handle [%02x] does not have DevicePath.\r\n",
                                          HandleParsingGetHandleIndex(gImageHandle))
                                    .CStr();
  const std::u16string kCases[][2] = {
      {u"bcfg boot addh 0 " + Driver + u" x", NoPath},
      {u"bcfg boot addh 0 999 x", u"bcfg: Invalid argument - 'Handle Number'\r\n"},
      {u"bcfg driver addh 0 " + Controller + u" x",
       u"bcfg: Invalid argument - 'Handle Number'\r\n"},
      {u"bcfg boot modh 0 " + Driver,
       u"bcfg: Invalid argument - 'Handle should point to controller.'\r\n"},
      {u"bcfg driver modh 0 " + Controller,
       u"bcfg: Invalid argument - 'Handle should point to driver image.'\r\n"},
  };
  for (const auto& [Line, Printed] : kCases) {
    EXPECT_EQ(Run(Line.c_str()), Printed) << testing::PrintToString(Line);
    EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  }
}

decltype(EFI_RUNTIME_SERVICES::GetVariable) mRealGetVariable = nullptr;

// Every Key#### exists.
EFI_STATUS EFIAPI GetVariableWithAllKeys(const CHAR16* Name, const EFI_GUID* Vendor,
                                         UINT32* Attributes, UINTN* Size, void* Data) {
  if (std::u16string_view{Name}.starts_with(u"Key")) return EFI_BUFFER_TOO_SMALL;
  return mRealGetVariable(Name, Vendor, Attributes, Size, Data);
}

TEST_F(BcfgCommandTest, HotKeyWritesNothingWhenEveryKeyNumberIsTaken) {
  MakeBootOptions(1);
  mRealGetVariable = std::exchange(gRT->GetVariable, GetVariableWithAllKeys);
  const UINTN Before = Variables.All.size();
  EXPECT_EQ(Run(u"bcfg boot -opt 0 0 0"),
            u"bcfg: Cannot create Key#### variable: All the numbers from 0x0000 - 0xFFFF have "
            u"been used.\r\n");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Variables.All.size(), Before);
  gRT->GetVariable = mRealGetVariable;
}

}  // namespace
