// How the parts of the DXE fixture enter their services into gBS and gRT.
#pragma once

#include <Host/DxeTest.h>
#include <Library/BootServicesLib.h>

// Also supplies the memory for the core's records.
void ProvideHostMemory(HostMemory& Memory, BootServicesEnvironment& Environment);
void ProvideHostVariables(HostVariables& Variables);
