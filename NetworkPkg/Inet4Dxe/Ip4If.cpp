// IPv4 interfaces and their link-layer frames.
#include "Ip4Impl.h"
