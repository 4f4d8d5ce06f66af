// The secure-boot switches, the chosen file, and the enrolment of PK, KEK, db, dbx and dbt.
#include <algorithm>

#include <Guid/AuthenticatedVariableFormat.h>
#include <Guid/GlobalVariable.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/MemoryLib.h>
#include <Library/SignatureListView.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>

#include "KeyEnroll.h"

namespace {

constexpr UINT32 kControlAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kKeyAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                  EFI_VARIABLE_RUNTIME_ACCESS |
                                  EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINTN kShortestName = 5;  // A suffix and at least one character before it.
constexpr UINTN kRsaModulusSize = 256;
constexpr UINTN kPbkModulusOffset = 24;
constexpr UINTN kPbkFileSize = kPbkModulusOffset + kRsaModulusSize;
constexpr UINTN kTimeSize = sizeof(EFI_TIME);

const CHAR16* SuffixOf(const CHAR16* Name) { return Name + StrLen(Name) - 4; }

bool IsLongEnough(const CHAR16* Name) { return Name != nullptr && StrLen(Name) >= kShortestName; }

// One list of one entry: Owner and then Data.
EFI_STATUS BuildSignatureList(const EFI_GUID& Type, const EFI_GUID& Owner, ByteSpan Data,
                              PoolBytes& List) {
  const UINTN EntrySize = sizeof(EFI_SIGNATURE_DATA) + Data.size();
  const UINTN ListSize = sizeof(EFI_SIGNATURE_LIST) + EntrySize;
  if (ListSize > UINT32_MAX) return EFI_OUT_OF_RESOURCES;
  List.Clear();
  RETURN_IF_ERROR(List.Resize(ListSize));
  const EFI_SIGNATURE_LIST Header{Type, static_cast<UINT32>(ListSize), 0,
                                  static_cast<UINT32>(EntrySize)};
  CopyMem(List.data(), &Header, sizeof(Header));
  CopyMem(List.data() + sizeof(Header), &Owner, sizeof(Owner));
  CopyMem(List.data() + sizeof(Header) + sizeof(Owner), Data.data(), Data.size());
  return EFI_SUCCESS;
}

// Wraps the lists and writes them, appended when the database exists already.
EFI_STATUS WriteToDatabase(const CHAR16* Name, const EFI_GUID& Guid, PoolBytes& Lists) {
  if (EFI_STATUS Status = WrapTimeBasedPayload(Lists); EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "Fail to create time-based data payload: %r", Status);
    return Status;
  }
  UINTN Probe = 0;
  const EFI_STATUS Exists = gRT->GetVariable(Name, &Guid, nullptr, &Probe, nullptr);
  UINT32 Attributes = kKeyAttributes;
  if (Exists == EFI_BUFFER_TOO_SMALL) {
    Attributes |= EFI_VARIABLE_APPEND_WRITE;
  } else if (Exists != EFI_NOT_FOUND) {
    return Exists;
  }
  return gRT->SetVariable(Name, &Guid, Attributes, Lists.size(), Lists.data());
}

EFI_STATUS ReadChosenFile(const KEY_ENROLL_PRIVATE_DATA& Private, PoolBytes& Data) {
  return ReadWholeFile(Private.ChosenFile->Handle, Data);
}

void DropOwner(KEY_ENROLL_PRIVATE_DATA& Private) {
  if (Private.SignatureGUID != nullptr) ReleasePool(std::exchange(Private.SignatureGUID, nullptr));
}

// Opens the file at Path read-only, one directory at a time; null on any failure.
EFI_FILE_PROTOCOL* OpenFileAt(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  EFI_HANDLE Device = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, &Path, &Device)) ||
      EFI_ERROR(gBS->HandleProtocol(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid,
                                    reinterpret_cast<void**>(&FileSystem)))) {
    return nullptr;
  }
  EFI_FILE_PROTOCOL* Current = nullptr;
  if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Current))) return nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path}) {
    const UINTN NodeLength = GetDevicePathNodeLength(Node);
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP ||
        NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      Current->Close(Current);
      return nullptr;
    }
    // The name may lie at an odd address: it is copied out before use.
    const UINTN NameSize = NodeLength - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    PoolPtr<CHAR16> Name = PoolPtr<CHAR16>::Zeroed(NameSize + sizeof(CHAR16));
    EFI_FILE_PROTOCOL* Next = nullptr;
    EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
    if (Name) {
      CopyMem(Name.Get(), reinterpret_cast<const UINT8*>(Node) + sizeof(*Node), NameSize);
      Status = Current->Open(Current, &Next, Name.Get(), EFI_FILE_MODE_READ, 0);
    }
    Current->Close(Current);
    if (EFI_ERROR(Status)) return nullptr;
    Current = Next;
  }
  return Current;
}

template <EFI_FORM_ID kForm>
bool ChosenFileHandler(const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  UpdateChosenFilePage(FilePath, kForm);
  return true;
}

ChooseFileHandler HandlerFor(EFI_FORM_ID FormId) {
  switch (FormId) {
    case kEnrollPkForm:
      return ChosenFileHandler<kEnrollPkForm>;
    case kEnrollKekForm:
      return ChosenFileHandler<kEnrollKekForm>;
    case kEnrollDbForm:
      return ChosenFileHandler<kEnrollDbForm>;
    case kEnrollDbxForm:
      return ChosenFileHandler<kEnrollDbxForm>;
    default:
      return ChosenFileHandler<kEnrollDbtForm>;
  }
}

// The entry that a certificate hash is enrolled as: owner, digest, revocation time.
EFI_STATUS BuildHashEntry(const KEY_ENROLL_PRIVATE_DATA& Private,
                          const SECUREBOOT_CONFIGURATION& Config, const UINT8* Digest,
                          UINTN DigestSize, PoolBytes& Entry) {
  RETURN_IF_ERROR(Entry.Resize(sizeof(EFI_GUID) + DigestSize + kTimeSize));
  CopyMem(Entry.data(), Private.SignatureGUID, sizeof(EFI_GUID));
  CopyMem(Entry.data() + sizeof(EFI_GUID), Digest, DigestSize);
  EFI_TIME Revocation{};
  if (Config.AlwaysRevocation == 0) {
    Revocation.Year = Config.RevocationDate.Year;
    Revocation.Month = Config.RevocationDate.Month;
    Revocation.Day = Config.RevocationDate.Day;
    Revocation.Hour = Config.RevocationTime.Hour;
    Revocation.Minute = Config.RevocationTime.Minute;
    Revocation.Second = Config.RevocationTime.Second;
  }
  CopyMem(Entry.data() + sizeof(EFI_GUID) + DigestSize, &Revocation, kTimeSize);
  return EFI_SUCCESS;
}

// The hash types of dbx by the table's index.
constexpr const EFI_GUID* kTbsHashTypes[] = {
    nullptr, &EFI_CERT_X509_SHA256_GUID, &EFI_CERT_X509_SHA384_GUID, &EFI_CERT_X509_SHA512_GUID};

// Whether dbx holds Cert whole or the hash of its to-be-signed part.
bool IsInDbx(ByteSpan Cert) {
  PoolBytes Dbx;
  if (EFI_ERROR(ReadVariable(EFI_IMAGE_SECURITY_DATABASE1, kImageSecurityDatabaseGuid, Dbx))) {
    return false;
  }
  for (const SignatureList List : SignatureLists{Dbx.data(), Dbx.size()}) {
    if (List.Type() != EFI_CERT_X509_GUID ||
        List.Header().SignatureSize != Cert.size() + sizeof(EFI_SIGNATURE_DATA)) {
      continue;
    }
    for (const SignatureEntry Entry : List.Entries()) {
      if (std::ranges::equal(Entry.Signature(), Cert)) return true;
    }
  }
  for (const SignatureList List : SignatureLists{Dbx.data(), Dbx.size()}) {
    for (UINTN Index = 1; Index < kHashCount; ++Index) {
      if (List.Type() != *kTbsHashTypes[Index]) continue;
      UINT8 Digest[64];
      if (!CalculateCertTbsHash(Cert.data(), Cert.size(), Index, Digest)) return false;
      const UINTN Size = KeyEnrollHashTable[Index].DigestLength;
      for (const SignatureEntry Entry : List.Entries()) {
        if (Entry.Signature().size() >= Size &&
            CompareMem(Entry.Signature().data(), Digest, Size) == 0) {
          return true;
        }
      }
    }
  }
  return false;
}

// Dbx with Entry added: into the first list of Type with entries of its size, else into a new
// list at the end.
EFI_STATUS AddToList(const PoolBytes& Dbx, const EFI_GUID& Type, const PoolBytes& Entry,
                     PoolBytes& Updated) {
  UINTN ListEnd = 0;
  UINTN ListOffset = 0;
  bool Found = false;
  for (SignatureLists::Iterator Walk{ByteSpan{Dbx.data(), Dbx.size()}};
       Walk != std::default_sentinel; ++Walk) {
    const SignatureList List = *Walk;
    if (List.Type() == Type && List.Header().SignatureSize == Entry.size()) {
      ListOffset = static_cast<UINTN>(List.Bytes().data() - Dbx.data());
      ListEnd = ListOffset + List.Bytes().size();
      Found = true;
      break;
    }
  }
  if (Found) {
    RETURN_IF_ERROR(Updated.AppendAll(ByteSpan{Dbx.data(), ListEnd}));
    EFI_SIGNATURE_LIST Header;
    CopyMem(&Header, Updated.data() + ListOffset, sizeof(Header));
    Header.SignatureListSize += static_cast<UINT32>(Entry.size());
    CopyMem(Updated.data() + ListOffset, &Header, sizeof(Header));
    RETURN_IF_ERROR(Updated.AppendAll(ByteSpan{Entry.data(), Entry.size()}));
    return Updated.AppendAll(ByteSpan{Dbx.data() + ListEnd, Dbx.size() - ListEnd});
  }
  RETURN_IF_ERROR(Updated.AppendAll(ByteSpan{Dbx.data(), Dbx.size()}));
  const EFI_SIGNATURE_LIST Header{Type,
                                  static_cast<UINT32>(sizeof(EFI_SIGNATURE_LIST) + Entry.size()), 0,
                                  static_cast<UINT32>(Entry.size())};
  RETURN_IF_ERROR(Updated.AppendAll(BytesOf(Header)));
  return Updated.AppendAll(ByteSpan{Entry.data(), Entry.size()});
}

// Enrols the hash of the certificate's to-be-signed part into dbx, with its revocation time.
EFI_STATUS EnrollCertificateHash(KEY_ENROLL_PRIVATE_DATA& Private,
                                 const SECUREBOOT_CONFIGURATION& Config) {
  const ENROLL_FILE_CONTEXT& File = *Private.ChosenFile;
  if (File.Name == nullptr || File.Handle == nullptr || Private.SignatureGUID == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RETURN_IF_ERROR(SetCustomMode(CUSTOM_SECURE_BOOT_MODE));
  if (!IsLongEnough(File.Name) || !IsDerCertificateFile(SuffixOf(File.Name))) {
    return EFI_INVALID_PARAMETER;
  }
  PoolBytes Cert;
  RETURN_IF_ERROR(ReadChosenFile(Private, Cert));
  const UINTN Index = Config.SignatureFormat;
  UINT8 Digest[64];
  if (!CalculateCertTbsHash(Cert.data(), Cert.size(), Index, Digest)) return EFI_UNSUPPORTED;
  const UINTN DigestSize = KeyEnrollHashTable[Index].DigestLength;

  PoolBytes Dbx;
  const EFI_STATUS ReadStatus =
      ReadVariable(EFI_IMAGE_SECURITY_DATABASE1, kImageSecurityDatabaseGuid, Dbx);
  if (EFI_ERROR(ReadStatus) && ReadStatus != EFI_NOT_FOUND) return ReadStatus;
  PoolBytes Entry;
  RETURN_IF_ERROR(BuildHashEntry(Private, Config, Digest, DigestSize, Entry));

  PoolBytes Updated;
  RETURN_IF_ERROR(AddToList(Dbx, *kTbsHashTypes[Index], Entry, Updated));
  if (EFI_STATUS Status = WrapTimeBasedPayload(Updated); EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "Fail to create time-based data payload: %r", Status);
    return Status;
  }
  return gRT->SetVariable(EFI_IMAGE_SECURITY_DATABASE1, &kImageSecurityDatabaseGuid, kKeyAttributes,
                          Updated.size(), Updated.data());
}

// The digest list of an image, or why it cannot be made.
EFI_STATUS ImageDigestList(const KEY_ENROLL_PRIVATE_DATA& Private, ByteSpan File, PoolBytes& List) {
  IMAGE_TO_DIGEST Image{};
  Image.File = File;
  RETURN_IF_ERROR(ParsePeImageHeaders(Image));
  const ByteReader Reader{File};
  if (!Image.HasSecurityDirectory || Image.Security.Size == 0) {
    if (!ComputeImageDigest(Image)) return EFI_SECURITY_VIOLATION;
  } else {
    const UINTN At = Image.Security.VirtualAddress;
    const auto Certificate = Reader.ReadAt<WIN_CERTIFICATE>(At);
    // A directory shorter than what is read of it holds no certificate that can be judged.
    if (!Certificate || Image.Security.Size < sizeof(WIN_CERTIFICATE)) return EFI_UNSUPPORTED;
    if (Certificate->wCertificateType == WIN_CERT_TYPE_EFI_GUID) {
      const auto Type = Reader.ReadAt<EFI_GUID>(At + sizeof(WIN_CERTIFICATE));
      if (!Type || Image.Security.Size < sizeof(WIN_CERTIFICATE_UEFI_GUID)) return EFI_UNSUPPORTED;
      if (*Type != EFI_CERT_TYPE_RSA2048_SHA256_GUID || !ComputeImageDigest(Image)) {
        return EFI_ABORTED;
      }
    } else if (Certificate->wCertificateType == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
      // The digest algorithm of the SignedData: its OID at a fixed place, after two long lengths.
      constexpr UINTN kOidOffset = 32;
      const UINTN Data = At + sizeof(WIN_CERTIFICATE);
      const auto Probe = Reader.BytesAt(Data, kOidOffset + sizeof(HASH_INFO::Oid));
      if (!Probe || Image.Security.Size < sizeof(WIN_CERTIFICATE) + Probe->size()) {
        return EFI_UNSUPPORTED;
      }
      const UINT8* const Bytes = Probe->data();
      std::optional<UINTN> Matched;
      for (UINTN Index = 0; Index < kHashCount && !Matched; ++Index) {
        if ((Bytes[1] & 0x82) == 0x82 &&
            CompareMem(Bytes + kOidOffset, KeyEnrollHashTable[Index].Oid, sizeof(HASH_INFO::Oid)) ==
                0) {
          Matched = Index;
        }
      }
      if (Matched != 1 || !ComputeImageDigest(Image)) return EFI_UNSUPPORTED;
    } else {
      return EFI_ABORTED;
    }
  }
  return BuildSignatureList(EFI_CERT_SHA256_GUID, *Private.SignatureGUID,
                            ByteSpan{Image.Digest, Image.DigestSize}, List);
}

}  // namespace

EFI_STATUS SaveAttemptSecureBoot(UINT8 Value) {
  return gRT->SetVariable(EFI_SECURE_BOOT_ENABLE_NAME, &kSecureBootEnableVendorGuid,
                          kControlAttributes, sizeof(Value), &Value);
}

EFI_STATUS SetCustomMode(UINT8 Mode) {
  return gRT->SetVariable(EFI_CUSTOM_MODE_NAME, &kCustomModeVendorGuid, kControlAttributes,
                          sizeof(Mode), &Mode);
}

EFI_STATUS WrapTimeBasedPayload(PoolBytes& Data) {
  PoolBytes Wrapped;
  RETURN_IF_ERROR(Wrapped.Resize(sizeof(EFI_VARIABLE_AUTHENTICATION_2) + Data.size()));
  CopyMem(Wrapped.data() + sizeof(EFI_VARIABLE_AUTHENTICATION_2), Data.data(), Data.size());
  EFI_TIME Now{};
  RETURN_IF_ERROR(gRT->GetTime(&Now, nullptr));
  Now.Pad1 = 0;
  Now.Nanosecond = 0;
  Now.TimeZone = 0;
  Now.Daylight = 0;
  Now.Pad2 = 0;
  const EFI_VARIABLE_AUTHENTICATION_2 Header{
      Now,
      {{sizeof(WIN_CERTIFICATE_UEFI_GUID), 0x0200, WIN_CERT_TYPE_EFI_GUID},
       EFI_CERT_TYPE_PKCS7_GUID}};
  CopyMem(Wrapped.data(), &Header, sizeof(Header));
  Data = std::move(Wrapped);
  return EFI_SUCCESS;
}

EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL* File, PoolBytes& Data) {
  Data.Clear();
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  UINT64 Size = 0;
  RETURN_IF_ERROR(File->SetPosition(File, kEndOfFilePosition));
  RETURN_IF_ERROR(File->GetPosition(File, &Size));
  RETURN_IF_ERROR(File->SetPosition(File, 0));
  if (Size > SIZE_MAX / 2 || EFI_ERROR(Data.Resize(static_cast<UINTN>(Size)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = Data.size();
  if (EFI_ERROR(File->Read(File, &Read, Data.data())) || Read != Data.size()) {
    Data.Clear();
    return EFI_BAD_BUFFER_SIZE;
  }
  return EFI_SUCCESS;
}

void ReleaseChosenFile(ENROLL_FILE_CONTEXT& File) {
  if (File.Handle != nullptr) std::exchange(File.Handle, nullptr)->Close(File.Handle);
  if (File.Name != nullptr) ReleasePool(std::exchange(File.Name, nullptr));
  File.Kind = kNoFile;
}

bool IsDerCertificateFile(const CHAR16* Suffix) {
  return StrCompare(Suffix, u".cer") == 0 || StrCompare(Suffix, u".der") == 0 ||
         StrCompare(Suffix, u".crt") == 0;
}

bool IsAuthenticatedVariableFile(EFI_FILE_PROTOCOL* File) {
  PoolBytes Data;
  if (EFI_ERROR(ReadWholeFile(File, Data))) return false;
  const ByteReader Reader{ByteSpan{Data.data(), Data.size()}};
  const auto Type = Reader.ReadAt<UINT16>(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo) +
                                          offsetof(WIN_CERTIFICATE, wCertificateType));
  const auto CertType = Reader.ReadAt<EFI_GUID>(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo) +
                                                offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType));
  return Type == WIN_CERT_TYPE_EFI_GUID && CertType == EFI_CERT_TYPE_PKCS7_GUID;
}

void UpdateChosenFilePage(const EFI_DEVICE_PATH_PROTOCOL* FilePath, EFI_FORM_ID FormId) {
  if (FilePath == nullptr) return;
  KEY_ENROLL_PRIVATE_DATA& Private = *mKeyEnrollPrivate;
  const PoolString Text = DevicePathAsText(FilePath, false, true);
  if (!Text) return;
  const std::u16string_view Whole = Text.View();
  const UINTN Slash = Whole.rfind(u'\\');
  const std::u16string_view Last =
      Slash == std::u16string_view::npos ? Whole : Whole.substr(Slash + 1);
  PoolString Name = PoolString::CopyOf(Last);
  if (!Name) return;
  const EFI_STRING_ID NameId = HiiStoreString(Private.HiiHandle, 0, Name.CStr());
  // A second choice replaces the first, whose handle would otherwise stay open.
  ReleaseChosenFile(*Private.ChosenFile);
  Private.ChosenFile->Name = Name.Release();
  Private.ChosenFile->Handle = OpenFileAt(FilePath);
  const HiiFormUpdate Update{FormId};
  if (!Update) return;
  HiiAppendSubtitleOpCode(*Update, NameId);
  Update.Apply(Private.HiiHandle, kKeyEnrollFormSetGuid, FormId);
}

void ChooseFileForForm(EFI_FORM_ID FormId) {
  PoolDevicePath Chosen;
  BrowseForFile(nullptr, nullptr, HandlerFor(FormId), Chosen);
}

EFI_STATUS ReadVariable(const CHAR16* Name, const EFI_GUID& Guid, PoolBytes& Data,
                        UINT32* Attributes) {
  Data.Clear();
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &Guid, Attributes, &Size, nullptr);
  if (Status == EFI_SUCCESS) return EFI_SUCCESS;
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  if (EFI_ERROR(Data.Resize(Size))) return EFI_OUT_OF_RESOURCES;
  Status = gRT->GetVariable(Name, &Guid, Attributes, &Size, Data.data());
  if (EFI_ERROR(Status)) Data.Clear();
  return Status;
}

EFI_STATUS ChangeAttemptSecureBoot(UINT8 Value) {
  UINTN Size = 0;
  if (gRT->GetVariable(EFI_SECURE_BOOT_ENABLE_NAME, &kSecureBootEnableVendorGuid, nullptr, &Size,
                       nullptr) != EFI_BUFFER_TOO_SMALL) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(SaveAttemptSecureBoot(Value))) {
    ShowKeyEnrollPopUp({u"Only Physical Presence User could disable secure boot!"});
    return EFI_ACCESS_DENIED;
  }
  ShowKeyEnrollPopUp({u"Configuration changed, please reset the platform to take effect!"});
  return EFI_SUCCESS;
}

EFI_STATUS EnrollPlatformKey(KEY_ENROLL_PRIVATE_DATA& Private) {
  ENROLL_FILE_CONTEXT& File = *Private.ChosenFile;
  const auto Enroll = [&]() -> EFI_STATUS {
    if (File.Name == nullptr) return EFI_INVALID_PARAMETER;
    RETURN_IF_ERROR(SetCustomMode(CUSTOM_SECURE_BOOT_MODE));
    if (!IsLongEnough(File.Name)) return EFI_INVALID_PARAMETER;
    if (!IsDerCertificateFile(SuffixOf(File.Name))) {
      WriteDebugMessage(DEBUG_ERROR,
                        "Unsupported file type, only DER encoded certificate (%s) is supported.",
                        u"*.cer/der/crt");
      return EFI_UNSUPPORTED;
    }
    WriteDebugMessage(DEBUG_INFO, "FileName= %s\n", File.Name);
    WriteDebugMessage(DEBUG_INFO, "FilePostFix = %s\n", SuffixOf(File.Name));
    PoolBytes Cert;
    PoolBytes List;
    EFI_STATUS Status = ReadChosenFile(Private, Cert);
    if (!EFI_ERROR(Status)) {
      Status = BuildSignatureList(EFI_CERT_X509_GUID, kGlobalVariableGuid,
                                  ByteSpan{Cert.data(), Cert.size()}, List);
    }
    if (!EFI_ERROR(Status)) {
      Status = WrapTimeBasedPayload(List);
      if (EFI_ERROR(Status)) {
        WriteDebugMessage(DEBUG_ERROR, "Fail to create time-based data payload: %r", Status);
      }
    }
    if (!EFI_ERROR(Status)) {
      Status = gRT->SetVariable(EFI_PLATFORM_KEY_NAME, &kGlobalVariableGuid, kKeyAttributes,
                                List.size(), List.data());
      if (Status == EFI_OUT_OF_RESOURCES) {
        WriteDebugMessage(DEBUG_ERROR, "Enroll PK failed with out of resource.\n");
      }
    }
    ReleaseChosenFile(File);
    return Status;
  };
  const EFI_STATUS Status = Enroll();
  if (EFI_ERROR(Status)) {
    CHAR16 Line[100];
    UnicodeFormatFromAscii(Line, "Only DER encoded certificate file (%s) is supported.",
                           u"*.cer/der/crt");
    ShowKeyEnrollPopUp({u"ERROR: Unsupported file type!", Line});
  }
  return Status;
}

EFI_STATUS DeletePlatformKey() {
  const EFI_INPUT_KEY Key =
      ShowKeyEnrollPopUp({u"Are you sure you want to delete PK? Secure boot will be disabled!",
                          u"Press 'Y' to delete PK and exit, 'N' to discard change and return"});
  if ((Key.UnicodeChar & ~0x20) != u'Y') return EFI_SUCCESS;
  if (EFI_ERROR(SetCustomMode(CUSTOM_SECURE_BOOT_MODE))) {
    ShowKeyEnrollPopUp({u"Only Physical Presence User could delete PK in custom mode!"});
    return EFI_ACCESS_DENIED;
  }
  UINTN Size = 0;
  if (gRT->GetVariable(EFI_PLATFORM_KEY_NAME, &kGlobalVariableGuid, nullptr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return EFI_SUCCESS;
  }
  PoolBytes Empty;
  EFI_STATUS Status = WrapTimeBasedPayload(Empty);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "Fail to create time-based data payload: %r", Status);
  } else {
    Status = gRT->SetVariable(EFI_PLATFORM_KEY_NAME, &kGlobalVariableGuid, kKeyAttributes,
                              Empty.size(), Empty.data());
  }
  if (EFI_ERROR(Status)) {
    ShowKeyEnrollPopUp({u"Only Physical Presence User could delete PK in custom mode!"});
  }
  return Status;
}

EFI_STATUS EnrollKeyExchangeKey(KEY_ENROLL_PRIVATE_DATA& Private) {
  ENROLL_FILE_CONTEXT& File = *Private.ChosenFile;
  const auto Enroll = [&]() -> EFI_STATUS {
    if (File.Handle == nullptr || File.Name == nullptr || Private.SignatureGUID == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    RETURN_IF_ERROR(SetCustomMode(CUSTOM_SECURE_BOOT_MODE));
    if (!IsLongEnough(File.Name)) return EFI_INVALID_PARAMETER;
    if (IsDerCertificateFile(SuffixOf(File.Name))) {
      PoolBytes Cert;
      PoolBytes List;
      EFI_STATUS Status = ReadChosenFile(Private, Cert);
      if (!EFI_ERROR(Status)) {
        Status = BuildSignatureList(EFI_CERT_X509_GUID, *Private.SignatureGUID,
                                    ByteSpan{Cert.data(), Cert.size()}, List);
      }
      if (!EFI_ERROR(Status)) {
        Status = WriteToDatabase(EFI_KEY_EXCHANGE_KEY_NAME, kGlobalVariableGuid, List);
      }
      ReleaseChosenFile(File);
      DropOwner(Private);
      return Status;
    }
    if (StrCompare(SuffixOf(File.Name), u".pbk") == 0) return EnrollRsaKeyToKek(Private);
    ReleaseChosenFile(File);
    return EFI_UNSUPPORTED;
  };
  const EFI_STATUS Status = Enroll();
  if (EFI_ERROR(Status)) {
    ShowKeyEnrollPopUp(
        {u"ERROR: Unsupported file type!", u"Only supports DER-encoded X509 certificate"});
  }
  return Status;
}

EFI_STATUS EnrollRsaKeyToKek(KEY_ENROLL_PRIVATE_DATA& Private) {
  const auto Enroll = [&]() -> EFI_STATUS {
    PoolBytes Key;
    RETURN_IF_ERROR(ReadChosenFile(Private, Key));
    // The key length in bits, then the modulus from byte 24, least significant byte first.
    if (Key.size() < kPbkFileSize) return EFI_UNSUPPORTED;
    UINT32 Bits = 0;
    CopyMem(&Bits, Key.data(), sizeof(Bits));
    if (Bits / 8 != kRsaModulusSize) {
      WriteDebugMessage(DEBUG_ERROR, "Unsupported key length, Only RSA2048 is supported.\n");
      return EFI_UNSUPPORTED;
    }
    UINT8 Modulus[kRsaModulusSize];
    for (UINTN Index = 0; Index < kRsaModulusSize; ++Index) {
      Modulus[kRsaModulusSize - 1 - Index] = Key[kPbkModulusOffset + Index];
    }
    PoolBytes List;
    RETURN_IF_ERROR(
        BuildSignatureList(EFI_CERT_RSA2048_GUID, *Private.SignatureGUID, BytesOf(Modulus), List));
    return WriteToDatabase(EFI_KEY_EXCHANGE_KEY_NAME, kGlobalVariableGuid, List);
  };
  const EFI_STATUS Status = Enroll();
  ReleaseChosenFile(*Private.ChosenFile);
  DropOwner(Private);
  return Status;
}

EFI_STATUS EnrollFileIntoImageDb(KEY_ENROLL_PRIVATE_DATA& Private, const CHAR16* Database) {
  ENROLL_FILE_CONTEXT& File = *Private.ChosenFile;
  if (File.Name == nullptr || File.Handle == nullptr || Private.SignatureGUID == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RETURN_IF_ERROR(SetCustomMode(CUSTOM_SECURE_BOOT_MODE));
  if (!IsLongEnough(File.Name)) return EFI_INVALID_PARAMETER;
  const bool IsDbt = StrCompare(Database, EFI_IMAGE_SECURITY_DATABASE2) == 0;
  PoolBytes Data;
  PoolBytes List;
  EFI_STATUS Status = EFI_SUCCESS;
  if (IsDerCertificateFile(SuffixOf(File.Name))) {
    Status = ReadChosenFile(Private, Data);
    if (!EFI_ERROR(Status)) {
      Status = BuildSignatureList(EFI_CERT_X509_GUID, *Private.SignatureGUID,
                                  ByteSpan{Data.data(), Data.size()}, List);
    }
    if (!EFI_ERROR(Status)) Status = WriteToDatabase(Database, kImageSecurityDatabaseGuid, List);
    ReleaseChosenFile(File);
    DropOwner(Private);
    return Status;
  }
  if (IsAuthenticatedVariableFile(File.Handle)) {
    if (IsDbt) return EFI_UNSUPPORTED;
    Status = ReadChosenFile(Private, Data);
    if (!EFI_ERROR(Status)) {
      UINTN Probe = 0;
      const EFI_STATUS Exists =
          gRT->GetVariable(Database, &kImageSecurityDatabaseGuid, nullptr, &Probe, nullptr);
      if (Exists == EFI_BUFFER_TOO_SMALL || Exists == EFI_NOT_FOUND) {
        const UINT32 Attributes =
            kKeyAttributes | (Exists == EFI_BUFFER_TOO_SMALL ? EFI_VARIABLE_APPEND_WRITE : 0);
        Status = gRT->SetVariable(Database, &kImageSecurityDatabaseGuid, Attributes, Data.size(),
                                  Data.data());
        WriteDebugMessage(DEBUG_INFO, "Enroll AUTH_2 data to Var:%s Status: %x\n", Database,
                          Status);
      } else {
        Status = Exists;
      }
    }
    ReleaseChosenFile(File);
    return Status;
  }
  if (IsDbt) return EFI_UNSUPPORTED;
  Status = ReadChosenFile(Private, Data);
  if (!EFI_ERROR(Status)) {
    Status = ImageDigestList(Private, ByteSpan{Data.data(), Data.size()}, List);
    if (!EFI_ERROR(Status)) Status = WriteToDatabase(Database, kImageSecurityDatabaseGuid, List);
  }
  ReleaseChosenFile(File);
  DropOwner(Private);
  return Status;
}

bool ClassifyDbxFile(KEY_ENROLL_PRIVATE_DATA& Private, SECUREBOOT_CONFIGURATION& Config) {
  ENROLL_FILE_CONTEXT& File = *Private.ChosenFile;
  if (!IsLongEnough(File.Name)) return false;
  if (IsDerCertificateFile(SuffixOf(File.Name))) {
    Config.FileEnrollType = kCertificateFile;
  } else if (IsAuthenticatedVariableFile(File.Handle)) {
    Config.FileEnrollType = kAuthenticatedFile;
  } else {
    Config.FileEnrollType = kImageFile;
  }
  File.Kind = Config.FileEnrollType;
  if (Config.FileEnrollType != kCertificateFile) Config.SignatureFormat = kWholeX509;
  WriteDebugMessage(DEBUG_INFO, "IfrNvData->FileEnrollType %d\n", Config.FileEnrollType);
  return true;
}

EFI_STATUS EnrollIntoDbx(KEY_ENROLL_PRIVATE_DATA& Private, SECUREBOOT_CONFIGURATION& Config) {
  if (Private.ChosenFile->Handle != nullptr) {
    PoolBytes Cert;
    if (!EFI_ERROR(ReadChosenFile(Private, Cert)) && IsInDbx(ByteSpan{Cert.data(), Cert.size()})) {
      ShowKeyEnrollPopUp({u"Enrollment failed! Same certificate had already been in the dbx!"});
      ReleaseChosenFile(*Private.ChosenFile);
      return EFI_SUCCESS;
    }
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (Config.SignatureFormat > kX509Sha512 || Config.SignatureFormat < kX509Sha256) {
    Status = EnrollFileIntoImageDb(Private, EFI_IMAGE_SECURITY_DATABASE1);
  } else {
    Status = EnrollCertificateHash(Private, Config);
    ReleaseChosenFile(*Private.ChosenFile);
    DropOwner(Private);
    Config.SignatureFormat = kWholeX509;
  }
  if (EFI_ERROR(Status)) {
    ShowKeyEnrollPopUp(
        {u"ERROR: Unsupported file type!",
         u"Only supports DER-encoded X509 certificate, AUTH_2 format data & executable EFI image"});
  }
  return Status;
}
