// From reset to long mode, with the first 4 GiB identity-mapped and a stack.
#include <Register/FlatGdt.h>

#include "SecLayout.h"

#define RESET_SEGMENT_BASE 0xFFFF0000

#define MSR_APIC_BASE 0x1B
#define APIC_BASE_BSP (1 << 8)
#define MSR_EFER 0xC0000080
#define EFER_LME (1 << 8)
#define CR0_PE_MP_NE 0x23  // Caches on, no x87 emulation.
#define CR0_PG 0x80000000
#define CR4_PAE_SSE 0x620

#define PAGE_SIZE 0x1000
#define LARGE_PAGE_SIZE 0x200000
#define TABLE_ENTRY 0x23       // Present, writable, accessed.
#define LARGE_PAGE_ENTRY 0xE3  // The same, dirty and large.
#define DIRECTORY_COUNT 4
#define PDPT (SEC_PAGE_TABLES + PAGE_SIZE)
#define DIRECTORIES (PDPT + PAGE_SIZE)

.intel_syntax noprefix

// Writes Count page-table entries at Table: First, and each further one Step higher.
.macro FillEntries Table, Count, First, Step
  mov edi, \Table
  mov ecx, \Count
  mov eax, \First
1:
  mov [edi], eax
  mov dword ptr [edi + 4], 0
  add eax, \Step
  add edi, 8
  loop 1b
.endm

.section .reset, "ax"
.code16
.globl ResetVector
ResetVector:
  jmp RealMode
  .balign 16, 0xF4

// Within the 16-bit jump's reach of the reset vector.
.section .realmode, "ax"
.code16
RealMode:
  cli
  cld
  mov ecx, MSR_APIC_BASE
  rdmsr
  test ax, APIC_BASE_BSP
  jnz 2f
1:  // Any other processor waits here for its start-up IPI.
  hlt
  jmp 1b
2:
.att_syntax
  lgdtl %cs:(FlashGdtr - RESET_SEGMENT_BASE)
  movl $(CR0_PE_MP_NE), %eax
  movl %eax, %cr0
  ljmpl $(GDT_CODE32_SELECTOR), $ProtectedMode
.intel_syntax noprefix

.text
.code32
ProtectedMode:
  mov ax, GDT_DATA_SELECTOR
  mov ds, ax
  mov es, ax
  mov fs, ax
  mov gs, ax
  mov ss, ax

  // The table moves to RAM, where the flash's commands cannot hide it.
  mov esi, offset Gdt
  mov edi, SEC_GDT
  mov ecx, offset GdtSize
  rep movsb
  lgdt [RamGdtr]

  mov edi, SEC_PAGE_TABLES
  mov ecx, (DIRECTORIES - SEC_PAGE_TABLES) / 4
  xor eax, eax
  rep stosd
  FillEntries SEC_PAGE_TABLES, 1, (PDPT + TABLE_ENTRY), 0
  FillEntries PDPT, DIRECTORY_COUNT, (DIRECTORIES + TABLE_ENTRY), PAGE_SIZE
  FillEntries DIRECTORIES, (DIRECTORY_COUNT * 512), LARGE_PAGE_ENTRY, LARGE_PAGE_SIZE

  mov eax, SEC_PAGE_TABLES
  mov cr3, eax
  mov eax, CR4_PAE_SSE
  mov cr4, eax
  mov ecx, MSR_EFER
  rdmsr
  or eax, EFER_LME
  wrmsr
  mov eax, CR0_PE_MP_NE | CR0_PG
  mov cr0, eax
.att_syntax
  ljmpl $(GDT_CODE64_SELECTOR), $LongMode
.intel_syntax noprefix

.code64
LongMode:
  mov edi, SEC_STACK_BASE
  mov ecx, SEC_STACK_SIZE / 4
  mov eax, SEC_STACK_PATTERN
  rep stosd
  mov rsp, rdi
  fninit

  mov al, SEC_CMOS_SHUTDOWN_STATUS
  out SEC_CMOS_PORT, al
  in al, SEC_CMOS_PORT + 1
  movzx edi, al
  call SecMain

.globl SecException
SecException:
  lea rdi, [rip + ExceptionMessage]

.globl SecStop
SecStop:
  mov dx, SEC_DEBUG_PORT
1:
  mov al, [rdi]
  test al, al
  jz 2f
  out dx, al
  inc rdi
  jmp 1b
2:
  cli
  hlt
  jmp 2b

.section .rodata
ExceptionMessage:
  .asciz "SEC: unhandled processor exception\n"

// The table is read through the code segment at reset, so it lies beside the real-mode code.
.section .realmode, "ax"

// Each descriptor at its selector, and zeros between them.
.balign 8
Gdt:
  .org Gdt + GDT_CODE32_SELECTOR
  .quad GDT_CODE32_DESCRIPTOR
  .org Gdt + GDT_DATA_SELECTOR
  .quad GDT_DATA_DESCRIPTOR
  .org Gdt + GDT_CODE16_SELECTOR
  .quad GDT_CODE16_DESCRIPTOR
  .org Gdt + GDT_DATA16_SELECTOR
  .quad GDT_DATA16_DESCRIPTOR
  .org Gdt + GDT_CODE64_SELECTOR
  .quad GDT_CODE64_DESCRIPTOR
  .org Gdt + GDT_ENTRIES * 8
.set GdtSize, . - Gdt

FlashGdtr:
  .word GdtSize - 1
  .long Gdt
RamGdtr:
  .word GdtSize - 1
  .long SEC_GDT
