// The option variables bcfg reads and writes, and the device paths it stores in them.
#include <Guid/GlobalVariable.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryLib.h>
#include <Library/ShellFileLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>
#include <Support/List.h>
#include <Support/ScopeExit.h>

#include "BcfgInternal.h"
#include "BcfgStrings.h"

namespace {

constexpr UINTN kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN kMaxPathListLength = 0xFFFF;  // FilePathListLength is 16 bits wide.

// Whether the nodes up to the end node lie within Path, each at least as long as its header.
bool PathNodesFit(ByteSpan Path) {
  ByteReader Reader{Path};
  while (const auto Node = Reader.Peek<EFI_DEVICE_PATH_PROTOCOL>()) {
    const UINTN Length = GetDevicePathNodeLength(&*Node);
    if (Length < kNodeHeaderSize || !Reader.Skip(Length)) return false;
    if (IsDevicePathEnd(&*Node)) return true;
  }
  return false;
}

bool IsUpperHexDigit(CHAR16 Character) {
  return (Character >= u'0' && Character <= u'9') || (Character >= u'A' && Character <= u'F');
}

}  // namespace

const CHAR16* BcfgOrderName(BcfgTarget Target) {
  return Target == BcfgTarget::Driver ? EFI_DRIVER_ORDER_VARIABLE_NAME
                                      : EFI_BOOT_ORDER_VARIABLE_NAME;
}

const CHAR16* BcfgOptionPrefix(BcfgTarget Target) {
  return Target == BcfgTarget::Driver ? u"Driver" : u"Boot";
}

PoolString BcfgOptionName(BcfgTarget Target, UINT16 Number) {
  return Formatted(u"%s%04x", BcfgOptionPrefix(Target), Number);
}

bool BcfgIsOptionName(std::u16string_view Name, std::u16string_view Prefix) {
  constexpr UINTN kDigits = 4;
  if (Name.size() != Prefix.size() + kDigits || !Name.starts_with(Prefix)) return false;
  for (const CHAR16 Character : Name.substr(Prefix.size())) {
    if (!IsUpperHexDigit(Character)) return false;
  }
  return true;
}

std::optional<BcfgLoadOptionView> BcfgReadLoadOption(ByteSpan Bytes, bool AllowEmptyPath) {
  ByteReader Reader{Bytes};
  const auto Header = Reader.Read<EFI_LOAD_OPTION>();
  const auto Description = Reader.ReadString16();
  if (!Header || !Description) return std::nullopt;
  if (Header->FilePathListLength == 0 && !AllowEmptyPath) return std::nullopt;
  const auto Path = Reader.ReadBytes(Header->FilePathListLength);
  if (!Path || (!Path->empty() && !PathNodesFit(*Path))) return std::nullopt;
  return BcfgLoadOptionView{
      .Attributes = Header->Attributes,
      .Description = *Description,
      .FixedPart = Bytes.first(Reader.Position()),
      .FilePath = *Path,
      .OptionalData = Reader.Rest(),
  };
}

EFI_STATUS BcfgWriteVariable(const CHAR16* Name, ByteSpan Bytes) {
  return gRT->SetVariable(Name, &kGlobalVariableGuid, kVariableNvBsRt, Bytes.size(),
                          Bytes.empty() ? nullptr : Bytes.data());
}

ByteSpan BcfgPathBytes(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  return AsBytes(Path, UtilGetDevicePathSize(Path));
}

PoolBytes BcfgBuildLoadOption(UINT32 Attributes, std::u16string_view Description, ByteSpan Path,
                              ByteSpan OptionalData) {
  const UINTN PathSize = Path.size();
  const UINTN DescriptionSize = (Description.size() + 1) * sizeof(CHAR16);
  PoolBytes Option;
  if (PathSize > kMaxPathListLength ||
      EFI_ERROR(Option.Resize(sizeof(EFI_LOAD_OPTION) + DescriptionSize + PathSize +
                              OptionalData.size()))) {
    return {};
  }
  const EFI_LOAD_OPTION Header{Attributes, static_cast<UINT16>(PathSize)};
  UINT8* Cursor = Option.data();
  CopyMem(Cursor, &Header, sizeof Header);
  Cursor += sizeof Header;
  CopyMem(Cursor, Description.data(), Description.size() * sizeof(CHAR16));
  Cursor += DescriptionSize;  // The terminator was zeroed by Resize.
  CopyMem(Cursor, Path.data(), PathSize);
  Cursor += PathSize;
  if (!OptionalData.empty()) CopyMem(Cursor, OptionalData.data(), OptionalData.size());
  return Option;
}

SHELL_STATUS BcfgFileDevicePath(const CHAR16* FileName, bool ShortForm, PoolDevicePath& Path) {
  EFI_SHELL_FILE_INFO* List = nullptr;
  const ScopeExit Free{[&List] { ShellLibFreeFileList(&List); }};
  if (EFI_ERROR(ShellLibOpenFileList(FileName, EFI_FILE_MODE_READ, &List)) || List == nullptr ||
      List->Link.ForwardLink == &List->Link) {
    BcfgPrint(BcfgStr::CannotOpen, u"bcfg", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  const ListRange<&EFI_SHELL_FILE_INFO::Link> Entries{List->Link};
  const EFI_SHELL_FILE_INFO* const Entry = &*Entries.begin();
  if (std::next(Entries.begin()) != Entries.end()) {
    BcfgPrint(BcfgStr::MatchesMany, u"bcfg", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Entry->Status)) {
    BcfgPrint(BcfgStr::DidNotOpen, u"bcfg", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  PoolDevicePath Whole{ShellLibShell()->GetDevicePathFromFilePath(Entry->FullName)};
  if (!Whole) {
    BcfgPrint(BcfgStr::NoFileDevicePath, u"bcfg", Entry->FullName);
    return SHELL_UNSUPPORTED;
  }
  if (!ShortForm) {
    Path = std::move(Whole);
    return SHELL_SUCCESS;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL* const Node : DevicePathNodes{Whole.Get()}) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH &&
        DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP) {
      Path = UtilDuplicateDevicePath(Node);
      return Path ? SHELL_SUCCESS : SHELL_OUT_OF_RESOURCES;
    }
  }
  return SHELL_INVALID_PARAMETER;
}

EFI_STATUS BcfgDriverImagePath(EFI_HANDLE DriverHandle, PoolDevicePath& Path) {
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(DriverHandle, &EFI_LOADED_IMAGE_PROTOCOL::kGuid,
                                    reinterpret_cast<void**>(&Image), gImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  const ScopeExit CloseImage{[DriverHandle] {
    gBS->CloseProtocol(DriverHandle, &EFI_LOADED_IMAGE_PROTOCOL::kGuid, gImageHandle, nullptr);
  }};
  EFI_DEVICE_PATH_PROTOCOL* Device = nullptr;
  const EFI_HANDLE DeviceHandle = Image->DeviceHandle;
  RETURN_IF_ERROR(gBS->OpenProtocol(DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                    reinterpret_cast<void**>(&Device), gImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  Path = UtilAppendDevicePath(Device, Image->FilePath);
  gBS->CloseProtocol(DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, gImageHandle, nullptr);
  return Path ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

bool BcfgIsController(EFI_HANDLE Handle, bool CountDevicePath) {
  UINTN Drivers = 0;
  UINTN Parents = 0;
  UINTN Children = 0;
  HandleParsingGetRelatedHandles(nullptr, Handle, kManagingDrivers, &Drivers, nullptr);
  HandleParsingGetRelatedHandles(nullptr, Handle, kParents, &Parents, nullptr);
  HandleParsingGetChildHandles(Handle, &Children, nullptr);
  if (Drivers != 0 || Parents != 0 || Children != 0) return true;
  return CountDevicePath && GetHandleDevicePath(Handle) != nullptr;
}
