// The fixture for DXE drivers and applications:
//
//   corvat_host_test(MemDiskTest PHASE DXE SOURCES ... DEPENDS MemDiskDxe DxeTest)
//   class MemDiskTest : public DxeTest { ... };
//
// gST, gBS, gRT and gImageHandle are set. Priorities, events, timers, the handle database, the
// driver model and the configuration tables are the core's own. Memory comes from the host,
// variables live in a map, and time passes only when somebody asks. The image services answer
// EFI_UNSUPPORTED and there is no console; a test that needs either puts its own into the tables.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Library/UefiLib.h>
#include <Pi/DxeServices.h>
#include <Protocol/LoadedImage.h>
#include <Support/ByteReader.h>

// Pool and pages. Pool is filled with a pattern, and the sanitizers watch its bounds.
class HostMemory {
 public:
  // Lets Successes more allocations through, fails the next, and then works again. The core's own
  // records count too, so installing a protocol or creating an event can be made to fail.
  void FailAfter(UINTN Successes) { mUntilFailure = Successes; }
  // Disarms FailAfter, and returns whether its failure happened.
  bool StopFailing();
  // Pool buffers and pages larger than this fail; a test lowers it to refuse large buffers only.
  UINTN Largest = UINTN{1} << 30;

  // Pool buffers and pages that callers hold. The core's own records do not count.
  UINTN LiveCount() const { return mPool.size() + mPages.size(); }
  std::optional<EFI_MEMORY_TYPE> TypeOf(const void* Buffer) const;

  // GetMemoryMap gives these, then the pool buffers and pages that are not boot-services data.
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;

 private:
  friend struct HostMemoryServices;
  struct Block {
    EFI_MEMORY_TYPE Type;
    UINTN Size;
  };

  std::map<UINT64, Block> mPool;
  std::map<UINT64, EFI_MEMORY_TYPE> mPages;
  std::optional<UINTN> mUntilFailure;
  bool mHasFailed = false;
};

// Variables without authentication or limits. They are listed in the order of their creation.
class HostVariables {
 public:
  static constexpr UINT32 kLasting = kVariableNvBsRt;
  struct Variable {
    std::u16string Name;
    EFI_GUID Vendor;
    UINT32 Attributes;
    std::vector<UINT8> Data;
  };

  void Set(const CHAR16* Name, const EFI_GUID& Vendor, ByteSpan Data, UINT32 Attributes = kLasting);
  std::optional<std::vector<UINT8>> Get(const CHAR16* Name, const EFI_GUID& Vendor);
  Variable* Find(const CHAR16* Name, const EFI_GUID& Vendor);

  std::vector<Variable> All;
  // When set, it sees every SetVariable first, and an error that it returns refuses the write.
  std::function<EFI_STATUS(std::u16string_view Name)> BeforeWrite;
};

// The firmware around the code under test. There is one in a process.
class HostDxe {
 public:
  static constexpr std::chrono::milliseconds kTick{10};

  HostDxe();
  HostDxe(const HostDxe&) = delete;
  HostDxe& operator=(const HostDxe&) = delete;

  // These return the handle, which is a new one unless given.
  static EFI_HANDLE Install(const EFI_GUID& Protocol, const void* Interface,
                            EFI_HANDLE Handle = nullptr);
  template <typename Protocol>
    requires requires { Protocol::kGuid; }
  static EFI_HANDLE Install(const Protocol& Interface, EFI_HANDLE Handle = nullptr) {
    return Install(Protocol::kGuid, &Interface, Handle);
  }
  static EFI_HANDLE NewHandle();

  static void SignalGroup(const EFI_GUID& Group);

  // Timers fire tick by tick. Stall and a WaitForEvent that has to wait also let time pass.
  void AdvanceTime(std::chrono::microseconds Duration);
  std::chrono::microseconds Elapsed() const { return mElapsed; }
  // GetNextMonotonicCount goes on from Count, as on a boot that goes the same way as the last.
  void RewindMonotonicCount(UINT64 Count) { mMonotonicCount = Count; }

  HostMemory Memory;
  HostVariables Variables;
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage{};  // On gImageHandle.
  EFI_DXE_SERVICES DxeServices{};           // Dispatch finds nothing; the maps are unsupported.
  EFI_TIME Clock{.Year = 2024,
                 .Month = 5,
                 .Day = 17,
                 .Hour = 12,
                 .Minute = 34,
                 .Second = 56,
                 .Pad1 = 0,
                 .Nanosecond = 0,
                 .TimeZone = EFI_UNSPECIFIED_TIMEZONE,
                 .Daylight = 0,
                 .Pad2 = 0};           // GetTime and SetTime. It stands still.
  std::vector<EFI_RESET_TYPE> Resets;  // ResetSystem notes the call and returns.
  UINTN WatchdogSeconds = 0;
  std::function<void()> OnIdle;  // Before each tick that WaitForEvent waits.

 private:
  friend struct HostServices;

  EFI_SYSTEM_TABLE mSystemTable{};
  EFI_BOOT_SERVICES mBootServices{};
  EFI_RUNTIME_SERVICES mRuntimeServices{};
  std::chrono::microseconds mElapsed{};
  UINT64 mMonotonicCount = 0;
};

class DxeTest : public testing::Test, public HostDxe {};
