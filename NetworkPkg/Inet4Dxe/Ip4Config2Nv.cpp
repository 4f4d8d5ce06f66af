// The configuration protocol, DHCP, the variable and the form: see Ip4Config2Impl.h.
#include "Ip4Impl.h"
