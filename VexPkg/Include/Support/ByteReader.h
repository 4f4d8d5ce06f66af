// The one way to read bytes from flash, a disk, the wire or another privilege level. A read that
// would pass the end gives nothing and does not move the position.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include <Base/Address.h>

using ByteSpan = std::span<const UINT8>;

inline ByteSpan AsBytes(const void* Data, UINTN Size) {
  return {static_cast<const UINT8*>(Data), Size};
}
template <typename T>
  requires std::is_trivially_copyable_v<T>
ByteSpan BytesOf(const T& Object) {
  return AsBytes(&Object, sizeof Object);
}

class ByteReader {
 public:
  explicit ByteReader(ByteSpan Bytes) : mBytes(Bytes) {}
  ByteReader(const void* Data, UINTN Size) : mBytes(AsBytes(Data, Size)) {}

  UINTN Position() const { return mPosition; }
  UINTN Remaining() const { return mBytes.size() - mPosition; }
  bool AtEnd() const { return Remaining() == 0; }
  ByteSpan Rest() const { return mBytes.subspan(mPosition); }

  // These three return whether the new position lies within the bytes.
  bool Seek(UINTN Position) {
    if (Position > mBytes.size()) return false;
    mPosition = Position;
    return true;
  }
  bool Skip(UINTN Size) { return Size <= Remaining() && Seek(mPosition + Size); }
  bool AlignTo(UINTN Alignment) { return Seek(AlignUp(mPosition, Alignment)); }

  std::optional<ByteSpan> BytesAt(UINTN Offset, UINTN Size) const {
    if (!FitsWithin(Offset, Size, mBytes.size())) return std::nullopt;
    return mBytes.subspan(Offset, Size);
  }
  std::optional<ByteSpan> ReadBytes(UINTN Size) {
    const auto Bytes = BytesAt(mPosition, Size);
    if (Bytes) mPosition += Size;
    return Bytes;
  }

  // Values are copies, so they are aligned and cannot change after they were checked.
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  std::optional<T> ReadAt(UINTN Offset) const {
    if (!FitsWithin(Offset, sizeof(T), mBytes.size())) return std::nullopt;
    T Value;
    __builtin_memcpy(static_cast<void*>(&Value), mBytes.data() + Offset, sizeof Value);
    return Value;
  }
  template <typename T>
  std::optional<T> Peek() const {
    return ReadAt<T>(mPosition);
  }
  template <typename T>
  std::optional<T> Read() {
    const auto Value = Peek<T>();
    if (Value) mPosition += sizeof(T);
    return Value;
  }

  // A string and its terminator, which the view leaves out. UCS-2 text must be aligned.
  std::optional<std::string_view> ReadString8() { return ReadString<CHAR8>(); }
  std::optional<std::u16string_view> ReadString16() { return ReadString<CHAR16>(); }

 private:
  template <typename Char>
  std::optional<std::basic_string_view<Char>> ReadString() {
    const UINT64 Start = ToAddress(Rest().data());
    if (!IsAligned(Start, sizeof(Char))) return std::nullopt;
    const std::basic_string_view Text{ToPointer<const Char>(Start), Remaining() / sizeof(Char)};
    const UINTN Length = Text.find(Char{});
    if (Length == Text.npos) return std::nullopt;
    mPosition += (Length + 1) * sizeof(Char);
    return Text.substr(0, Length);
  }

  ByteSpan mBytes;
  UINTN mPosition = 0;
};
