// The legacy boot maintenance pages: the boot order of the legacy BIOS's devices of each type, and
// which of them are disabled. Their form set has the boot-maintenance class, so the boot
// maintenance pages link to it. They exist only while a legacy BIOS does.
#pragma once

// Publishes the pages when there is a legacy BIOS. A failure is an assertion.
void SetUpLegacyBootMaintenance();

// Nothing happens for pages that are not published; a failure is an assertion.
void TakeDownLegacyBootMaintenance();
