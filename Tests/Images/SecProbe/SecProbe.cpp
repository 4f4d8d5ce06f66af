// Stands in the PEI foundation's place and leaves the machine as SEC handed it over. It uses no
// library, so that what fails with it is the toolchain's fault or SEC's.
#include <Library/DebugLib.h>
#include <Pi/PeiServices.h>

namespace {

const CHAR8* volatile mGreeting = "SecProbe: through a relocated pointer\n";
volatile UINT8 mEntries;

void Write(const CHAR8* Text) {
  for (; *Text != '\0'; ++Text) asm volatile("outb %0, %1" : : "a"(*Text), "d"(kDebugPort));
}

}  // namespace

extern "C" void EFIAPI ModuleEntryPoint(const EFI_SEC_PEI_HAND_OFF* HandOff,
                                        const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  Write(mGreeting);
  mEntries = mEntries + 1;
  Write(mEntries == 1 ? "SecProbe: fresh data\n" : "SecProbe: stale data\n");
  // The monitor reads the arguments from the registers.
  for (;;) asm volatile("hlt" : : "c"(HandOff), "d"(PpiList));
}
