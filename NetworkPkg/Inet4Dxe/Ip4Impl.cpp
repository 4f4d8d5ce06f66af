// The IPv4 protocol instances: set-up, clean-up, the members, transmit tokens and delivery.
#include "Ip4Impl.h"
