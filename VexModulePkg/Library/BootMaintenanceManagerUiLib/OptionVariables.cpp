// The variable writes that boot and driver options share: an order permuted in place, an option
// made from the description form, and a deleted global variable.
#include <algorithm>

#include <Guid/GlobalVariable.h>
#include <Library/UefiLib.h>

#include "BootMaintenance.h"

namespace BootMaintenance {
namespace {

// A form field up to its terminator; the browser may hand back a field that fills its array.
PoolString FieldText(std::span<const CHAR16> Field) {
  const std::u16string_view Text{Field.data(), Field.size()};
  return PoolString::CopyOf(Text.substr(0, std::min(Text.find(u'\0'), Text.size())));
}

}  // namespace

EFI_STATUS DeleteGlobalVariable(const CHAR16* Name) {
  return gRT->SetVariable(Name, &kGlobalVariableGuid, 0, 0, nullptr);
}

EFI_STATUS WritePermutedOrder(const CHAR16* Name, std::span<const UINT32> Values) {
  PoolBytes Bytes;
  if (EFI_ERROR(GetGlobalVariableAllocated(Name, Bytes))) return EFI_OUT_OF_RESOURCES;
  const std::span<UINT16> Order{reinterpret_cast<UINT16*>(Bytes.data()),
                                Bytes.size() / sizeof(UINT16)};
  UINTN Position = 0;
  for (const UINT32 Value : Values) {
    if (Value == 0 || Position == Order.size()) break;
    const auto Found = std::ranges::find(Order.subspan(Position), static_cast<UINT16>(Value - 1));
    // A number deleted in the same submit has no place any more.
    if (Found == Order.end()) continue;
    std::rotate(Order.begin() + static_cast<std::ptrdiff_t>(Position), Found, Found + 1);
    ++Position;
  }
  return gRT->SetVariable(Name, &kGlobalVariableGuid, kVariableNvBsRt, Bytes.size(), Bytes.data());
}

EFI_STATUS AddOptionFromForm(LOAD_OPTION_TYPE Type, UINT32 Attributes,
                             std::span<CHAR16, 100> Description,
                             std::span<const CHAR16, 127> Data) {
  const CHAR16* const Kind = Type == LoadOptionTypeBoot ? u"Boot" : u"Driver";
  const UINT16 Number = FindFreeOptionNumber(Kind);
  if (Description[0] == 0) {
    const PoolString Name = Formatted(u"%s%04X", Kind, Number);
    if (!Name) return EFI_OUT_OF_RESOURCES;
    std::ranges::copy(std::u16string_view{Name.CStr(), Name.View().size() + 1},
                      Description.begin());
  }
  const PoolString Text = FieldText(Description);
  const PoolString Optional = FieldText(Data);
  if (!Text || !Optional) return EFI_OUT_OF_RESOURCES;
  const bool HasData = !Optional.View().empty();
  OwnedOption Owned;
  LOAD_OPTION_RECORD& Option = Owned.Record;
  EFI_STATUS Status = BmInitLoadOption(
      &Option, Number, Type, Attributes, Text.CStr(), gBmm.NewOptionPath.Get(),
      HasData ? reinterpret_cast<const UINT8*>(Optional.CStr()) : nullptr,
      HasData ? static_cast<UINT32>((Optional.View().size() + 1) * sizeof(CHAR16)) : 0);
  if (!EFI_ERROR(Status)) {
    Status = BmAddLoadOptionToOrder(&Option);
  }
  return Status;
}

}  // namespace BootMaintenance
