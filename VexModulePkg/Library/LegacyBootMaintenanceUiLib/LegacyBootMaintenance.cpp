// The legacy boot maintenance pages: the device menus, filled from the legacy boot options when the
// main form first opens, the order page of each type, and the callback that keeps each shown order
// whole while the user edits one position at a time.
#include "LegacyBootMaintenance.h"

#include <algorithm>

#include <Library/BootManagerLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/LegacyBootMaintenanceUiLib.h>
#include <Library/LegacyDevOrderView.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LegacyBios.h>

namespace LegacyBootMaintenance {

PoolPtr<LegacyBootOptionData> gLegacyBootOptionData;

namespace {

constexpr UINT8 kOneOfValue16 = EFI_IFR_NUMERIC_SIZE_2;

const BBS_BBS_DEVICE_PATH* LegacyNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr || DevicePathType(Path) != BBS_DEVICE_PATH ||
      DevicePathSubType(Path) != BBS_BBS_DP ||
      GetDevicePathNodeLength(Path) < sizeof(BBS_BBS_DEVICE_PATH)) {
    return nullptr;
  }
  return reinterpret_cast<const BBS_BBS_DEVICE_PATH*>(Path);
}

LegacyBootOptionData& Data() {
  ASSERT_NOT_NULL(gLegacyBootOptionData);
  return *gLegacyBootOptionData;
}

// A legacy option with a well-formed table index joins the menu of its type; the boot-option
// refresh has removed every other one already.
void FillMenus() {
  for (LegacyDeviceMenu& Menu : Data().Menus) Menu.Clear();
  const OwnedOptions Options = OwnedOptions::BootOptions();
  for (const LOAD_OPTION_RECORD& Option : Options.View()) {
    const BBS_BBS_DEVICE_PATH* const Node = LegacyNode(Option.FilePath);
    if (Node == nullptr || Option.OptionalDataSize != sizeof(UINT16)) continue;
    const UINTN Position = TypePosition(Node->DeviceType);
    if (Position == kTypeCount) continue;
    UINT16 TableIndex = 0;
    CopyMem(&TableIndex, Option.OptionalData, sizeof TableIndex);
    PoolString Name = PoolString::CopyOf(Option.Description != nullptr ? Option.Description : u"");
    ASSERT_NOT_NULL(Name);
    ASSERT_SUCCEEDS(Data().Menus[Position].Append({std::move(Name), TableIndex, 0, 0}));
  }
}

// InitialOrder and DisabledMap from "LegacyDevOrder": the enabled devices of each group in their
// order, kNoDevice for the disabled ones.
void ReadInitialOrder() {
  MaintainMapData& Map = Data().Map;
  ZeroMem(&Map.DisabledMap, sizeof Map.DisabledMap);
  SetMem16(&Map.InitialOrder, sizeof Map.InitialOrder, kNoDevice);
  LegacyDevOrder Order;
  if (!EFI_ERROR(ReadLegacyDevOrder(Order))) {
    for (const LegacyOrderGroup& Group : Order) {
      const UINTN Position = TypePosition(Group.Type);
      if (Position == kTypeCount) {
        WriteDebugMessage(DEBUG_ERROR, "Unsupported device type found!\n");
        ASSERT_UNREACHABLE();
        continue;
      }
      UINT16* const Shown = Map.InitialOrder.Order[Position];
      const UINTN Count = std::min(PositionCount(Position), Group.Entries.size());
      for (UINTN At = 0; At < Count; ++At) {
        const UINT16 Entry = Group.Entries[At];
        if ((Entry & kDisabledOrderEntry) == kDisabledOrderEntry) {
          Shown[At] = kNoDevice;
          Map.DisabledMap.Set(Entry & kOrderIndexMask);
        } else {
          Shown[At] = Entry & kOrderIndexMask;
        }
      }
    }
  }
  Map.PreviousOrder = Map.InitialOrder;
  Map.CurrentOrder = Map.InitialOrder;
}

EFI_STRING_ID Store(const CHAR16* Text, EFI_STRING_ID Id = 0) {
  const EFI_STRING_ID Stored = HiiStoreString(Data().Page.HiiHandle, Id, Text);
  ASSERT(Stored != 0);
  return Stored;
}

EFI_STRING_ID StoreFormatted(const CHAR16* Format, UINTN Position) {
  const PoolString Text = Formatted(Format, Position);
  ASSERT_NOT_NULL(Text);
  return Store(Text.CStr());
}

// The one standard default of a 16-bit question.
void AppendDefault16(OPCODE_HANDLE& Defaults, UINT16 Value) {
  EFI_IFR_DEFAULT Fields{
      {}, EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_NUM_SIZE_16, {.u16 = Value}};
  HiiAppendOpCode(Defaults, &Fields, EFI_IFR_DEFAULT_OP,
                  offsetof(EFI_IFR_DEFAULT, Value) + sizeof(UINT16));
}

// Form 0x1001 for one type: a one-of for each position, offering every device and "Disabled".
void BuildOrderPage(UINTN TypeIndex) {
  const TypePage& Page = kTypePages[TypeIndex];
  LegacyDeviceMenu& Menu = Data().Menus[TypeIndex];
  const HiiFormUpdate Update{kOrderStartLabel, kOrderEndLabel};
  ASSERT(static_cast<bool>(Update));
  Store(Page.Title, Str::OrderTitle);

  PoolPtr<OPCODE_HANDLE> Options = HiiNewOpCodeHandle();
  ASSERT_NOT_NULL(Options);
  for (UINTN Index = 0; Index < Menu.size(); ++Index) {
    LegacyMenuEntry& Entry = GetLegacyMenuEntry(Menu, Index);
    Entry.NameToken = Store(Entry.Name.CStr());
    Entry.HelpToken = Entry.NameToken;
    HiiAppendOneOfOptionOpCode(*Options, Entry.NameToken, 0, EFI_IFR_TYPE_NUM_SIZE_16,
                               Entry.TableIndex);
  }
  HiiAppendOneOfOptionOpCode(*Options, Str::Disabled, 0, EFI_IFR_TYPE_NUM_SIZE_16, kNoDevice);

  const UINT16* const Current = Data().Map.CurrentOrder.Order[TypeIndex];
  for (UINTN Position = 0; Position < PositionCount(TypeIndex); ++Position) {
    PoolPtr<OPCODE_HANDLE> Defaults = HiiNewOpCodeHandle();
    ASSERT_NOT_NULL(Defaults);
    AppendDefault16(*Defaults, Current[Position]);
    const auto Offset = static_cast<UINT16>(offsetof(LEGACY_BOOT_ORDER_BLOCK, Order) +
                                            sizeof(LEGACY_BOOT_ORDER_BLOCK::Order[0]) * TypeIndex +
                                            sizeof(UINT16) * Position);
    const Ifr::Question Question{static_cast<EFI_QUESTION_ID>(Page.FirstQuestion + Position),
                                 StoreFormatted(Page.PromptFormat, Position),
                                 StoreFormatted(Page.HelpFormat, Position),
                                 Ifr::kCallback,
                                 {kVarStoreId, Offset}};
    HiiAppendOneOfOpCode(*Update, Question, kOneOfValue16, *Options, Defaults.Get());
  }
  ASSERT_SUCCEEDS(Update.Apply(Data().Page.HiiHandle, kFormSetGuid, kOrderForm));
}

// The type whose window of question ids holds Id; kTypeCount for none.
UINTN TypeOfQuestion(EFI_QUESTION_ID Id) {
  for (UINTN Index = 0; Index < kTypeCount; ++Index) {
    const EFI_QUESTION_ID First = kTypePages[Index].FirstQuestion;
    if (Id >= First && Id < First + kMaxDevices) return Index;
  }
  return kTypeCount;
}

// Moves every device towards the front over the empty positions before it.
void Compact(std::span<UINT16> Order) {
  UINTN Filled = 0;
  for (UINT16& Value : Order) {
    if (Value != kNoDevice) std::swap(Order[Filled++], Value);
  }
}

// Classifies the change at the first position that differs from what was shown, and makes the
// rest of the order follow it. Returns the position, or none when nothing differs.
std::optional<UINTN> FollowChange(UINTN TypeIndex) {
  MaintainMapData& Map = Data().Map;
  const UINTN Count = PositionCount(TypeIndex);
  const std::span<UINT16> Current{Map.CurrentOrder.Order[TypeIndex], Count};
  const std::span<UINT16> Previous{Map.PreviousOrder.Order[TypeIndex], Count};
  UINTN At = 0;
  while (At < Count && Current[At] == Previous[At]) ++At;
  if (At == Count) return std::nullopt;
  const UINT16 New = Current[At];
  const UINT16 Old = Previous[At];
  const auto Moved = std::ranges::find(Previous, New);
  if (New == kNoDevice) {
    // The device at this position was disabled; those after it move up.
    if (Old != kNoDevice) Map.DisabledMap.Set(Old);
    std::copy(Current.begin() + static_cast<std::ptrdiff_t>(At) + 1, Current.end(),
              Current.begin() + static_cast<std::ptrdiff_t>(At));
    Current.back() = kNoDevice;
  } else if (Moved != Previous.end()) {
    // A device moved here from position From; those between shift by one towards From.
    const auto From = static_cast<UINTN>(Moved - Previous.begin());
    for (UINTN Position = From; Position < At; ++Position) {
      Current[Position] = Previous[Position + 1];
    }
    for (UINTN Position = From; Position > At; --Position) {
      Current[Position] = Previous[Position - 1];
    }
  } else {
    // A disabled device was chosen: it is enabled and takes the place of the one shown there.
    Map.DisabledMap.Clear(New);
    if (Old != kNoDevice) Map.DisabledMap.Set(Old);
  }
  Compact(Current);
  return At;
}

EFI_STATUS OnValueChanged(EFI_QUESTION_ID QuestionId, EFI_IFR_TYPE_VALUE& Value) {
  MaintainMapData& Map = Data().Map;
  HiiGetBrowserDataBlock(&kFormSetGuid, kVarStoreName, sizeof Map.CurrentOrder, &Map.CurrentOrder);
  const UINTN TypeIndex = TypeOfQuestion(QuestionId);
  if (TypeIndex != kTypeCount) {
    if (const std::optional<UINTN> At = FollowChange(TypeIndex)) {
      Value.u16 = Map.CurrentOrder.Order[TypeIndex][*At];
      CopyMem(Map.PreviousOrder.Order[TypeIndex], Map.CurrentOrder.Order[TypeIndex],
              sizeof(UINT16) * PositionCount(TypeIndex));
    }
  }
  HiiSetBrowserDataBlock(&kFormSetGuid, kVarStoreName, sizeof Map.CurrentOrder, &Map.CurrentOrder);
  return EFI_SUCCESS;
}

void OnMainFormOpened() {
  if (Data().MenusFilled) return;
  BmConnectEverything();
  BmRefreshAutoBootOptions();
  FillMenus();
  ReadInitialOrder();
  Data().MenusFilled = true;
}

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {
    NoVarstoreExtractConfig, LegacyBootRouteConfig, LegacyBootCallback};

}  // namespace

UINTN TypePosition(UINT16 Type) {
  for (UINTN Index = 0; Index < kTypeCount; ++Index) {
    if (kTypePages[Index].Type == Type) return Index;
  }
  return kTypeCount;
}

LegacyMenuEntry& GetLegacyMenuEntry(LegacyDeviceMenu& Menu, UINTN Index) {
  ASSERT(Index < Menu.size());
  return Menu[Index];
}

UINTN PositionCount(UINTN TypeIndex) {
  return std::min(Data().Menus[TypeIndex].size(), kMaxDevices);
}

EFI_STATUS EFIAPI LegacyBootCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                     EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                     UINT8 /*Type*/, EFI_IFR_TYPE_VALUE* Value,
                                     EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED &&
      Action != EFI_BROWSER_ACTION_FORM_OPEN) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) return EFI_INVALID_PARAMETER;
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    if (QuestionId == kFloppyLink) OnMainFormOpened();
  } else if (Action == EFI_BROWSER_ACTION_CHANGING) {
    for (UINTN Index = 0; Index < kTypeCount; ++Index) {
      if (kTypePages[Index].Link != QuestionId) continue;
      BuildOrderPage(Index);
      // The browser may hold the defaults of an older build of the page; each change is judged
      // against what it shows, so it must show the order as it is now.
      const LEGACY_BOOT_ORDER_BLOCK& Current = Data().Map.CurrentOrder;
      HiiSetBrowserDataBlock(&kFormSetGuid, kVarStoreName, sizeof Current, &Current);
    }
  } else {
    return OnValueChanged(QuestionId, *Value);
  }
  return EFI_SUCCESS;
}

}  // namespace LegacyBootMaintenance

using namespace LegacyBootMaintenance;

void SetUpLegacyBootMaintenance() {
  if (LocateProtocolOrNull<EFI_LEGACY_BIOS_PROTOCOL>() == nullptr) return;
  gLegacyBootOptionData = MakePool<LegacyBootOptionData>();
  ASSERT_NOT_NULL(gLegacyBootOptionData);
  MaintainMapData& Map = gLegacyBootOptionData->Map;
  for (LEGACY_BOOT_ORDER_BLOCK* Block :
       {&Map.InitialOrder, &Map.CurrentOrder, &Map.PreviousOrder}) {
    SetMem16(Block, sizeof *Block, kNoDevice);
  }
  ASSERT_SUCCEEDS(gLegacyBootOptionData->Page.Publish(kFormSetGuid, mConfigAccess, kFormSetGuid,
                                                      {kForms, kStrings}));
}

void TakeDownLegacyBootMaintenance() {
  if (!gLegacyBootOptionData) return;
  ASSERT_SUCCEEDS(gLegacyBootOptionData->Page.Withdraw());
  gLegacyBootOptionData.Reset();
}
