// Mounting, and following paths.
#include "FileSystem.h"

#include <algorithm>

namespace Fat {
namespace {

constexpr CHAR16 kSeparator = u'\\';

bool IsRelativeStep(NameView Name) { return Name.empty() || Name == u"." || Name == u".."; }

}  // namespace

EFI_STATUS FileSystem::Mount() {
  RETURN_IF_ERROR(mVolume.Mount());
  mRoot = MakePool<Node>(mVolume, nullptr, UINTN{0}).Release();
  return mRoot ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

void FileSystem::Unmount() {
  mVolume.Flush();
  mVolume.Storage().Detach();
}

void FileSystem::KeepLoaded(Node& Directory) {
  if (std::ranges::find(mRecent, &Directory, &Shared<Node>::Get) != std::end(mRecent)) return;
  mRecent[mNextRecent++ % kRecentDirectories] = &Directory;
}

EFI_STATUS FileSystem::Step(Shared<Node>& Place, NameView Name) {
  if (Name == u"..") {
    if (Place->IsRoot()) return EFI_NOT_FOUND;
    Place = Place->Parent();
  } else if (!IsRelativeStep(Name)) {
    Shared<Node> Child;
    RETURN_IF_ERROR(Place->OpenChild(TrimName(Name), Child));
    Place = Child;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FileSystem::Walk(Node& Start, NameView Path, Shared<Node>& Place, NameView& Leaf) {
  Place = Path.starts_with(kSeparator) ? mRoot : &Start;
  while (Path.ends_with(kSeparator)) Path.remove_suffix(1);
  for (UINTN End; (End = Path.find(kSeparator)) != NameView::npos; Path.remove_prefix(End + 1)) {
    RETURN_IF_ERROR(Step(Place, Path.substr(0, End)));
  }

  Leaf = TrimName(Path);
  if (IsRelativeStep(Path)) return Step(Place, Path);
  if (Leaf.empty() || !Place->IsDirectory()) return EFI_NOT_FOUND;
  KeepLoaded(*Place);
  return EFI_SUCCESS;
}

}  // namespace Fat
