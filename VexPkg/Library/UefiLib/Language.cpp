// Lists of languages, and the name tables that are keyed by them.
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

namespace {

using Tag = std::string_view;

constexpr UINTN kIso639Length = 3;

Tag FirstTag(Tag List, bool Iso639) {
  return List.substr(0, Iso639 ? kIso639Length : List.find(';'));
}

// The first tag of List that Matches; empty when there is none.
Tag FindTag(Tag List, bool Iso639, auto Matches) {
  while (!List.empty()) {
    const Tag Candidate = FirstTag(List, Iso639);
    if (!Candidate.empty() && Matches(Candidate)) return Candidate;
    List.remove_prefix(Candidate.empty() ? 1 : Candidate.size());
  }
  return {};
}

bool Contains(Tag List, bool Iso639, Tag Wanted) {
  return !FindTag(List, Iso639, [=](Tag Candidate) { return Candidate == Wanted; }).empty();
}

// In RFC 4646 form it is the request that may be a list, and a driver supports a single tag.
bool IsSupported(Tag Language, const CHAR8* SupportedLanguages, bool Iso639) {
  if (SupportedLanguages == nullptr) return false;
  return Iso639 ? Contains(SupportedLanguages, true, FirstTag(Language, true))
                : Contains(Language, false, SupportedLanguages);
}

const NameTableEntry* FindEntry(const NameTable& Table, Tag Language) {
  const auto BeginsLanguage = [=](Tag Candidate) { return Language.starts_with(Candidate); };
  for (const NameTableEntry& Entry : Table) {
    if (!FindTag(Entry.Language, false, BeginsLanguage).empty()) return &Entry;
  }
  return nullptr;
}

}  // namespace

PoolAsciiString PickBestLanguage(const CHAR8* SupportedLanguages, bool Iso639,
                                 std::initializer_list<const CHAR8*> Requested) {
  ASSERT_NOT_NULL(SupportedLanguages);
  for (const CHAR8* const Request : Requested) {
    if (Request == nullptr) break;
    for (Tag Wanted = FirstTag(Request, Iso639); !Wanted.empty();) {
      const Tag Found = FindTag(SupportedLanguages, Iso639,
                                [=](Tag Candidate) { return Candidate.starts_with(Wanted); });
      if (!Found.empty()) return PoolAsciiString::CopyOf(Found);
      const UINTN Dash = Wanted.rfind('-');
      if (Iso639 || Dash == Tag::npos) break;
      Wanted = Wanted.substr(0, Dash);
    }
  }
  return {};
}

EFI_STATUS CheckLanguageSupported(const CHAR8* Languages, const CHAR8* Target) {
  return Contains(Languages, false, Target) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS LookupNameTableString(const CHAR8* Language, const CHAR8* SupportedLanguages,
                                 const NameTable& Table, const CHAR16** UnicodeString,
                                 bool Iso639) {
  if (Language == nullptr || UnicodeString == nullptr) return EFI_INVALID_PARAMETER;
  const NameTableEntry* const Entry = FindEntry(Table, Language);
  if (Entry == nullptr || !IsSupported(Language, SupportedLanguages, Iso639))
    return EFI_UNSUPPORTED;
  *UnicodeString = Entry->UnicodeString.CStr();
  return EFI_SUCCESS;
}

EFI_STATUS AddNameTableString(const CHAR8* Language, const CHAR8* SupportedLanguages,
                              NameTable& Table, const CHAR16* UnicodeString, bool Iso639) {
  if (Language == nullptr || UnicodeString == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsSupported(Language, SupportedLanguages, Iso639)) return EFI_UNSUPPORTED;
  if (FindEntry(Table, Language) != nullptr) return EFI_ALREADY_STARTED;
  NameTableEntry Entry;
  RETURN_IF_ERROR(Entry.Language.Assign(Language));
  RETURN_IF_ERROR(Entry.UnicodeString.Assign(UnicodeString));
  return Table.Append(std::move(Entry));
}
