// Byte buffers and unaligned values; the sanitizers watch every access.
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include <Host/HostTest.h>
#include <Library/MemoryLib.h>

#include "../Backward.h"

namespace {

using testing::ElementsAre;

TEST(MemoryTest, A24BitReadStaysWithinItsThreeBytes) {
  const auto Bytes = std::make_unique<UINT8[]>(3);
  Bytes[0] = 0x11;
  Bytes[1] = 0x22;
  Bytes[2] = 0x33;
  EXPECT_EQ(ReadUnalignedUint24(Bytes.get()), 0x332211U);
}

TEST(MemoryTest, OverlappingCopiesInBothDirections) {
  std::vector<UINT8> Bytes(16);
  std::iota(Bytes.begin(), Bytes.end(), 0);
  CopyMem(&Bytes[2], &Bytes[0], 8);
  EXPECT_THAT(std::vector(Bytes.begin(), Bytes.begin() + 10),
              ElementsAre(0, 1, 0, 1, 2, 3, 4, 5, 6, 7));
  std::iota(Bytes.begin(), Bytes.end(), 0);
  CopyMem(&Bytes[0], &Bytes[2], 8);
  EXPECT_THAT(std::vector(Bytes.begin(), Bytes.begin() + 10),
              ElementsAre(2, 3, 4, 5, 6, 7, 8, 9, 8, 9));
}

// Every distance below two words and every length up to five, against the host's own memmove.
TEST(MemoryTest, TheBackwardCopyOfAnOverlapMatchesMemmove) {
  for (UINTN Distance = 1; Distance <= 17; ++Distance) {
    for (UINTN Size = 0; Size <= 40; ++Size) {
      std::vector<UINT8> Ours(Size + Distance), Expected(Size + Distance);
      std::iota(Ours.begin(), Ours.end(), 1);
      Expected = Ours;
      CopyBackward(Ours.data() + Distance, Ours.data(), Size);
      std::memmove(Expected.data() + Distance, Expected.data(), Size);
      ASSERT_EQ(Ours, Expected) << "distance " << Distance << ", " << Size << " bytes";
    }
  }
}

TEST(MemoryTest, FillAndCompare) {
  UINT16 Words[4] = {};
  SetMem16(Words, sizeof Words - 2, 0x0020);
  EXPECT_THAT(Words, ElementsAre(0x20, 0x20, 0x20, 0));
  const UINT8 A[] = {1, 2, 3}, B[] = {1, 2, 9};
  EXPECT_EQ(CompareMem(A, B, 3), 3 - 9);
  EXPECT_EQ(CompareMem(A, B, 2), 0);
  EXPECT_EQ(CompareMem(A, B, 0), 0);
  EXPECT_ASSERTION(ZeroMem(reinterpret_cast<void*>(~UINTN{0} - 1), 4), "");
}

}  // namespace
