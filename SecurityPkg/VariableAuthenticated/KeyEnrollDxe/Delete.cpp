// The deletion pages of KEK, db and dbt, and the list and data pages of dbx.
#include <Guid/AuthenticatedVariableFormat.h>
#include <Guid/GlobalVariable.h>
#include <Library/AllocationLib.h>
#include <Library/BaseCryptLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/SignatureListView.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>

#include "KeyEnroll.h"

namespace {

// The seven types that the pages know, with their names on the deletion and the dbx pages, and the
// size of an entry's data that the data page shows (0 for a certificate).
struct KNOWN_TYPE {
  const EFI_GUID* Type;
  EFI_STRING_ID DeleteHelp;
  EFI_STRING_ID ListName;
  UINTN HashSize;
  bool HasRevocationTime;
};
constexpr KNOWN_TYPE kKnownTypes[] = {
    {&EFI_CERT_RSA2048_GUID, Str::Rsa2048Help, Str::Rsa2048Name, 0, false},
    {&EFI_CERT_X509_GUID, Str::X509Help, Str::X509Name, 0, false},
    {&EFI_CERT_SHA1_GUID, Str::Sha1Help, Str::Sha1Name, 20, false},
    {&EFI_CERT_SHA256_GUID, Str::Sha256Help, Str::Sha256Name, 32, false},
    {&EFI_CERT_X509_SHA256_GUID, Str::X509Sha256Help, Str::X509Sha256Name, 32, true},
    {&EFI_CERT_X509_SHA384_GUID, Str::X509Sha384Help, Str::X509Sha384Name, 48, true},
    {&EFI_CERT_X509_SHA512_GUID, Str::X509Sha512Help, Str::X509Sha512Name, 64, true},
};

const KNOWN_TYPE* FindKnownType(const EFI_GUID& Type) {
  for (const KNOWN_TYPE& Known : kKnownTypes) {
    if (*Known.Type == Type) return &Known;
  }
  return nullptr;
}

constexpr UINT32 kTimeBased = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// Rewrites the database with Lists, wrapped when it is time-based.
EFI_STATUS Rewrite(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes, PoolBytes& Lists) {
  if ((Attributes & kTimeBased) != 0) {
    if (EFI_STATUS Status = WrapTimeBasedPayload(Lists); EFI_ERROR(Status)) {
      WriteDebugMessage(DEBUG_ERROR, "Fail to create time-based data payload: %r", Status);
      return Status;
    }
  }
  const EFI_STATUS Status = gRT->SetVariable(Name, &Guid, Attributes, Lists.size(), Lists.data());
  if (EFI_ERROR(Status))
    WriteDebugMessage(DEBUG_ERROR, "Failed to set variable, Status = %r\n", Status);
  return Status;
}

// The database without entry Index, counted over the entries of the lists that Counts accepts;
// lists left empty are dropped. False when there is no such entry.
template <typename Counted>
bool WithoutEntry(ByteSpan Data, UINTN Index, Counted Counts, PoolBytes& Result) {
  UINTN Running = 0;
  bool Skipped = false;
  for (const SignatureList List : SignatureLists{Data}) {
    if (!Counts(List.Type())) {
      Result.AppendAll(List.Bytes());
      continue;
    }
    EFI_SIGNATURE_LIST Header = List.Header();
    UINTN Kept = 0;
    PoolBytes Entries;
    for (const SignatureEntry Entry : List.Entries()) {
      if (Running++ == Index) {
        Skipped = true;
        Header.SignatureListSize -= Header.SignatureSize;
        continue;
      }
      Entries.AppendAll(Entry.Bytes());
      ++Kept;
    }
    WriteDebugMessage(DEBUG_INFO, "       CertCount = %x\n", Kept);
    if (Kept == 0) continue;
    Result.AppendAll(BytesOf(Header));
    Result.AppendAll(List.Prefix().subspan(sizeof(EFI_SIGNATURE_LIST)));
    Result.AppendAll(ByteSpan{Entries.data(), Entries.size()});
  }
  return Skipped;
}

// The text of a hash: two digits a byte, a line for each eight bytes.
PoolString HashText(ByteSpan Hash) {
  PoolString Text;
  for (UINTN Index = 0; Index < Hash.size(); ++Index) {
    if (Index != 0 && Index % 8 == 0) Text.Append(u"\r\n");
    Text.AppendFormat(u"%02x", UINT64{Hash[Index]});
  }
  Text.Append(u"\r\n");
  return Text;
}

void AppendRevocationTime(PoolString& Help, ByteSpan Time) {
  EFI_TIME Revocation{};
  CopyMem(&Revocation, Time.data(), std::min(Time.size(), sizeof(Revocation)));
  Help.AppendFormat(u"Revocation Time:\r\n%d-%d-%d %d:%d:%d", UINT64{Revocation.Year},
                    UINT64{Revocation.Month}, UINT64{Revocation.Day}, UINT64{Revocation.Hour},
                    UINT64{Revocation.Minute}, UINT64{Revocation.Second});
}

// The certificate's subject common name, or nothing.
void AppendCommonName(PoolString& Help, ByteSpan Cert) {
  char Name[256];
  Name[0] = 0;
  if (Cert.size() < 0x80000000)
    X509SubjectCommonNameFind(Cert.data(), Cert.size(), Name, sizeof Name);
  CHAR16 Wide[256];
  if (EFI_ERROR(AsciiStrToUnicodeStrS(Name, Wide, 256))) Wide[0] = 0;
  Help.Append(Wide);
}

struct LISTED_DATABASE {
  const CHAR16* Name;
  const EFI_GUID* Guid;
  EFI_FORM_ID OptionsForm;
};

std::optional<LISTED_DATABASE> ListedDatabase(UINT32 Which) {
  switch (Which) {
    case kListDb:
      return LISTED_DATABASE{EFI_IMAGE_SECURITY_DATABASE, &kImageSecurityDatabaseGuid, kDbForm};
    case kListDbx:
      return LISTED_DATABASE{EFI_IMAGE_SECURITY_DATABASE1, &kImageSecurityDatabaseGuid, kDbxForm};
    case kListDbt:
      return LISTED_DATABASE{EFI_IMAGE_SECURITY_DATABASE2, &kImageSecurityDatabaseGuid, kDbtForm};
    default:
      return std::nullopt;
  }
}

}  // namespace

const DELETE_PAGE kDeleteKekPage = {EFI_KEY_EXCHANGE_KEY_NAME, &kGlobalVariableGuid,
                                    kDeleteKekLabel, kDeleteKekForm, kKekEntryBase};
const DELETE_PAGE kDeleteDbPage = {EFI_IMAGE_SECURITY_DATABASE, &kImageSecurityDatabaseGuid,
                                   kDeleteDbLabel, kDeleteDbForm, kDbEntryBase};
const DELETE_PAGE kDeleteDbtPage = {EFI_IMAGE_SECURITY_DATABASE2, &kImageSecurityDatabaseGuid,
                                    kDeleteDbtLabel, kDeleteDbtForm, kDbtEntryBase};

void FormatGuidText(const EFI_GUID& Guid, CHAR16 (&Text)[50]) {
  UnicodeFormatFromAscii(Text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                         UINT64{Guid.Data1}, UINT64{Guid.Data2}, UINT64{Guid.Data3},
                         UINT64{Guid.Data4[0]}, UINT64{Guid.Data4[1]}, UINT64{Guid.Data4[2]},
                         UINT64{Guid.Data4[3]}, UINT64{Guid.Data4[4]}, UINT64{Guid.Data4[5]},
                         UINT64{Guid.Data4[6]}, UINT64{Guid.Data4[7]});
}

EFI_STATUS BuildDeletePage(KEY_ENROLL_PRIVATE_DATA& Private, const DELETE_PAGE& Page) {
  const HiiFormUpdate Update{Page.Label};
  if (!Update) return EFI_OUT_OF_RESOURCES;
  PoolBytes Data;
  if (!EFI_ERROR(ReadVariable(Page.Name, *Page.Guid, Data))) {
    UINTN Running = 0;
    for (const SignatureList List : SignatureLists{Data.data(), Data.size()}) {
      const KNOWN_TYPE* const Known = FindKnownType(List.Type());
      if (Known == nullptr) continue;
      for (const SignatureEntry Entry : List.Entries()) {
        CHAR16 Owner[50];
        FormatGuidText(Entry.Owner(), Owner);
        const EFI_STRING_ID Prompt = HiiStoreString(Private.HiiHandle, 0, Owner);
        HiiAppendCheckBoxOpCode(*Update, {static_cast<EFI_QUESTION_ID>(Page.Base + Running), Prompt,
                                          Known->DeleteHelp, Ifr::kCallback});
        ++Running;
      }
    }
  }
  Update.Apply(Private.HiiHandle, kKeyEnrollFormSetGuid, Page.Form);
  return EFI_SUCCESS;
}

EFI_STATUS DeleteSignatureByIndex(KEY_ENROLL_PRIVATE_DATA& Private, const DELETE_PAGE& Page,
                                  UINTN Index) {
  RETURN_IF_ERROR(SetCustomMode(CUSTOM_SECURE_BOOT_MODE));
  PoolBytes Data;
  UINT32 Attributes = 0;
  EFI_STATUS Status = ReadVariable(Page.Name, *Page.Guid, Data, &Attributes);
  if (!EFI_ERROR(Status)) {
    // Entries are numbered as the page numbers them: over the lists of every known type.
    PoolBytes Kept;
    if (WithoutEntry(
            ByteSpan{Data.data(), Data.size()}, Index,
            [](const EFI_GUID& Type) { return FindKnownType(Type) != nullptr; }, Kept)) {
      Status = Rewrite(Page.Name, *Page.Guid, Attributes, Kept);
    }
  }
  BuildDeletePage(Private, Page);
  return Status;
}

EFI_STATUS BuildDbxListPage(KEY_ENROLL_PRIVATE_DATA& Private) {
  const HiiFormUpdate Lists{kDbxListLabel};
  const HiiFormUpdate DeleteAll{kDeleteAllListsLabel};
  if (!Lists || !DeleteAll) return EFI_OUT_OF_RESOURCES;
  const auto Listed = ListedDatabase(Private.ListPageDatabase);
  if (!Listed) return EFI_SUCCESS;
  HiiAppendGotoOpCode(
      *DeleteAll, Listed->OptionsForm,
      {kDeleteAllListsQuestion, Str::DeleteAllLists, Str::DeleteAllLists, Ifr::kCallback});
  PoolBytes Data;
  EFI_STATUS Status = ReadVariable(Listed->Name, *Listed->Guid, Data);
  if (Status == EFI_NOT_FOUND) Status = EFI_SUCCESS;
  UINT32 Shown = 0;
  const PoolString PromptFormat = HiiFetchString(Private.HiiHandle, Str::ListPrompt);
  const PoolString HelpFormat = HiiFetchString(Private.HiiHandle, Str::ListHelp);
  if (!EFI_ERROR(Status) && PromptFormat && HelpFormat) {
    for (const SignatureList List : SignatureLists{Data.data(), Data.size()}) {
      const KNOWN_TYPE* const Known = FindKnownType(List.Type());
      const PoolString TypeName =
          HiiFetchString(Private.HiiHandle, Known != nullptr ? Known->ListName : Str::UnknownName);
      if (!TypeName) break;
      CHAR16 Prompt[100];
      CHAR16 Help[100];
      UnicodeFormat(Prompt, sizeof Prompt, PromptFormat.CStr(), UINT64{Shown + 1});
      UnicodeFormat(Help, sizeof Help, HelpFormat.CStr(), TypeName.CStr(),
                    UINT64{List.EntryCount()});
      HiiAppendGotoOpCode(*Lists, kDbxDataForm,
                          {static_cast<EFI_QUESTION_ID>(kDbxListBase + Shown),
                           HiiStoreString(Private.HiiHandle, 0, Prompt),
                           HiiStoreString(Private.HiiHandle, 0, Help), Ifr::kCallback});
      ++Shown;
    }
  }
  // Both areas are replaced even when there is nothing to list, so that no stale goto stays.
  DeleteAll.Apply(Private.HiiHandle, kKeyEnrollFormSetGuid, kDbxListForm);
  Lists.Apply(Private.HiiHandle, kKeyEnrollFormSetGuid, kDbxListForm);
  Private.ShownListCount = Shown;
  return Status;
}

void FreeEntryChecked(KEY_ENROLL_PRIVATE_DATA& Private) {
  if (Private.EntryChecked != nullptr) ReleasePool(std::exchange(Private.EntryChecked, nullptr));
  Private.EntryCheckedCount = 0;
}

EFI_STATUS BuildDbxDataPage(KEY_ENROLL_PRIVATE_DATA& Private, UINTN ListIndex) {
  const HiiFormUpdate Update{kDbxDataLabel};
  if (!Update) return EFI_OUT_OF_RESOURCES;
  FreeEntryChecked(Private);
  const auto Listed = ListedDatabase(Private.ListPageDatabase);
  if (!Listed) return EFI_SUCCESS;
  PoolBytes Data;
  EFI_STATUS Status = ReadVariable(Listed->Name, *Listed->Guid, Data);
  const PoolString PromptFormat = HiiFetchString(Private.HiiHandle, Str::DataPrompt);
  std::optional<SignatureList> Shown;
  UINTN Index = 0;
  for (const SignatureList List : SignatureLists{Data.data(), Data.size()}) {
    if (Index++ == ListIndex) {
      Shown = List;
      break;
    }
  }
  UINTN Count = 0;
  if (!EFI_ERROR(Status) && Shown && PromptFormat) {
    Count = Shown->EntryCount();
    const KNOWN_TYPE* const Known = FindKnownType(Shown->Type());
    const PoolString TypeName =
        Known != nullptr ? HiiFetchString(Private.HiiHandle, Known->ListName) : PoolString{};
    UINTN Entry = 0;
    for (const SignatureEntry Signature : Shown->Entries()) {
      if (Known == nullptr || !TypeName) break;
      CHAR16 Prompt[100];
      UnicodeFormat(Prompt, sizeof Prompt, PromptFormat.CStr(), UINT64{Entry + 1});
      CHAR16 Owner[50];
      FormatGuidText(Signature.Owner(), Owner);
      PoolString Help;
      Help.AppendFormat(u"Owner GUID:\r\n%s\r\n\r\n", Owner);
      const ByteSpan Bytes = Signature.Signature();
      if (Known->HashSize == 0) {
        Help.AppendFormat(u"%s(%d bytes):\r\nCN = ", TypeName.CStr(), UINT64{Bytes.size()});
        AppendCommonName(Help, Bytes);
        Help.Append(u"\r\n");
      } else {
        const ByteSpan Hash = Bytes.first(std::min(Known->HashSize, Bytes.size()));
        Help.AppendFormat(u"%s(%d bytes):\r\n%s", TypeName.CStr(), UINT64{Hash.size()},
                          HashText(Hash).CStr());
        if (Known->HasRevocationTime) AppendRevocationTime(Help, Bytes.subspan(Hash.size()));
      }
      HiiAppendCheckBoxOpCode(*Update,
                              {static_cast<EFI_QUESTION_ID>(kDbxEntryBase + Entry),
                               HiiStoreString(Private.HiiHandle, 0, Prompt),
                               HiiStoreString(Private.HiiHandle, 0, Help.CStr()), Ifr::kCallback});
      ++Entry;
    }
  }
  if (Count != 0) {
    Private.EntryChecked = static_cast<UINT8*>(AllocZeroPool(Count));
    if (Private.EntryChecked == nullptr) return EFI_OUT_OF_RESOURCES;
    Private.EntryCheckedCount = Count;
  }
  Update.Apply(Private.HiiHandle, kKeyEnrollFormSetGuid, kDbxDataForm);
  Private.ShownListIndex = ListIndex;
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

EFI_STATUS DeleteDbxSignatures(KEY_ENROLL_PRIVATE_DATA& Private, DBX_DELETE_MODE Mode,
                               UINT32 CheckedCount) {
  const auto Listed = ListedDatabase(Private.ListPageDatabase);
  if (!Listed) return EFI_SUCCESS;
  PoolBytes Data;
  UINT32 Attributes = 0;
  RETURN_IF_ERROR(ReadVariable(Listed->Name, *Listed->Guid, Data, &Attributes));
  RETURN_IF_ERROR(SetCustomMode(CUSTOM_SECURE_BOOT_MODE));
  PoolBytes Kept;
  if (Mode != kDeleteAllLists) {
    UINTN Index = 0;
    for (const SignatureList List : SignatureLists{Data.data(), Data.size()}) {
      if (Index++ != Private.ShownListIndex) {
        Kept.AppendAll(List.Bytes());
        continue;
      }
      if (Mode != kDeleteChecked || CheckedCount >= List.EntryCount()) continue;
      EFI_SIGNATURE_LIST Header = List.Header();
      PoolBytes Entries;
      UINTN Entry = 0;
      for (const SignatureEntry Signature : List.Entries()) {
        const bool Checked = Private.EntryChecked != nullptr && Entry < Private.EntryCheckedCount &&
                             Private.EntryChecked[Entry] != 0;
        ++Entry;
        if (Checked) {
          Header.SignatureListSize -= Header.SignatureSize;
        } else {
          Entries.AppendAll(Signature.Bytes());
        }
      }
      Kept.AppendAll(BytesOf(Header));
      Kept.AppendAll(List.Prefix().subspan(sizeof(EFI_SIGNATURE_LIST)));
      Kept.AppendAll(ByteSpan{Entries.data(), Entries.size()});
    }
  }
  return Rewrite(Listed->Name, *Listed->Guid, Attributes, Kept);
}
