// The debug commands' string package: the shared texts and each group's own, joined by id.
#include "Debug1Strings.h"

#include <algorithm>
#include <array>

#include "CompressStrings.h"
#include "Edit/EditorStrings.h"
#include "FileStrings.h"
#include "FirmwareStrings.h"
#include "MemStrings.h"
#include "PciStrings.h"
#include "SmbiosStrings.h"
#include "VariableStrings.h"

namespace {

constexpr HiiText kShared[] = {
    {Debug1Str::UnknownFlag, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
    {Debug1Str::BadValue, u"%H%s%N: Bad value - '%H%s%N' for flag - '%H%s%N'\r\n"},
    {Debug1Str::DuplicateFlag, u"%H%s%N: Duplicate flag - '%H%s%N'\r\n"},
    {Debug1Str::MissingArgument, u"%H%s%N: Missing argument for flag - '%H%s%N'\r\n"},
    {Debug1Str::TooFew, u"%H%s%N: Too few arguments.\r\n"},
    {Debug1Str::TooMany, u"%H%s%N: Too many arguments.\r\n"},
    {Debug1Str::NoRootBridge, u"%H%s%N: Protocol - PciRootBridgeIo not found.\r\n"},
    {Debug1Str::RootBridgeAccess,
     u"%H%s%N: Problem accessing the data using Protocol - PciRootBridgeIo\r\n"},
    {Debug1Str::InvalidArgument, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
    {Debug1Str::NotHex, u"%H%s%N: Invalid parameter - '%H%s%N'. Must be hexadecimal.\r\n"},
    {Debug1Str::FlagsConflict, u"%H%s%N: Flags conflict with - '%H%s%N' and '%H%s%N'\r\n"},
    {Debug1Str::NoMemory, u"%H%s%N: Memory allocation was not successful.\r\n"},
    {Debug1Str::NoProtocol, u"%H%s%N: Mapped device '%B%s%N' does not have protocol %B%s%N\r\n"},
    {Debug1Str::CannotOpen, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
    {Debug1Str::CannotDelete, u"%H%s%N: Cannot delete file - '%H%s%N'\r\n"},
    {Debug1Str::IsDirectory, u"%H%s%N: The file '%H%s%N' is a directory.\r\n"},
    {Debug1Str::SfoHeader, u"ShellCommand,\"%s\"\r\n"},
    {Debug1Str::OpenFailedWith, u"Unable to open file on '%B%s%N' with: %r.\r\n"},
    {Debug1Str::FileNotFound, u"%H%s%N: File not found - '%H%s%N'\r\n"},
    {Debug1Str::NoDirectories, u"%H%s%N: Directories are not permitted - '%H%s%N'\r\n"},
    {Debug1Str::ValidSize, u"%H%s%N: A valid size must be specified\r\n"},
    {Debug1Str::FileNotSpecified, u"%H%s%N: File not specified\r\n"},
    {Debug1Str::WriteError, u"%H%s%N: Write file error - '%H%s%N'\r\n"},
    {Debug1Str::ReadError, u"%H%s%N: Read file error - '%H%s%N'\r\n"},
    {Debug1Str::VolumeFull, u"%H%s%N: The volume is full\r\n"},
};

// Every group's table; a new group adds its line.
constexpr std::span<const HiiText> kGroups[] = {
    kShared,   kCompressTexts, kEditorTexts, kFileTexts,     kFirmwareTexts,
    kMemTexts, kPciTexts,      kSmbiosTexts, kVariableTexts,
};

constexpr UINTN kTextCount = [] {
  UINTN Count = 0;
  for (const auto Group : kGroups) Count += Group.size();
  return Count;
}();

constexpr std::array<HiiText, kTextCount> kEnglish = [] {
  std::array<HiiText, kTextCount> All{};
  UINTN Next = 0;
  for (const auto Group : kGroups) {
    for (const HiiText& Text : Group) All[Next++] = Text;
  }
  std::ranges::sort(All, {}, &HiiText::Id);
  return All;
}();

constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

}  // namespace

constinit const HiiPackages kDebug1Strings = StringPackages<kLanguages>();
EFI_HII_HANDLE gDebug1Strings;
