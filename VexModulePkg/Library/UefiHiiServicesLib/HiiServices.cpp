// Locates the HII protocols when an image starts.
#include <Library/DebugLib.h>
#include <Library/HiiServicesLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>

constinit EFI_HII_STRING_PROTOCOL* gHiiString = nullptr;
constinit EFI_HII_DATABASE_PROTOCOL* gHiiDatabase = nullptr;
constinit EFI_HII_CONFIG_ROUTING_PROTOCOL* gHiiConfigRouting = nullptr;
constinit EFI_HII_FONT_PROTOCOL* gHiiFont = nullptr;
constinit EFI_HII_IMAGE_PROTOCOL* gHiiImage = nullptr;

EFI_STATUS UefiHiiServicesLibConstructor() {
  ASSERT_SUCCEEDS(LocateProtocol(gHiiString));
  ASSERT_SUCCEEDS(LocateProtocol(gHiiDatabase));
  ASSERT_SUCCEEDS(LocateProtocol(gHiiConfigRouting));
  gHiiFont = LocateProtocolOrNull<EFI_HII_FONT_PROTOCOL>();
  gHiiImage = LocateProtocolOrNull<EFI_HII_IMAGE_PROTOCOL>();
  return EFI_SUCCESS;
}

LIBRARY_CONSTRUCTOR(Hii, UefiHiiServicesLibConstructor);
