// The services table as this image fills it.
#pragma once

#include <Pi/PeiServices.h>

extern const EFI_PEI_SERVICES kServicesTemplate;
