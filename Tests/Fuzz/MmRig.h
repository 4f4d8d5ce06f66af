// An MM driver's host fixture, started once for the whole run: the fixtures are GoogleTest ones,
// and their globals last as long as the process. Each input is one request through the
// foundation's hand-over, in a buffer outside SMRAM: as the operating system would send it after
// the end of DXE and ready-to-lock, or for the drivers that serve DXE's requests, before.
#pragma once

#include <vector>

#include <Host/MmTest.h>

#include "FuzzTarget.h"

template <typename Fixture>
class MmRig : public Fixture {
 public:
  void TestBody() override {}

  // The first input starts the driver; StartDriver runs in the fixture's context.
  enum class Phase { Dxe, OsRuntime };
  template <typename Start>
  static MmRig& Once(Phase When, Start&& StartDriver) {
    static MmRig* const Rig = [&] {
      auto* Made = new MmRig;
      StartDriver(*Made);
      if (When == Phase::OsRuntime) {
        HostMm::SignalEndOfDxe();
        HostMm::SignalReadyToLock();
      }
      return Made;
    }();
    return *Rig;
  }

  void Send(const EFI_GUID& Handler, std::span<const UINT8> Request) {
    mBuffer.assign(Request.begin(), Request.end());
    UINTN Size = mBuffer.size();
    this->Communicate(&Handler, mBuffer.empty() ? nullptr : mBuffer.data(), Size);
  }

 private:
  std::vector<UINT8> mBuffer;
};
