// HII packages as an image carries them, and what the three builders that make them at compile
// time have in common: HiiStringBuilder.h, HiiFormBuilder.h and HiiFontBuilder.h.
#pragma once

#include <array>
#include <bit>
#include <span>

#include <Uefi/Hii.h>

// One or more packages behind a UINT32 that counts them and itself. A header declares an image's
// packages as `extern const HiiPackages kName;`, so that only one file compiles their definition.
class HiiPackages {
 public:
  static constexpr UINTN kPrefixSize = sizeof(UINT32);

  constexpr explicit HiiPackages(const UINT8* Prefixed) : mPrefixed(Prefixed) {}

  // The packages, without the prefix.
  constexpr std::span<const UINT8> Bytes() const {
    const auto Length =
        std::bit_cast<UINT32>(std::array{mPrefixed[0], mPrefixed[1], mPrefixed[2], mPrefixed[3]});
    return {mPrefixed + kPrefixSize, Length - kPrefixSize};
  }

 private:
  const UINT8* mPrefixed;
};

namespace Internal {

// Lays records out one after the other, at compile time or at run time.
class PackageWriter {
 public:
  constexpr explicit PackageWriter(UINT8* Start) : mNext(Start) {}

  template <typename... Records>
  constexpr void Put(const Records&... Values) {
    (PutBytes(std::bit_cast<std::array<UINT8, sizeof(Records)>>(Values)), ...);
  }

  constexpr void PutBytes(std::span<const UINT8> Bytes) {
    for (const UINT8 Byte : Bytes) *mNext++ = Byte;
  }

 protected:
  UINT8* mNext;
};

}  // namespace Internal
