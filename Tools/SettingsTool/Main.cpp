// SettingsTool DIRECTORY: writes the two images of the configuration database, and the header of
// their tokens, from the table that is linked in.
#include "SettingsTable.h"

namespace {

std::string TokenHeader(const SettingsTable& Table) {
  constexpr const char* kTypeNames[] = {"UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN", "void*"};
  std::string Text =
      "// Generated from the platform's table of settings.\n#pragma once\n\n"
      "#include <Library/PcdLib.h>\n\n";
  UINTN Number = 0;
  for (const auto* Settings : {&Table.Pei, &Table.Dxe}) {
    for (const Setting& Entry : *Settings) {
      ++Number;
      if (Entry.Name.empty() || Entry.Token) continue;
      Text += std::string{"inline constexpr PcdToken<"} + kTypeNames[Entry.Type] + "> " +
              Entry.Name + "{" + std::to_string(Number) + "};\n";
    }
  }
  return Text;
}

void WriteSettings(const std::vector<std::string>& Arguments) {
  Require(Arguments.size() == 1, "usage: SettingsTool DIRECTORY");
  const std::filesystem::path Directory = Arguments[0];
  const SettingsTable Table = PlatformSettings();
  const std::string Header = TokenHeader(Table);
  WriteFile(Directory / "Settings.h", {Header.begin(), Header.end()});
  WriteFile(Directory / "PeiDatabase.bin", BuildPeiDatabase(Table));
  WriteFile(Directory / "DxeDatabase.bin", BuildDxeDatabase(Table));
}

}  // namespace

int main(int Count, char** Arguments) { return RunTool(Count, Arguments, WriteSettings); }
