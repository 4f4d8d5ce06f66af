#include <algorithm>

#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Support/PoolString.h>

template <typename Char>
BasicPoolString<Char>& BasicPoolString<Char>::operator=(BasicPoolString&& Other) noexcept {
  if (this == &Other) return *this;
  Reset();
  mLength = Other.mLength;
  mCapacity = Other.mCapacity;
  mText = Other.Release();
  return *this;
}

template <typename Char>
BasicPoolString<Char> BasicPoolString<Char>::Adopt(Char* Owned) {
  BasicPoolString Result;
  Result.mText = Owned;
  Result.Remeasure();
  Result.mCapacity = Result.mLength;
  return Result;
}

template <typename Char>
BasicPoolString<Char> BasicPoolString<Char>::CopyOf(TextView Text) {
  BasicPoolString Result;
  Result.Assign(Text);
  return Result;
}

template <typename Char>
Char* BasicPoolString<Char>::Release() {
  mLength = mCapacity = 0;
  return std::exchange(mText, nullptr);
}

template <typename Char>
void BasicPoolString<Char>::Reset() {
  if (mText != nullptr) ReleasePool(Release());
}

template <typename Char>
EFI_STATUS BasicPoolString<Char>::Reserve(UINTN Length) {
  if (mText != nullptr && Length <= mCapacity) return EFI_SUCCESS;
  if (Length > SIZE_MAX / 8) return EFI_OUT_OF_RESOURCES;
  const UINTN Capacity = std::max(Length, 2 * mCapacity);
  void* const Text = ReallocPool(SizeInBytes(), (Capacity + 1) * sizeof(Char), mText);
  if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
  mText = static_cast<Char*>(Text);
  mCapacity = Capacity;
  return EFI_SUCCESS;
}

template <typename Char>
EFI_STATUS BasicPoolString<Char>::Replace(UINTN Position, UINTN Count, TextView Text) {
  // Text of this string's own would move while it is copied.
  BasicPoolString Copy;
  if (!Text.empty() && ToAddress(Text.data()) - ToAddress(mText) < SizeInBytes()) {
    RETURN_IF_ERROR(Copy.Assign(Text));
    Text = Copy.View();
  }

  Position = std::min(Position, mLength);
  Count = std::min(Count, mLength - Position);
  const UINTN TailLength = mLength - Position - Count;
  RETURN_IF_ERROR(Reserve(Position + Text.size() + TailLength));
  CopyMem(mText + Position + Text.size(), mText + Position + Count,
          (TailLength + 1) * sizeof(Char));
  CopyMem(mText + Position, Text.data(), Text.size() * sizeof(Char));
  mLength = Position + Text.size() + TailLength;
  return EFI_SUCCESS;
}

template <typename Char>
EFI_STATUS BasicPoolString<Char>::AppendFormatV(const Char* Format, FormatArguments Arguments) {
  constexpr UINTN kFlags = sizeof(Char) == 2 ? FMT_FORMAT_UCS2 | FMT_OUTPUT_UCS2 : 0;
  const UINTN Length = FormatStringWorker(nullptr, 0, kFlags | FMT_COUNT_ONLY, Format, Arguments);
  RETURN_IF_ERROR(Reserve(mLength + Length));
  mLength += FormatStringWorker(mText + mLength, Length + 1, kFlags, Format, Arguments);
  return EFI_SUCCESS;
}

template class BasicPoolString<CHAR8>;
template class BasicPoolString<CHAR16>;

PoolString AppendFormattedV(const CHAR16* String, const CHAR16* Format, FormatArguments Arguments) {
  PoolString Result;
  if (String != nullptr && EFI_ERROR(Result.Assign(String))) return {};
  if (EFI_ERROR(Result.AppendFormatV(Format, Arguments))) return {};
  return Result;
}
