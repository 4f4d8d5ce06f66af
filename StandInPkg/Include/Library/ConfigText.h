// The elements of a configuration string, "OFFSET=4&WIDTH=2&VALUE=1f40", for the routing protocol
// and the form browser.
#pragma once

#include <algorithm>
#include <optional>

#include <Library/StringLib.h>
#include <Support/ByteReader.h>
#include <Support/PoolString.h>

struct ConfigElement {
  // Writes the value, cut or zero-extended, into the Width bytes at Offset of Block.
  void Store(UINT8* Block) const {
    std::fill_n(Block + Offset, Width, 0);
    for (UINTN Index = 0; Index < Digits.size() && Index / 2 < Width; ++Index) {
      Block[Offset + Index / 2] |= HexCharToValue(Digits.rbegin()[Index]) << (Index % 2 * 4);
    }
  }

  UINTN Offset;
  UINTN Width;
  std::u16string_view Digits;  // Empty in a request.
};

class ConfigReader {
 public:
  explicit ConfigReader(std::u16string_view Text) : mRest(Text) {}

  const CHAR16* Position() const { return mRest.data(); }
  bool AtEnd() const { return mRest.empty(); }

  // False, without moving, if the text does not begin with one.
  bool SkipHeader() {
    ConfigReader Ahead = *this;
    if (!Ahead.ReadDigits(u"GUID=") || !Ahead.ReadDigits(u"NAME=") || !Ahead.ReadDigits(u"PATH=")) {
      return false;
    }
    *this = Ahead;
    return true;
  }

  // Nothing, without moving, if the next element is malformed.
  std::optional<ConfigElement> ReadElement(bool HasValue) {
    ConfigReader Ahead = *this;
    const auto Offset = Ahead.ReadNumber(u"OFFSET=");
    const auto Width = Ahead.ReadNumber(u"WIDTH=");
    const auto Digits = HasValue ? Ahead.ReadDigits(u"VALUE=") : std::u16string_view{};
    if (!Offset || !Width || !Digits) return std::nullopt;
    *this = Ahead;
    return ConfigElement{*Offset, *Width, *Digits};
  }

 private:
  std::optional<std::u16string_view> ReadDigits(std::u16string_view Key) {
    if (mRest.starts_with(u'&')) mRest.remove_prefix(1);
    if (!mRest.starts_with(Key)) return std::nullopt;
    mRest.remove_prefix(Key.size());
    const std::u16string_view Digits{mRest.begin(), std::ranges::find(mRest, u'&')};
    mRest.remove_prefix(Digits.size());
    if (!std::ranges::all_of(Digits, IsHexDigitChar16)) return std::nullopt;
    return Digits;
  }

  // At most 32 bits, so that an offset and a width can be added.
  std::optional<UINTN> ReadNumber(std::u16string_view Key) {
    const auto Digits = ReadDigits(Key);
    if (!Digits || Digits->empty()) return std::nullopt;
    UINTN Value = 0;
    for (const CHAR16 Digit : *Digits) {
      Value = Value * 16 + HexCharToValue(Digit);
      if (Value > UINT32_MAX) return std::nullopt;
    }
    return Value;
  }

  std::u16string_view mRest;
};

// Appends "&VALUE=" and the bytes, the last first.
inline EFI_STATUS AppendConfigValue(PoolString& Text, ByteSpan Bytes) {
  constexpr std::u16string_view kDigits = u"0123456789abcdef";
  RETURN_IF_ERROR(Text.Append(u"&VALUE="));
  RETURN_IF_ERROR(Text.Reserve(Text.Length() + 2 * Bytes.size()));
  for (auto Byte = Bytes.rbegin(); Byte != Bytes.rend(); ++Byte) {
    const CHAR16 Pair[] = {kDigits[*Byte / 16], kDigits[*Byte % 16]};
    RETURN_IF_ERROR(Text.Append({Pair, std::size(Pair)}));
  }
  return EFI_SUCCESS;
}
