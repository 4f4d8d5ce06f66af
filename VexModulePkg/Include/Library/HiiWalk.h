// The packages of a package list and the opcodes of a forms package, as ranges.
#pragma once

#include <iterator>
#include <span>

#include <Uefi/Ifr.h>

// A run of records that each begin with a Header which gives their Length(). It ends early at a
// record that is shorter than its header or does not fit.
template <typename Header>
class HiiRecords {
 public:
  class Iterator {
   public:
    using value_type = Header;
    using difference_type = INTN;

    Iterator() = default;
    explicit Iterator(std::span<const UINT8> Rest) : mRest(Rest) {}

    const Header& operator*() const { return *reinterpret_cast<const Header*>(mRest.data()); }
    const Header* operator->() const { return &**this; }
    Iterator& operator++() {
      mRest = mRest.subspan((**this).Length());
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const {
      return mRest.size() < sizeof(Header) || (**this).Length() < sizeof(Header) ||
             (**this).Length() > mRest.size();
    }

   private:
    std::span<const UINT8> mRest;
  };

  explicit HiiRecords(std::span<const UINT8> Bytes) : mBytes(Bytes) {}

  Iterator begin() const { return Iterator{mBytes}; }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::span<const UINT8> mBytes;
};

// A header with all the bytes that its length counts.
inline std::span<const UINT8> WholeOf(const EFI_HII_PACKAGE_LIST_HEADER& List) {
  return {reinterpret_cast<const UINT8*>(&List), List.PackageLength};
}

inline std::span<const UINT8> WholeOf(const EFI_HII_PACKAGE_HEADER& Package) {
  return {reinterpret_cast<const UINT8*>(&Package), Package.Length()};
}

inline std::span<const UINT8> WholeOf(const EFI_IFR_OP_HEADER& OpCode) {
  return {reinterpret_cast<const UINT8*>(&OpCode), OpCode.Length()};
}

// The end package is among them. The list must be at least as long as its header.
inline auto PackagesOf(const EFI_HII_PACKAGE_LIST_HEADER& List) {
  return HiiRecords<EFI_HII_PACKAGE_HEADER>{WholeOf(List).subspan(sizeof(List))};
}

using IfrOpCodes = HiiRecords<EFI_IFR_OP_HEADER>;

// None, unless it is a forms package.
inline IfrOpCodes OpCodesOf(const EFI_HII_PACKAGE_HEADER& Package) {
  if (Package.Type != EFI_HII_PACKAGE_FORMS) return IfrOpCodes{{}};
  return IfrOpCodes{WholeOf(Package).subspan(sizeof(Package))};
}

// OpCode as its full Record; null if it is too short to be one.
template <typename Record>
const Record* IfrCast(const EFI_IFR_OP_HEADER& OpCode) {
  static_assert(alignof(Record) == 1);
  return OpCode.Length() >= sizeof(Record) ? reinterpret_cast<const Record*>(&OpCode) : nullptr;
}

// The same; null also if it is not the opcode Code.
template <typename Record>
const Record* IfrCast(const EFI_IFR_OP_HEADER& OpCode, UINT8 Code) {
  return OpCode.OpCode == Code ? IfrCast<Record>(OpCode) : nullptr;
}

// Whether Class is one of the form set's class GUIDs.
inline bool FormSetHasClass(const EFI_IFR_FORM_SET& FormSet, const EFI_GUID& Class) {
  struct [[gnu::packed]] PackedGuid {
    EFI_GUID Guid;
  };
  const auto* Classes = reinterpret_cast<const PackedGuid*>(&FormSet + 1);
  const UINTN Declared = FormSet.Flags & EFI_IFR_FORM_SET::kClassCountMask;
  const UINTN Present = (FormSet.Header.Length() - sizeof(FormSet)) / sizeof(EFI_GUID);
  for (UINTN Index = 0; Index < Declared && Index < Present; ++Index) {
    if (Classes[Index].Guid == Class) return true;
  }
  return false;
}
