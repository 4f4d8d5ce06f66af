// The fw_cfg library against a scripted device: the probe's three outcomes, both transports, the
// directory and the parsers.
#include <Host/FakeFwCfg.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/QemuFwCfgLib.h>

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr UINT32 kSevStatusMsr = 0xC0010131;

void EnableSevWithoutEs() {
  constexpr UINT32 kHypervisorPresent = 1U << 31;
  Machine().CpuidLeaves[{1, 0}].Ecx = kHypervisorPresent;
  Machine().CpuidLeaves[{0x80000000, 0}].Eax = 0x8000001F;
  Machine().CpuidLeaves[{0x8000001F, 0}].Eax = 1U << 1;
  Machine().Msrs[kSevStatusMsr] = 1;
}

std::string ReadWholeFile(const CHAR8* Name) {
  UINT16 Item;
  UINTN Size;
  EXPECT_EQ(FwCfgLookupFile(Name, &Item, &Size), EFI_SUCCESS);
  std::string Contents(Size, '\0');
  FwCfgSelect(Item);
  FwCfgRead(Size, Contents.data());
  return Contents;
}

TEST(QemuFwCfgTest, ReadsFilesOverDma) {
  FakeFwCfg Device;
  Device.AddFile("etc/first", "abc");
  Device.AddFile("etc/e820", std::string(40, 'x'));
  FwCfgProbe();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("QemuFwCfg interface (DMA) is supported.\r\n"));
  EXPECT_TRUE(IsFwCfgSupported());

  Device.DataPortReads = 0;
  EXPECT_EQ(ReadWholeFile("etc/e820"), std::string(40, 'x'));
  EXPECT_EQ(Device.DataPortReads, 0U);
  UINT16 Item;
  UINTN Size;
  EXPECT_EQ(FwCfgLookupFile("etc/e82", &Item, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(FwCfgLookupFile("ETC/FIRST", &Item, &Size), EFI_NOT_FOUND);

  const UINTN Transfers = Device.DmaTransfers;
  FwCfgRead(0, nullptr);
  EXPECT_EQ(Device.DmaTransfers, Transfers);
}

TEST(QemuFwCfgTest, ReadsOverTheDataPortWithoutDma) {
  FakeFwCfg Device{false};
  Device.AddFile("etc/first", "abc");
  FwCfgProbe();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("QemuFwCfg interface (IO Port) is supported.\r\n"));
  EXPECT_EQ(ReadWholeFile("etc/first"), "abc");
  EXPECT_EQ(Device.DmaTransfers, 0U);
}

TEST(QemuFwCfgTest, SevFallsBackToSingleInstructionsOnTheDataPort) {
  EnableSevWithoutEs();
  FakeFwCfg Device;
  Device.AddFile("etc/first", "abc");
  FwCfgProbe();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("SEV: QemuFwCfg fallback to IO Port interface.\r\n"));
  EXPECT_EQ(ReadWholeFile("etc/first"), "abc");
  EXPECT_EQ(Device.DmaTransfers, 0U);
  EXPECT_THAT(Machine().Log, Not(testing::Contains("ins 511")));
}

TEST(QemuFwCfgTest, WithoutTheDeviceEveryReadIsZeroAndNoFileExists) {
  FwCfgProbe();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("QemuFwCfg interface not supported.\r\n"));
  EXPECT_FALSE(IsFwCfgSupported());
  Machine().Log.clear();
  UINT32 Value = 0xFFFFFFFF;
  FwCfgRead(sizeof Value, &Value);
  EXPECT_EQ(Value, 0U);
  EXPECT_TRUE(Machine().Log.empty());
  UINT16 Item;
  UINTN Size;
  EXPECT_EQ(FwCfgLookupFile("etc/e820", &Item, &Size), EFI_UNSUPPORTED);
  EXPECT_FALSE(FwCfgReadFile<UINT64>("etc/reserved-memory-end"));
}

TEST(QemuFwCfgTest, ADmaErrorIsAnAssertion) {
  FakeFwCfg Device;
  FwCfgProbe();
  Device.FailDma = true;
  UINT32 Value;
  EXPECT_ASSERTION(FwCfgRead(sizeof Value, &Value), "kFwCfgDmaError");
}

TEST(QemuFwCfgTest, WritesSkipToTheOffsetOfAnItem) {
  FakeFwCfg Device;
  Device.SetItem(0x30, {1, 2, 3, 4, 5});
  FwCfgProbe();
  const UINT8 Bytes[] = {9, 8};
  EXPECT_EQ(FwCfgWrite(0x30, 2, sizeof Bytes, Bytes), EFI_SUCCESS);
  EXPECT_EQ(Device.Item(0x30), (std::vector<UINT8>{1, 2, 9, 8, 5}));
}

TEST(QemuFwCfgTest, StringsKeepRoomForTheirTerminator) {
  FakeFwCfg Device;
  Device.AddFile("ten", "0123456789");
  Device.AddFile("terminated", std::string("012345678\0", 10));
  Device.AddFile("eleven", "01234567890");
  FwCfgProbe();
  CHAR8 Text[11];
  const struct {
    const CHAR8* Name;
    UINTN Capacity;
    EFI_STATUS Status;
    UINTN Size;
  } kCases[] = {
      {"ten", 11, EFI_SUCCESS, 11},        {"ten", 10, EFI_PROTOCOL_ERROR, 10},
      {"terminated", 10, EFI_SUCCESS, 10}, {"eleven", 11, EFI_PROTOCOL_ERROR, 11},
      {"absent", 11, EFI_NOT_FOUND, 11},
  };
  for (const auto& Case : kCases) {
    UINTN Size = Case.Capacity;
    EXPECT_EQ(FwCfgReadFileString(Case.Name, &Size, Text), Case.Status) << Case.Name;
    EXPECT_EQ(Size, Case.Size) << Case.Name;
  }
}

TEST(QemuFwCfgTest, TrimsOneLineEnd) {
  const struct {
    std::string Text;
    std::string Trimmed;
  } kCases[] = {
      {"yes\r\n", "yes"}, {"yes\n", "yes"}, {"yes\n\n", "yes\n"}, {"yes\r", "yes\r"}, {"\n", ""},
      {"\r\n", ""},       {"", ""}};
  for (const auto& Case : kCases) {
    std::string Text = Case.Text;
    UINTN Size = Text.size() + 1;
    FwCfgTrimLineEnd(&Size, Text.data());
    EXPECT_EQ(std::string(Text.c_str()), Case.Trimmed) << Case.Text;
    EXPECT_EQ(Size, Case.Trimmed.size() + 1) << Case.Text;
  }
}

TEST(QemuFwCfgTest, ParsesBooleanWords) {
  FakeFwCfg Device;
  const struct {
    std::string Text;
    EFI_STATUS Status;
    BOOLEAN Value;
  } kCases[] = {
      {"yes\r\n", EFI_SUCCESS, true},
      {"Disabled\n", EFI_SUCCESS, false},
      {"ENABLE", EFI_SUCCESS, true},
      {"0", EFI_SUCCESS, false},
      {"on", EFI_PROTOCOL_ERROR, true},
      {"disabled\r\n", EFI_SUCCESS, false},
      {"disabled\r\n\n", EFI_PROTOCOL_ERROR, true},
  };
  constexpr UINTN kCount = sizeof kCases / sizeof kCases[0];
  for (UINTN Index = 0; Index < kCount; ++Index) {
    Device.AddFile("knob" + std::to_string(Index), kCases[Index].Text);
  }
  FwCfgProbe();
  for (UINTN Index = 0; Index < kCount; ++Index) {
    BOOLEAN Value = true;
    EXPECT_EQ(FwCfgParseBoolean(("knob" + std::to_string(Index)).c_str(), &Value),
              kCases[Index].Status)
        << kCases[Index].Text;
    EXPECT_EQ(Value, kCases[Index].Value) << kCases[Index].Text;
  }
}

TEST(QemuFwCfgTest, ParsesDecimals) {
  const struct {
    const CHAR8* Text;
    EFI_STATUS Status;
    UINT64 Value;
  } kCases[] = {
      {"0", EFI_SUCCESS, 0},
      {"000", EFI_SUCCESS, 0},
      {" 42", EFI_SUCCESS, 42},
      {"\t0042", EFI_SUCCESS, 42},
      {" ", EFI_SUCCESS, 0},
      {"18446744073709551615", EFI_SUCCESS, UINT64_MAX},
      {"", EFI_PROTOCOL_ERROR, 7},
      {"42 ", EFI_PROTOCOL_ERROR, 7},
      {"12abc", EFI_PROTOCOL_ERROR, 7},
      {"-1", EFI_PROTOCOL_ERROR, 7},
      {"18446744073709551616", EFI_UNSUPPORTED, 7},
      {"100000000000000000000", EFI_UNSUPPORTED, 7},
  };
  for (const auto& Case : kCases) {
    UINT64 Value = 7;
    EXPECT_EQ(FwCfgParseDecimal(Case.Text, &Value), Case.Status) << Case.Text;
    EXPECT_EQ(Value, Case.Value) << Case.Text;
  }
}

TEST(QemuFwCfgTest, ReadsADecimalFile) {
  FakeFwCfg Device;
  Device.AddFile("opt/quab/X-PciMmio64Mb", "1024\n");
  Device.AddFile("long", std::string(23, '1'));
  FwCfgProbe();
  UINT64 Value = 0;
  EXPECT_EQ(FwCfgReadFileDecimal("opt/quab/X-PciMmio64Mb", &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 1024U);
  EXPECT_EQ(FwCfgReadFileDecimal("long", &Value), EFI_PROTOCOL_ERROR);
}

}  // namespace
