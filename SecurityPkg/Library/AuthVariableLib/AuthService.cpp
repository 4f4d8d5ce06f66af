// The secure-boot state: the platform mode, the variables that publish it, and who may write PK,
// KEK, db, dbx and dbt.
//
//   PK            setup mode: signed by the certificate it carries; user mode: signed by the
//                 current PK. Enrolling it enters user mode, deleting it setup mode.
//   KEK           setup mode: unsigned; user mode: signed by PK.
//   db, dbx, dbt  setup mode: unsigned; user mode: signed by PK or by a KEK certificate.
//
// In custom mode all five are written unsigned, and the vendor keys count as modified.
#include <algorithm>
#include <iterator>

#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Support/PoolPtr.h>

#include "AuthServiceInternal.h"

AUTH_LIBRARY_STATE mAuth{};

namespace {

constexpr UINTN kCertDbVolatileNameSize = sizeof(EFI_CERT_DB_VOLATILE_NAME);
constexpr UINT32 kEmptyCertDb = sizeof(UINT32);

constexpr EFI_GUID kSupportedSignatures[] = {EFI_CERT_SHA1_GUID, EFI_CERT_SHA256_GUID,
                                             EFI_CERT_RSA2048_GUID, EFI_CERT_X509_GUID};

constexpr VARIABLE_ENTRY_PROPERTY kPropertyEntries[] = {
    {&kSecureBootEnableVendorGuid,
     EFI_SECURE_BOOT_ENABLE_NAME,
     {VAR_CHECK_PROPERTY_REVISION, 0, kVariableNvBs, 1, 1}},
    {&kCustomModeVendorGuid,
     EFI_CUSTOM_MODE_NAME,
     {VAR_CHECK_PROPERTY_REVISION, 0, kVariableNvBs, 1, 1}},
    {&kVendorKeysNvVendorGuid,
     EFI_VENDOR_KEYS_NV_VARIABLE_NAME,
     {VAR_CHECK_PROPERTY_REVISION, VAR_CHECK_PROPERTY_READ_ONLY, kCertDbAttributes, 1, 1}},
    {&kCertDbVendorGuid,
     EFI_CERT_DB_NAME,
     {VAR_CHECK_PROPERTY_REVISION, VAR_CHECK_PROPERTY_READ_ONLY, kCertDbAttributes, 4, SIZE_MAX}},
    {&kCertDbVendorGuid,
     EFI_CERT_DB_VOLATILE_NAME,
     {VAR_CHECK_PROPERTY_REVISION, VAR_CHECK_PROPERTY_READ_ONLY, kCertDbVolatileAttributes, 4,
      SIZE_MAX}},
};

// For a runtime service that converts pointers; the MM variable services convert none.
void** mAddressPointers[9];

EFI_STATUS WriteByte(const CHAR16* Name, const EFI_GUID& Guid, UINT8 Value, UINT32 Attributes) {
  return AuthLibUpdateVariable(Name, Guid, AsBytes(&Value, 1), Attributes);
}

void PrintValue(const CHAR16* Name, UINT8 Value) {
  WriteDebugMessage(DEBUG_INFO, "Variable %s is %x\n", Name, Value);
}

std::optional<UINT8> FirstByteOf(const CHAR16* Name, const EFI_GUID& Guid) {
  FOUND_VARIABLE Found;
  if (EFI_ERROR(AuthLibFindVariable(Name, Guid, Found)) || Found.Data.empty()) return std::nullopt;
  return Found.Data[0];
}

bool CustomModeActive() {
  return FirstByteOf(EFI_CUSTOM_MODE_NAME, kCustomModeVendorGuid) == CUSTOM_SECURE_BOOT_MODE;
}

EFI_STATUS VendorKeysMarkModified() {
  if (mAuth.VendorKeysValid == VENDOR_KEYS_MODIFIED) return EFI_SUCCESS;
  mAuth.VendorKeysValid = VENDOR_KEYS_MODIFIED;
  RETURN_IF_ERROR(WriteByte(EFI_VENDOR_KEYS_NV_VARIABLE_NAME, kVendorKeysNvVendorGuid,
                            mAuth.VendorKeysValid, kVendorKeysNvAttributes));
  return WriteByte(EFI_VENDOR_KEYS_VARIABLE_NAME, kGlobalVariableGuid, mAuth.VendorKeysValid,
                   kVariableBsRt);
}

// SetupMode changes where it lies: after exit of boot services a volatile variable can no longer
// be written, yet the mode must still follow PK. The variable services renew the volatile cache
// after every process call.
EFI_STATUS PlatformModeUpdate(UINT8 Mode) {
  FOUND_VARIABLE SetupMode;
  RETURN_IF_ERROR(AuthLibFindVariable(EFI_SETUP_MODE_NAME, kGlobalVariableGuid, SetupMode));
  mAuth.PlatformMode = Mode;
  if (!SetupMode.Data.empty()) *const_cast<UINT8*>(SetupMode.Data.data()) = Mode;
  if (AuthLibAtRuntime()) return EFI_SUCCESS;  // SecureBoot is fixed once the OS runs.

  FOUND_VARIABLE Ignored;
  UINT8 SecureBoot = 0;
  if (!EFI_ERROR(AuthLibFindVariable(EFI_SECURE_BOOT_MODE_NAME, kGlobalVariableGuid, Ignored))) {
    if (Mode != USER_MODE && Mode != SETUP_MODE) return EFI_NOT_FOUND;
    SecureBoot = Mode == USER_MODE ? 1 : 0;
  }
  RETURN_IF_ERROR(
      WriteByte(EFI_SECURE_BOOT_MODE_NAME, kGlobalVariableGuid, SecureBoot, kVariableBsRt));
  if (SecureBoot == 1) {
    return WriteByte(EFI_SECURE_BOOT_ENABLE_NAME, kSecureBootEnableVendorGuid, SECURE_BOOT_ENABLE,
                     kVariableNvBs);
  }
  if (EFI_ERROR(
          AuthLibFindVariable(EFI_SECURE_BOOT_ENABLE_NAME, kSecureBootEnableVendorGuid, Ignored))) {
    return EFI_SUCCESS;
  }
  return AuthLibUpdateVariable(EFI_SECURE_BOOT_ENABLE_NAME, kSecureBootEnableVendorGuid, {},
                               kVariableNvBs);
}

// A key database written without a signature, as setup and custom mode allow. Deleted tells
// whether the write removed the variable; an empty append removes nothing.
EFI_STATUS DirectWrite(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data, UINT32 Attributes,
                       bool& Deleted) {
  ByteReader Reader{Data};
  const auto Descriptor = Reader.Read<EFI_VARIABLE_AUTHENTICATION_2>();
  const UINT64 Certificate = Descriptor ? Descriptor->AuthInfo.Hdr.dwLength : 0;
  if (!Descriptor || !Reader.Seek(sizeof(EFI_TIME) + Certificate)) return EFI_INVALID_PARAMETER;
  const ByteSpan Payload = Reader.Rest();
  if (!Payload.empty()) RETURN_IF_ERROR(SignatureListFormatCheck(Name, Guid, Payload));
  RETURN_IF_ERROR(
      AuthLibUpdateVariableWithTime(Name, Guid, Payload, Attributes, Descriptor->TimeStamp));
  Deleted = Payload.empty() && (Attributes & EFI_VARIABLE_APPEND_WRITE) == 0;
  return EFI_SUCCESS;
}

EFI_STATUS SecureBootKeyVariableProcess(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data,
                                        UINT32 Attributes, bool IsPk) {
  const bool InSetupMode = mAuth.PlatformMode == SETUP_MODE;
  bool Deleted = false;
  if (CustomModeActive() || (InSetupMode && !IsPk)) {
    RETURN_IF_ERROR(DirectWrite(Name, Guid, Data, Attributes, Deleted));
    if (!InSetupMode || IsPk) RETURN_IF_ERROR(VendorKeysMarkModified());
  } else {
    // A new PK must prove that its owner holds the key it carries.
    const TRUST_ANCHOR_KIND Kind = InSetupMode ? TRUST_ANCHOR_KIND::Payload : TRUST_ANCHOR_KIND::Pk;
    RETURN_IF_ERROR(TimeBasedPayloadVerifyAndUpdate(Name, Guid, Data, Attributes, Kind, &Deleted));
  }
  if (!IsPk) return EFI_SUCCESS;
  if (InSetupMode && !Deleted) return PlatformModeUpdate(USER_MODE);
  if (!InSetupMode && Deleted) return PlatformModeUpdate(SETUP_MODE);
  return EFI_SUCCESS;
}

EFI_STATUS ImageDbVariableProcess(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data,
                                  UINT32 Attributes) {
  if (mAuth.PlatformMode == USER_MODE && !CustomModeActive()) {
    return TimeBasedPayloadVerifyAndUpdate(Name, Guid, Data, Attributes, TRUST_ANCHOR_KIND::Kek,
                                           nullptr);
  }
  bool Deleted = false;
  RETURN_IF_ERROR(DirectWrite(Name, Guid, Data, Attributes, Deleted));
  if (mAuth.PlatformMode != SETUP_MODE) return VendorKeysMarkModified();
  return EFI_SUCCESS;
}

// Steps 4 and 5 of the start: the user's switch, and whether secure boot is in force.
EFI_STATUS InitializeSecureBoot() {
  UINT8 Enable = SECURE_BOOT_DISABLE;
  if (const auto Stored = FirstByteOf(EFI_SECURE_BOOT_ENABLE_NAME, kSecureBootEnableVendorGuid)) {
    if (mAuth.PlatformMode == USER_MODE) Enable = *Stored;
  } else if (mAuth.PlatformMode == USER_MODE) {
    Enable = SECURE_BOOT_ENABLE;
    RETURN_IF_ERROR(
        WriteByte(EFI_SECURE_BOOT_ENABLE_NAME, kSecureBootEnableVendorGuid, Enable, kVariableNvBs));
  }
  const UINT8 SecureBoot = Enable == SECURE_BOOT_ENABLE && mAuth.PlatformMode == USER_MODE;
  RETURN_IF_ERROR(
      WriteByte(EFI_SECURE_BOOT_MODE_NAME, kGlobalVariableGuid, SecureBoot, kVariableBsRt));
  PrintValue(EFI_SETUP_MODE_NAME, mAuth.PlatformMode);
  PrintValue(EFI_SECURE_BOOT_MODE_NAME, SecureBoot);
  PrintValue(EFI_SECURE_BOOT_ENABLE_NAME, Enable);
  return EFI_SUCCESS;
}

EFI_STATUS InitializeCertDbs() {
  FOUND_VARIABLE CertDb;
  const UINT32 Empty = kEmptyCertDb;
  if (EFI_ERROR(AuthLibFindVariable(EFI_CERT_DB_NAME, kCertDbVendorGuid, CertDb))) {
    RETURN_IF_ERROR(AuthLibUpdateVariable(EFI_CERT_DB_NAME, kCertDbVendorGuid, BytesOf(Empty),
                                          kCertDbAttributes));
  } else if (const EFI_STATUS Status = CertDbClean(); EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "Clean up CertDB fail! Status %x\n", Status);
    return Status;
  }
  // Volatile private variables are re-created, and re-pinned, in every boot.
  return AuthLibUpdateVariable(EFI_CERT_DB_VOLATILE_NAME, kCertDbVendorGuid, BytesOf(Empty),
                               kCertDbVolatileAttributes);
}

EFI_STATUS InitializeVendorKeys() {
  if (const auto Stored = FirstByteOf(EFI_VENDOR_KEYS_NV_VARIABLE_NAME, kVendorKeysNvVendorGuid)) {
    mAuth.VendorKeysValid = *Stored;
  } else {
    mAuth.VendorKeysValid = VENDOR_KEYS_VALID;
    RETURN_IF_ERROR(WriteByte(EFI_VENDOR_KEYS_NV_VARIABLE_NAME, kVendorKeysNvVendorGuid,
                              mAuth.VendorKeysValid, kVendorKeysNvAttributes));
  }
  RETURN_IF_ERROR(WriteByte(EFI_VENDOR_KEYS_VARIABLE_NAME, kGlobalVariableGuid,
                            mAuth.VendorKeysValid, kVariableBsRt));
  PrintValue(EFI_VENDOR_KEYS_VARIABLE_NAME, mAuth.VendorKeysValid);
  return EFI_SUCCESS;
}

void FillOut(AUTH_VARIABLE_CONTEXT_OUT& Out) {
  AUTH_VARIABLE_CONTEXT_IN* const In = const_cast<AUTH_VARIABLE_CONTEXT_IN*>(mAuth.Context);
  const auto Slot = [](auto& Pointer) { return static_cast<void**>(static_cast<void*>(&Pointer)); };
  void** const Pointers[] = {
      Slot(mAuth.CertDbBuffer),   Slot(mAuth.Sha256Context),     Slot(mAuth.Context),
      Slot(In->FindVariable),     Slot(In->FindNextVariable),    Slot(In->UpdateVariable),
      Slot(In->GetScratchBuffer), Slot(In->CheckRemainingSpace), Slot(In->AtRuntime)};
  static_assert(std::size(Pointers) == std::size(mAddressPointers));
  std::ranges::copy(Pointers, mAddressPointers);
  Out = {.Revision = AUTH_VARIABLE_CONTEXT_REVISION,
         .StructSize = sizeof(AUTH_VARIABLE_CONTEXT_OUT),
         .PropertyEntries = kPropertyEntries,
         .PropertyEntryCount = std::size(kPropertyEntries),
         .AddressPointers = mAddressPointers,
         .AddressPointerCount = std::size(mAddressPointers)};
}

}  // namespace

EFI_STATUS AuthLibFindVariable(const CHAR16* Name, const EFI_GUID& Guid, FOUND_VARIABLE& Found) {
  AUTH_VARIABLE_INFO Info{.VariableName = Name, .VendorGuid = &Guid};
  Found = {};
  RETURN_IF_ERROR(mAuth.Context->FindVariable(Name, &Guid, &Info));
  Found.Data = AsBytes(Info.Data, Info.DataSize);
  Found.Attributes = Info.Attributes;
  if (Info.TimeStamp != nullptr) CopyMem(&Found.TimeStamp, Info.TimeStamp, sizeof(EFI_TIME));
  return EFI_SUCCESS;
}

EFI_STATUS AuthLibUpdateVariable(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data,
                                 UINT32 Attributes) {
  const AUTH_VARIABLE_INFO Info{.VariableName = Name,
                                .VendorGuid = &Guid,
                                .Attributes = Attributes,
                                .DataSize = Data.size(),
                                .Data = Data.data()};
  return mAuth.Context->UpdateVariable(&Info);
}

EFI_STATUS AuthLibUpdateVariableWithTime(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data,
                                         UINT32 Attributes, const EFI_TIME& TimeStamp) {
  PoolPtr<UINT8> Filtered;
  FOUND_VARIABLE Existing;
  if ((Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 && !Data.empty() &&
      (IsVariable(Name, Guid, EFI_KEY_EXCHANGE_KEY_NAME, kGlobalVariableGuid) ||
       IsImageDatabase(Name, Guid)) &&
      !EFI_ERROR(AuthLibFindVariable(Name, Guid, Existing))) {
    // Without room for the filtered copy the lists go in as they came.
    Filtered.Reset(static_cast<UINT8*>(AllocPool(Data.size())));
    if (Filtered)
      Data = {Filtered.Get(), SignatureListDuplicatesFilter(Existing.Data, Data, Filtered.Get())};
  }
  const AUTH_VARIABLE_INFO Info{.VariableName = Name,
                                .VendorGuid = &Guid,
                                .Attributes = Attributes,
                                .DataSize = Data.size(),
                                .Data = Data.data(),
                                .TimeStamp = &TimeStamp};
  return mAuth.Context->UpdateVariable(&Info);
}

bool AuthLibAtRuntime() { return mAuth.Context->AtRuntime(); }

bool IsVariable(const CHAR16* Name, const EFI_GUID& Guid, const CHAR16* KnownName,
                const EFI_GUID& KnownGuid) {
  return Guid == KnownGuid && std::u16string_view{Name} == KnownName;
}

bool IsPkOrKek(const CHAR16* Name, const EFI_GUID& Guid) {
  return IsVariable(Name, Guid, EFI_PLATFORM_KEY_NAME, kGlobalVariableGuid) ||
         IsVariable(Name, Guid, EFI_KEY_EXCHANGE_KEY_NAME, kGlobalVariableGuid);
}

bool IsImageDatabase(const CHAR16* Name, const EFI_GUID& Guid) {
  return IsVariable(Name, Guid, EFI_IMAGE_SECURITY_DATABASE, kImageSecurityDatabaseGuid) ||
         IsVariable(Name, Guid, EFI_IMAGE_SECURITY_DATABASE1, kImageSecurityDatabaseGuid) ||
         IsVariable(Name, Guid, EFI_IMAGE_SECURITY_DATABASE2, kImageSecurityDatabaseGuid);
}

EFI_STATUS AuthVariableLibInitialize(const AUTH_VARIABLE_CONTEXT_IN* In,
                                     AUTH_VARIABLE_CONTEXT_OUT* Out) {
  if (In == nullptr || Out == nullptr || In->MaxAuthVariableSize <= kCertDbVolatileNameSize)
    return EFI_INVALID_PARAMETER;
  mAuth = {.Context = In};
  PoolPtr<void> Sha256Context{AllocZeroPool(kSha256ContextSize)};
  const UINTN CertDbBufferSize = In->MaxAuthVariableSize - kCertDbVolatileNameSize;
  PoolPtr<UINT8> CertDbBuffer{static_cast<UINT8*>(AllocZeroPool(CertDbBufferSize))};
  if (!Sha256Context || !CertDbBuffer) return EFI_OUT_OF_RESOURCES;
  mAuth.Sha256Context = Sha256Context.Release();
  mAuth.CertDbBuffer = CertDbBuffer.Release();
  mAuth.CertDbBufferSize = CertDbBufferSize;

  FOUND_VARIABLE Pk;
  const bool HasPk =
      !EFI_ERROR(AuthLibFindVariable(EFI_PLATFORM_KEY_NAME, kGlobalVariableGuid, Pk));
  WriteDebugMessage(DEBUG_INFO, HasPk ? "Variable %s exists.\n" : "Variable %s does not exist.\n",
                    EFI_PLATFORM_KEY_NAME);
  mAuth.PlatformMode = HasPk ? USER_MODE : SETUP_MODE;
  RETURN_IF_ERROR(
      WriteByte(EFI_SETUP_MODE_NAME, kGlobalVariableGuid, mAuth.PlatformMode, kVariableBsRt));
  RETURN_IF_ERROR(AuthLibUpdateVariable(EFI_SIGNATURE_SUPPORT_NAME, kGlobalVariableGuid,
                                        BytesOf(kSupportedSignatures), kVariableBsRt));
  RETURN_IF_ERROR(InitializeSecureBoot());
  // Every start is in standard mode.
  RETURN_IF_ERROR(WriteByte(EFI_CUSTOM_MODE_NAME, kCustomModeVendorGuid, STANDARD_SECURE_BOOT_MODE,
                            kVariableNvBs));
  PrintValue(EFI_CUSTOM_MODE_NAME, STANDARD_SECURE_BOOT_MODE);
  RETURN_IF_ERROR(InitializeCertDbs());
  RETURN_IF_ERROR(InitializeVendorKeys());
  FillOut(*Out);
  return EFI_SUCCESS;
}

EFI_STATUS AuthVariableProcess(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                               const void* Data, UINTN DataSize, UINT32 Attributes) {
  const EFI_GUID& Guid = *VendorGuid;
  const ByteSpan Bytes = AsBytes(Data, DataSize);
  const bool IsPk = IsVariable(VariableName, Guid, EFI_PLATFORM_KEY_NAME, kGlobalVariableGuid);
  const bool IsKeyDatabase = IsPkOrKek(VariableName, Guid) || IsImageDatabase(VariableName, Guid);
  if (!IsKeyDatabase) return PrivateAuthVariableProcess(VariableName, Guid, Bytes, Attributes);
  if ((Attributes & kAttributesNvTimeBased) != kAttributesNvTimeBased) return EFI_INVALID_PARAMETER;
  const EFI_STATUS Status =
      SecureBootKeyVariableProcess(VariableName, Guid, Bytes, Attributes, IsPk);
  if (!EFI_ERROR(Status) || !IsImageDatabase(VariableName, Guid)) return Status;
  return ImageDbVariableProcess(VariableName, Guid, Bytes, Attributes);
}
