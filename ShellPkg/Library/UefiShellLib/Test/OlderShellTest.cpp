// The library without a shell protocol: files through their own handles, and names through an
// older shell's services.
#include <Host/Shell/ShellDisk.h>
#include <Host/Shell/ShellTest.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/FatLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>

namespace {

EFI_HANDLE mDevice;

// Names are "A:" followed by the path on the one disk.
EFI_DEVICE_PATH_PROTOCOL* NameToDevicePath(const CHAR16* Name) {
  const std::u16string_view Text{Name};
  if (!Text.starts_with(u"A:")) return nullptr;
  const PoolString Path = PoolString::CopyOf(Text.substr(2));
  return Path ? BuildFileDevicePath(mDevice, Path.CStr()).Release() : nullptr;
}

const CHAR16* GetEnv(const CHAR16* Name) {
  return std::u16string_view{Name} == u"home" ? u"A:\\" : nullptr;
}

const CHAR16* GetCurDir(const CHAR16*) { return u"A:\\"; }

// One entry for the argument as named.
EFI_STATUS OpenFileList(const CHAR16* Argument, UINT64 OpenMode, EFI_SHELL_FILE_INFO** List) {
  auto* const Head = static_cast<EFI_SHELL_FILE_INFO*>(AllocZeroPool(sizeof(EFI_SHELL_FILE_INFO)));
  auto* const Entry = static_cast<EFI_SHELL_FILE_INFO*>(AllocZeroPool(sizeof(EFI_SHELL_FILE_INFO)));
  InitListHead(&Head->Link);
  InsertNodeAtTail(&Head->Link, &Entry->Link);
  Entry->FullName = PoolString::CopyOf(Argument).Release();
  Entry->FileName = PoolString::CopyOf(Argument).Release();
  *List = Head;
  return Entry->Status = ShellLibOpenFileByName(Argument, &Entry->Handle, OpenMode, 0);
}

bool mBreak;
bool BreakRequested() { return mBreak; }

constexpr SHELL_LIB_OLDER_SHELL kOlderShell{GetEnv, GetCurDir, NameToDevicePath, OpenFileList,
                                            BreakRequested};

class OlderShellTest : public ShellTest {
 protected:
  OlderShellTest() {
    InstallDevicePathProtocols();
    InstallFatDriver(gImageHandle);
  }
  ~OlderShellTest() override { ShellLibSetOlderShell(nullptr); }
};

TEST_F(OlderShellTest, WithNeitherShellNothingIsNamed) {
  EXPECT_EQ(ShellLibEnsureInitialized(), EFI_NOT_FOUND);
  EXPECT_EQ(ShellLibGetEnv(u"home"), nullptr);
  SHELL_FILE_HANDLE File = nullptr;
  EXPECT_EQ(ShellLibOpenFileByName(u"A:\\x", &File, EFI_FILE_MODE_READ, 0), EFI_UNSUPPORTED);
  EFI_SHELL_FILE_INFO* List = nullptr;
  EXPECT_EQ(ShellLibOpenFileList(u"A:\\x", EFI_FILE_MODE_READ, &List), EFI_UNSUPPORTED);
  EXPECT_FALSE(ShellLibBreakRequested());
}

TEST_F(OlderShellTest, ReachesFilesThroughTheOlderShellsNames) {
  ShellDisk Disk{1, 1, "mmd -i $I ::d; printf 'one\\r\\n' | mcopy -i $I - ::d/x.txt"};
  mDevice = Disk.Handle;
  ShellLibSetOlderShell(&kOlderShell);
  ASSERT_EQ(ShellLibEnsureInitialized(), EFI_SUCCESS);
  EXPECT_EQ(std::u16string_view{ShellLibGetEnv(u"home")}, u"A:\\");
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(ShellLibOpenFileByName(u"A:\\d\\x.txt", &File, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  bool Ascii = false;
  EXPECT_EQ(ShellLibReadLineAlloc(File, &Ascii), u"one");
  EXPECT_EQ(ShellLibCloseFile(&File), EFI_SUCCESS);
  EXPECT_EQ(ShellLibCreateDirectory(u"A:\\e", &File), EFI_SUCCESS);
  ShellLibCloseFile(&File);
  EXPECT_EQ(ShellLibIsDirectory(u"A:\\e"), EFI_SUCCESS);
  EXPECT_EQ(ShellLibIsFile(u"A:\\d\\x.txt"), EFI_SUCCESS);
  EXPECT_EQ(ShellLibIsDirectory(u"A:\\nothing"), EFI_NOT_FOUND);
  EFI_SHELL_FILE_INFO* List = nullptr;
  ASSERT_EQ(ShellLibOpenFileList(u"A:\\d\\x.txt", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  EXPECT_EQ(ShellLibFreeFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(List, nullptr);
  mBreak = true;
  EXPECT_TRUE(ShellLibBreakRequested());
  EXPECT_EQ(Disk.Run("mdir -b -i $I ::e; echo ok"), "ok\n");
}

}  // namespace
