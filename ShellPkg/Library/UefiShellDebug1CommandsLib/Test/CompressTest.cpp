// The encoder against the decoder: every image expands to its input, and the format's fixed
// cases have their fixed bytes.
#include <random>
#include <vector>

#include <Host/HostTest.h>
#include <Library/UefiDecompressLib.h>

#include "../Compress.h"

namespace {

using Bytes = std::vector<UINT8>;

Bytes Compress(const Bytes& Input) {
  UINT64 Size = 0;
  EXPECT_EQ(ShellCompressBuffer(Input.data(), Input.size(), nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  Bytes Image(Size);
  UINT64 Written = Size;
  EXPECT_EQ(ShellCompressBuffer(Input.data(), Input.size(), Image.data(), &Written), EFI_SUCCESS);
  EXPECT_EQ(Written, Size);
  return Image;
}

Bytes Expand(const Bytes& Image, EFI_STATUS Expected = EFI_SUCCESS) {
  UINT32 Size = 0, ScratchSize = 0;
  EXPECT_EQ(
      UefiDecompressGetInfo(Image.data(), static_cast<UINT32>(Image.size()), &Size, &ScratchSize),
      EFI_SUCCESS);
  Bytes Output(Size), Scratch(ScratchSize);
  EXPECT_EQ(UefiDecompress(Image.data(), static_cast<UINT32>(Image.size()), Output.data(), Size,
                           Scratch.data(), ScratchSize),
            Expected);
  return Output;
}

TEST(CompressTest, AnEmptyInputIsSixteenBytes) {
  const Bytes Image = Compress({});
  ASSERT_EQ(Image.size(), 16U);
  // Compressed size 8, original size 0, no items, single-symbol tables, the closing zero byte.
  EXPECT_EQ(Image, (Bytes{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(Expand(Image).empty());
}

TEST(CompressTest, ImagesExpandToTheirInputs) {
  std::mt19937 Random{7};
  struct Case {
    const char* Name;
    Bytes Input;
  };
  const auto Mixed = [&Random](UINTN Size) {
    Bytes Input(Size);
    // Text-like runs with repeats from far back, and stretches of noise.
    for (UINTN Index = 0; Index < Size; ++Index) {
      const UINTN Kind = Index / 700 % 3;
      Input[Index] = Kind == 0   ? static_cast<UINT8>("the quick brown fox "[Index % 20])
                     : Kind == 1 ? static_cast<UINT8>(Random())
                                 : Input[Index - (Index < 5000 ? Index % 1000 : 4000)];
    }
    return Input;
  };
  std::vector<Case> Cases = {
      {"one byte", {0x41}},
      {"equal bytes", Bytes(20000, 0x5A)},
      {"noise longer than a block",
       [&] {
         Bytes Input(70000);
         for (UINT8& Byte : Input) Byte = static_cast<UINT8>(Random());
         return Input;
       }()},
      {"first read", Mixed(8448)},
      {"one slide", Mixed(8192 * 2 + 1)},
      {"mixed, many slides", Mixed(100 * 1024)},
      {"long mixed", Mixed(300 * 1024)},
  };
  for (UINTN Size : {1, 2, 3, 4, 255, 256, 257, 8191, 8192, 8193, 8447, 8449, 16383, 16385}) {
    Cases.push_back({"around the window", Mixed(Size)});
  }
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    SCOPED_TRACE(Each.Input.size());
    const Bytes Image = Compress(Each.Input);
    EXPECT_EQ(Expand(Image), Each.Input);
  }
  // Equal bytes: after the first literal, matches of 256 at distance 1 make it small.
  EXPECT_LT(Compress(Bytes(20000, 0x5A)).size(), 200U);
}

TEST(CompressTest, TooSmallADestinationGetsOnlyWhatFits) {
  const Bytes Input(1000, 7);
  const Bytes Whole = Compress(Input);
  Bytes Part(Whole.size() - 1, 0xCC);
  UINT64 Size = Part.size();
  EXPECT_EQ(ShellCompressBuffer(Input.data(), Input.size(), Part.data(), &Size),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Whole.size());
  // The header is written last, over the start.
  EXPECT_TRUE(std::equal(Part.begin(), Part.end(), Whole.begin()));
}

TEST(CompressTest, TheDecoderRefusesBrokenImages) {
  const Bytes Image = Compress(Bytes(5000, 3));
  UINT32 Size = 0, ScratchSize = 0;
  // A compressed size beyond the source.
  Bytes Long = Image;
  Long[0] = 0xFF;
  EXPECT_EQ(
      UefiDecompressGetInfo(Long.data(), static_cast<UINT32>(Long.size()), &Size, &ScratchSize),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(UefiDecompressGetInfo(Image.data(), 7, &Size, &ScratchSize), EFI_INVALID_PARAMETER);
  // More output than the stream holds: it ends in zeros, not in an endless loop.
  Bytes More = Image;
  More[4] = 0xFF;
  More[5] = 0xFF;
  Expand(More, EFI_INVALID_PARAMETER);
}

}  // namespace
