// A mounted volume and its tree of names. It lives until the driver and the last handle let go.
#pragma once

#include "Node.h"

namespace Fat {

class FileSystem {
 public:
  explicit FileSystem(EFI_BLOCK_IO_PROTOCOL& Device) : mVolume(Device) {}

  // Fails as Volume::Mount.
  EFI_STATUS Mount();

  // Writes what is left to write. The handles that are still open can only be closed afterwards.
  void Unmount();

  Volume& Storage() { return mVolume; }
  Node& Root() { return *mRoot; }

  // Follows a path from Start, or from the root if it begins with a backslash, up to its last name.
  // Leaf is empty where the path ends in "." or ".." or has no name, and Place is then its goal.
  // EFI_NOT_FOUND  A directory on the way is missing.
  EFI_STATUS Walk(Node& Start, NameView Path, Shared<Node>& Place, NameView& Leaf);

  UINTN References = 0;

 private:
  static constexpr UINTN kRecentDirectories = 16;

  EFI_STATUS Step(Shared<Node>& Place, NameView Name);
  void KeepLoaded(Node& Directory);

  Volume mVolume;
  Shared<Node> mRoot;
  // Callers open one path after another from the root; without these, each would read and index its
  // directories anew.
  Shared<Node> mRecent[kRecentDirectories];
  UINTN mNextRecent = 0;
};

}  // namespace Fat
