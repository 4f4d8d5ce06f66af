// The MM fixture's system table, and the buffer check as the fixture's SMRAM decides it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <Host/MmTest.h>
#include <Library/DebugLib.h>
#include <Library/SmmMemLib.h>
#include <Protocol/MmEndOfDxe.h>
#include <Protocol/MmReadyToLock.h>

namespace {

HostMm* mMm = nullptr;

}  // namespace

struct HostMmServices {
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, void** Buffer) {
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    *Buffer = std::malloc(std::max<UINTN>(Size, 1));
    if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memset(*Buffer, 0xAF, Size);
    mMm->mBlocks[ToAddress(*Buffer)] = Size;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePool(void* Buffer) {
    if (mMm->mBlocks.erase(ToAddress(Buffer)) == 0) return EFI_INVALID_PARAMETER;
    std::free(Buffer);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS* Memory) {
    if (Type != AllocateAnyPages || Pages == 0) return EFI_UNSUPPORTED;
    void* const Block = std::aligned_alloc(EFI_PAGE_SIZE, PagesToSize(Pages));
    if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
    *Memory = ToAddress(Block);
    mMm->mBlocks[*Memory] = PagesToSize(Pages);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
    const auto Found = mMm->mBlocks.find(Memory);
    if (Found == mMm->mBlocks.end() || Found->second != PagesToSize(Pages)) return EFI_NOT_FOUND;
    mMm->mBlocks.erase(Found);
    std::free(ToPointer(Memory));
    return EFI_SUCCESS;
  }

  static HostMm::Handle* Find(EFI_HANDLE Handle) {
    for (auto& Record : mMm->mHandles) {
      if (Record.get() == Handle) return Record.get();
    }
    return nullptr;
  }

  static void* Lookup(const HostMm::Handle& Record, const EFI_GUID& Guid) {
    for (const auto& Entry : Record.Interfaces) {
      if (Entry.Guid == Guid) return Entry.Pointer;
    }
    return nullptr;
  }

  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                    EFI_INTERFACE_TYPE, void* Interface) {
    if (Handle == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
    HostMm::Handle* Record = nullptr;
    if (*Handle == nullptr) {
      Record = mMm->mHandles.emplace_back(std::make_unique<HostMm::Handle>()).get();
    } else {
      Record = Find(*Handle);
      if (Record == nullptr) return EFI_INVALID_PARAMETER;
      for (const auto& Entry : Record->Interfaces) {
        if (Entry.Guid == *Protocol) return EFI_INVALID_PARAMETER;
      }
    }
    Record->Interfaces.push_back({*Protocol, Interface});
    *Handle = Record;
    // A notification may register others, so the list is walked by index.
    for (UINTN Index = 0; Index < mMm->mNotifications.size(); ++Index) {
      const auto& Notification = *mMm->mNotifications[Index];
      if (Notification.Function != nullptr && Notification.Guid == *Protocol)
        Notification.Function(Protocol, Interface, Record);
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                      void* Interface) {
    HostMm::Handle* const Record = Find(Handle);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    const auto Found = std::ranges::find_if(Record->Interfaces, [&](const auto& Entry) {
      return Entry.Guid == *Protocol && Entry.Pointer == Interface;
    });
    if (Found == Record->Interfaces.end()) return EFI_NOT_FOUND;
    Record->Interfaces.erase(Found);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                          void** Interface) {
    if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
    const HostMm::Handle* const Record = Find(Handle);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    for (const auto& Entry : Record->Interfaces) {
      if (Entry.Guid == *Protocol) {
        *Interface = Entry.Pointer;
        return EFI_SUCCESS;
      }
    }
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol,
                                                  EFI_MM_NOTIFY_FN Function, void** Registration) {
    if (Protocol == nullptr || Registration == nullptr) return EFI_INVALID_PARAMETER;
    if (Function == nullptr) {
      for (auto& Notification : mMm->mNotifications) {
        if (Notification.get() == *Registration) {
          Notification->Function = nullptr;
          return EFI_SUCCESS;
        }
      }
      return EFI_NOT_FOUND;
    }
    auto& Added = mMm->mNotifications.emplace_back(
        std::make_unique<HostMm::Notification>(HostMm::Notification{*Protocol, Function}));
    *Registration = Added.get();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                        void*, UINTN* BufferSize, EFI_HANDLE* Buffer) {
    if (SearchType != ByProtocol || Protocol == nullptr || BufferSize == nullptr)
      return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> Found;
    for (const auto& Record : mMm->mHandles) {
      if (Lookup(*Record, *Protocol) != nullptr) Found.push_back(Record.get());
    }
    if (Found.empty()) return EFI_NOT_FOUND;
    const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
    const UINTN Room = std::exchange(*BufferSize, Needed);
    if (Room < Needed) return EFI_BUFFER_TOO_SMALL;
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    std::ranges::copy(Found, Buffer);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, void*, void** Interface) {
    if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
    for (const auto& Record : mMm->mHandles) {
      if (void* const Found = Lookup(*Record, *Protocol)) {
        *Interface = Found;
        return EFI_SUCCESS;
      }
    }
    *Interface = nullptr;
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_MM_SYSTEM_TABLE*,
                                                     const EFI_GUID* Guid, void* Table, UINTN) {
    if (Guid == nullptr) return EFI_INVALID_PARAMETER;
    auto& Tables = mMm->mTables;
    const auto Found =
        std::ranges::find_if(Tables, [&](const auto& Entry) { return Entry.VendorGuid == *Guid; });
    if (Table == nullptr) {
      if (Found == Tables.end()) return EFI_NOT_FOUND;
      Tables.erase(Found);
    } else if (Found != Tables.end()) {
      Found->VendorTable = Table;
    } else {
      Tables.push_back({*Guid, Table});
    }
    mMm->Table.NumberOfTableEntries = Tables.size();
    mMm->Table.MmConfigurationTable = Tables.data();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI MmiManage(const EFI_GUID* HandlerType, const void* Context,
                                     void* CommBuffer, UINTN* CommBufferSize) {
    EFI_STATUS Result = HandlerType == nullptr ? EFI_WARN_INTERRUPT_SOURCE_QUIESCED : EFI_NOT_FOUND;
    for (UINTN Index = 0; Index < mMm->mHandlers.size(); ++Index) {
      const auto& Handler = *mMm->mHandlers[Index];
      if (Handler.Function == nullptr) continue;
      if (HandlerType == nullptr ? !Handler.Root : Handler.Root || Handler.Guid != *HandlerType)
        continue;
      Result = Handler.Function(mMm->mHandlers[Index].get(), Context, CommBuffer, CommBufferSize);
    }
    return Result;
  }

  static EFI_STATUS EFIAPI MmiHandlerRegister(EFI_MM_HANDLER_ENTRY_POINT Handler,
                                              const EFI_GUID* HandlerType,
                                              EFI_HANDLE* DispatchHandle) {
    if (Handler == nullptr || DispatchHandle == nullptr) return EFI_INVALID_PARAMETER;
    auto& Added = mMm->mHandlers.emplace_back(std::make_unique<HostMm::Handler>(
        HostMm::Handler{HandlerType == nullptr, HandlerType ? *HandlerType : EFI_GUID{}, Handler}));
    *DispatchHandle = Added.get();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI MmiHandlerUnRegister(EFI_HANDLE DispatchHandle) {
    for (auto& Handler : mMm->mHandlers) {
      if (Handler.get() == DispatchHandle && Handler->Function != nullptr) {
        Handler->Function = nullptr;
        return EFI_SUCCESS;
      }
    }
    return EFI_INVALID_PARAMETER;
  }
};

HostMm::HostMm() {
  mMm = this;
  Table.Hdr.Signature = MM_MMST_SIGNATURE;
  Table.Hdr.Revision = EFI_MM_SYSTEM_TABLE_REVISION;
  Table.Hdr.HeaderSize = sizeof Table;
  Table.MmInstallConfigurationTable = HostMmServices::InstallConfigurationTable;
  Table.MmAllocatePool = HostMmServices::AllocatePool;
  Table.MmFreePool = HostMmServices::FreePool;
  Table.MmAllocatePages = HostMmServices::AllocatePages;
  Table.MmFreePages = HostMmServices::FreePages;
  Table.NumberOfCpus = 1;
  Table.MmInstallProtocolInterface = HostMmServices::InstallProtocolInterface;
  Table.MmUninstallProtocolInterface = HostMmServices::UninstallProtocolInterface;
  Table.MmHandleProtocol = HostMmServices::HandleProtocol;
  Table.MmRegisterProtocolNotify = HostMmServices::RegisterProtocolNotify;
  Table.MmLocateHandle = HostMmServices::LocateHandle;
  Table.MmLocateProtocol = HostMmServices::LocateProtocol;
  Table.MmiManage = HostMmServices::MmiManage;
  Table.MmiHandlerRegister = HostMmServices::MmiHandlerRegister;
  Table.MmiHandlerUnRegister = HostMmServices::MmiHandlerUnRegister;
  gMmst = &Table;
}

HostMm::~HostMm() {
  gMmst = nullptr;
  mMm = nullptr;
}

void HostMm::Reboot() {
  mHandles.clear();
  mNotifications.clear();
  mHandlers.clear();
  mTables.clear();
  Table.NumberOfTableEntries = 0;
  Table.MmConfigurationTable = nullptr;
  Table.MmIo = {};
}

EFI_STATUS HostMm::Communicate(const EFI_GUID* Guid, void* Buffer, UINTN& Size) {
  return Table.MmiManage(Guid, nullptr, Buffer, &Size);
}

void HostMm::Signal(const EFI_GUID& Marker) { Install(Marker, nullptr); }
void HostMm::SignalEndOfDxe() { Signal(kMmEndOfDxeProtocolGuid); }
void HostMm::SignalReadyToLock() { Signal(kMmReadyToLockProtocolGuid); }

EFI_HANDLE HostMm::Install(const EFI_GUID& Protocol, void* Interface, EFI_HANDLE Handle) {
  EXPECT_EQ(gMmst->MmInstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface),
            EFI_SUCCESS);
  return Handle;
}

void* HostMm::Locate(const EFI_GUID& Protocol) {
  void* Interface = nullptr;
  gMmst->MmLocateProtocol(&Protocol, nullptr, &Interface);
  return Interface;
}

UINTN HostMm::HandlerCount(const EFI_GUID* Guid) {
  return static_cast<UINTN>(std::ranges::count_if(mMm->mHandlers, [&](const auto& Handler) {
    return Handler->Function != nullptr &&
           (Guid == nullptr ? Handler->Root : !Handler->Root && Handler->Guid == *Guid);
  }));
}

void* HostMm::ConfigurationTable(const EFI_GUID& Guid) {
  for (const auto& Entry : mMm->mTables) {
    if (Entry.VendorGuid == Guid) return Entry.VendorTable;
  }
  return nullptr;
}

bool HostMm::IsInSmram(UINT64 Address, UINT64 Length) const {
  const auto Overlaps = [&](UINT64 Base, UINT64 Size) {
    return Address - Base < Size || (Base >= Address && Base - Address < Length);
  };
  return std::ranges::any_of(
             mBlocks, [&](const auto& Block) { return Overlaps(Block.first, Block.second); }) ||
         std::ranges::any_of(Smram,
                             [&](const Range& Each) { return Overlaps(Each.Base, Each.Size); });
}

bool SmmIsBufferOutsideSmmValid(EFI_PHYSICAL_ADDRESS Buffer, UINT64 Length) {
  if (Length != 0 && Buffer > UINT64_MAX - (Length - 1)) {
    WriteDebugMessage(DEBUG_ERROR, "SmmIsBufferOutsideSmmValid: Overflow\n");
    return false;
  }
  if (mMm->IsInSmram(Buffer, Length)) {
    WriteDebugMessage(DEBUG_ERROR, "SmmIsBufferOutsideSmmValid: Overlap\n");
    return false;
  }
  return true;
}
