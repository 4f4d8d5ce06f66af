// ElfToPe KIND NAME INPUT OUTPUT: turns a static PIE into a PE32+ image.
#include <IndustryStandard/PeImage.h>

#include "Image.h"

namespace {

UINT16 SubsystemOf(const std::string& Kind) {
  if (Kind == "APPLICATION") return EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
  if (Kind == "RUNTIME_DRIVER") return EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
  return EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
}

void Convert(const std::vector<std::string>& Arguments) {
  Require(Arguments.size() == 4, "usage: ElfToPe KIND NAME INPUT OUTPUT");
  const Image Program = ReadElf(ReadFile(Arguments[2]));
  WriteFile(Arguments[3], WritePe(Program, SubsystemOf(Arguments[0]), Arguments[1] + ".elf"));
}

}  // namespace

int main(int Count, char** Arguments) { return RunTool(Count, Arguments, Convert); }
