// A QEMU guest for BoardInitPei on the host: CMOS, PCI configuration space with the Q35 or i440FX
// host bridge, the CPU hot-plug block, fw_cfg, MTRRs, a DXE volume header, the configuration
// database and the PEI services.
#pragma once

#include <map>
#include <set>

#include <Host/FakeFwCfg.h>
#include <Host/FakeHardware.h>
#include <Host/FakePeiServices.h>
#include <Host/FakeSettings.h>
#include <Host/HostTest.h>
#include <IndustryStandard/E820.h>
#include <Library/CmosLib.h>
#include <Library/HobLib.h>
#include <Library/MtrrLib.h>
#include <Platform/Chipset.h>
#include <Settings.h>

#include "../Platform.h"

struct GuestConfig {
  UINT16 HostBridge = kQ35DeviceId;
  UINT64 LowRam = 512_MiB;  // Up to 4 GiB, TSEG included.
  UINT64 HighRam = 0;
  UINT16 BootCpus = 2;
  UINT16 PossibleCpus = 2;
  UINT16 EnabledCpus = 0;  // In the hot-plug block; 0 for as many as BootCpus.
  bool FwCfg = true;
  bool LegacyHotplug = false;
  UINT16 ExtendedTsegMb = 16;  // 0: the host bridge offers none.
  bool SmramAtDefaultSmbase = true;
  bool S3Offered = false;
  bool Waking = false;  // CMOS says the guest went to sleep.
};

class BoardTest : public testing::Test {
 protected:
  // Builds the machine; the test may add to it before Run.
  void Boot(const GuestConfig& Config = {});
  void Run();

  // Replaces the table that QEMU would give, which holds low and high RAM.
  void SetE820(const std::vector<E820_ENTRY>& Entries);
  void SetE820Bytes(std::vector<UINT8> Bytes);

  UINT64 Setting(UINTN Token) const;
  template <typename T>
  T Setting(PcdToken<T> Token) const {
    return static_cast<T>(Setting(Token.Number));
  }
  bool WasSet(UINTN Token) const { return mSettings.Written.contains(Token); }
  template <typename T>
  bool WasSet(PcdToken<T> Token) const {
    return WasSet(Token.Number);
  }

  struct Resource {
    UINT32 Type;
    UINT32 Attributes;
    UINT64 Base;
    UINT64 Length;
    friend bool operator==(const Resource&, const Resource&) = default;
  };
  struct Allocation {
    UINT64 Base;
    UINT64 Length;
    UINT32 Type;
    friend bool operator==(const Allocation&, const Allocation&) = default;
  };
  std::vector<Resource> Resources() const;
  std::vector<Allocation> Allocations() const;

  // The cache type that the MTRRs give an address.
  UINT8 CacheType(UINT64 Address) const;

  UINT8 Cmos(UINT8 Index) const { return mCmos[Index]; }
  UINT32 PciRegister32(UINTN Address) const;

  FakePeiServices Pei;
  std::optional<FakeFwCfg> FwCfg;

 private:
  void AddCmos(const GuestConfig& Config);
  void AddPci(const GuestConfig& Config);
  void AddHotplug(const GuestConfig& Config);
  void AddPcd();

  std::array<UINT8, 128> mCmos{};
  UINT8 mCmosIndex = 0;
  std::map<UINTN, UINT8> mPci;  // By byte address.
  UINT32 mPciAddress = 0;
  UINT32 mHotplugSelector = 0;
  bool mModernHotplug = false;
  FakeSettings mSettings;
  std::optional<std::vector<UINT8>> mE820;
  GuestConfig mConfig;
};

inline constexpr UINT32 kRamAttributes = 0x3C07;
inline constexpr UINT32 kMmioAttributes = 0x407;
