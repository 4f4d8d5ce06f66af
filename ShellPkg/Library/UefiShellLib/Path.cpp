// Shell path names: trimming, normalising and qualifying.
#include <Library/ShellFileLib.h>
#include <Library/StringLib.h>
#include <Support/PoolVector.h>

namespace {

using Text = std::u16string_view;

// A path taken apart: "FS0:" (or nothing), whether the rest starts at a root, its elements, and
// whether it ends with a separator.
struct PathParts {
  Text Map;
  bool Rooted = false;
  PoolVector<Text> Elements;
  bool TrailingSeparator = false;
};

EFI_STATUS Split(Text Path, PathParts& Parts) {
  const UINTN Colon = Path.find(u':');
  if (Colon != Text::npos) {
    Parts.Map = Path.substr(0, Colon + 1);
    Path.remove_prefix(Colon + 1);
  }
  Parts.Rooted = !Path.empty() && Path.front() == u'\\';
  Parts.TrailingSeparator = !Path.empty() && Path.back() == u'\\';
  while (!Path.empty()) {
    const UINTN End = std::min(Path.find(u'\\'), Path.size());
    const Text Element = Path.substr(0, End);
    Path.remove_prefix(std::min(End + 1, Path.size()));
    if (Element.empty() || Element == u".") {
      // "\.\" and a final "\." say nothing; a final one leaves its separator.
      if (Element == u"." && Path.empty() && !Parts.Elements.empty()) {
        Parts.TrailingSeparator = true;
      }
      continue;
    }
    if (Element == u"..") {
      const bool CanClimb = !Parts.Elements.empty() && Parts.Elements.back() != u"..";
      if (CanClimb) {
        Parts.Elements.Erase(Parts.Elements.size() - 1);
      } else if (!Parts.Rooted && Parts.Map.empty()) {
        // A relative path keeps the ".." that climbs above its start; a root has nothing above.
        RETURN_IF_ERROR(Parts.Elements.Append(Element));
      }
      if (Path.empty()) Parts.TrailingSeparator = Parts.Rooted || !Parts.Elements.empty();
      continue;
    }
    RETURN_IF_ERROR(Parts.Elements.Append(Element));
  }
  return EFI_SUCCESS;
}

}  // namespace

bool ShellLibTrimLastPathNode(CHAR16* Path) {
  if (Path == nullptr) return false;
  CHAR16* Cut = nullptr;
  for (CHAR16* Walker = Path; *Walker != u'\0'; ++Walker) {
    const CHAR16 Next = Walker[1];
    if (*Walker == u'\\' && Next != u'\0') Cut = Walker + 1;
    if (*Walker == u':' && Next != u'\0' && Next != u'\\') Cut = Walker + 1;
  }
  if (Cut == nullptr) return false;
  *Cut = u'\0';
  return true;
}

CHAR16* ShellLibNormalizePath(CHAR16* Path) {
  if (Path == nullptr) return nullptr;
  for (CHAR16* Walker = Path; *Walker != u'\0'; ++Walker) {
    if (*Walker == u'/') *Walker = u'\\';
  }
  PathParts Parts;
  PoolString Result;
  if (EFI_ERROR(Split(Path, Parts)) || EFI_ERROR(Result.Append(Parts.Map))) return Path;
  if (Parts.Rooted && EFI_ERROR(Result.Append(u'\\'))) return Path;
  for (UINTN Index = 0; Index < Parts.Elements.size(); ++Index) {
    if (Index != 0 && EFI_ERROR(Result.Append(u'\\'))) return Path;
    if (EFI_ERROR(Result.Append(Parts.Elements[Index]))) return Path;
  }
  if (Parts.TrailingSeparator && !Parts.Elements.empty() && EFI_ERROR(Result.Append(u'\\'))) {
    return Path;
  }
  // The result is never longer than the path, so it fits in place.
  __builtin_memcpy(Path, Result.CStr(), Result.SizeInBytes());
  return Path;
}

void ShellLibNormalizePath(PoolString& Path) {
  if (!Path) return;
  ShellLibNormalizePath(Path.Get());
  Path.Remeasure();
}

PoolString ShellLibQualifyPath(const CHAR16* Path) {
  const Text Given{Path};
  const UINTN Colon = Given.find(u':');
  const CHAR16* Directory = nullptr;
  Text Tail = Given;
  if (Colon != Text::npos) {
    const PoolString MapName = PoolString::CopyOf(Given.substr(0, Colon + 1));
    if (!MapName) return {};
    Directory = ShellLibGetCurDir(MapName.CStr());
    Tail = Given.substr(Colon + 1);
  } else {
    Directory = ShellLibGetEnv(u"cwd");
  }
  PoolString Result;
  if (Directory == nullptr) {
    if (EFI_ERROR(Result.Assign(Given))) return {};
  } else if (!Tail.empty() && (Tail.front() == u'\\' || Tail.front() == u'/')) {
    const Text Working{Directory};
    const Text Root = Working.substr(0, std::min(Working.find(u':') + 1, Working.size()));
    if (EFI_ERROR(Result.Append(Root)) || EFI_ERROR(Result.Append(Tail))) return {};
  } else if (EFI_ERROR(Result.AppendFormat(u"%s\\", Directory)) || EFI_ERROR(Result.Append(Tail))) {
    return {};
  }
  ShellLibNormalizePath(Result);
  return Result;
}
