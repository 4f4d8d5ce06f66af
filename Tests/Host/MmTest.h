// The fixture for MM drivers, on top of the DXE one:
//
//   corvat_host_test(FlashBlockMmTest PHASE MM SOURCES ... DEPENDS FlashBlockMm MmTest)
//   class FlashBlockMmTest : public MmTest { ... };
//
// gMmst is a system table with pool, pages, a protocol database with notifications, configuration
// tables and MMI handlers. Requests reach the handlers through Communicate, as the foundation hands
// them over. MM pool and pages count as SMRAM, and so do the ranges in Smram: a buffer that touches
// either fails the buffer check, as it would in the guest.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <Host/DxeTest.h>
#include <Host/FakeSettings.h>
#include <Library/MmServicesTableLib.h>
#include <Support/ByteReader.h>

class HostMm {
 public:
  HostMm();
  HostMm(const HostMm&) = delete;
  HostMm& operator=(const HostMm&) = delete;
  ~HostMm();

  // What a reset leaves: no protocols, handlers, notifications or tables. Pool stays allocated.
  void Reboot();

  // Runs the handlers registered for Guid, or the root handlers for nullptr.
  EFI_STATUS Communicate(const EFI_GUID* Guid, void* Buffer, UINTN& Size);
  template <typename Request>
  EFI_STATUS Communicate(const EFI_GUID& Guid, Request& Message, UINTN Size = sizeof(Request)) {
    return Communicate(&Guid, &Message, Size);
  }

  // Installs a marker protocol in the MM database, so that its notifications run.
  static void Signal(const EFI_GUID& Marker);
  static void SignalEndOfDxe();
  static void SignalReadyToLock();

  static EFI_HANDLE Install(const EFI_GUID& Protocol, void* Interface, EFI_HANDLE Handle = nullptr);
  static void* Locate(const EFI_GUID& Protocol);
  static UINTN HandlerCount(const EFI_GUID* Guid);
  static void* ConfigurationTable(const EFI_GUID& Guid);

  struct Range {
    UINT64 Base;
    UINT64 Size;
  };
  std::vector<Range> Smram;

  // The MM pool and page blocks that are held.
  UINTN LiveCount() const { return mBlocks.size(); }
  bool IsInSmram(UINT64 Address, UINT64 Length) const;

  EFI_MM_SYSTEM_TABLE Table{};

 private:
  friend struct HostMmServices;
  struct Interface {
    EFI_GUID Guid;
    void* Pointer;
  };
  struct Handle {
    std::vector<Interface> Interfaces;
  };
  struct Notification {
    EFI_GUID Guid;
    EFI_MM_NOTIFY_FN Function;
  };
  struct Handler {
    bool Root;
    EFI_GUID Guid;
    EFI_MM_HANDLER_ENTRY_POINT Function;
  };
  std::vector<std::unique_ptr<Handle>> mHandles;
  std::vector<std::unique_ptr<Notification>> mNotifications;
  std::vector<std::unique_ptr<Handler>> mHandlers;
  std::vector<EFI_CONFIGURATION_TABLE> mTables;
  std::map<UINT64, UINTN> mBlocks;
};

// Dynamic settings, as an MM driver reads them while it starts: through the DXE database's
// protocol. Unset ones read as 0.
class HostSettings : public FakeSettings {
 public:
  HostSettings();
};

class MmTest : public DxeTest, public HostMm, public HostSettings {};
