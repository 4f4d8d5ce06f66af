// The shell's host fixture.
#include "ShellTest.h"

#include <Library/HiiDrivers.h>
#include <Library/HiiServicesLib.h>
#include <Library/ShellLib.h>

// Installs the collation and the HII database ahead of the library set-up calls, then points the
// system table's console at the fixture's own fakes.
ShellTest::ShellTest() {
  Install(EFI_UNICODE_COLLATION_PROTOCOL::kGuid, &Collation.Protocol);
  EXPECT_EQ(HiiDatabaseMain(gImageHandle, gST), EFI_SUCCESS);
  EXPECT_EQ(UefiHiiServicesLibConstructor(), EFI_SUCCESS);
  EXPECT_EQ(ShellLibInitCollation(), EFI_SUCCESS);
  gST->ConOut = &Console.Out;
  gST->ConIn = &Keyboard.In;
}
