// What the fuzz targets share: each is a libFuzzer entry over host code built with the sanitizers,
// and an assertion in the code under test counts as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <Base/Types.h>
#include <Host/FakeHardware.h>

// The input, as the code under test sees outside bytes.
inline std::span<const UINT8> FuzzInput(const uint8_t* Data, size_t Size) {
  return {reinterpret_cast<const UINT8*>(Data), Size};
}

// Forgets the debug log of the last input, which would otherwise grow without end.
inline void StartFuzzInput() { Machine().DebugLog.clear(); }
