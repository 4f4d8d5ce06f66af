// Drives zstd's decoder on one frame, in a context that lives in the scratch.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "Decoders.h"

namespace {

ExpandResult ResultOf(size_t Code) {
  switch (ZSTD_getErrorCode(Code)) {
    case ZSTD_error_srcSize_wrong:
      return ExpandResult::Truncated;
    case ZSTD_error_dstSize_tooSmall:
      return ExpandResult::WrongSize;
    default:
      return ExpandResult::Damaged;
  }
}

}  // namespace

UINTN ZstdScratchSize() { return ZSTD_estimateDCtxSize(); }

ExpandResult ExpandZstd(const PackedVolume& Volume, std::span<UINT8> Used,
                        std::span<UINT8> Scratch) {
  ZSTD_frameHeader Frame;
  const size_t Missing = ZSTD_getFrameHeader(&Frame, Volume.Stream.data(), Volume.Stream.size());
  if (ZSTD_isError(Missing)) return ExpandResult::Damaged;
  if (Missing != 0) return ExpandResult::Truncated;
  // Without the checksum a damaged stream could expand into a volume that only looks right.
  if (Frame.frameType != ZSTD_frame || !Frame.checksumFlag) return ExpandResult::Damaged;
  if (Frame.frameContentSize != Used.size()) return ExpandResult::WrongSize;

  // The frame's blocks must end where the stream does.
  const size_t FrameSize = ZSTD_findFrameCompressedSize(Volume.Stream.data(), Volume.Stream.size());
  if (ZSTD_isError(FrameSize)) return ResultOf(FrameSize);
  if (FrameSize != Volume.Stream.size()) return ExpandResult::Damaged;

  ZSTD_DCtx* Context = ZSTD_initStaticDCtx(Scratch.data(), Scratch.size());
  if (Context == nullptr) return ExpandResult::NoScratch;
  const size_t Written = ZSTD_decompressDCtx(Context, Used.data(), Used.size(),
                                             Volume.Stream.data(), Volume.Stream.size());
  if (ZSTD_isError(Written)) return ResultOf(Written);
  return Written == Used.size() ? ExpandResult::Expanded : ExpandResult::WrongSize;
}
