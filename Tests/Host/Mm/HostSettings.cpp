// The configuration database's protocol, installed for an MM driver's start.
#include <Host/MmTest.h>

HostSettings::HostSettings() { HostDxe::Install(Protocol()); }
