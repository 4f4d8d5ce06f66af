// The legacy boot maintenance pages: their varstore, the device menus, the forms and the routines
// behind them.
#pragma once

#include <Library/HiiConfigLib.h>
#include <Library/HiiPackages.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>
#include <Uefi/Ifr.h>

namespace LegacyBootMaintenance {

inline constexpr EFI_GUID kFormSetGuid = "6BC75598-89B4-483D-9160-7F469A963531"_guid;
inline constexpr CHAR16 kVarStoreName[] = u"LegacyBootData";
inline constexpr EFI_VARSTORE_ID kVarStoreId = 1;
// The boot maintenance pages list the form sets of this class.
inline constexpr EFI_GUID kBootMaintenanceClassGuid = "B2DEDC91-D59F-48D2-898A-12490C74A4E0"_guid;

inline constexpr UINTN kMaxDevices = 100;
inline constexpr UINTN kTypeCount = 5;
// A position of an order array that holds no enabled device; also the "Disabled" choice.
inline constexpr UINT16 kNoDevice = 0xFF;

// The varstore "LegacyBootData": for each type, in the order of the page table below (floppy,
// hard disk, CD-ROM, network, BEV), the BBS indexes of its enabled devices in boot order, then
// kNoDevice in every remaining position.
struct LEGACY_BOOT_ORDER_BLOCK {
  UINT16 Order[kTypeCount][kMaxDevices];
};
static_assert(sizeof(LEGACY_BOOT_ORDER_BLOCK) == 1000);

// One bit for each BBS index, as an order entry's low byte holds it: index n is bit 7 - n % 8 of
// byte n / 8. The high byte of what is passed is ignored.
struct DisabledDevices {
  bool Has(UINTN Index) const { return (Bits[Byte(Index)] & Bit(Index)) != 0; }
  void Set(UINTN Index) { Bits[Byte(Index)] |= Bit(Index); }
  void Clear(UINTN Index) { Bits[Byte(Index)] &= static_cast<UINT8>(~Bit(Index)); }
  static constexpr UINTN Byte(UINTN Index) { return (Index & 0xFF) / 8; }
  static constexpr UINT8 Bit(UINTN Index) { return static_cast<UINT8>(0x80 >> (Index % 8)); }

  UINT8 Bits[32];
};

struct MaintainMapData {
  LEGACY_BOOT_ORDER_BLOCK InitialOrder;   // As read from "LegacyDevOrder", or as last saved.
  LEGACY_BOOT_ORDER_BLOCK CurrentOrder;   // What the browser edits and routes back.
  LEGACY_BOOT_ORDER_BLOCK PreviousOrder;  // As shown before the last change.
  DisabledDevices DisabledMap;
};
static_assert(sizeof(MaintainMapData) == 3032);

enum : EFI_FORM_ID {
  kMainForm = 0x1000,
  kOrderForm = 0x1001,
};
inline constexpr UINT16 kOrderStartLabel = 0x9000;
inline constexpr UINT16 kOrderEndLabel = 0x9001;

enum : EFI_QUESTION_ID {
  kFloppyLink = 0x2000,
  kHardDiskLink,
  kCdromLink,
  kNetLink,
  kBevLink,
};

namespace Str {
enum : EFI_STRING_ID {
  Title = 2,
  Help,
  FloppyLink,
  FloppyLinkHelp,
  HardDiskLink,
  HardDiskLinkHelp,
  CdromLink,
  CdromLinkHelp,
  NetLink,
  NetLinkHelp,
  BevLink,
  BevLinkHelp,
  OrderTitle,
  Disabled,
};
}  // namespace Str

// What differs between the five order pages.
struct TypePage {
  UINT8 Type;  // BBS device type.
  EFI_QUESTION_ID Link;
  EFI_QUESTION_ID FirstQuestion;  // Position i has FirstQuestion + i.
  const CHAR16* Title;
  const CHAR16* PromptFormat;
  const CHAR16* HelpFormat;
};
inline constexpr TypePage kTypePages[kTypeCount] = {
    {BBS_TYPE_FLOPPY, kFloppyLink, 0x1200, u"Set Legacy Floppy Drive Order", u"Floppy Drive #%02x",
     u"Select Floppy Drive #%02x"},
    {BBS_TYPE_HARDDRIVE, kHardDiskLink, 0x12C8, u"Set Legacy HardDisk Drive Order",
     u"HardDisk Drive #%02x", u"Select HardDisk Drive #%02x"},
    {BBS_TYPE_CDROM, kCdromLink, 0x1390, u"Set Legacy CDROM Drive Order",
     u"ATAPI CDROM Drive #%02x", u"Select ATAPI CDROM Drive #%02x"},
    {BBS_TYPE_EMBEDDED_NETWORK, kNetLink, 0x1458, u"Set Legacy NET Drive Order", u"NET Drive #%02x",
     u"NET Drive #%02x"},
    {BBS_TYPE_BEV, kBevLink, 0x1520, u"Set Legacy BEV Drive Order", u"BEV Drive #%02x",
     u"BEV Drive #%02x"},
};

// The position of Type in kTypePages; kTypeCount for a type without an order page.
UINTN TypePosition(UINT16 Type);

// One legacy boot option of a menu.
struct LegacyMenuEntry {
  PoolString Name;  // The option's description.
  UINT16 TableIndex;
  EFI_STRING_ID NameToken;
  EFI_STRING_ID HelpToken;
};
using LegacyDeviceMenu = PoolVector<LegacyMenuEntry>;

// The entry at Index, which must be below the menu's size (asserts).
LegacyMenuEntry& GetLegacyMenuEntry(LegacyDeviceMenu& Menu, UINTN Index);

// The positions of a type's order page: its menu's size, at most kMaxDevices.
UINTN PositionCount(UINTN TypeIndex);

// Everything the pages keep between calls; allocated at the set-up.
struct LegacyBootOptionData {
  HiiPage Page;
  MaintainMapData Map;
  LegacyDeviceMenu Menus[kTypeCount];
  bool MenusFilled;
};
extern PoolPtr<LegacyBootOptionData> gLegacyBootOptionData;

extern const HiiPackages kStrings;
extern const HiiPackages kForms;

EFI_STATUS EFIAPI LegacyBootRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                        const CHAR16* Configuration, const CHAR16** Progress);
EFI_STATUS EFIAPI LegacyBootCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                     EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                     UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                     EFI_BROWSER_ACTION_REQUEST* ActionRequest);

// Saves the order of each type whose array differs from InitialOrder: its group of
// "LegacyDevOrder", the places of its options in "BootOrder", and their active flags. On success
// InitialOrder becomes New.
// EFI_NOT_FOUND         There is no "LegacyDevOrder", or it lacks the group of a changed type;
//                       nothing has been written.
// EFI_OUT_OF_RESOURCES
// Otherwise the status of the failed write of "BootOrder" or of "LegacyDevOrder".
EFI_STATUS ApplyLegacyOrderChanges(const LEGACY_BOOT_ORDER_BLOCK& New);

}  // namespace LegacyBootMaintenance
