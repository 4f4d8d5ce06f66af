// What the parts of bcfg share: the operation that the command line asks for, the option
// variables and the bounded reading of a stored load option.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <Library/DevicePathLib.h>
#include <ShellBase.h>
#include <Support/ByteReader.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>
#include <Uefi/LoadOption.h>

enum class BcfgTarget : UINT32 { Boot = 0, Driver = 1, None = 2 };
enum class BcfgType : UINT32 {
  Dump = 0,
  Add = 1,
  AddP = 2,
  AddH = 3,
  Remove = 4,
  Move = 5,
  Opt = 6,
  Mod = 7,
  ModF = 8,
  ModP = 9,
  ModH = 10,
  None = 11,
};

struct BCFG_OPERATION {
  BcfgTarget Target = BcfgTarget::None;
  BcfgType Type = BcfgType::None;
  UINT16 Number1 = 0;
  UINT16 Number2 = 0;
  UINTN HandleIndex = 0;
  PoolString FileName;
  PoolString Description;
  // The order variable's entries; Count of them are meaningful.
  PoolVector<UINT16> Order;
  const CHAR16* OptData = nullptr;  // The -opt value; belongs to the parameter package.
  bool Verbose = false;             // dump -v
};

inline constexpr UINT16 kBcfgLastOptionNumber = 0xFFFE;

// "BootOrder" or "DriverOrder"; "Boot" or "Driver".
const CHAR16* BcfgOrderName(BcfgTarget Target);
const CHAR16* BcfgOptionPrefix(BcfgTarget Target);
// "Boot0001" and the like, with upper-case hexadecimal digits.
PoolString BcfgOptionName(BcfgTarget Target, UINT16 Number);

// The parts of a stored load option, viewing the variable's bytes.
struct BcfgLoadOptionView {
  UINT32 Attributes;
  std::u16string_view Description;  // Without its terminator.
  ByteSpan FixedPart;               // Attributes, path length, description and path.
  ByteSpan FilePath;                // FilePathListLength bytes; empty when it is 0.
  ByteSpan OptionalData;            // What follows the path.
};
// Reads Bytes as a load option: the description's terminator must lie inside, the path must fit,
// and its nodes up to the end node must have non-zero lengths whose sum fits the path length. A
// path length of 0 passes only with AllowEmptyPath. Nothing otherwise.
std::optional<BcfgLoadOptionView> BcfgReadLoadOption(ByteSpan Bytes, bool AllowEmptyPath);
// Whether Name is Prefix followed by exactly four hexadecimal digits (0-9, A-F).
bool BcfgIsOptionName(std::u16string_view Name, std::u16string_view Prefix);

// A global variable of bcfg's kind, written with kVariableNvBsRt; size 0 deletes.
EFI_STATUS BcfgWriteVariable(const CHAR16* Name, ByteSpan Bytes);
// The order entries as bytes.
inline ByteSpan BcfgOrderBytes(std::span<const UINT16> Order) {
  return AsBytes(Order.data(), Order.size_bytes());
}

// A load option's bytes: Attributes, the path's size, Description, Path, then OptionalData.
// Empty when the pool is exhausted or the path is longer than 0xFFFF bytes.
PoolBytes BcfgBuildLoadOption(UINT32 Attributes, std::u16string_view Description, ByteSpan Path,
                              ByteSpan OptionalData);
// The bytes of a whole device path.
ByteSpan BcfgPathBytes(const EFI_DEVICE_PATH_PROTOCOL* Path);

// The device path of the file FileName (a single match), or, with ShortForm, its part from the
// first hard-drive node on. Prints what stands in the way, but not a missing hard-drive node.
//   SHELL_INVALID_PARAMETER  no single file that opens; or, with ShortForm, no hard-drive node.
//   SHELL_UNSUPPORTED        the file has no device path.
//   SHELL_OUT_OF_RESOURCES
SHELL_STATUS BcfgFileDevicePath(const CHAR16* FileName, bool ShortForm, PoolDevicePath& Path);

// The device path of the driver image's device followed by the image's FilePath.
EFI_STATUS BcfgDriverImagePath(EFI_HANDLE DriverHandle, PoolDevicePath& Path);
// Whether Handle has managing drivers, parents, children, or (with CountDevicePath) a device
// path.
bool BcfgIsController(EFI_HANDLE Handle, bool CountDevicePath);

// The operations; Count is the number of order entries.
SHELL_STATUS BcfgDump(const BCFG_OPERATION& Operation, UINTN Count);
SHELL_STATUS BcfgAdd(const BCFG_OPERATION& Operation, UINTN Count);
SHELL_STATUS BcfgRemove(const BCFG_OPERATION& Operation, UINTN Count);
SHELL_STATUS BcfgMove(const BCFG_OPERATION& Operation, UINTN Count);
SHELL_STATUS BcfgModifyOption(const BCFG_OPERATION& Operation, UINTN Count);
SHELL_STATUS BcfgSetOptionalData(const BCFG_OPERATION& Operation, UINTN Count);
