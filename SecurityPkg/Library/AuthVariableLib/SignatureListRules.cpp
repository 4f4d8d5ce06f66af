// The two rules for the signature lists of PK, KEK, db, dbx and dbt: only lists of a known type
// and size go in, and an append leaves out the signatures that are there already.
#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/SignatureListView.h>

#include "AuthServiceInternal.h"

namespace {

constexpr UINT32 kAnySize = 0;

struct SIGNATURE_TYPE_RULE {
  EFI_GUID Type;
  UINT32 DataSize;  // SignatureSize without the owner GUID; kAnySize is not checked.
};

constexpr SIGNATURE_TYPE_RULE kSupportedTypes[] = {
    {EFI_CERT_SHA256_GUID, 32},          {EFI_CERT_RSA2048_GUID, 256},
    {EFI_CERT_RSA2048_SHA256_GUID, 256}, {EFI_CERT_SHA1_GUID, 20},
    {EFI_CERT_RSA2048_SHA1_GUID, 256},   {EFI_CERT_X509_GUID, kAnySize},
    {EFI_CERT_SHA224_GUID, 28},          {EFI_CERT_SHA384_GUID, 48},
    {EFI_CERT_SHA512_GUID, 64},          {EFI_CERT_X509_SHA256_GUID, 48},
    {EFI_CERT_X509_SHA384_GUID, 64},     {EFI_CERT_X509_SHA512_GUID, 80},
};

bool ListIsAcceptable(const SignatureList& List) {
  const SIGNATURE_TYPE_RULE* const Rule =
      std::ranges::find(kSupportedTypes, List.Type(), &SIGNATURE_TYPE_RULE::Type);
  if (Rule == std::end(kSupportedTypes)) return false;
  const EFI_SIGNATURE_LIST& Header = List.Header();
  if (Rule->DataSize != kAnySize &&
      Header.SignatureSize - sizeof(EFI_SIGNATURE_DATA) != Rule->DataSize) {
    return false;
  }
  if (Header.SignatureHeaderSize != 0 || !List.HasWholeEntries()) return false;
  if (List.Type() == EFI_CERT_X509_GUID) {
    // Only the first certificate is examined; a list without one has nothing to examine.
    const auto First = List.First();
    if (!First) return false;
    const ByteSpan Certificate = First->Signature();
    return RsaKeyFromX509Check(Certificate.data(), Certificate.size());
  }
  return true;
}

bool HoldsEntry(ByteSpan Existing, const SignatureList& NewList, const SignatureEntry& Entry) {
  for (const SignatureList List : SignatureLists{Existing}) {
    if (List.Type() != NewList.Type() ||
        List.Header().SignatureSize != NewList.Header().SignatureSize) {
      continue;
    }
    for (const SignatureEntry Known : List.Entries()) {
      if (CompareMem(Known.Bytes().data(), Entry.Bytes().data(), Entry.Bytes().size()) == 0)
        return true;
    }
  }
  return false;
}

}  // namespace

EFI_STATUS SignatureListFormatCheck(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data) {
  ASSERT_TEXT(Name != nullptr && Data.data() != nullptr,
              "VariableName != ((void *) 0) && VendorGuid != ((void *) 0) && Data != ((void *) 0)");
  const bool IsPk = IsVariable(Name, Guid, EFI_PLATFORM_KEY_NAME, kGlobalVariableGuid);
  if (!IsPkOrKek(Name, Guid) && !IsImageDatabase(Name, Guid)) return EFI_SUCCESS;
  const SignatureLists Lists{Data};
  if (!Lists.Walkable()) return EFI_INVALID_PARAMETER;
  UINTN Signatures = 0;
  for (const SignatureList List : Lists) {
    if (!ListIsAcceptable(List)) return EFI_INVALID_PARAMETER;
    Signatures += List.EntryCount();
  }
  if (IsPk && Signatures > 1) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

UINTN SignatureListDuplicatesFilter(ByteSpan Existing, ByteSpan New, UINT8* Out) {
  UINTN Length = 0;
  for (const SignatureList List : SignatureLists{New}) {
    const UINTN ListStart = Length;
    UINTN Kept = 0;
    for (const SignatureEntry Entry : List.Entries()) {
      if (HoldsEntry(Existing, List, Entry)) continue;
      if (Kept++ == 0) {
        CopyMem(Out + Length, List.Prefix().data(), List.Prefix().size());
        Length += List.Prefix().size();
      }
      CopyMem(Out + Length, Entry.Bytes().data(), Entry.Bytes().size());
      Length += Entry.Bytes().size();
    }
    if (Kept != 0) {
      const UINT32 ListSize = static_cast<UINT32>(Length - ListStart);
      CopyMem(Out + ListStart + offsetof(EFI_SIGNATURE_LIST, SignatureListSize), &ListSize,
              sizeof ListSize);
    }
  }
  return Length;
}
