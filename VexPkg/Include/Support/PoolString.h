// A terminated string in pool, which grows as needed. Whatever allocates returns
// EFI_OUT_OF_RESOURCES when it cannot, and then changes nothing.
#pragma once

#include <string_view>
#include <utility>

#include <Library/PrintLib.h>

template <typename Char>
class BasicPoolString {
 public:
  using TextView = std::basic_string_view<Char>;

  constexpr BasicPoolString() = default;
  BasicPoolString(BasicPoolString&& Other) noexcept { *this = std::move(Other); }
  BasicPoolString& operator=(BasicPoolString&& Other) noexcept;
  ~BasicPoolString() { Reset(); }

  // Takes over a string that a service allocated, or nullptr.
  static BasicPoolString Adopt(Char* Owned);

  // Null when the pool is exhausted.
  static BasicPoolString CopyOf(TextView Text);

  // A string is null until something is assigned to it; a null one reads as empty.
  explicit operator bool() const { return mText != nullptr; }
  bool operator==(std::nullptr_t) const { return mText == nullptr; }
  bool operator==(TextView Text) const { return View() == Text; }
  bool operator==(const Char* Text) const { return View() == Text; }

  const Char* CStr() const { return mText != nullptr ? mText : kEmpty; }
  TextView View() const { return {CStr(), mLength}; }
  operator TextView() const { return View(); }
  UINTN Length() const { return mLength; }
  UINTN SizeInBytes() const { return (mLength + 1) * sizeof(Char); }
  bool IsEmpty() const { return mLength == 0; }
  Char operator[](UINTN Index) const { return CStr()[Index]; }

  // The buffer, or nullptr. After moving the terminator through it, call Remeasure.
  Char* Get() const { return mText; }
  void Remeasure() { mLength = TextView{CStr()}.size(); }

  // Hands the buffer to the caller.
  Char* Release();

  // Makes the string null.
  void Reset();

  // Room for Length characters and a terminator.
  EFI_STATUS Reserve(UINTN Length);

  // The one edit behind the others. Position and Count are cut to the string; Text may lie in it.
  EFI_STATUS Replace(UINTN Position, UINTN Count, TextView Text);

  EFI_STATUS Assign(TextView Text) { return Replace(0, mLength, Text); }
  EFI_STATUS Insert(UINTN Position, TextView Text) { return Replace(Position, 0, Text); }
  EFI_STATUS Append(TextView Text) { return Replace(mLength, 0, Text); }
  EFI_STATUS Append(Char Character) { return Append({&Character, 1}); }
  void Erase(UINTN Position, UINTN Count = TextView::npos) {
    if (mText != nullptr) Replace(Position, Count, {});
  }

  // No argument may point into this string.
  EFI_STATUS AppendFormatV(const Char* Format, FormatArguments Arguments);
  EFI_STATUS AppendFormat(const Char* Format, const auto&... Values) {
    return AppendFormatV(Format, FormatSlots{Values...});
  }

 private:
  static constexpr Char kEmpty[1] = {};

  Char* mText = nullptr;
  UINTN mLength = 0;
  UINTN mCapacity = 0;
};

extern template class BasicPoolString<CHAR8>;
extern template class BasicPoolString<CHAR16>;
using PoolAsciiString = BasicPoolString<CHAR8>;
using PoolString = BasicPoolString<CHAR16>;

// A new string: String (optional), then the formatted text. Null when the pool is exhausted.
PoolString AppendFormattedV(const CHAR16* String, const CHAR16* Format, FormatArguments Arguments);
PoolString AppendFormatted(const CHAR16* String, const CHAR16* Format, const auto&... Values) {
  return AppendFormattedV(String, Format, FormatSlots{Values...});
}
PoolString Formatted(const CHAR16* Format, const auto&... Values) {
  return AppendFormattedV(nullptr, Format, FormatSlots{Values...});
}
