// Output, input, reassembly, options, ICMP, IGMP and IPsec: see Ip4Impl.h.
#include "Ip4Impl.h"
