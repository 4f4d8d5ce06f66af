// The addresses that the reset code needs, in a form that the assembler reads too.
#pragma once

#define SEC_PAGE_TABLES 0x800000
#define SEC_GDT 0x807000
#define SEC_STACK_BASE 0x816000
#define SEC_STACK_SIZE 0xA000
#define SEC_STACK_PATTERN 0x5AA55AA5
#define SEC_DEBUG_PORT 0x402
#define SEC_CMOS_PORT 0x70
#define SEC_CMOS_SHUTDOWN_STATUS 0x0F
