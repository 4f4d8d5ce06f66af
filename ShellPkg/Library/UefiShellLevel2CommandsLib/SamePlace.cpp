// Whether two shell paths name the same place: a device answers to several map names (FS0:,
// HD0b:), so the names alone cannot tell.
#include "SamePlace.h"

#include <Library/DevicePathLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>

#include "Level2Commands.h"

namespace {

bool SameDevice(std::u16string_view First, std::u16string_view Second) {
  const PoolString FirstMap = PoolString::CopyOf(Level2MapPart(First));
  const PoolString SecondMap = PoolString::CopyOf(Level2MapPart(Second));
  if (!FirstMap || !SecondMap) return false;
  if (ShellLibStriColl(FirstMap.CStr(), SecondMap.CStr()) == 0) return true;
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  const EFI_DEVICE_PATH_PROTOCOL* const FirstPath = Shell->GetDevicePathFromMap(FirstMap.CStr());
  const EFI_DEVICE_PATH_PROTOCOL* const SecondPath = Shell->GetDevicePathFromMap(SecondMap.CStr());
  if (FirstPath == nullptr || SecondPath == nullptr) return false;
  const UINTN Size = UtilGetDevicePathSize(FirstPath);
  return Size == UtilGetDevicePathSize(SecondPath) &&
         __builtin_memcmp(FirstPath, SecondPath, Size) == 0;
}

// The path below the map, normalised, without a final "\"; "" for the root.
PoolString PathBelowMap(std::u16string_view Full) {
  PoolString Path = PoolString::CopyOf(Full.substr(Level2MapPart(Full).size()));
  if (!Path) return Path;
  ShellLibNormalizePath(Path);
  while (!Path.IsEmpty() && Path[Path.Length() - 1] == u'\\') Path.Erase(Path.Length() - 1);
  return Path;
}

}  // namespace

bool Level2SameDevice(const CHAR16* First, const CHAR16* Second) {
  const PoolString FirstFull = ShellLibQualifyPath(First);
  const PoolString SecondFull = ShellLibQualifyPath(Second);
  return FirstFull && SecondFull && SameDevice(FirstFull, SecondFull);
}

SamePlace Level2ComparePlaces(const CHAR16* Inner, const CHAR16* Outer) {
  const PoolString InnerFull = ShellLibQualifyPath(Inner);
  const PoolString OuterFull = ShellLibQualifyPath(Outer);
  if (!InnerFull || !OuterFull || !SameDevice(InnerFull, OuterFull)) return SamePlace::Apart;
  const PoolString InnerPath = PathBelowMap(InnerFull);
  const PoolString OuterPath = PathBelowMap(OuterFull);
  if (!InnerPath || !OuterPath) return SamePlace::Apart;
  // Names compare ignoring case, as FAT does; the texts are taken literally, never as patterns.
  if (InnerPath.Length() < OuterPath.Length()) return SamePlace::Apart;
  const PoolString Head = PoolString::CopyOf(InnerPath.View().substr(0, OuterPath.Length()));
  if (!Head || ShellLibStriColl(Head.CStr(), OuterPath.CStr()) != 0) return SamePlace::Apart;
  if (InnerPath.Length() == OuterPath.Length()) return SamePlace::Same;
  return InnerPath[OuterPath.Length()] == u'\\' ? SamePlace::Below : SamePlace::Apart;
}
