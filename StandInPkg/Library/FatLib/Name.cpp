// The rules for names.
#include "Name.h"

#include <algorithm>
#include <bit>
#include <span>

#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>

namespace Fat {
namespace {

constexpr UINTN kBaseLength = 8;
constexpr CHAR16 kCaseDistance = u'a' - u'A';

// After this many aliases with the same beginning, a hash of the name spreads the rest, so that
// filling a directory with similar names does not take quadratic time.
constexpr UINT32 kPlainAliases = 4;
constexpr UINTN kHashedAliasPrefix = 2;

CHAR16 FoldCase(CHAR16 Character) {
  const bool IsLower = (Character >= u'a' && Character <= u'z') ||
                       (Character >= u'à' && Character <= u'þ' && Character != u'÷');
  return IsLower ? Character - kCaseDistance : Character;
}

bool IsLongNameCharacter(CHAR16 Character) {
  return Character >= u' ' && NameView{u"\"*/:<>?\\|"}.find(Character) == NameView::npos;
}

bool IsShortNameCharacter(CHAR16 Character) {
  return Character <= u'~' && IsLongNameCharacter(Character) &&
         NameView{u" +,.;=[]"}.find(Character) == NameView::npos;
}

// A leading dot does not begin an extension.
std::pair<NameView, NameView> SplitExtension(NameView Name) {
  const UINTN Dot = Name.rfind(u'.');
  if (Dot == NameView::npos || Dot <= Name.find_first_not_of(u'.')) return {Name, {}};
  return {Name.substr(0, Dot), Name.substr(Dot + 1)};
}

// Fills a field with as much of the text as it can hold, and returns how much that is.
UINTN Squeeze(NameView Text, std::span<UINT8> Field) {
  UINTN Length = 0;
  for (const CHAR16 Character : Text) {
    if (Length == Field.size()) break;
    if (Character == u' ' || Character == u'.') continue;
    Field[Length++] = IsShortNameCharacter(Character) ? FoldCase(Character) : '_';
  }
  return Length;
}

void AppendField(std::span<const UINT8> Field, bool InLowerCase, NameBuffer& Name) {
  while (!Field.empty() && Field.back() == ' ') Field = Field.first(Field.size() - 1);
  for (const UINT8 Byte : Field) {
    const bool Lowers = InLowerCase && Byte >= 'A' && Byte <= 'Z';
    Name.Text[Name.Length++] = Lowers ? Byte + kCaseDistance : Byte;
  }
}

}  // namespace

NameView TrimName(NameView Name) {
  while (Name.starts_with(u' ')) Name.remove_prefix(1);
  while (Name.ends_with(u' ') || Name.ends_with(u'.')) Name.remove_suffix(1);
  return Name;
}

bool IsValidName(NameView Name) {
  return !Name.empty() && Name.size() <= kMaxNameLength &&
         std::ranges::all_of(Name, IsLongNameCharacter);
}

bool IsSameName(NameView First, NameView Second) {
  return std::ranges::equal(First, Second, {}, FoldCase, FoldCase);
}

// FNV-1a.
UINT32 HashName(NameView Name) {
  constexpr UINT32 kOffsetBasis = 2166136261;
  constexpr UINT32 kPrime = 16777619;
  UINT32 Hash = kOffsetBasis;
  for (const CHAR16 Character : Name) Hash = (Hash ^ FoldCase(Character)) * kPrime;
  return Hash;
}

void DecodeShortName(const DirectoryEntry& Entry, NameBuffer& Name) {
  ShortName Bytes = Entry.Name;
  if (Bytes[0] == kEscapedFreeSlot) Bytes[0] = kFreeSlot;
  const std::span Fields{Bytes};
  Name.Length = 0;
  AppendField(Fields.first(kBaseLength), (Entry.CaseFlags & Entry.kLowerCaseBase) != 0, Name);
  if (Bytes[kBaseLength] == ' ') return;
  Name.Text[Name.Length++] = u'.';
  AppendField(Fields.subspan(kBaseLength), (Entry.CaseFlags & Entry.kLowerCaseExtension) != 0,
              Name);
}

UINT8 ShortNameChecksum(const ShortName& Name) {
  UINT8 Sum = 0;
  for (const UINT8 Byte : Name) Sum = std::rotr(Sum, 1) + Byte;
  return Sum;
}

std::optional<ShortName> ToShortName(NameView Name) {
  const auto [Base, Extension] = SplitExtension(Name);
  ShortName Result = kBlankName;
  const auto Fits = [](NameView Text, std::span<UINT8> Field) {
    return std::ranges::all_of(Text, IsShortNameCharacter) && Squeeze(Text, Field) == Text.size();
  };
  if (!Fits(Base, std::span{Result}.first(kBaseLength))) return std::nullopt;
  if (!Fits(Extension, std::span{Result}.subspan(kBaseLength))) return std::nullopt;
  return Result;
}

ShortName MakeAlias(NameView Name, UINT32 Attempt) {
  CHAR8 Tail[kBaseLength + 1];
  const bool IsPlain = Attempt <= kPlainAliases;
  const UINT32 Serial = Attempt - kPlainAliases;
  const UINTN TailLength =
      IsPlain ? AsciiFormat(Tail, sizeof Tail, "~%u", Attempt)
              : AsciiFormat(Tail, sizeof Tail, "%04x~%u", (HashName(Name) + Serial) & UINT16_MAX,
                            1 + (Serial >> 16));

  const auto [Base, Extension] = SplitExtension(Name);
  ShortName Result = kBlankName;
  const UINTN Room = IsPlain ? kBaseLength - TailLength : kHashedAliasPrefix;
  const UINTN Length = Squeeze(Base, std::span{Result}.first(Room));
  std::copy_n(Tail, TailLength, &Result[Length]);
  Squeeze(Extension, std::span{Result}.subspan(kBaseLength));
  return Result;
}

void DecodeLabel(const ShortName& Label, NameBuffer& Name) {
  Name.Length = 0;
  AppendField(Label, false, Name);
}

std::optional<ShortName> ToLabel(NameView Name) {
  ShortName Label = kBlankName;
  while (Name.starts_with(u' ')) Name.remove_prefix(1);
  const auto IsAllowed = [](CHAR16 Each) { return Each == u' ' || IsShortNameCharacter(Each); };
  if (Name.size() > Label.size() || !std::ranges::all_of(Name, IsAllowed)) return std::nullopt;
  std::ranges::transform(Name, Label.begin(), FoldCase);
  return Label;
}

LongNamePart MakeLongNamePart(NameView Name, UINT8 Ordinal, UINT8 Checksum) {
  constexpr CHAR16 kPadding = 0xFFFF;
  const NameView Rest = Name.substr((Ordinal - 1) * LongNamePart::kLength);
  CHAR16 Text[LongNamePart::kLength];
  for (UINTN Index = 0; Index < std::size(Text); ++Index) {
    Text[Index] = Index < Rest.size() ? Rest[Index] : Index == Rest.size() ? u'\0' : kPadding;
  }

  LongNamePart Part{.Ordinal = Ordinal, .Attributes = kLongNameAttributes, .Checksum = Checksum};
  if (Rest.size() <= LongNamePart::kLength) Part.Ordinal |= LongNamePart::kLastPart;
  const auto* Source = reinterpret_cast<const UINT8*>(Text);
  for (const auto Field : {std::span<UINT8>{Part.Text1}, {Part.Text2}, {Part.Text3}}) {
    CopyMem(Field.data(), Source, Field.size());
    Source += Field.size();
  }
  return Part;
}

void CopyLongNamePart(const LongNamePart& Part, CHAR16* Text) {
  auto* Target = reinterpret_cast<UINT8*>(Text);
  Target = std::ranges::copy(Part.Text1, Target).out;
  Target = std::ranges::copy(Part.Text2, Target).out;
  std::ranges::copy(Part.Text3, Target);
}

}  // namespace Fat
