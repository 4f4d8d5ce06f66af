// PlatformLang holds an RFC 4646 tag from PlatformLangCodes, Lang the three-letter ISO 639-2 code
// at the same place in LangCodes. Setting either one writes the matching value into the other.
// The code lists are kept here, each with a terminator of its own, since their data need not
// carry one.
#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Support/PoolPtr.h>

#include "Variable.h"

namespace {

constexpr UINTN kIsoCodeLength = 3;
constexpr UINT32 kLanguageAttributes = kVariableNvBsRt;

struct LanguageState {
  PoolPtr<CHAR8> PlatformLangCodes;
  PoolPtr<CHAR8> LangCodes;
  PoolPtr<CHAR8> PlatformLang;  // Room for the longest tag of PlatformLangCodes.
  CHAR8 Lang[kIsoCodeLength + 1];
};

LanguageState mLanguageState;
LanguageState* const mLanguages = &mLanguageState;

// DataSize bytes and a terminator.
PoolPtr<CHAR8> TerminatedCopy(const void* Data, UINTN DataSize) {
  PoolPtr<CHAR8> Copy = PoolPtr<CHAR8>::Zeroed(DataSize + 1);
  if (Copy) CopyMem(Copy.Get(), Data, DataSize);
  return Copy;
}

bool IsName(const CHAR16* Name, const CHAR16* Expected) { return StrCompare(Name, Expected) == 0; }

UINTN TagLength(const CHAR8* Tag) {
  UINTN Length = 0;
  while (Tag[Length] != 0 && Tag[Length] != ';') ++Length;
  return Length;
}

// Calls Visit(Tag, Length, Index) for each tag of an RFC 4646 list until it returns true.
template <typename Visitor>
const CHAR8* FindTag(const CHAR8* List, Visitor&& Visit) {
  UINTN Index = 0;
  for (const CHAR8* Tag = List; *Tag != 0;) {
    while (*Tag == ';') ++Tag;
    if (*Tag == 0) break;
    const UINTN Length = TagLength(Tag);
    if (Visit(Tag, Length, Index++)) return Tag;
    Tag += Length;
  }
  return nullptr;
}

const CHAR8* CopyTag(const CHAR8* Tag) {
  const UINTN Length = TagLength(Tag);
  CopyMem(mLanguages->PlatformLang.Get(), Tag, Length);
  mLanguages->PlatformLang[Length] = 0;
  return mLanguages->PlatformLang.Get();
}

const CHAR8* CopyIsoCode(const CHAR8* Code) {
  CopyMem(mLanguages->Lang, Code, kIsoCodeLength);
  mLanguages->Lang[kIsoCodeLength] = 0;
  return mLanguages->Lang;
}

const CHAR8* GetBestLanguage(const CHAR8* Supported, bool Iso639, const CHAR8* Language) {
  if (Iso639) {
    const UINTN Compare = std::min(kIsoCodeLength, AsciiStrLen(Language));
    const UINTN Length = AsciiStrLen(Supported);
    for (UINTN At = 0; At + kIsoCodeLength <= Length; At += kIsoCodeLength) {
      if (CompareMem(Supported + At, Language, Compare) == 0) return CopyIsoCode(Supported + At);
    }
    return nullptr;
  }
  for (UINTN Length = TagLength(Language); Length > 0;) {
    const CHAR8* const Tag = FindTag(Supported, [&](const CHAR8* Tag, UINTN TagSize, UINTN) {
      return TagSize >= Length && CompareMem(Tag, Language, Length) == 0;
    });
    if (Tag != nullptr) return CopyTag(Tag);
    // en-GB is tried as en.
    while (Length > 0 && Language[--Length] != '-') {
    }
  }
  return nullptr;
}

std::optional<UINTN> GetLanguageIndex(const CHAR8* Supported, const CHAR8* Language, bool Iso639) {
  if (Iso639) {
    const UINTN Length = AsciiStrLen(Supported);
    for (UINTN At = 0; At + kIsoCodeLength <= Length; At += kIsoCodeLength) {
      if (CompareMem(Supported + At, Language, kIsoCodeLength) == 0) return At / kIsoCodeLength;
    }
    return std::nullopt;
  }
  const UINTN Wanted = AsciiStrLen(Language);
  std::optional<UINTN> Found;
  FindTag(Supported, [&](const CHAR8* Tag, UINTN Length, UINTN Index) {
    if (Length != Wanted || CompareMem(Tag, Language, Length) != 0) return false;
    Found = Index;
    return true;
  });
  return Found;
}

// Lists of different lengths may lack the entry: then nothing is written.
const CHAR8* GetLanguageByIndex(const CHAR8* Supported, UINTN Index, bool Iso639) {
  if (Iso639) {
    if (Index >= AsciiStrLen(Supported) / kIsoCodeLength) return nullptr;
    return CopyIsoCode(Supported + Index * kIsoCodeLength);
  }
  const CHAR8* const Tag =
      FindTag(Supported, [&](const CHAR8*, UINTN, UINTN At) { return At == Index; });
  return Tag != nullptr ? CopyTag(Tag) : nullptr;
}

// Writes Name (the other variable) with Value, when both fit.
EFI_STATUS WriteCounterpart(const CHAR16* Name, const CHAR8* Value, const CHAR16* Source,
                            UINTN SourceSize) {
  const UINTN ValueSize = AsciiStrSize(Value);
  VARIABLE_SPACE_ENTRY Entries[] = {{&kGlobalVariableGuid, Name, ValueSize},
                                    {&kGlobalVariableGuid, Source, SourceSize}};
  if (!CheckSpaceForEntries(kLanguageAttributes, Entries)) return EFI_OUT_OF_RESOURCES;
  VARIABLE_TRACK Track = FindVariableInStores(StoreSet(), {Name, kGlobalVariableGuid});
  return UpdateVariableRecord(Name, kGlobalVariableGuid, Value, ValueSize, kLanguageAttributes, 0,
                              0, Track, nullptr);
}

}  // namespace

void ResetLanguages() {
  mLanguages->PlatformLangCodes.Reset();
  mLanguages->LangCodes.Reset();
  mLanguages->PlatformLang.Reset();
}

EFI_STATUS SyncLanguageVariables(const CHAR16* Name, const EFI_GUID& Guid, const void* Data,
                                 UINTN DataSize) {
  // Only the global variables are the platform's language; the same names elsewhere are not.
  if (Guid != kGlobalVariableGuid) return EFI_SUCCESS;
  LanguageState& State = *mLanguages;
  bool CodesSet = false;
  if (IsName(Name, u"PlatformLangCodes") || IsName(Name, u"LangCodes")) {
    if (Global().AtRuntime) return EFI_WRITE_PROTECTED;
    const bool Platform = IsName(Name, u"PlatformLangCodes");
    PoolPtr<CHAR8> Copy = TerminatedCopy(Data, DataSize);
    ASSERT_NOT_NULL(Copy.Get());
    if (!Copy) return EFI_OUT_OF_RESOURCES;
    if (Platform) {
      State.PlatformLang = PoolPtr<CHAR8>::Zeroed(DataSize + 1);
      ASSERT_NOT_NULL(State.PlatformLang.Get());
      if (!State.PlatformLang) return EFI_OUT_OF_RESOURCES;
      State.PlatformLangCodes = std::move(Copy);
    } else {
      State.LangCodes = std::move(Copy);
    }
    CodesSet = true;
  }
  if (!State.PlatformLangCodes || !State.LangCodes) return EFI_SUCCESS;

  // With new lists, the stored language is applied again.
  PoolPtr<CHAR8> Value;
  const CHAR16* Setting = Name;
  if (CodesSet) {
    Setting = nullptr;
    for (const CHAR16* Candidate : {u"PlatformLang", u"Lang"}) {
      const VARIABLE_TRACK Track =
          FindVariableInStores(StoreSet(), {Candidate, kGlobalVariableGuid});
      if (!Track) continue;
      Value = TerminatedCopy(Track.Current.Data().data(), Track.Current.DataSize());
      Setting = Candidate;
      break;
    }
    if (Setting == nullptr) return EFI_SUCCESS;
  } else {
    Value = TerminatedCopy(Data, DataSize);
  }
  if (!Value) return EFI_OUT_OF_RESOURCES;

  EFI_STATUS Status = EFI_SUCCESS;
  if (IsName(Setting, u"PlatformLang")) {
    if (const CHAR8* Best = GetBestLanguage(State.PlatformLangCodes.Get(), false, Value.Get())) {
      const auto Index = GetLanguageIndex(State.PlatformLangCodes.Get(), Best, false);
      const CHAR8* BestLang =
          Index ? GetLanguageByIndex(State.LangCodes.Get(), *Index, true) : nullptr;
      if (BestLang != nullptr) {
        Status = WriteCounterpart(u"Lang", BestLang, u"PlatformLang", AsciiStrSize(Best));
        WriteDebugMessage(DEBUG_INFO,
                          "Variable Driver Auto Update PlatformLang, PlatformLang:%a, Lang:%a "
                          "Status: %r\n",
                          Best, BestLang, Status);
      }
    }
  } else if (IsName(Setting, u"Lang")) {
    if (const CHAR8* Best = GetBestLanguage(State.LangCodes.Get(), true, Value.Get())) {
      const auto Index = GetLanguageIndex(State.LangCodes.Get(), Best, true);
      const CHAR8* BestPlatformLang =
          Index ? GetLanguageByIndex(State.PlatformLangCodes.Get(), *Index, false) : nullptr;
      if (BestPlatformLang != nullptr) {
        Status = WriteCounterpart(u"PlatformLang", BestPlatformLang, u"Lang", kIsoCodeLength + 1);
        WriteDebugMessage(DEBUG_INFO,
                          "Variable Driver Auto Update Lang, Lang:%a, PlatformLang:%a Status: %r\n",
                          Best, BestPlatformLang, Status);
      }
    }
  }
  return CodesSet ? EFI_SUCCESS : Status;
}
