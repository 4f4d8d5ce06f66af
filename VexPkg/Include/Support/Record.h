// From a protocol or list link inside a record to the record:
//
//   MEM_DISK& Disk = RecordOf<&MEM_DISK::BlockIo>(This);
//
// A record that declares kSignature has a Signature field, and a mismatch is an assertion.
#pragma once

#include <Base/Address.h>
#include <Library/DebugLib.h>

template <typename MemberPointer>
struct MemberTraits;
template <typename RecordType, typename MemberType>
struct MemberTraits<MemberType RecordType::*> {
  using Record = RecordType;
  using Member = MemberType;
};

template <auto kMember, typename Traits = MemberTraits<decltype(kMember)>>
typename Traits::Record& RecordOf(const typename Traits::Member* Member,
                                  const CHAR8* File = __builtin_FILE(),
                                  UINT64 Line = __builtin_LINE()) {
  using Record = typename Traits::Record;
  // In this ABI a pointer to a data member is its offset.
  Record& Result = *ToPointer<Record>(ToAddress(Member) - __builtin_bit_cast(UINTN, kMember));
  if constexpr (requires { Record::kSignature; }) {
    if (Result.Signature != Record::kSignature)
      DebugReportAssert(File, Line, "CR has Bad Signature");
  }
  return Result;
}
