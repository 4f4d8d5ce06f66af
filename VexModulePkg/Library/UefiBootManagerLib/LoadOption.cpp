// Load options and their orders in the UEFI global variables.
#include <algorithm>
#include <span>
#include <string_view>

#include <Library/MemoryLib.h>
#include <Protocol/VariableLock.h>
#include <Support/ByteReader.h>

#include "Internal.h"

namespace {

struct OptionKind {
  const CHAR16* Prefix;
  const CHAR16* Order;  // Platform-recovery options have none.
};
constexpr OptionKind kKinds[LoadOptionTypeMax] = {
    {u"Driver", EFI_DRIVER_ORDER_VARIABLE_NAME},
    {u"SysPrep", EFI_SYS_PREP_ORDER_VARIABLE_NAME},
    {u"Boot", EFI_BOOT_ORDER_VARIABLE_NAME},
    {u"PlatformRecovery", nullptr},
};
constexpr UINTN kOptionNumberDigits = 4;
constexpr UINTN kLargestOptionNumber = 0xFFFF;

bool IsKnownType(UINTN Type) { return Type < LoadOptionTypeMax; }

std::span<const UINT16> AsOrder(const PoolBytes& Bytes) {
  return {reinterpret_cast<const UINT16*>(Bytes.data()), Bytes.size() / sizeof(UINT16)};
}

EFI_STATUS WriteOrder(LOAD_OPTION_TYPE Type, std::span<const UINT16> Order) {
  return gRT->SetVariable(kKinds[Type].Order, &kGlobalVariableGuid, kVariableNvBsRt,
                          Order.size_bytes(), Order.data());
}

bool IsUpperHexDigit(CHAR16 Character) {
  return (Character >= u'0' && Character <= u'9') || (Character >= u'A' && Character <= u'F');
}

// Each node's header lies within the list and is at least a header long; the path must end there.
bool IsFilePathWithin(ByteSpan List) {
  UINTN Offset = 0;
  for (;;) {
    const auto Header = ByteReader{List}.ReadAt<EFI_DEVICE_PATH_PROTOCOL>(Offset);
    if (!Header) return false;
    const UINTN Length = GetDevicePathNodeLength(&*Header);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > List.size() - Offset) return false;
    Offset += Length;
    if (IsDevicePathEnd(&*Header)) return true;
  }
}

}  // namespace

OptionName::OptionName(LOAD_OPTION_TYPE Type, UINTN Number) {
  UnicodeFormat(Text, sizeof Text, u"%s%04x", kKinds[Type].Prefix, Number);
}

PoolVector<UINT16> BmReadOrder(LOAD_OPTION_TYPE Type) {
  PoolVector<UINT16> Order;
  PoolBytes Bytes;
  if (kKinds[Type].Order == nullptr ||
      EFI_ERROR(GetGlobalVariableAllocated(kKinds[Type].Order, Bytes))) {
    return Order;
  }
  const EFI_STATUS Status = Order.AppendAll(AsOrder(Bytes));
  ASSERT_EFI_ERROR(Status);
  return Order;
}

EFI_STATUS BmInitLoadOption(LOAD_OPTION_RECORD* Record, UINTN OptionNumber,
                            LOAD_OPTION_TYPE OptionType, UINT32 Attributes,
                            const CHAR16* Description, const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                            const UINT8* OptionalData, UINT32 OptionalDataSize) {
  if (Record == nullptr || Description == nullptr || FilePath == nullptr ||
      (OptionalData == nullptr) != (OptionalDataSize == 0) || !IsKnownType(OptionType)) {
    return EFI_INVALID_PARAMETER;
  }
  *Record = {};
  Record->OptionNumber = OptionNumber;
  Record->OptionType = OptionType;
  Record->Attributes = Attributes;
  const UINTN DescriptionSize = (std::u16string_view{Description}.size() + 1) * sizeof(CHAR16);
  Record->Description = static_cast<CHAR16*>(AllocCopyPool(DescriptionSize, Description));
  Record->FilePath = UtilDuplicateDevicePath(FilePath).Release();
  if (OptionalData != nullptr) {
    Record->OptionalData = static_cast<UINT8*>(AllocCopyPool(OptionalDataSize, OptionalData));
    Record->OptionalDataSize = OptionalDataSize;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BmWriteLoadOptionVariable(const LOAD_OPTION_RECORD* Record) {
  if (Record->OptionNumber == LOAD_OPTION_NUMBER_UNASSIGNED || Record->FilePath == nullptr ||
      !IsKnownType(Record->OptionType)) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string_view Description{Record->Description != nullptr ? Record->Description : u""};
  const UINTN DescriptionSize = (Description.size() + 1) * sizeof(CHAR16);
  const UINTN PathSize = UtilGetDevicePathSize(Record->FilePath);
  PoolBytes Variable;
  const EFI_STATUS Allocated = Variable.Resize(sizeof(EFI_LOAD_OPTION) + DescriptionSize +
                                               PathSize + Record->OptionalDataSize);
  ASSERT_EFI_ERROR(Allocated);
  RETURN_IF_ERROR(Allocated);

  const EFI_LOAD_OPTION Header{Record->Attributes, static_cast<UINT16>(PathSize)};
  UINT8* Cursor = Variable.data();
  const auto Put = [&Cursor](const void* Part, UINTN Size) {
    if (Size != 0) CopyMem(Cursor, Part, Size);
    Cursor += Size;
  };
  constexpr CHAR16 kTerminator = 0;
  Put(&Header, sizeof Header);
  Put(Description.data(), Description.size() * sizeof(CHAR16));
  Put(&kTerminator, sizeof kTerminator);
  Put(Record->FilePath, PathSize);
  Put(Record->OptionalData, Record->OptionalDataSize);

  const OptionName Name{Record->OptionType, Record->OptionNumber};
  UINT32 Attributes = kVariableNvBsRt;
  if (Record->OptionType == LoadOptionTypePlatformRecovery) {
    if (auto* const Lock = LocateProtocolOrNull<VARIABLE_LOCK_PROTOCOL>()) {
      ASSERT_SUCCEEDS(Lock->RequestToLock(Lock, Name.CStr(), &kGlobalVariableGuid));
    }
    Attributes = kVariableBsRt;
  }
  return gRT->SetVariable(Name.CStr(), &kGlobalVariableGuid, Attributes, Variable.size(),
                          Variable.data());
}

bool BmSplitOptionVariableName(const CHAR16* Name, LOAD_OPTION_TYPE* OptionType,
                               UINTN* OptionNumber) {
  const std::u16string_view Text{Name};
  if (Text.size() <= kOptionNumberDigits) return false;
  const std::u16string_view Prefix = Text.substr(0, Text.size() - kOptionNumberDigits);
  const std::u16string_view Digits = Text.substr(Prefix.size());
  for (UINTN Type = 0; Type < LoadOptionTypeMax; ++Type) {
    if (Prefix != kKinds[Type].Prefix) continue;
    if (!std::ranges::all_of(Digits, IsUpperHexDigit)) return false;
    UINTN Number = 0;
    for (const CHAR16 Digit : Digits) {
      Number = Number * 16 + (Digit <= u'9' ? Digit - u'0' : Digit - u'A' + 10);
    }
    *OptionType = static_cast<LOAD_OPTION_TYPE>(Type);
    *OptionNumber = Number;
    return true;
  }
  return false;
}

EFI_STATUS BmReadLoadOption(const CHAR16* Name, const EFI_GUID* VendorGuid,
                            LOAD_OPTION_RECORD* Record) {
  LOAD_OPTION_TYPE Type{};
  UINTN Number = 0;
  if (Name == nullptr || !BmSplitOptionVariableName(Name, &Type, &Number)) {
    return EFI_INVALID_PARAMETER;
  }
  PoolBytes Variable;
  if (EFI_ERROR(GetVariableAllocated(Name, *VendorGuid, Variable))) return EFI_NOT_FOUND;

  ByteReader Reader{Variable.data(), Variable.size()};
  const auto Header = Reader.Read<EFI_LOAD_OPTION>();
  if (!Header || Reader.AtEnd()) return EFI_INVALID_PARAMETER;
  const auto Description = Reader.ReadString16();
  if (!Description || Header->FilePathListLength == 0) return EFI_INVALID_PARAMETER;
  const auto FilePathList = Reader.ReadBytes(Header->FilePathListLength);
  if (!FilePathList || !IsFilePathWithin(*FilePathList)) return EFI_INVALID_PARAMETER;
  const ByteSpan OptionalData = Reader.Rest();

  // The description is a view into the variable, which is terminated there.
  const EFI_STATUS Status =
      BmInitLoadOption(Record, Number, Type, Header->Attributes, Description->data(),
                       reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(FilePathList->data()),
                       OptionalData.empty() ? nullptr : OptionalData.data(),
                       static_cast<UINT32>(OptionalData.size()));
  ASSERT_EFI_ERROR(Status);
  Record->VendorGuid = *VendorGuid;
  return Status;
}

INTN BmFindLoadOption(const LOAD_OPTION_RECORD* Key, const LOAD_OPTION_RECORD* Array, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    const LOAD_OPTION_RECORD& Option = Array[Index];
    if (Option.OptionType == Key->OptionType && Option.Attributes == Key->Attributes &&
        std::u16string_view{Option.Description} == Key->Description &&
        BmIsSameDevicePath(Option.FilePath, Key->FilePath) &&
        Option.OptionalDataSize == Key->OptionalDataSize &&
        (Key->OptionalDataSize == 0 ||
         CompareMem(Option.OptionalData, Key->OptionalData, Key->OptionalDataSize) == 0)) {
      return static_cast<INTN>(Index);
    }
  }
  return -1;
}

EFI_STATUS BmFindFreeOptionNumber(LOAD_OPTION_TYPE OptionType, UINTN* OptionNumber) {
  ASSERT(OptionType <= LoadOptionTypeBoot);
  const PoolVector<UINT16> Order = BmReadOrder(OptionType);
  std::optional<UINT16> BootNext;
  if (OptionType == LoadOptionTypeBoot) {
    PoolBytes Bytes;
    if (!EFI_ERROR(GetGlobalVariableAllocated(EFI_BOOT_NEXT_VARIABLE_NAME, Bytes)) &&
        Bytes.size() >= sizeof(UINT16)) {
      BootNext = AsOrder(Bytes)[0];
    }
  }
  const UINTN Limit = Order.size() + (BootNext ? 1 : 0);
  UINTN Free = 0;
  for (; Free < Limit; ++Free) {
    const bool InOrder = std::ranges::find(Order, Free) != Order.end();
    if (!InOrder && (!BootNext || *BootNext != Free)) break;
  }
  if (Free > kLargestOptionNumber) return EFI_OUT_OF_RESOURCES;
  *OptionNumber = Free;
  return EFI_SUCCESS;
}

EFI_STATUS BmAddLoadOptionToOrder(LOAD_OPTION_RECORD* Record) {
  if (Record == nullptr || Record->OptionType > LoadOptionTypeBoot) return EFI_INVALID_PARAMETER;
  if (Record->OptionNumber == LOAD_OPTION_NUMBER_UNASSIGNED) {
    UINTN Number = 0;
    RETURN_IF_ERROR(BmFindFreeOptionNumber(Record->OptionType, &Number));
    Record->OptionNumber = Number;
  }
  if (Record->OptionNumber > kLargestOptionNumber) return EFI_INVALID_PARAMETER;

  PoolVector<UINT16> Order = BmReadOrder(Record->OptionType);
  if (std::ranges::find(Order, Record->OptionNumber) != Order.end()) return EFI_ALREADY_STARTED;
  const EFI_STATUS Grown = Order.Append(static_cast<UINT16>(Record->OptionNumber));
  ASSERT_EFI_ERROR(Grown);
  RETURN_IF_ERROR(Grown);
  RETURN_IF_ERROR(WriteOrder(Record->OptionType, Order));

  // The failed write's status is the caller's answer, whatever the clean-up returns.
  const EFI_STATUS Status = BmWriteLoadOptionVariable(Record);
  if (EFI_ERROR(Status)) BmDeleteLoadOptionVariable(Record->OptionNumber, Record->OptionType);
  return Status;
}

EFI_STATUS BmDeleteLoadOptionVariable(UINTN OptionNumber, LOAD_OPTION_TYPE OptionType) {
  if (!IsKnownType(OptionType) || OptionNumber > kLargestOptionNumber) {
    return EFI_INVALID_PARAMETER;
  }
  if (OptionType != LoadOptionTypePlatformRecovery) {
    PoolVector<UINT16> Order = BmReadOrder(OptionType);
    const auto* const Found = std::ranges::find(Order, OptionNumber);
    if (Found != Order.end()) {
      Order.Erase(Found - Order.begin());
      WriteOrder(OptionType, Order);
    }
  }
  const OptionName Name{OptionType, OptionNumber};
  return gRT->SetVariable(Name.CStr(), &kGlobalVariableGuid, 0, 0, nullptr);
}

LOAD_OPTION_RECORD* BmGetBootOptionList(UINTN* Count) {
  *Count = 0;
  const PoolVector<UINT16> Order = BmReadOrder(LoadOptionTypeBoot);
  if (Order.empty()) return nullptr;
  auto* Options =
      static_cast<LOAD_OPTION_RECORD*>(AllocZeroPool(Order.size() * sizeof(LOAD_OPTION_RECORD)));
  ASSERT_NOT_NULL(Options);
  if (Options == nullptr) return nullptr;

  UINTN Kept = 0;
  for (const UINT16 Number : Order) {
    const OptionName Name{LoadOptionTypeBoot, Number};
    if (!EFI_ERROR(BmReadLoadOption(Name.CStr(), &kGlobalVariableGuid, &Options[Kept]))) {
      ASSERT(Options[Kept].OptionNumber == Number);
      ++Kept;
      continue;
    }
    WriteDebugMessage(
        DEBUG_INFO,
        "[Bds] %s doesn't exist - Update ****Order variable to remove the reference!!\n",
        Name.CStr());
    BmDeleteLoadOptionVariable(Number, LoadOptionTypeBoot);
  }
  if (Kept < Order.size()) {
    void* const Shrunk = ReallocPool(Order.size() * sizeof(LOAD_OPTION_RECORD),
                                     Kept * sizeof(LOAD_OPTION_RECORD), Options);
    ASSERT_NOT_NULL(Shrunk);
    if (Shrunk != nullptr) Options = static_cast<LOAD_OPTION_RECORD*>(Shrunk);
  }
  *Count = Kept;
  return Options;
}

EFI_STATUS BmFreeLoadOption(LOAD_OPTION_RECORD* Record) {
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  for (const void* Part :
       {static_cast<const void*>(Record->Description), static_cast<const void*>(Record->FilePath),
        static_cast<const void*>(Record->OptionalData)}) {
    if (Part != nullptr) ReleasePool(Part);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BmFreeLoadOptions(LOAD_OPTION_RECORD* Array, UINTN Count) {
  if (Array == nullptr) return EFI_INVALID_PARAMETER;
  for (UINTN Index = 0; Index < Count; ++Index) BmFreeLoadOption(&Array[Index]);
  ReleasePool(Array);
  return EFI_SUCCESS;
}
