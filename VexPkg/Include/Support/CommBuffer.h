// A request that another privilege level left in a communication buffer: a header, a fixed record
// and the record's tail of variable length. The sender can change the buffer at any time, so a
// record is copied out once and only the copy is checked and used; a tail is a span that is known
// to lie within the buffer. Whether the buffer lies outside SMRAM is the handler's check.
//
//   const CommBuffer Payload = Message.Behind(sizeof(MM_FTW_COMM_HEADER));
//   const auto Record = Payload.Read<MM_FTW_WRITE_RECORD>();
//   const auto Data = Payload.Behind(sizeof *Record).Span(0, Record->Length);
#pragma once

#include <optional>
#include <span>
#include <type_traits>

#include <Base/Address.h>
#include <Support/ByteReader.h>

class CommBuffer {
 public:
  CommBuffer(void* Data, UINTN Size) : mData(static_cast<UINT8*>(Data)), mSize(Size) {}

  UINT8* Data() const { return mData; }
  UINTN Size() const { return mSize; }
  std::span<UINT8> Bytes() const { return {mData, mSize}; }

  // The bytes behind the first Offset, none when the buffer is shorter.
  CommBuffer Behind(UINTN Offset) const {
    return Offset <= mSize ? CommBuffer{mData + Offset, mSize - Offset} : CommBuffer{mData, 0};
  }

  // A copy of the record at Offset; nullopt when it passes the end.
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  std::optional<T> Read(UINTN Offset = 0) const {
    return ByteReader{mData, mSize}.ReadAt<T>(Offset);
  }

  // The answer at Offset; false, and nothing written, when it passes the end.
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  bool Write(const T& Value, UINTN Offset = 0) const {
    if (!FitsWithin(Offset, sizeof Value, mSize)) return false;
    __builtin_memcpy(mData + Offset, &Value, sizeof Value);
    return true;
  }

  // The Size bytes at Offset; nullopt when they pass the end. No sum is formed, so none can wrap.
  std::optional<std::span<UINT8>> Span(UINTN Offset, UINTN Size) const {
    if (!FitsWithin(Offset, Size, mSize)) return std::nullopt;
    return std::span<UINT8>{mData + Offset, Size};
  }

  // Copies the whole buffer to Destination, which holds at least Size() bytes.
  void CopyTo(void* Destination) const { __builtin_memcpy(Destination, mData, mSize); }

 private:
  UINT8* mData;
  UINTN mSize;
};
