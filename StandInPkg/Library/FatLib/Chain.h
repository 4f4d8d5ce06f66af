// The clusters of one file or directory, as an array of bytes.
#pragma once

#include <Support/PoolVector.h>

#include "Volume.h"

namespace Fat {

// The chain is read and checked once, and kept as runs of adjacent clusters, so that no access has
// to follow the table again.
class Chain {
 public:
  explicit Chain(Volume& Owner) : mVolume(Owner) {}

  // Cluster 0 is the empty chain.
  // EFI_VOLUME_CORRUPTED  The chain loops, or leads to something that is no cluster in use.
  EFI_STATUS Load(UINT32 FirstCluster);

  // Stands for the root directory's own area, which cannot change its size.
  void LoadRootArea() { mIsRootArea = true; }

  UINT32 FirstCluster() const { return mRuns.empty() ? 0 : mRuns[0].Cluster; }
  UINT64 Capacity() const;

  // To the fewest clusters that hold Size bytes. New clusters keep their old contents.
  // EFI_VOLUME_FULL  Nothing has changed.
  EFI_STATUS Resize(UINT64 Size);

  // EFI_VOLUME_CORRUPTED  The range passes the capacity.
  EFI_STATUS Read(UINT64 Offset, UINTN Size, void* Buffer);
  EFI_STATUS Write(UINT64 Offset, UINTN Size, const void* Buffer);
  EFI_STATUS Zero(UINT64 Offset, UINT64 Size);

 private:
  struct Run {
    UINT32 Index;  // Of its first cluster within the chain.
    UINT32 Cluster;
    UINT32 Count;
  };

  UINT32 Length() const { return mRuns.empty() ? 0 : mRuns.back().Index + mRuns.back().Count; }
  UINT32 LastCluster() const { return mRuns.back().Cluster + mRuns.back().Count - 1; }
  EFI_STATUS Record(UINT32 Cluster);
  EFI_STATUS Grow(UINT64 NewLength);
  EFI_STATUS Shrink(UINT64 NewLength);
  EFI_STATUS ForEachExtent(UINT64 Offset, UINT64 Size, auto Transfer);

  Volume& mVolume;
  PoolVector<Run> mRuns;
  bool mIsRootArea = false;
};

}  // namespace Fat
