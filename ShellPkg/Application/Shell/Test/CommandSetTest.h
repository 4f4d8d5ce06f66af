// The fixture of the command sets' tests: the shell protocol over FAT volumes that mtools made,
// with the command sets registered, and scripts run as typed.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include <Host/Shell/ShellDisk.h>
#include <Host/Shell/ShellTest.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/FatLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellBcfgCommandLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellDebug1CommandsLib.h>
#include <Library/ShellDriver1CommandsLib.h>
#include <Library/ShellLevel1CommandsLib.h>
#include <Library/ShellLevel2CommandsLib.h>
#include <Library/ShellLevel3CommandsLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMapLib.h>

#include "CommandLine.h"
#include "Environment.h"
#include "FileObjects.h"
#include "ShellProtocol.h"
#include "Strings.h"

class CommandSetTest : public ShellTest {
 protected:
  CommandSetTest() {
    gShellStrings = HiiPublishPackages(kShellStringsGuid, nullptr, {kShellStrings});
    InstallDevicePathProtocols();
    InstallFatDriver(gImageHandle);
    gShellParameters = &Parameters;
    ShellLibSetParameters(&Parameters);
    gShellSpecialFiles = {ShellStdOutFile(), ShellStdErrFile(), ShellNulFile(), EnvFileCreate};
    EXPECT_EQ(ShellProtoInstall(gImageHandle), EFI_SUCCESS);
    EXPECT_EQ(ShellLibEnsureInitialized(), EFI_SUCCESS);
    EXPECT_EQ(ShellLevel2CommandsRegister(nullptr), EFI_SUCCESS);
    EXPECT_EQ(ShellLevel1CommandsRegister(nullptr), EFI_SUCCESS);
    EXPECT_EQ(ShellLevel3CommandsRegister(nullptr), EFI_SUCCESS);
    EXPECT_EQ(ShellDriver1CommandsRegister(nullptr), EFI_SUCCESS);
    EXPECT_EQ(ShellDebug1CommandsRegister(nullptr), EFI_SUCCESS);
    EXPECT_EQ(BcfgCommandRegister(nullptr, nullptr, u"Debug1"), EFI_SUCCESS);
  }
  ~CommandSetTest() override {
    EXPECT_EQ(ShellCommandGetActiveScript(), nullptr);
    ShellCommandLibTeardown();
    BcfgCommandUnregister();
    ShellDebug1CommandsUnregister();
    ShellDriver1CommandsUnregister();
    ShellLevel3CommandsUnregister();
    ShellLevel1CommandsUnregister();
    ShellLevel2CommandsUnregister();
    ShellProtoFreeDeferred();
    ShellProtoUninstall();
    ShellEnvUnload();
    gShellSpecialFiles = {};
  }

  // Puts each script on a new disk as s<index>.nsh (lines joined with CR LF, echo off), runs
  // Setup (mtools commands with $I for the image) and maps the disk; the FAT driver must be the
  // only writer once it serves it.
  std::unique_ptr<ShellDisk> MakeDisk(const std::vector<std::string>& Scripts,
                                      const std::string& Setup = "") {
    const std::string Folder = testing::TempDir() + "level1-scripts";
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    for (UINTN Index = 0; Index < Scripts.size(); ++Index) {
      std::string Text = "@echo -off\r\n";
      for (const char Character : Scripts[Index]) {
        Text += Character == '\n' ? std::string{"\r\n"} : std::string{Character};
      }
      std::ofstream{Folder + "/s" + std::to_string(Index) + ".nsh", std::ios::binary} << Text
                                                                                      << "\r\n";
    }
    std::ofstream{Folder + "/empty.txt"};
    auto Disk =
        std::make_unique<ShellDisk>(1, 1, "mcopy -i $I " + Folder + "/* :: && " + Setup + " true");
    EXPECT_EQ(ShellCommandBuildDefaultMaps(), EFI_SUCCESS);
    EXPECT_EQ(gShellProtocol.SetCurDir(nullptr, u"FS0:\\"), EFI_SUCCESS);
    return Disk;
  }
  // Runs script Index of the disk with Arguments; returns what it printed.
  std::u16string RunScript(UINTN Index, const std::u16string& Arguments = u"") {
    Console.Transcript.clear();
    const std::string Name = "s" + std::to_string(Index) + ".nsh";
    const std::u16string Command = std::u16string(Name.begin(), Name.end()) + Arguments;
    EXPECT_EQ(ShellRunCommandLine(Command.c_str()), EFI_SUCCESS);
    return Console.Transcript;
  }
  std::u16string Variable(const CHAR16* Name) {
    const CHAR16* const Value = ShellEnvGet(Name);
    return Value != nullptr ? Value : u"(none)";
  }

  CHAR16* NoArguments[1] = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{NoArguments, 0, ShellStdInFile(), ShellStdOutFile(),
                                           ShellStdErrFile()};
};
