// The fixture of the shell's host tests: the DXE fixture with the HII database, a collation, and a
// fake console and keyboard in the system table. Link ShellFakes.
#pragma once

#include <Host/DxeTest.h>
#include <Host/Shell/ShellFakes.h>

class ShellTest : public DxeTest {
 protected:
  ShellTest();

  FakeCollation Collation;
  FakeConsole Console;
  FakeKeyboard Keyboard;
};
