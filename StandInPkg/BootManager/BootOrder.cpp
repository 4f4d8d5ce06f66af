// Where the options that a refresh of the automatic options appended go in BootOrder.
#include "BootOrder.h"

#include <algorithm>
#include <utility>

namespace BootManager {
namespace {

bool Contains(std::span<const UINT16> Numbers, UINT16 Number) {
  return std::find(Numbers.begin(), Numbers.end(), Number) != Numbers.end();
}

}  // namespace

EFI_STATUS PlaceAddedOptions(std::span<const UINT16> Added, std::span<const UINT16> Applications,
                             PoolVector<UINT16>& Order, bool& Changed) {
  Changed = false;
  const auto First = std::find_if(Order.begin(), Order.end(),
                                  [&](UINT16 Number) { return Contains(Applications, Number); });
  const auto IsAdded = [&](UINT16 Number) {
    return Contains(Added, Number) && !Contains(Applications, Number);
  };
  if (std::none_of(First, Order.end(), IsAdded)) return EFI_SUCCESS;

  PoolVector<UINT16> Placed;
  RETURN_IF_ERROR(Placed.Reserve(Order.size()));
  RETURN_IF_ERROR(Placed.AppendAll({Order.begin(), First}));
  for (auto Entry = First; Entry != Order.end(); ++Entry) {
    if (IsAdded(*Entry)) RETURN_IF_ERROR(Placed.Append(*Entry));
  }
  for (auto Entry = First; Entry != Order.end(); ++Entry) {
    if (!IsAdded(*Entry)) RETURN_IF_ERROR(Placed.Append(*Entry));
  }
  Order = std::move(Placed);
  Changed = true;
  return EFI_SUCCESS;
}

}  // namespace BootManager
