/* An application written against the UEFI specification alone, built by clang for the Windows
   target and linked by lld-link: it shares no header, library or tool with the firmware. It prints,
   waits for a key, echoes it and returns EFI_SUCCESS. */
#include <stdint.h>

typedef uint64_t UINTN;
typedef UINTN EFI_STATUS;
typedef uint16_t CHAR16;

struct InputKey {
  uint16_t ScanCode;
  CHAR16 UnicodeChar;
};

struct TextInput {
  EFI_STATUS (*Reset)(struct TextInput* This, uint8_t Extended);
  EFI_STATUS (*ReadKeyStroke)(struct TextInput* This, struct InputKey* Key);
  void* WaitForKey;
};

struct TextOutput {
  EFI_STATUS (*Reset)(struct TextOutput* This, uint8_t Extended);
  EFI_STATUS (*OutputString)(struct TextOutput* This, const CHAR16* Text);
};

struct TableHeader {
  uint64_t Signature;
  uint32_t Revision, HeaderSize, Crc32, Reserved;
};

struct BootServices {
  struct TableHeader Header;
  void *RaiseTpl, *RestoreTpl, *AllocatePages, *FreePages, *GetMemoryMap, *AllocatePool, *FreePool,
      *CreateEvent, *SetTimer;
  EFI_STATUS (*WaitForEvent)(UINTN Count, void** Events, UINTN* Index);
};

struct SystemTable {
  struct TableHeader Header;
  CHAR16* FirmwareVendor;
  uint32_t FirmwareRevision;
  void* ConsoleInHandle;
  struct TextInput* ConIn;
  void* ConsoleOutHandle;
  struct TextOutput* ConOut;
  void* StandardErrorHandle;
  struct TextOutput* StdErr;
  void* RuntimeServices;
  struct BootServices* BootServices;
};

EFI_STATUS efi_main(void* Image, struct SystemTable* System) {
  (void)Image;
  System->ConOut->OutputString(System->ConOut, u"foreign: hello from lld-link\r\n");
  System->ConOut->OutputString(System->ConOut, u"foreign: press a key\r\n");
  struct InputKey Key;
  UINTN Index;
  while (System->ConIn->ReadKeyStroke(System->ConIn, &Key) != 0) {
    System->BootServices->WaitForEvent(1, &System->ConIn->WaitForKey, &Index);
  }
  CHAR16 Line[] = u"foreign: got ?\r\n";
  Line[13] = Key.UnicodeChar;
  System->ConOut->OutputString(System->ConOut, Line);
  return 0;
}
