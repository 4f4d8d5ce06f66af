// SmramGatePei on a scripted Q35 host bridge.
#include <array>
#include <cstring>

#include <Guid/AcpiS3Context.h>
#include <Host/FakeHardware.h>
#include <Host/FakePeiServices.h>
#include <Host/FakeSettings.h>
#include <Host/HostTest.h>
#include <IndustryStandard/Q35Smram.h>
#include <Library/CmosLib.h>
#include <Settings.h>

#include "../SmramGatePei.h"

namespace {

using testing::HasSubstr;

constexpr UINT32 kLowRamTop = 0x20000000;  // 512 MiB.

// The host bridge's configuration space, with the locks that QEMU applies.
class Q35HostBridge {
 public:
  explicit Q35HostBridge(UINT16 DeviceId = kQ35DeviceId, UINT8 ExtendedControl = 0x38) {
    Space[2] = static_cast<UINT8>(DeviceId);
    Space[3] = DeviceId >> 8;
    Space[0x9E] = ExtendedControl;
    auto& Ports = Machine().Ports;
    Ports.push_back(
        {0xCF8, 4, [this](UINT64, UINTN) { return mAddress; },
         [this](UINT64, UINTN, UINT64 Value) { mAddress = static_cast<UINT32>(Value); }});
    Ports.push_back(
        {0xCFC, 4, [this](UINT64 Port, UINTN Width) { return Read(Port, Width); },
         [this](UINT64 Port, UINTN Width, UINT64 Value) { Write(Port, Width, Value); }});
    // CMOS: RAM above 16 MiB in 64 KiB units.
    Ports.push_back({kCmosIndexPort, 1, nullptr, [this](UINT64, UINTN, UINT64 Value) {
                       mCmosIndex = static_cast<UINT8>(Value);
                     }});
    Ports.push_back({kCmosDataPort, 1,
                     [this](UINT64, UINTN) -> UINT64 {
                       const UINT32 Units = (kLowRamTop - 16_MiB) / 64_KiB;
                       if (mCmosIndex == kCmosRamAbove16MiB) return Units & 0xFF;
                       return mCmosIndex == kCmosRamAbove16MiB + 1 ? Units >> 8 : 0;
                     },
                     nullptr});
  }

  UINT32 Read32(UINTN Offset) const {
    UINT32 Value;
    std::memcpy(&Value, &Space[Offset], 4);
    return Value;
  }

  std::array<UINT8, 256> Space{};

 private:
  UINTN Offset(UINT64 Port) const { return (mAddress & 0xFC) + (Port & 3); }

  UINT64 Read(UINT64 Port, UINTN Width) const {
    UINT64 Value = 0;
    std::memcpy(&Value, &Space[Offset(Port)], Width);
    return Value;
  }

  void Write(UINT64 Port, UINTN Width, UINT64 Value) {
    for (UINTN Byte = 0; Byte < Width; ++Byte) WriteByte(Offset(Port) + Byte, Value >> (8 * Byte));
  }

  void WriteByte(UINTN Register, UINT8 Value) {
    const bool Locked = (Space[0x9D] & kQ35SmramLock) != 0;
    if (Locked && Register == 0x9D) return;
    if (Locked && Register == 0x9E) Value |= kQ35TsegEnable;
    Space[Register] = Value;
  }

  UINT32 mAddress = 0;
  UINT8 mCmosIndex = 0;
};

class SmramGatePeiTest : public testing::Test {
 protected:
  void SetUp() override {
    StartFakePei();
    mSettings.Values = {{PcdQ35TsegMbytes.Number, 16}, {PcdQ35SmramAtDefaultSmbase.Number, 0}};
    Pei().Install(PCD_PPI::kGuid, &mSettings.Ppi());
  }

  EFI_PEI_MM_ACCESS_PPI& Start() {
    EXPECT_EQ(SmramGatePeiEntryPoint(nullptr, Pei().Services()), EFI_SUCCESS);
    return *const_cast<EFI_PEI_MM_ACCESS_PPI*>(Pei().Find<EFI_PEI_MM_ACCESS_PPI>());
  }

  std::array<EFI_SMRAM_DESCRIPTOR, 2> Map(EFI_PEI_MM_ACCESS_PPI& Access) {
    std::array<EFI_SMRAM_DESCRIPTOR, 2> Ranges{};
    UINTN Size = sizeof Ranges;
    EXPECT_EQ(Access.GetCapabilities(nullptr, &Access, &Size, Ranges.data()), EFI_SUCCESS);
    return Ranges;
  }

  FakeSettings mSettings;
};

TEST_F(SmramGatePeiTest, PutsTsegAtTheTopOfLowRam) {
  struct Case {
    UINT16 Mbytes;
    UINT8 SizeCode;
  };
  for (const Case Each : {Case{16, kQ35TsegSizeExtended}, Case{8, kQ35TsegSize8MiB},
                          Case{2, kQ35TsegSize2MiB}, Case{1, kQ35TsegSize1MiB}}) {
    SCOPED_TRACE(Each.Mbytes);
    SetUp();
    mSettings.Values[PcdQ35TsegMbytes.Number] = Each.Mbytes;
    Q35HostBridge Bridge;
    EFI_PEI_MM_ACCESS_PPI& Access = Start();

    const UINT32 Base = kLowRamTop - Each.Mbytes * 1_MiB;
    EXPECT_EQ(Bridge.Read32(0xAC), Base);
    EXPECT_EQ(Bridge.Read32(0xA4), kLowRamTop);
    EXPECT_EQ(Bridge.Read32(0xA8), kLowRamTop);
    EXPECT_EQ(Bridge.Space[0xB0] | Bridge.Space[0xB1] << 8, (kLowRamTop >> 20) << 4);
    EXPECT_EQ(Bridge.Space[0x52], kQ35GraphicsDisabled);
    EXPECT_EQ(Bridge.Space[0x9E], 0x38 | Each.SizeCode | kQ35TsegEnable);
    EXPECT_EQ(Bridge.Space[0x9D], kQ35SmramEnable);
    EXPECT_FALSE(Access.OpenState);
    EXPECT_FALSE(Access.LockState);

    const auto Ranges = Map(Access);
    constexpr UINT64 kClosed = EFI_SMRAM_CLOSED | EFI_CACHEABLE;
    EXPECT_EQ(Ranges[0].PhysicalStart, Base);
    EXPECT_EQ(Ranges[0].CpuStart, Base);
    EXPECT_EQ(Ranges[0].PhysicalSize, 0x1000U);
    EXPECT_EQ(Ranges[0].RegionState, kClosed | EFI_ALLOCATED);
    EXPECT_EQ(Ranges[1].PhysicalStart, Base + 0x1000);
    EXPECT_EQ(Ranges[1].PhysicalSize, Each.Mbytes * 1_MiB - 0x1000);
    EXPECT_EQ(Ranges[1].RegionState, kClosed);

    const auto Hobs = Pei().GuidHobs(kAcpiVariableGuid);
    ASSERT_EQ(Hobs.size(), 1U);
    ASSERT_EQ(Hobs[0].size(), sizeof(EFI_SMRAM_DESCRIPTOR));
    EXPECT_EQ(std::memcmp(Hobs[0].data(), &Ranges[0], sizeof Ranges[0]), 0);
  }
}

TEST_F(SmramGatePeiTest, OpenCloseAndLockMirrorTheHardware) {
  mSettings.Values[PcdQ35SmramAtDefaultSmbase.Number] = 1;
  Q35HostBridge Bridge;
  EFI_PEI_MM_ACCESS_PPI& Access = Start();
  EXPECT_EQ(Access.Open(nullptr, &Access, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access.Open(nullptr, &Access, 1), EFI_SUCCESS);
  EXPECT_TRUE(Access.OpenState);
  EXPECT_EQ(Map(Access)[1].RegionState, EFI_SMRAM_OPEN | EFI_CACHEABLE);

  EXPECT_EQ(Access.Lock(nullptr, &Access, 0), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Access.OpenState);
  EXPECT_FALSE(Access.LockState);
  EXPECT_EQ(Bridge.Space[0x9D] & kQ35SmramLock, 0);

  EXPECT_EQ(Access.Close(nullptr, &Access, 0), EFI_SUCCESS);
  EXPECT_EQ(Access.Lock(nullptr, &Access, 0), EFI_SUCCESS);
  EXPECT_TRUE(Access.LockState);
  EXPECT_EQ(Bridge.Space[0x9C], kQ35DefaultSmbaseLock);
  EXPECT_EQ(Map(Access)[0].RegionState,
            EFI_SMRAM_CLOSED | EFI_SMRAM_LOCKED | EFI_CACHEABLE | EFI_ALLOCATED);

  EXPECT_EQ(Access.Close(nullptr, &Access, 1), EFI_SUCCESS);
  EXPECT_EQ(Access.Open(nullptr, &Access, 0), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Access.OpenState);
}

TEST_F(SmramGatePeiTest, AShortMapBufferGetsTheSize) {
  Q35HostBridge Bridge;
  EFI_PEI_MM_ACCESS_PPI& Access = Start();
  EFI_SMRAM_DESCRIPTOR Range{};
  UINTN Size = sizeof Range;
  EXPECT_EQ(Access.GetCapabilities(nullptr, &Access, &Size, &Range), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 64U);
  EXPECT_EQ(Range.PhysicalSize, 0U);
}

TEST_F(SmramGatePeiTest, HaltsWithoutSmram) {
  {
    Q35HostBridge Bridge{0x1237};
    EXPECT_ASSERTION(SmramGatePeiEntryPoint(nullptr, Pei().Services()), "0==1");
    EXPECT_THAT(Machine().DebugLog,
                HasSubstr("SmramGatePeiEntryPoint: no SMRAM with host bridge DID=0x1237; only "
                          "DID=0x29C0 (Q35) is supported"));
  }
  Machine().Ports.clear();
  Q35HostBridge Bridge{kQ35DeviceId, 0x18};
  EXPECT_ASSERTION(SmramGatePeiEntryPoint(nullptr, Pei().Services()), "0==1");
  EXPECT_THAT(Machine().DebugLog, HasSubstr("this Q35 implementation lacks SMRAM"));
}

}  // namespace
