// The configuration database of a host test: plain settings by token number, which read as 0 until
// a test or the code under test sets them. The services are the PPI, for PEI modules, and the
// protocol, for DXE and MM images. Both tables last for the whole process, since the libraries keep
// the first one they find; the fake made last answers, until it is gone.
//
//   FakeSettings Settings;
//   Settings.Values[PcdMaxCpuCount.Number] = 4;
//   Pei().Install(PCD_PPI::kGuid, &Settings.Ppi());
#pragma once

#include <map>
#include <set>

#include <Ppi/Pcd.h>
#include <Protocol/Pcd.h>

class FakeSettings {
 public:
  FakeSettings();
  ~FakeSettings();
  FakeSettings(const FakeSettings&) = delete;
  FakeSettings& operator=(const FakeSettings&) = delete;

  static const PCD_PPI& Ppi();
  static const PCD_PROTOCOL& Protocol();

  std::map<UINTN, UINT64> Values;
  std::set<UINTN> Written;  // The tokens that were set.

 private:
  FakeSettings* mPrevious;
};
