// File information and directory walks, over a scripted file.
#include <cstring>
#include <string>
#include <vector>

#include <Host/HostTest.h>
#include <Library/FileHandleLib.h>
#include <Library/StringLib.h>

namespace {

using testing::ElementsAre;

// A file or directory; a directory lists its entries' names.
struct FakeFile {
  EFI_FILE_PROTOCOL Protocol;
  UINT64 Attribute = 0;
  UINT64 FileSize = 0;
  std::vector<std::u16string> Entries;
  UINTN Position = 0;
  bool InfoFails = false;
};

FakeFile& Of(EFI_FILE_PROTOCOL* This) { return *reinterpret_cast<FakeFile*>(This); }

EFI_STATUS FillInfo(const std::u16string& Name, UINT64 Attribute, UINT64 FileSize, UINTN* Size,
                    void* Buffer) {
  const UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2;
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* Info = static_cast<EFI_FILE_INFO*>(Buffer);
  *Info = {.Size = Needed, .FileSize = FileSize, .Attribute = Attribute};
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * 2);
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* Size,
                          void* Buffer) {
  EXPECT_EQ(*Type, EFI_FILE_INFO::kGuid);
  if (Of(This).InfoFails) return EFI_DEVICE_ERROR;
  return FillInfo(u"self", Of(This).Attribute, Of(This).FileSize, Size, Buffer);
}

EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* This, UINTN* Size, void* Buffer) {
  FakeFile& File = Of(This);
  if (File.Position == File.Entries.size()) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status = FillInfo(File.Entries[File.Position], 0, 0, Size, Buffer);
  if (Status == EFI_SUCCESS) ++File.Position;
  return Status;
}

EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  Of(This).Position = Position;
  return EFI_SUCCESS;
}

FakeFile MakeFile(UINT64 Attribute, std::vector<std::u16string> Entries = {}) {
  FakeFile File{.Protocol = {.Read = Read, .SetPosition = SetPosition, .GetInfo = GetInfo},
                .Attribute = Attribute,
                .Entries = std::move(Entries)};
  return File;
}

constexpr UINT64 kDirectory = 0x10;

TEST(FileHandleTest, InformationAndSize) {
  FakeFile File = MakeFile(0);
  File.FileSize = 1234;
  UINT64 Size = 0;
  EXPECT_EQ(FileHandleQuerySize(&File.Protocol, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 1234U);
  EXPECT_EQ(FileHandleQuerySize(nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FileHandleIsDirectory(&File.Protocol), EFI_NOT_FOUND);

  File.InfoFails = true;
  EXPECT_EQ(FileHandleQueryInfo(&File.Protocol), nullptr);
  EXPECT_EQ(FileHandleQuerySize(&File.Protocol, &Size), EFI_DEVICE_ERROR);
  EXPECT_EQ(FileHandleIsDirectory(&File.Protocol), EFI_INVALID_PARAMETER);
}

TEST(FileHandleTest, WalksADirectoryAndFreesTheBufferAtItsEnd) {
  FakeFile Directory = MakeFile(kDirectory, {u"a.txt", u"b"});
  Directory.Position = 2;  // The walk starts over.
  EFI_FILE_INFO* Entry = nullptr;
  ASSERT_EQ(FileHandleReadFirstEntry(&Directory.Protocol, &Entry), EFI_SUCCESS);
  std::vector<std::u16string> Names{Entry->FileName};
  bool NoFile = false;
  for (int Reads = 0; !NoFile; ++Reads) {
    ASSERT_LT(Reads, 3);
    ASSERT_EQ(FileHandleReadNextEntry(&Directory.Protocol, Entry, &NoFile), EFI_SUCCESS);
    if (!NoFile) Names.emplace_back(Entry->FileName);
  }
  EXPECT_THAT(Names, ElementsAre(u"a.txt", u"b"));
}

TEST(FileHandleTest, FirstEntryOfAnEmptyDirectoryOrOfAFile) {
  FakeFile Empty = MakeFile(kDirectory);
  EFI_FILE_INFO* Entry = reinterpret_cast<EFI_FILE_INFO*>(1);
  EXPECT_EQ(FileHandleReadFirstEntry(&Empty.Protocol, &Entry), EFI_NOT_FOUND);
  EXPECT_EQ(Entry, nullptr);
  FakeFile File = MakeFile(0);
  EXPECT_EQ(FileHandleReadFirstEntry(&File.Protocol, &Entry), EFI_NOT_FOUND);
  EXPECT_EQ(FileHandleReadFirstEntry(nullptr, &Entry), EFI_INVALID_PARAMETER);

  FakeFile Directory = MakeFile(kDirectory, {u"x"});
  FailAllocationsAfter(1);  // The information record, but not the entry
  EXPECT_EQ(FileHandleReadFirstEntry(&Directory.Protocol, &Entry), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Entry, nullptr);
}

TEST(FileHandleTest, PrependGrowsInStepsOfTwiceTheSource) {
  CHAR16* Text = static_cast<CHAR16*>(AllocCopyPool(8, u"foo"));
  UINTN Size = 8;
  EXPECT_EQ(StrPrependGrow(&Text, &Size, u"bar"), Text);
  EXPECT_EQ(std::u16string{Text}, u"barfoo");
  EXPECT_EQ(Size, 24U);
  // Room enough: the size stays.
  EXPECT_EQ(std::u16string{StrPrependGrow(&Text, &Size, u"/")}, u"/barfoo");
  EXPECT_EQ(Size, 24U);
  ReleasePool(Text);

  CHAR16* Fresh = nullptr;
  UINTN FreshSize = 0;
  EXPECT_EQ(std::u16string{StrPrependGrow(&Fresh, &FreshSize, u"ab")}, u"ab");
  EXPECT_EQ(FreshSize, 12U);
  ReleasePool(Fresh);
}

}  // namespace
