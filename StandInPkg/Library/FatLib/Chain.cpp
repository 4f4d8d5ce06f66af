// Following, growing and cutting cluster chains.
#include "Chain.h"

#include <algorithm>
#include <bit>

#include <Base/Address.h>

namespace Fat {

EFI_STATUS Chain::Record(UINT32 Cluster) {
  if (mRuns.empty() || Cluster != LastCluster() + 1) return mRuns.Append({Length(), Cluster, 1});
  ++mRuns.back().Count;
  return EFI_SUCCESS;
}

EFI_STATUS Chain::Load(UINT32 FirstCluster) {
  mRuns.Clear();
  if (FirstCluster == 0) return EFI_SUCCESS;

  // Brent's method: a loop must come back to a landmark that moves on at every power of two.
  UINT32 Landmark = 0;
  UINT32 Cluster = FirstCluster;
  do {
    if (Cluster == Landmark) return EFI_VOLUME_CORRUPTED;
    UINT32 Next;
    RETURN_IF_ERROR(mVolume.GetLink(Cluster, Next));
    RETURN_IF_ERROR(Record(Cluster));
    if (std::has_single_bit(Length())) Landmark = Cluster;
    Cluster = Next;
  } while (Cluster != Volume::kEndOfChain);
  return EFI_SUCCESS;
}

UINT64 Chain::Capacity() const {
  const Layout& Geometry = mVolume.Geometry();
  return mIsRootArea ? Geometry.RootSize : UINT64{Length()} * Geometry.ClusterSize;
}

EFI_STATUS Chain::Grow(UINT64 NewLength) {
  UINT32 FreeCount;
  RETURN_IF_ERROR(mVolume.CountFree(FreeCount));
  if (NewLength - Length() > FreeCount) return EFI_VOLUME_FULL;
  while (Length() < NewLength) {
    // With room reserved, a cluster that was taken cannot go unrecorded.
    RETURN_IF_ERROR(mRuns.Reserve(mRuns.size() + 1));
    UINT32 Cluster;
    RETURN_IF_ERROR(mVolume.Allocate(Cluster));
    if (!mRuns.empty()) RETURN_IF_ERROR(mVolume.SetLink(LastCluster(), Cluster));
    RETURN_IF_ERROR(Record(Cluster));
  }
  return EFI_SUCCESS;
}

EFI_STATUS Chain::Shrink(UINT64 NewLength) {
  while (Length() > NewLength) {
    RETURN_IF_ERROR(mVolume.Free(LastCluster()));
    if (--mRuns.back().Count == 0) mRuns.Erase(mRuns.size() - 1);
  }
  return mRuns.empty() ? EFI_SUCCESS : mVolume.SetLink(LastCluster(), Volume::kEndOfChain);
}

EFI_STATUS Chain::Resize(UINT64 Size) {
  if (mIsRootArea) return EFI_VOLUME_FULL;
  const UINT64 OldLength = Length();
  const UINT64 NewLength = mVolume.ClustersFor(Size);
  if (NewLength == OldLength) return EFI_SUCCESS;
  if (NewLength < OldLength) return Shrink(NewLength);
  const EFI_STATUS Status = Grow(NewLength);
  if (EFI_ERROR(Status) && Length() > OldLength) Shrink(OldLength);
  return Status;
}

// Calls Transfer(offset on the disk, size, bytes done so far) for each contiguous piece.
EFI_STATUS Chain::ForEachExtent(UINT64 Offset, UINT64 Size, auto Transfer) {
  if (!FitsWithin(Offset, Size, Capacity())) return EFI_VOLUME_CORRUPTED;
  if (Size == 0) return EFI_SUCCESS;
  if (mIsRootArea) return Transfer(mVolume.Geometry().RootOffset + Offset, Size, 0);

  const UINT64 ClusterSize = mVolume.Geometry().ClusterSize;
  const Run* Current = std::ranges::upper_bound(mRuns, Offset / ClusterSize, {}, &Run::Index) - 1;
  for (UINT64 Done = 0; Done < Size; ++Current) {
    const UINT64 Within = Offset + Done - Current->Index * ClusterSize;
    const UINT64 Step = std::min(Size - Done, Current->Count * ClusterSize - Within);
    RETURN_IF_ERROR(Transfer(mVolume.ClusterOffset(Current->Cluster) + Within, Step, Done));
    Done += Step;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Chain::Read(UINT64 Offset, UINTN Size, void* Buffer) {
  return ForEachExtent(Offset, Size, [&](UINT64 At, UINTN Step, UINTN Done) {
    return mVolume.Storage().Read(At, Step, AtOffset(Buffer, Done));
  });
}

EFI_STATUS Chain::Write(UINT64 Offset, UINTN Size, const void* Buffer) {
  return ForEachExtent(Offset, Size, [&](UINT64 At, UINTN Step, UINTN Done) {
    return mVolume.Storage().Write(At, Step, AtOffset(Buffer, Done));
  });
}

EFI_STATUS Chain::Zero(UINT64 Offset, UINT64 Size) {
  return ForEachExtent(
      Offset, Size, [&](UINT64 At, UINTN Step, UINTN) { return mVolume.Storage().Zero(At, Step); });
}

}  // namespace Fat
