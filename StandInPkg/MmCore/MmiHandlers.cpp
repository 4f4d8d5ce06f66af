#include "MmiHandlers.h"

#include <new>

#include <Library/AllocationLib.h>
#include <Support/List.h>

namespace MmCore {
namespace {

constexpr UINT32 kHandlerSignature = MakeSignature("mmih");

struct MmiHandler {
  UINT32 Signature;
  LIST_NODE Link;
  bool IsRoot;
  EFI_GUID Type;
  EFI_MM_HANDLER_ENTRY_POINT Entry;
  UINT64 Serial;
};

constinit List<&MmiHandler::Link> mHandlers;
constinit UINT64 mLastSerial = 0;

bool Handles(const MmiHandler& Handler, const EFI_GUID* Type) {
  return Type == nullptr ? Handler.IsRoot : !Handler.IsRoot && Handler.Type == *Type;
}

// The handler registered next after Serial, or nullptr. Found afresh after each call, since the
// handler that ran may have unregistered any of them.
MmiHandler* NextAfter(UINT64 Serial, const EFI_GUID* Type) {
  return mHandlers.FindIf(
      [&](const MmiHandler& Handler) { return Handler.Serial > Serial && Handles(Handler, Type); });
}

}  // namespace

EFI_STATUS EFIAPI MmiHandlerRegister(EFI_MM_HANDLER_ENTRY_POINT Handler,
                                     const EFI_GUID* HandlerType, EFI_HANDLE* DispatchHandle) {
  if (Handler == nullptr || DispatchHandle == nullptr) return EFI_INVALID_PARAMETER;
  void* const Storage = AllocPool(sizeof(MmiHandler));
  if (Storage == nullptr) return EFI_OUT_OF_RESOURCES;
  auto* const Record = new (Storage) MmiHandler{
      .Signature = kHandlerSignature,
      .Link = {},
      .IsRoot = HandlerType == nullptr,
      .Type = HandlerType != nullptr ? *HandlerType : EFI_GUID{},
      .Entry = Handler,
      .Serial = ++mLastSerial,
  };
  mHandlers.PushBack(*Record);
  *DispatchHandle = Record;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MmiHandlerUnRegister(EFI_HANDLE DispatchHandle) {
  MmiHandler* const Record =
      mHandlers.FindIf([&](const MmiHandler& Handler) { return &Handler == DispatchHandle; });
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  mHandlers.Remove(*Record);
  Record->Signature = 0;
  ReleasePool(Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MmiManage(const EFI_GUID* HandlerType, const void* Context, void* CommBuffer,
                            UINTN* CommBufferSize) {
  const EFI_GUID* const Type = HandlerType;
  bool Handled = false;
  bool Pending = false;
  for (MmiHandler* Handler = NextAfter(0, Type); Handler != nullptr;) {
    const UINT64 Serial = Handler->Serial;
    const EFI_STATUS Status = Handler->Entry(Handler, Context, CommBuffer, CommBufferSize);
    if (Status == EFI_INTERRUPT_PENDING) return EFI_INTERRUPT_PENDING;
    Handled |= Status == EFI_SUCCESS || Status == EFI_WARN_INTERRUPT_SOURCE_QUIESCED;
    Pending |= Status == EFI_WARN_INTERRUPT_SOURCE_PENDING;
    Handler = NextAfter(Serial, Type);
  }
  if (Handled) return EFI_SUCCESS;
  return Pending ? EFI_WARN_INTERRUPT_SOURCE_PENDING : EFI_NOT_FOUND;
}

}  // namespace MmCore
