// The banner of the front page: what the SMBIOS tables say of the machine.
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Smbios.h>
#include <Settings.h>
#include <Support/ByteReader.h>

#include "FrontPage.h"

namespace FrontDesk {
namespace {

enum : UINT8 {
  kFirmwareInformation = 0,
  kSystemInformation = 1,
  kProcessorInformation = 4,
  kMemoryArrayMappedAddress = 19,
};

// Offsets in the formatted part of the structures, as the SMBIOS standard lays them out.
constexpr UINTN kFirmwareVersionOffset = 0x05;
constexpr UINTN kProductNameOffset = 0x05;
constexpr UINTN kProcessorVersionOffset = 0x10;
constexpr UINTN kCurrentSpeedOffset = 0x16;
constexpr UINTN kProcessorStatusOffset = 0x18;
constexpr UINT8 kSocketPopulated = 0x40;
constexpr UINTN kStartingAddressOffset = 0x04;
constexpr UINTN kEndingAddressOffset = 0x08;
constexpr UINTN kExtendedStartingOffset = 0x0F;
constexpr UINTN kExtendedEndingOffset = 0x17;
constexpr UINT32 kUseExtendedAddresses = 0xFFFFFFFF;

// A structure with its strings is far smaller; the bound only stops a set without its end.
constexpr UINTN kMaxStructureSize = 0x10000;

enum class Side { Left, Right };

struct BannerLine {
  EFI_STRING_ID Id;
  UINT16 Line;
  Side Place;
};

constexpr BannerLine kProduct{Str::Product, 1, Side::Left};
constexpr BannerLine kProcessor{Str::Processor, 2, Side::Left};
constexpr BannerLine kProcessorSpeed{Str::ProcessorSpeed, 2, Side::Right};
constexpr BannerLine kFirmware{Str::Firmware, 3, Side::Left};
constexpr BannerLine kMemory{Str::Memory, 3, Side::Right};
constexpr BannerLine kCustomLines[] = {{Str::Line4Left, 4, Side::Left},
                                       {Str::Line4Right, 4, Side::Right},
                                       {Str::Line5Left, 5, Side::Left},
                                       {Str::Line5Right, 5, Side::Right}};

// The one customisation of this platform: line 5 warns of a test key.
PoolString CustomizeBannerLine(const BannerLine& Line, PoolString Text) {
  if (Line.Line == 5 && Line.Place == Side::Left && PcdGet(PcdTestKeyUsed)) {
    return HiiFetchString(gFrontPage.HiiHandle, Str::TestKeyWarning);
  }
  return Text;
}

void StoreLine(const BannerLine& Line, PoolString Text) {
  const PoolString Shown = CustomizeBannerLine(Line, std::move(Text));
  HiiStoreString(gFrontPage.HiiHandle, Line.Id, Shown.CStr());
}

void RestoreLine(const BannerLine& Line) {
  StoreLine(Line, HiiFetchString(gFrontPage.HiiHandle, Line.Id));
}

// The bytes of a structure: its formatted part and its strings up to the double zero.
ByteSpan StructureBytes(const EFI_SMBIOS_TABLE_HEADER& Record) {
  const auto* const Start = reinterpret_cast<const UINT8*>(&Record);
  UINTN End = Record.Length;
  while (End + 1 < kMaxStructureSize && (Start[End] != 0 || Start[End + 1] != 0)) ++End;
  return {Start, std::min(End + 2, kMaxStructureSize)};
}

PoolString MissingString() {
  PoolString Text = HiiFetchString(gStringPackHandle, Str::MissingString);
  ASSERT_NOT_NULL(Text);
  return Text;
}

template <typename T>
T FieldAt(ByteSpan Structure, UINTN Offset) {
  return ByteReader{Structure}.ReadAt<T>(Offset).value_or(T{});
}

}  // namespace

// Index counts from 1; 0 stands for no string at all.
PoolString GetSmbiosString(ByteSpan Structure, UINT8 Index) {
  if (Index == 0) return PoolString::CopyOf(u"");
  const UINT8 Formatted = FieldAt<UINT8>(Structure, offsetof(SMBIOS_STRUCTURE, Length));
  ByteReader Strings{Structure};
  if (!Strings.Skip(Formatted)) return MissingString();
  for (UINT8 Left = Index; Left > 0; --Left) {
    const auto Text = Strings.ReadString8();
    if (!Text || Text->empty()) return MissingString();
    if (Left == 1) {
      PoolString Copy;
      ASSERT_SUCCEEDS(Copy.Reserve(Text->size()));
      for (const CHAR8 Character : *Text) {
        ASSERT_SUCCEEDS(Copy.Append(static_cast<CHAR16>(static_cast<UINT8>(Character))));
      }
      return Copy;
    }
  }
  return MissingString();
}

namespace {

PoolString SpeedText(UINT16 MegaHertz) {
  PoolString Text = Formatted(u"%d.%02d GHz", MegaHertz / 1000, (MegaHertz % 1000) / 10);
  ASSERT_NOT_NULL(Text);
  return Text;
}

UINT64 MappedMegabytes(ByteSpan Structure) {
  const auto Start = FieldAt<UINT32>(Structure, kStartingAddressOffset);
  if (Start != kUseExtendedAddresses) {
    const UINT32 End = FieldAt<UINT32>(Structure, kEndingAddressOffset);
    return static_cast<UINT32>(End + 1 - Start) >> 10;
  }
  const auto End = FieldAt<UINT64>(Structure, kExtendedEndingOffset);
  return (End + 1 - FieldAt<UINT64>(Structure, kExtendedStartingOffset)) >> 20;
}

}  // namespace

void UpdateBannerStrings() {
  for (const BannerLine& Line : kCustomLines) RestoreLine(Line);
  auto* const Smbios = LocateProtocolOrNull<EFI_SMBIOS_PROTOCOL>();
  if (Smbios == nullptr) {
    for (const BannerLine& Line : {kProduct, kProcessor, kProcessorSpeed, kFirmware, kMemory}) {
      RestoreLine(Line);
    }
    return;
  }
  bool ProcessorShown = false;
  UINT64 Megabytes = 0;
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER* Record = nullptr;
  while (!EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr))) {
    const ByteSpan Structure = StructureBytes(*Record);
    const auto StringAt = [Structure](UINTN Offset) {
      return GetSmbiosString(Structure, FieldAt<UINT8>(Structure, Offset));
    };
    switch (Record->Type) {
      case kFirmwareInformation:
        StoreLine(kFirmware, StringAt(kFirmwareVersionOffset));
        break;
      case kSystemInformation:
        StoreLine(kProduct, StringAt(kProductNameOffset));
        break;
      case kProcessorInformation:
        if (ProcessorShown ||
            (FieldAt<UINT8>(Structure, kProcessorStatusOffset) & kSocketPopulated) == 0) {
          break;
        }
        ProcessorShown = true;
        StoreLine(kProcessor, StringAt(kProcessorVersionOffset));
        StoreLine(kProcessorSpeed, SpeedText(FieldAt<UINT16>(Structure, kCurrentSpeedOffset)));
        break;
      case kMemoryArrayMappedAddress:
        Megabytes += MappedMegabytes(Structure);
        break;
      default:
        break;
    }
  }
  PoolString Memory = Formatted(u"%u MB RAM", static_cast<UINT32>(Megabytes));
  ASSERT_NOT_NULL(Memory);
  StoreLine(kMemory, std::move(Memory));
}

}  // namespace FrontDesk
