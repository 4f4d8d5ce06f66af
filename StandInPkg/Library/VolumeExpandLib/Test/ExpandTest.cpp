// Packs a volume-like buffer as the flash packer does, then feeds SEC's decoder whole, cut,
// oversized and damaged streams, in a scratch of the size that SEC gives it. The place has guard
// bytes behind the used size: no result may write into them.
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <Host/HostTest.h>
#include <Library/VolumeExpandLib.h>
#include <Platform/MemoryMap.h>

namespace {

using Buffer = std::vector<UINT8>;

constexpr UINT8 kGuard = 0xA5;
constexpr UINTN kGuardSize = 4096;

// Code-like: runs of repeated words with noise between them.
Buffer SampleVolume() {
  Buffer Volume(200000);
  UINT32 Seed = 1;
  for (UINTN Index = 0; Index < Volume.size(); ++Index) {
    Seed = Seed * 1103515245 + 12345;
    Volume[Index] = (Index / 64) % 3 == 0
                        ? static_cast<UINT8>(Seed >> 24)
                        : static_cast<UINT8>("\x48\x89\xE5\x0F\x1F\x44"[Index % 6]);
  }
  return Volume;
}

struct Packed {
  EFI_GUID Decoder;
  PACKED_STREAM_HEADER Header;
  Buffer Stream;
};

Packed PackZstd(const Buffer& Volume, bool WithChecksum = true) {
  ZSTD_CCtx* Context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(Context, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(Context, ZSTD_c_checksumFlag, WithChecksum);
  Packed Result{kZstdPackedVolumeGuid, {.UsedSize = static_cast<UINT32>(Volume.size())}, {}};
  Result.Stream.resize(ZSTD_compressBound(Volume.size()));
  const size_t Size = ZSTD_compress2(Context, Result.Stream.data(), Result.Stream.size(),
                                     Volume.data(), Volume.size());
  ZSTD_freeCCtx(Context);
  EXPECT_FALSE(ZSTD_isError(Size));
  Result.Stream.resize(Size);
  return Result;
}

struct Outcome {
  ExpandResult Result;
  Buffer Place;  // With its guard bytes.
};

Outcome Expand(const Packed& Volume, UINTN PlaceSize, UINTN ScratchSize = kDecoderScratch.Size) {
  Outcome Out{ExpandResult::Expanded, Buffer(PlaceSize + kGuardSize, kGuard)};
  std::vector<UINT64> Scratch(ScratchSize / sizeof(UINT64));
  const PackedVolume Input{Volume.Decoder, Volume.Header, Volume.Stream};
  Out.Result = ExpandVolume(Input, std::span{Out.Place}.first(PlaceSize),
                            {reinterpret_cast<UINT8*>(Scratch.data()), ScratchSize});
  return Out;
}

bool GuardsHold(const Outcome& Out, UINTN UsedSize) {
  return std::all_of(Out.Place.begin() + UsedSize, Out.Place.end(),
                     [](UINT8 Byte) { return Byte == kGuard; });
}

// How a test spoils a packed volume, and what the decoder must say; Expanded stands for any
// failure.
struct Spoil {
  const char* Name;
  void (*Apply)(Packed&);
  ExpandResult Expected;
};

const Spoil kSpoils[] = {
    {"cut to its first bytes", [](Packed& P) { P.Stream.resize(3); }, ExpandResult::Truncated},
    {"cut in half", [](Packed& P) { P.Stream.resize(P.Stream.size() / 2); },
     ExpandResult::Truncated},
    {"cut by one byte", [](Packed& P) { P.Stream.pop_back(); }, ExpandResult::Truncated},
    {"empty", [](Packed& P) { P.Stream.clear(); }, ExpandResult::Truncated},
    {"longer than its header says", [](Packed& P) { --P.Header.UsedSize; },
     ExpandResult::WrongSize},
    {"shorter than its header says", [](Packed& P) { ++P.Header.UsedSize; },
     ExpandResult::WrongSize},
    {"followed by stray bytes", [](Packed& P) { P.Stream.resize(P.Stream.size() + 16, 0x5A); },
     ExpandResult::Damaged},
    {"flipped in the middle", [](Packed& P) { P.Stream[P.Stream.size() / 2] ^= 0x55; },
     ExpandResult::Damaged},
    {"flipped near the end", [](Packed& P) { P.Stream[P.Stream.size() - 8] ^= 0x01; },
     ExpandResult::Damaged},
    {"zeroed from the middle on",
     [](Packed& P) { std::fill(P.Stream.begin() + P.Stream.size() / 2, P.Stream.end(), 0); },
     ExpandResult::Expanded},
    {"named by another GUID", [](Packed& P) { P.Decoder.Data1 ^= 1; },
     ExpandResult::UnknownDecoder},
};

class ExpandTest : public testing::Test {
 protected:
  const Buffer mVolume = SampleVolume();
};

TEST_F(ExpandTest, WritesTheVolumeAndNothingBehindIt) {
  const Outcome Out = Expand(PackZstd(mVolume), mVolume.size() + 100);
  ASSERT_EQ(Out.Result, ExpandResult::Expanded);
  EXPECT_TRUE(std::equal(mVolume.begin(), mVolume.end(), Out.Place.begin()));
  EXPECT_TRUE(GuardsHold(Out, mVolume.size()));
}

TEST_F(ExpandTest, FailsOnEverySpoiledStreamWithinItsPlace) {
  for (const Spoil& Case : kSpoils) {
    SCOPED_TRACE(Case.Name);
    Packed Volume = PackZstd(mVolume);
    Case.Apply(Volume);
    const Outcome Out = Expand(Volume, Volume.Header.UsedSize);
    if (Case.Expected == ExpandResult::Expanded) {
      EXPECT_NE(Out.Result, ExpandResult::Expanded);
    } else {
      EXPECT_EQ(Out.Result, Case.Expected);
    }
    EXPECT_TRUE(GuardsHold(Out, Volume.Header.UsedSize));
  }
}

TEST_F(ExpandTest, RefusesAPlaceOrScratchTooSmall) {
  EXPECT_EQ(Expand(PackZstd(mVolume), mVolume.size() - 1).Result, ExpandResult::NoRoom);
  EXPECT_EQ(Expand(PackZstd(mVolume), mVolume.size(), 1024).Result, ExpandResult::NoScratch);
}

TEST_F(ExpandTest, DamageIsFoundByTheChecksumAndAFrameWithoutOneIsRefused) {
  for (const UINTN Divisor : {2, 3, 5, 7, 11}) {
    Packed Spoiled = PackZstd(mVolume);
    Spoiled.Stream[Spoiled.Stream.size() / Divisor] ^= 0x10;
    EXPECT_EQ(Expand(Spoiled, mVolume.size()).Result, ExpandResult::Damaged) << Divisor;
  }
  EXPECT_EQ(Expand(PackZstd(mVolume, false), mVolume.size()).Result, ExpandResult::Damaged);
}

// The code flash as the packer lays it out: sections from the first byte, then erased bytes.
Buffer CodeFlash(const std::vector<Packed>& Volumes) {
  Buffer Flash;
  for (const Packed& Volume : Volumes) {
    PACKED_VOLUME_SECTION Section{
        .Guided = {Volume.Decoder,
                   sizeof(EFI_COMMON_SECTION_HEADER) + sizeof(GUID_DEFINED_SECTION_FIELDS),
                   EFI_GUIDED_SECTION_PROCESSING_REQUIRED},
        .Stream = Volume.Header};
    Section.Common.Type = EFI_SECTION_GUID_DEFINED;
    EncodeSize24(Section.Common.Size, sizeof Section + Volume.Stream.size());
    Flash.resize(AlignUp(Flash.size(), kSectionAlignment), 0xFF);
    const auto* First = reinterpret_cast<const UINT8*>(&Section);
    Flash.insert(Flash.end(), First, First + sizeof Section);
    Flash.insert(Flash.end(), Volume.Stream.begin(), Volume.Stream.end());
  }
  Flash.resize(Flash.size() + 64 * 1024, 0xFF);
  return Flash;
}

TEST(ReadPackedVolumeTest, FindsEachVolumeAndStopsAtTheErasedEnd) {
  const Buffer Volume = SampleVolume();
  Buffer Smaller = Volume;
  Smaller.resize(Volume.size() / 2);
  const Packed Pei = PackZstd(Smaller);
  const Packed Dxe = PackZstd(Volume);
  const Buffer Flash = CodeFlash({Pei, Dxe});

  PackedVolume Found;
  ASSERT_EQ(ReadPackedVolume(Flash, 1, Found), ExpandResult::Expanded);
  EXPECT_EQ(Found.Decoder, kZstdPackedVolumeGuid);
  EXPECT_EQ(Found.Header.UsedSize, Volume.size());
  EXPECT_TRUE(
      std::equal(Dxe.Stream.begin(), Dxe.Stream.end(), Found.Stream.begin(), Found.Stream.end()));
  ASSERT_EQ(ReadPackedVolume(Flash, 0, Found), ExpandResult::Expanded);
  EXPECT_EQ(Found.Header.UsedSize, Smaller.size());
  EXPECT_TRUE(
      std::equal(Pei.Stream.begin(), Pei.Stream.end(), Found.Stream.begin(), Found.Stream.end()));

  EXPECT_EQ(ReadPackedVolume(Flash, 2, Found), ExpandResult::Truncated);
  EXPECT_EQ(ReadPackedVolume(Buffer(4096, 0xFF), 0, Found), ExpandResult::Truncated);
}

TEST(ReadPackedVolumeTest, RefusesASectionCutShortOrOfAnotherKind) {
  Buffer Flash = CodeFlash({PackZstd(SampleVolume())});
  PackedVolume Found;
  EXPECT_EQ(ReadPackedVolume(std::span{Flash}.first(1000), 0, Found), ExpandResult::Truncated);

  Flash[3] = EFI_SECTION_RAW;
  EXPECT_EQ(ReadPackedVolume(Flash, 0, Found), ExpandResult::Damaged);

  // A GUID-defined section too short for the stream's header.
  const UINT8 Short[] = {28, 0, 0, EFI_SECTION_GUID_DEFINED,
                         0,  0, 0, 0,
                         0,  0, 0, 0,
                         0,  0, 0, 0,
                         0,  0, 0, 0,
                         24, 0, 1, 0,
                         0,  0, 0, 0};
  EXPECT_EQ(ReadPackedVolume(Short, 0, Found), ExpandResult::Truncated);
}

}  // namespace
