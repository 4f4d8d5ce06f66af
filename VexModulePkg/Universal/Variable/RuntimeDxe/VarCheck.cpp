// Properties of variables and the handlers that look into their data. Before the end of DXE they
// are laid down and nothing is checked; from then on they are frozen and every write is checked.
#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Support/ByteReader.h>
#include <Support/PoolPtr.h>
#include <Support/PoolVector.h>

#include "Variable.h"

namespace {

constexpr EFI_GUID kImageSecurityDatabaseGuid = "D719B2CB-3D3A-4596-A3BC-DAD00E67656F"_guid;
constexpr EFI_GUID kHardwareErrorVariableGuid = "414E6BDD-E47B-47CC-B244-BB61020CF516"_guid;
constexpr UINTN kMax = SIZE_MAX;
constexpr UINTN kHexDigits = 4;  // Of a name such as Boot####.

struct VAR_CHECK_VARIABLE_ENTRY {
  EFI_GUID Guid;
  VAR_CHECK_PROPERTY Property;
  PoolPtr<CHAR16> Name;
};

PoolVector<VAR_CHECK_VARIABLE_ENTRY> mEntries;
PoolVector<VAR_CHECK_HANDLER> mHandlers;
bool mVarCheckEndOfDxe = false;

VARIABLE_ENTRY_PROPERTY mWildcards[] = {
    {&kGlobalVariableGuid, u"Boot####", {}},
    {&kGlobalVariableGuid, u"Driver####", {}},
    {&kGlobalVariableGuid, u"SysPrep####", {}},
    {&kGlobalVariableGuid, u"Key####", {}},
    {&kGlobalVariableGuid, u"PlatformRecovery####", {}},
    {&kHardwareErrorVariableGuid, u"HwErrRec####", {}},
};

bool IsHexDigit(CHAR16 Char) { return IsDecimalDigit(Char) || (Char >= u'A' && Char <= u'F'); }

// Name is Pattern with its last four characters as hexadecimal digits.
bool MatchesFamily(const CHAR16* Name, const CHAR16* Pattern) {
  const UINTN Length = StrLen(Pattern);
  if (Length < kHexDigits || StrLen(Name) != Length) return false;
  if (StrnCompare(Name, Pattern, Length - kHexDigits) != 0) return false;
  for (UINTN Index = Length - kHexDigits; Index < Length; ++Index) {
    if (!IsHexDigit(Name[Index])) return false;
  }
  return true;
}

VAR_CHECK_PROPERTY* FindVariableProperty(const CHAR16* Name, const EFI_GUID& Guid, bool Wildcard) {
  for (VAR_CHECK_VARIABLE_ENTRY& Entry : mEntries) {
    if (Entry.Guid == Guid && StrCompare(Entry.Name.Get(), Name) == 0) return &Entry.Property;
  }
  for (VARIABLE_ENTRY_PROPERTY& Entry : mWildcards) {
    if (*Entry.Guid != Guid) continue;
    if (StrCompare(Entry.Name, Name) == 0 || (Wildcard && MatchesFamily(Name, Entry.Name)))
      return &Entry.Property;
  }
  return nullptr;
}

bool IsDeletion(UINT32 Attributes, UINTN DataSize) {
  return ((Attributes & EFI_VARIABLE_APPEND_WRITE) == 0 && DataSize == 0) || Attributes == 0;
}

// The check routines of the UEFI-defined variables.
using CheckRoutine = EFI_STATUS (*)(const VAR_CHECK_PROPERTY& Property, UINTN DataSize,
                                    const UINT8* Data);

EFI_STATUS CheckAsciiString(const VAR_CHECK_PROPERTY&, UINTN DataSize, const UINT8* Data) {
  for (UINTN Index = DataSize; Index-- > 0;) {
    if (Data[Index] == 0) return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS CheckSizeArray(const VAR_CHECK_PROPERTY& Property, UINTN DataSize, const UINT8*) {
  return DataSize % Property.MinSize == 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS CheckKeyOption(const VAR_CHECK_PROPERTY&, UINTN DataSize, const UINT8*) {
  constexpr UINTN kKeyOptionHeader = 10;
  constexpr UINTN kKeySize = 4;
  return DataSize >= kKeyOptionHeader && (DataSize - kKeyOptionHeader) % kKeySize == 0
             ? EFI_SUCCESS
             : EFI_INVALID_PARAMETER;
}

EFI_STATUS CheckDevicePath(const VAR_CHECK_PROPERTY&, UINTN DataSize, const UINT8* Data) {
  return IsDevicePathValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Data), DataSize)
             ? EFI_SUCCESS
             : EFI_INVALID_PARAMETER;
}

// Attributes, the length of the path list, the description, the path list, optional data.
EFI_STATUS CheckLoadOption(const VAR_CHECK_PROPERTY&, UINTN DataSize, const UINT8* Data) {
  constexpr UINTN kDescriptionOffset = 6;
  constexpr UINTN kMinimumPathList = 4;
  const auto PathListLength = ByteReader{Data, DataSize}.ReadAt<UINT16>(sizeof(UINT32));
  if (!PathListLength || *PathListLength < kMinimumPathList) return EFI_INVALID_PARAMETER;
  UINTN Offset = kDescriptionOffset;
  for (;; Offset += sizeof(CHAR16)) {
    if (!FitsWithin(Offset, sizeof(CHAR16), DataSize)) return EFI_INVALID_PARAMETER;
    CHAR16 Char;
    CopyMem(&Char, Data + Offset, sizeof Char);
    if (Char == 0) break;
  }
  Offset += sizeof(CHAR16);
  if (!FitsWithin(Offset, *PathListLength, DataSize)) return EFI_INVALID_PARAMETER;
  return IsDevicePathValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Data + Offset),
                           *PathListLength)
             ? EFI_SUCCESS
             : EFI_INVALID_PARAMETER;
}

struct UEFI_VARIABLE_CHECK_ENTRY {
  const CHAR16* Name;
  UINT32 Attributes;
  UINTN MinSize;
  UINTN MaxSize;
  bool ReadOnly;
  CheckRoutine Check;
};

constexpr UINT32 kBsRt = kVariableBsRt;
constexpr UINT32 kNvBsRt = kVariableNvBsRt;
constexpr UINT32 kNvBsRtTimeAuth =
    kVariableNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

constexpr UEFI_VARIABLE_CHECK_ENTRY kGlobalVariables[] = {
    {u"LangCodes", kBsRt, 1, kMax, false, CheckAsciiString},
    {u"Lang", kNvBsRt, 1, kMax, false, CheckAsciiString},
    {u"Timeout", kNvBsRt, 2, 2, false, nullptr},
    {u"PlatformLangCodes", kBsRt, 1, kMax, false, CheckAsciiString},
    {u"PlatformLang", kNvBsRt, 1, kMax, false, CheckAsciiString},
    {u"ConIn", kNvBsRt, 4, kMax, false, CheckDevicePath},
    {u"ConOut", kNvBsRt, 4, kMax, false, CheckDevicePath},
    {u"ErrOut", kNvBsRt, 4, kMax, false, CheckDevicePath},
    {u"ConInDev", kBsRt, 4, kMax, false, CheckDevicePath},
    {u"ConOutDev", kBsRt, 4, kMax, false, CheckDevicePath},
    {u"ErrOutDev", kBsRt, 4, kMax, false, CheckDevicePath},
    {u"BootOrder", kNvBsRt, 2, kMax, false, CheckSizeArray},
    {u"BootNext", kNvBsRt, 2, 2, false, nullptr},
    {u"BootCurrent", kBsRt, 2, 2, false, nullptr},
    {u"BootOptionSupport", kBsRt, 4, 4, false, nullptr},
    {u"DriverOrder", kNvBsRt, 2, kMax, false, CheckSizeArray},
    {u"SysPrepOrder", kNvBsRt, 2, kMax, false, CheckSizeArray},
    {u"HwErrRecSupport", kNvBsRt, 2, 2, false, nullptr},
    {u"SetupMode", kBsRt, 1, 1, true, nullptr},
    {u"KEK", kNvBsRtTimeAuth, 1, kMax, false, nullptr},
    {u"PK", kNvBsRtTimeAuth, 1, kMax, false, nullptr},
    {u"SignatureSupport", kBsRt, 16, kMax, true, CheckSizeArray},
    {u"SecureBoot", kBsRt, 1, 1, true, nullptr},
    {u"KEKDefault", kBsRt, 1, kMax, true, nullptr},
    {u"PKDefault", kBsRt, 1, kMax, true, nullptr},
    {u"dbDefault", kBsRt, 1, kMax, true, nullptr},
    {u"dbxDefault", kBsRt, 1, kMax, true, nullptr},
    {u"dbtDefault", kBsRt, 1, kMax, true, nullptr},
    {u"OsIndicationsSupported", kBsRt, 8, 8, false, nullptr},
    {u"OsIndications", kNvBsRt, 8, 8, false, nullptr},
    {u"VendorKeys", kBsRt, 1, 1, true, nullptr},
};

constexpr UEFI_VARIABLE_CHECK_ENTRY kGlobalFamilies[] = {
    {u"Boot####", kNvBsRt, 6, kMax, false, CheckLoadOption},
    {u"Driver####", kNvBsRt, 6, kMax, false, CheckLoadOption},
    {u"SysPrep####", kNvBsRt, 6, kMax, false, CheckLoadOption},
    {u"Key####", kNvBsRt, 10, 22, false, CheckKeyOption},
    {u"PlatformRecovery####", kBsRt, 6, kMax, false, CheckLoadOption},
};

constexpr UEFI_VARIABLE_CHECK_ENTRY kImageSecurityVariables[] = {
    {u"db", kNvBsRtTimeAuth, 1, kMax, false, nullptr},
    {u"dbx", kNvBsRtTimeAuth, 1, kMax, false, nullptr},
    {u"dbt", kNvBsRtTimeAuth, 1, kMax, false, nullptr},
};

constexpr UEFI_VARIABLE_CHECK_ENTRY kHardwareErrorVariable = {
    .Name = u"HwErrRec####",
    .Attributes = kVariableNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD,
    .MinSize = 1,
    .MaxSize = kMax};

VAR_CHECK_PROPERTY PropertyOf(const UEFI_VARIABLE_CHECK_ENTRY& Variable) {
  return {.Revision = VAR_CHECK_PROPERTY_REVISION,
          .Property = static_cast<UINT16>(Variable.ReadOnly ? VAR_CHECK_PROPERTY_READ_ONLY : 0),
          .Attributes = Variable.Attributes,
          .MinSize = Variable.MinSize,
          .MaxSize = Variable.MaxSize};
}

const UEFI_VARIABLE_CHECK_ENTRY* FindGlobalVariable(const CHAR16* Name) {
  for (const UEFI_VARIABLE_CHECK_ENTRY& Variable : kGlobalVariables) {
    if (StrCompare(Variable.Name, Name) == 0) return &Variable;
  }
  for (const UEFI_VARIABLE_CHECK_ENTRY& Variable : kGlobalFamilies) {
    if (MatchesFamily(Name, Variable.Name)) return &Variable;
  }
  return nullptr;
}

EFI_STATUS EFIAPI CheckUefiDefinedVariable(const CHAR16* Name, const EFI_GUID* Guid,
                                           UINT32 Attributes, UINTN DataSize, const void* Data) {
  if (IsDeletion(Attributes, DataSize)) return EFI_SUCCESS;
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
      (*Guid != kHardwareErrorVariableGuid || !MatchesFamily(Name, kHardwareErrorVariable.Name))) {
    return EFI_INVALID_PARAMETER;
  }
  const bool InUefiNamespace = *Guid == kGlobalVariableGuid ||
                               *Guid == kImageSecurityDatabaseGuid ||
                               *Guid == kHardwareErrorVariableGuid;
  VAR_CHECK_PROPERTY Property;
  if (InUefiNamespace && VarCheckVariablePropertyGet(Name, Guid, &Property) == EFI_NOT_FOUND) {
    WriteDebugMessage(DEBUG_INFO, "UEFI Variable Check fail %r - %s not in %g namespace\n",
                      EFI_INVALID_PARAMETER, Name, Guid);
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize == 0 || *Guid != kGlobalVariableGuid) return EFI_SUCCESS;
  const UEFI_VARIABLE_CHECK_ENTRY* const Variable = FindGlobalVariable(Name);
  if (Variable == nullptr || Variable->Check == nullptr) return EFI_SUCCESS;
  const EFI_STATUS Status =
      Variable->Check(PropertyOf(*Variable), DataSize, static_cast<const UINT8*>(Data));
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_INFO, "UEFI Variable Check function fail %r - %g:%s\n", Status, Guid,
                      Name);
  }
  return Status;
}

EFI_STATUS VarCheckLibRegisterSetVariableCheckHandler(VAR_CHECK_HANDLER Handler) {
  const EFI_STATUS Status = mHandlers.Append(Handler);
  WriteDebugMessage(DEBUG_INFO, "VarCheckLibRegisterSetVariableCheckHandler - 0x%x %r\n",
                    reinterpret_cast<UINTN>(Handler), Status);
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI VarCheckRegisterSetVariableCheckHandler(VAR_CHECK_HANDLER Handler) {
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  if (mVarCheckEndOfDxe) return EFI_ACCESS_DENIED;
  return VarCheckLibRegisterSetVariableCheckHandler(Handler);
}

EFI_STATUS EFIAPI VarCheckVariablePropertySet(const CHAR16* Name, const EFI_GUID* Guid,
                                              const VAR_CHECK_PROPERTY* Property) {
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr || Property == nullptr ||
      Property->Revision != VAR_CHECK_PROPERTY_REVISION) {
    return EFI_INVALID_PARAMETER;
  }
  if (mVarCheckEndOfDxe) return EFI_ACCESS_DENIED;
  if (VAR_CHECK_PROPERTY* Existing = FindVariableProperty(Name, *Guid, false)) {
    *Existing = *Property;
    return EFI_SUCCESS;
  }
  const UINTN NameSize = StrSize(Name);
  PoolPtr<CHAR16> Copy = PoolPtr<CHAR16>::CopyOf(Name, NameSize);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  return mEntries.Append({*Guid, *Property, std::move(Copy)});
}

EFI_STATUS EFIAPI VarCheckVariablePropertyGet(const CHAR16* Name, const EFI_GUID* Guid,
                                              VAR_CHECK_PROPERTY* Property) {
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr || Property == nullptr)
    return EFI_INVALID_PARAMETER;
  const VAR_CHECK_PROPERTY* const Found = FindVariableProperty(Name, *Guid, true);
  if (Found == nullptr || Found->Revision != VAR_CHECK_PROPERTY_REVISION) return EFI_NOT_FOUND;
  *Property = *Found;
  return EFI_SUCCESS;
}

EFI_STATUS LockVariableRequest(const CHAR16* Name, const EFI_GUID* Guid) {
  VAR_CHECK_PROPERTY Property{.Revision = VAR_CHECK_PROPERTY_REVISION,
                              .Property = VAR_CHECK_PROPERTY_READ_ONLY,
                              .Attributes = 0,
                              .MinSize = 1,
                              .MaxSize = kMax};
  EFI_STATUS Status = VarCheckVariablePropertyGet(Name, Guid, &Property);
  if (!EFI_ERROR(Status)) Property.Property |= VAR_CHECK_PROPERTY_READ_ONLY;
  Status = VarCheckVariablePropertySet(Name, Guid, &Property);
  WriteDebugMessage(DEBUG_INFO, "[Variable] Lock: %g:%s %r\n", Guid, Name, Status);
  return Status;
}

EFI_STATUS CheckSetVariableRequest(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                                   UINTN PayloadSize, const void* Payload, UINT32 RequestSource) {
  if (!mVarCheckEndOfDxe) return EFI_SUCCESS;
  const VAR_CHECK_PROPERTY* const Property = FindVariableProperty(Name, Guid, true);
  if (Property != nullptr && Property->Revision == VAR_CHECK_PROPERTY_REVISION) {
    if ((Property->Property & VAR_CHECK_PROPERTY_READ_ONLY) != 0 &&
        RequestSource != kVarCheckTrusted) {
      WriteDebugMessage(DEBUG_INFO, "Variable Check ReadOnly variable fail %r - %g:%s\n",
                        EFI_WRITE_PROTECTED, &Guid, Name);
      return EFI_WRITE_PROTECTED;
    }
    if (!IsDeletion(Attributes, PayloadSize)) {
      const UINT32 Requested = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
      if (Property->Attributes != 0 && Property->Attributes != Requested) {
        WriteDebugMessage(DEBUG_INFO,
                          "Variable Check Attributes(0x%08x to 0x%08x) fail %r - %g:%s\n",
                          Property->Attributes, Attributes, EFI_INVALID_PARAMETER, &Guid, Name);
        return EFI_INVALID_PARAMETER;
      }
      if (PayloadSize != 0 &&
          (PayloadSize < Property->MinSize || PayloadSize > Property->MaxSize)) {
        WriteDebugMessage(
            DEBUG_INFO, "Variable Check DataSize fail(0x%x not in 0x%x - 0x%x) %r - %g:%s\n",
            PayloadSize, Property->MinSize, Property->MaxSize, EFI_INVALID_PARAMETER, &Guid, Name);
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  for (const VAR_CHECK_HANDLER Handler : mHandlers) {
    const EFI_STATUS Status = Handler(Name, &Guid, Attributes, PayloadSize, Payload);
    if (EFI_ERROR(Status)) {
      WriteDebugMessage(DEBUG_INFO, "Variable Check handler fail %r - %g:%s\n", Status, &Guid,
                        Name);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

void VarCheckRegisterUefiVariables() {
  const auto Set = [](const UEFI_VARIABLE_CHECK_ENTRY& Variable, const EFI_GUID& Guid) {
    const VAR_CHECK_PROPERTY Property = PropertyOf(Variable);
    ASSERT_SUCCEEDS(VarCheckVariablePropertySet(Variable.Name, &Guid, &Property));
  };
  for (const UEFI_VARIABLE_CHECK_ENTRY& Variable : kGlobalVariables)
    Set(Variable, kGlobalVariableGuid);
  for (const UEFI_VARIABLE_CHECK_ENTRY& Variable : kGlobalFamilies)
    Set(Variable, kGlobalVariableGuid);
  for (const UEFI_VARIABLE_CHECK_ENTRY& Variable : kImageSecurityVariables)
    Set(Variable, kImageSecurityDatabaseGuid);
  Set(kHardwareErrorVariable, kHardwareErrorVariableGuid);
  if (!mVarCheckEndOfDxe)
    ASSERT_SUCCEEDS(VarCheckLibRegisterSetVariableCheckHandler(CheckUefiDefinedVariable));
}

void VarCheckOnEndOfDxe() { mVarCheckEndOfDxe = true; }

// A reset, for the next start of the image in host tests as in a new boot.
void VarCheckReset() {
  mEntries.Clear();
  mHandlers.Clear();
  mVarCheckEndOfDxe = false;
  for (VARIABLE_ENTRY_PROPERTY& Entry : mWildcards) Entry.Property = {};
}
