// A service that does nothing but return one status, for a table member of any signature:
//
//   .UpdateCapsule = kAnswer<EFI_UNSUPPORTED>,
#pragma once

#include <Base/Status.h>

template <EFI_STATUS kStatus>
struct FixedAnswer {
  template <typename... Arguments>
  using Service = EFI_STATUS(EFIAPI*)(Arguments...);

  template <typename... Arguments>
  static EFI_STATUS EFIAPI Answer(Arguments...) {
    return kStatus;
  }
  template <typename... Arguments>
  constexpr operator Service<Arguments...>() const {
    return Answer<Arguments...>;
  }
};

template <EFI_STATUS kStatus>
inline constexpr FixedAnswer<kStatus> kAnswer{};
