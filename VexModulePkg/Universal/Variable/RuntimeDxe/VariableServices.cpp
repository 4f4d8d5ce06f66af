// The four UEFI variable services, with every argument check, in management mode.
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/StringLib.h>
#include <Support/ByteReader.h>

#include "Variable.h"

namespace {

constexpr UINTN kAuthDescriptorSize = 0x230;  // Of a write with 0x10, which carries no payload.
constexpr UINTN kTimeSize = sizeof(EFI_TIME);
constexpr UINTN kMinimumTimeBasedSize = 40;
constexpr UINTN kMinimumCertificateSize = 24;

// Counts the writers between the search and the write; a nested one rereads the append offset.
struct ReentrancyGuard {
  ReentrancyGuard() {
    if (__atomic_add_fetch(&Global().ReentrantState, 1, __ATOMIC_SEQ_CST) > 1)
      Global().NonVolatileLastVariableOffset =
          VariableStore{Global().NvVariableCache}.LastVariableOffset();
  }
  ~ReentrancyGuard() { __atomic_sub_fetch(&Global().ReentrantState, 1, __ATOMIC_SEQ_CST); }
};

EFI_STATUS RefuseSize(const CHAR16* Name, const EFI_GUID& Guid, const CHAR8* Format, UINTN NameSize,
                      UINTN Payload, UINTN Limit) {
  WriteDebugMessage(DEBUG_ERROR, "%a: Failed to set variable '%s' with Guid %g\n",
                    "VariableServiceSetVariable", Name, &Guid);
  WriteDebugMessage(DEBUG_ERROR, Format, NameSize, Payload, Limit, HeaderSize());
  return EFI_INVALID_PARAMETER;
}

}  // namespace

EFI_STATUS EFIAPI VariableServiceGetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             UINT32* Attributes, UINTN* DataSize, void* Data) {
  return ReadVariableFromStores(StoreSet(), VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI VariableServiceGetNextVariableName(UINTN* VariableNameSize, CHAR16* VariableName,
                                                     EFI_GUID* VendorGuid) {
  if (VariableNameSize != nullptr && *VariableNameSize <= 1) return EFI_INVALID_PARAMETER;
  return ReadNextNameFromStores(StoreSet(), VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI VariableServiceSetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             UINT32 Attributes, UINTN DataSize, const void* Data) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  if (VariableName == nullptr || VariableName[0] == 0 || VendorGuid == nullptr)
    return EFI_INVALID_PARAMETER;
  if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  if ((Attributes & ~kVariableAttributesMask) != 0) return EFI_INVALID_PARAMETER;
  if ((Attributes & kAccessBits) == EFI_VARIABLE_RUNTIME_ACCESS) {
    return (Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0 ? EFI_UNSUPPORTED
                                                                       : EFI_INVALID_PARAMETER;
  }
  if ((Attributes & kAuthBits) != 0) {
    if (!Module.AuthSupport) return EFI_INVALID_PARAMETER;
    if ((Attributes & kAuthBits) == kAuthBits) return EFI_UNSUPPORTED;
  } else if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
    return EFI_INVALID_PARAMETER;
  }

  UINTN PayloadSize = DataSize;
  const UINT8* Payload = static_cast<const UINT8*>(Data);
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
    if (DataSize != kAuthDescriptorSize) return EFI_UNSUPPORTED;
    PayloadSize = 0;
  } else if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    if (DataSize < kMinimumTimeBasedSize) return EFI_SECURITY_VIOLATION;
    // The certificate's length is the first field of the certificate behind the time stamp.
    const auto CertificateLength = ByteReader{Payload, DataSize}.ReadAt<UINT32>(kTimeSize);
    if (!CertificateLength || *CertificateLength < kMinimumCertificateSize ||
        *CertificateLength > DataSize - kTimeSize) {
      return EFI_SECURITY_VIOLATION;
    }
    SpeculationFence();
    PayloadSize = DataSize - kTimeSize - *CertificateLength;
  }
  Payload += DataSize - PayloadSize;

  const UINTN NameSize = StrSize(VariableName);
  const auto Sum = CheckedAdd(NameSize, PayloadSize);
  if (!Sum) return EFI_INVALID_PARAMETER;
  const UINTN Total = *Sum;
  const UINTN Header = HeaderSize();
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
    if (Total > kMaxHardwareErrorVariableSize - Header) return EFI_INVALID_PARAMETER;
  } else if ((Attributes & kAuthBits) != 0) {
    if (Total > Module.MaxAuthVariableSize - Header) {
      return RefuseSize(VariableName, *VendorGuid,
                        "NameSize(0x%x) + PayloadSize(0x%x) > MaxAuthVariableSize(0x%x) - "
                        "HeaderSize(0x%x)\n",
                        NameSize, PayloadSize, Module.MaxAuthVariableSize);
    }
  } else if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
    if (Total > Module.MaxVariableSize - Header) {
      return RefuseSize(VariableName, *VendorGuid,
                        "NameSize(0x%x) + PayloadSize(0x%x) > MaxVariableSize(0x%x) - "
                        "HeaderSize(0x%x)\n",
                        NameSize, PayloadSize, Module.MaxVariableSize);
    }
  } else if (Total > Module.MaxVolatileVariableSize - Header) {
    return RefuseSize(VariableName, *VendorGuid,
                      "NameSize(0x%x) + PayloadSize(0x%x) > MaxVolatileVariableSize(0x%x) - "
                      "HeaderSize(0x%x)\n",
                      NameSize, PayloadSize, Module.MaxVolatileVariableSize);
  }

  if (const auto Handled =
          SetVariableCheckHandlerMor(VariableName, *VendorGuid, Attributes, PayloadSize, Payload)) {
    return *Handled;
  }
  RETURN_IF_ERROR(CheckSetVariableRequest(VariableName, *VendorGuid, Attributes, PayloadSize,
                                          Payload, Module.RequestSource));

  const ReentrancyGuard Guard;
  const VariableKey Key{VariableName, *VendorGuid};
  VARIABLE_TRACK Track = FindVariableInStores(StoreSet(true), Key);
  if (Track) {
    const UINT32 Stored = Track.Current.Attributes();
    if (Module.AtRuntime && (Stored & EFI_VARIABLE_RUNTIME_ACCESS) == 0) return EFI_WRITE_PROTECTED;
    if (Attributes != 0 && (Attributes & ~EFI_VARIABLE_APPEND_WRITE) != Stored) {
      WriteDebugMessage(DEBUG_INFO,
                        "[Variable]: Rewritten a preexisting variable(0x%08x) with different "
                        "attributes(0x%08x) - %g:%s\n",
                        Stored, Attributes, VendorGuid, VariableName);
      return EFI_INVALID_PARAMETER;
    }
    // Without the library nobody can prove to hold the key of an authenticated variable, so
    // nobody may change or delete one.
    if (!Module.AuthSupport && (Stored & kAuthBits) != 0) return EFI_WRITE_PROTECTED;
  }
  if (DataSize != 0) {
    RETURN_IF_ERROR(SyncLanguageVariables(VariableName, *VendorGuid, Payload, PayloadSize));
    // Its write may have compacted the store under the track.
    Track = FindVariableInStores(StoreSet(true), Key);
  }
  if (Module.AuthSupport) {
    const EFI_STATUS Status =
        AuthVariableProcess(VariableName, VendorGuid, Data, DataSize, Attributes);
    // The library may have changed SetupMode where it lies, which no write marks.
    ASSERT_SUCCEEDS(MarkRuntimeCache(Module.VolatileCache, Module.VolatileVariableBase->Size));
    return Status;
  }
  return UpdateVariableRecord(VariableName, *VendorGuid, Data, DataSize, Attributes, 0, 0, Track,
                              nullptr);
}

EFI_STATUS EFIAPI MmTrustedSetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                       UINT32 Attributes, UINTN DataSize, const void* Data) {
  Global().RequestSource = kVarCheckTrusted;
  const EFI_STATUS Status =
      VariableServiceSetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
  Global().RequestSource = kVarCheckUntrusted;
  return Status;
}

EFI_STATUS EFIAPI VariableServiceQueryVariableInfo(UINT32 Attributes,
                                                   UINT64* MaximumVariableStorageSize,
                                                   UINT64* RemainingVariableStorageSize,
                                                   UINT64* MaximumVariableSize) {
  const VARIABLE_MODULE_GLOBAL& Module = Global();
  if (MaximumVariableStorageSize == nullptr || RemainingVariableStorageSize == nullptr ||
      MaximumVariableSize == nullptr || Attributes == 0) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINT32 kQueryable = kVariableAttributesMask & ~EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS;
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0 ||
      (Attributes & kQueryable) == 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & kAccessBits) == EFI_VARIABLE_RUNTIME_ACCESS ||
      (Module.AtRuntime && (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) ||
      (Attributes & kHwErrNv) == EFI_VARIABLE_HARDWARE_ERROR_RECORD) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    if (!Module.AuthSupport) return EFI_UNSUPPORTED;
  } else if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
    return EFI_UNSUPPORTED;
  }
  QueryVariableSpace(Attributes, *MaximumVariableStorageSize, *RemainingVariableStorageSize,
                     *MaximumVariableSize);
  return EFI_SUCCESS;
}
