// The HII protocols, located before the entry point of every image that uses them. A missing one is
// an assertion, except for the font and the image protocol, which stay null.
#pragma once

#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiString.h>

extern EFI_HII_STRING_PROTOCOL* gHiiString;
extern EFI_HII_DATABASE_PROTOCOL* gHiiDatabase;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL* gHiiConfigRouting;
extern EFI_HII_FONT_PROTOCOL* gHiiFont;
extern EFI_HII_IMAGE_PROTOCOL* gHiiImage;

EFI_STATUS UefiHiiServicesLibConstructor();
