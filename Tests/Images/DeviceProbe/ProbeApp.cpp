// The application that the device tests start from a disk. It draws on the console, works on
// files of its own volume, copies the ACPI and SMBIOS tables there, and echoes keys until "q".
#include <Guid/FileInfo.h>
#include <IndustryStandard/Smbios.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/AcpiSdt.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextInputEx.h>
#include <Protocol/SimpleTextOutput.h>

namespace {

// Main opens the root directory of the volume it was loaded from into mRoot, and the file work
// starts from that handle: Open resolves each path against it, and WriteFile wraps Open, one write
// and a close. WorkOnFiles and DumpTables return early on an error, but Main just logs their
// status, so a failure in the first does not keep the second from running. mRoot has to be set
// before either runs, and it is closed before the key loop, which needs only the console.
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
constexpr UINTN kFileSize = 100'000;

EFI_FILE_PROTOCOL* mRoot = nullptr;

// The create mode opens an existing file too; Attributes matter only when the entry is new.
EFI_STATUS Open(const CHAR16* Name, UINT64 Attributes, EFI_FILE_PROTOCOL*& File) {
  return mRoot->Open(mRoot, &File, Name, kCreate, Attributes);
}

EFI_STATUS WriteFile(const CHAR16* Name, const void* Data, UINTN Size) {
  EFI_FILE_PROTOCOL* File;
  RETURN_IF_ERROR(Open(Name, 0, File));
  EFI_STATUS Status = File->Write(File, &Size, Data);
  const EFI_STATUS Closed = File->Close(File);
  // The file is closed even after a failed write, and the write's error wins over the close's.
  return EFI_ERROR(Status) ? Status : Closed;
}

// Changes the size or the name, through the file's information.
EFI_STATUS Change(EFI_FILE_PROTOCOL& File, UINT64 Size, const CHAR16* Name) {
  // A call with no buffer fails but stores the size needed, which includes the file's present
  // name.
  UINTN InfoSize = 0;
  File.GetInfo(&File, &EFI_FILE_INFO::kGuid, &InfoSize, nullptr);
  // In bytes with the terminator: the 17 characters of "\Renamed file.bin" give (17 + 1) * 2 = 36.
  // Adding this to InfoSize leaves room for the old information, read first, and for a longer new
  // name.
  const UINTN NameSize = Name != nullptr ? (std::u16string_view{Name}.size() + 1) * 2 : 0;
  PoolPtr<EFI_FILE_INFO> Info{static_cast<EFI_FILE_INFO*>(AllocZeroPool(InfoSize + NameSize))};
  if (!Info) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(File.GetInfo(&File, &EFI_FILE_INFO::kGuid, &InfoSize, Info.Get()));
  if (Name != nullptr) {
    __builtin_memcpy(Info->FileName, Name, NameSize);
    // The structure ends with the name, so its size follows the new name's length, not the old
    // one's.
    InfoSize = SIZE_OF_EFI_FILE_INFO + NameSize;
    Info->Size = InfoSize;
  }
  // Zero stands for "keep the size", so this function cannot empty a file.
  if (Size != 0) Info->FileSize = Size;
  return File.SetInfo(&File, &EFI_FILE_INFO::kGuid, InfoSize, Info.Get());
}

// What the test checks with fsck.fat and mtools afterwards.
EFI_STATUS WorkOnFiles() {
  PoolBytes Pattern;
  RETURN_IF_ERROR(Pattern.Resize(kFileSize));
  // 251 does not divide a sector or cluster size, so misplaced blocks show: byte 0 is 0, but byte
  // 512 is 512 % 251 = 10.
  for (UINTN Index = 0; Index < kFileSize; ++Index)
    Pattern[Index] = static_cast<UINT8>(Index % 251);

  EFI_FILE_PROTOCOL *Folder, *File, *Doomed, *Empty;
  RETURN_IF_ERROR(Open(u"A long directory name", EFI_FILE_DIRECTORY, Folder));
  RETURN_IF_ERROR(Open(u"A long directory name\\A file with a long name.txt", 0, File));
  UINTN Size = Pattern.size();
  RETURN_IF_ERROR(File->Write(File, &Size, Pattern.data()));
  RETURN_IF_ERROR(Change(*File, 150'000, nullptr));  // Extends with zeros.
  // Drops the 50,000 zeros and the last 29,999 pattern bytes; the final byte left, at index
  // 70,000, is 222.
  RETURN_IF_ERROR(Change(*File, 70'001, nullptr));   // Cuts inside the pattern.
  // The leading backslash names the file from the volume's root, so this also moves it out of the
  // folder.
  RETURN_IF_ERROR(Change(*File, 0, u"\\Renamed file.bin"));
  RETURN_IF_ERROR(File->Close(File));
  RETURN_IF_ERROR(Folder->Close(Folder));

  RETURN_IF_ERROR(Open(u"Doomed file with a long name.txt", 0, Doomed));
  Size = 5;
  RETURN_IF_ERROR(Doomed->Write(Doomed, &Size, "doom\n"));
  // Delete closes the handle as well, so no Close follows, here or for the empty directory.
  RETURN_IF_ERROR(Doomed->Delete(Doomed));
  RETURN_IF_ERROR(Open(u"Empty directory", EFI_FILE_DIRECTORY, Empty));
  RETURN_IF_ERROR(Empty->Delete(Empty));
  return WriteFile(u"Kept.txt", "kept\r\n", 6);
}

EFI_STATUS DumpTables() {
  EFI_FILE_PROTOCOL* Folder;
  // The folder must exist before files are created under it; its own handle is not needed for
  // that.
  RETURN_IF_ERROR(Open(u"ACPI", EFI_FILE_DIRECTORY, Folder));
  Folder->Close(Folder);
  auto* const Sdt = LocateProtocolOrNull<EFI_ACPI_SDT_PROTOCOL>();
  if (Sdt == nullptr) return EFI_NOT_FOUND;
  EFI_ACPI_SDT_HEADER* Table;
  EFI_ACPI_TABLE_VERSION Version;
  UINTN Key;
  for (UINTN Index = 0; Sdt->GetAcpiTable(Index, &Table, &Version, &Key) == EFI_SUCCESS; ++Index) {
    const auto* Signature = reinterpret_cast<const CHAR8*>(&Table->Signature);
    // The index keeps tables with equal signatures, such as several SSDTs, in separate files: an
    // SSDT at index 3 becomes ACPI\03-SSDT.bin.
    const PoolString Name = Formatted(u"ACPI\\%02d-%c%c%c%c.bin", Index, Signature[0], Signature[1],
                                      Signature[2], Signature[3]);
    RETURN_IF_ERROR(WriteFile(Name.CStr(), Table, Table->Length));
  }

  void* Entry = nullptr;
  UINTN EntrySize = sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT);
  UINT64 TableAddress = 0;
  UINTN TableSize = 0;
  if (!EFI_ERROR(LookupConfigurationTable(kSmbios3TableGuid, &Entry))) {
    const auto* Long = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT*>(Entry);
    TableAddress = Long->TableAddress;
    // The 3.0 entry point gives only an upper bound, so the dump may run past the last structure;
    // the older one below gives the exact length.
    TableSize = Long->TableMaximumSize;
  } else {
    RETURN_IF_ERROR(LookupConfigurationTable(kSmbiosTableGuid, &Entry));
    const auto* Short = static_cast<const SMBIOS_TABLE_ENTRY_POINT*>(Entry);
    EntrySize = sizeof *Short;
    TableAddress = Short->TableAddress;
    TableSize = Short->TableLength;
  }
  RETURN_IF_ERROR(WriteFile(u"smbios-entry.bin", Entry, EntrySize));
  return WriteFile(u"smbios-table.bin", ToPointer<void>(TableAddress), TableSize);
}

void Draw() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = gST->ConOut;
  Out->ClearScreen(Out);
  Out->SetAttribute(Out, EFI_YELLOW | EFI_BACKGROUND_BLUE);
  Out->SetCursorPosition(Out, 10, 2);
  Out->OutputString(Out, u"Corvat device probe");
  Out->SetAttribute(Out, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
  Out->SetCursorPosition(Out, 0, 4);
  // A hex escape takes in every hex digit after it, so the space after \x2510 must stay: without
  // it the "a" of "an" would join the number.
  Out->OutputString(Out, u"\x250C\x2500\x2500\x2510 an escape \x1b[2J stays text\r\n");
}

void EchoKeys() {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Input = nullptr;
  HandleProtocol(gST->ConsoleInHandle, Input);
  ConsolePrint(u"Press keys; q ends.\r\n");
  for (;;) {
    UINTN Index;
    gBS->WaitForEvent(1, &Input->WaitForKeyEx, &Index);
    EFI_KEY_DATA Key;
    if (EFI_ERROR(Input->ReadKeyStrokeEx(Input, &Key))) continue;
    ConsolePrint(u"key %x %x %x\r\n", Key.Key.ScanCode, Key.Key.UnicodeChar,
                 Key.KeyState.KeyShiftState);
    WriteDebugMessage(DEBUG_INFO, "ProbeApp: key %x %x %x\n", Key.Key.ScanCode, Key.Key.UnicodeChar,
                      Key.KeyState.KeyShiftState);
    // Tested after both logs, so the closing q is reported too; a capital Q does not end the loop.
    if (Key.Key.UnicodeChar == u'q') return;
  }
}

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Volume = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Image, Loaded));
  RETURN_IF_ERROR(HandleProtocol(Loaded->DeviceHandle, Volume));
  RETURN_IF_ERROR(Volume->OpenVolume(Volume, &mRoot));
  Draw();
  WriteDebugMessage(DEBUG_INFO, "ProbeApp: files %r\n", WorkOnFiles());
  WriteDebugMessage(DEBUG_INFO, "ProbeApp: tables %r\n", DumpTables());
  mRoot->Close(mRoot);
  EchoKeys();
  return EFI_SUCCESS;
}

}  // namespace

UEFI_APPLICATION_ENTRY(Main)
