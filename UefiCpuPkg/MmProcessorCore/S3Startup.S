// The code of the application processors on an S3 resume. The start-up code is copied to a page
// below 1 MiB and entered from the start-up IPI in real mode; the exchange area that the boot
// processor fills lies right behind it, so every field is found by its offset in the page. The
// halt loop is copied to a page of ACPI NVS memory, where each processor ends, out of paging.

.set kCodeSize, 0xFD
.set kLock, kCodeSize + 0
.set kNextStackTop, kCodeSize + 8
.set kStackSize, kCodeSize + 16
.set kApProcedure, kCodeSize + 24
.set kGdtr, kCodeSize + 32
.set kIdtr, kCodeSize + 42
.set kBlockAddress, kCodeSize + 52
.set kCr3, kCodeSize + 56
.set kFirstProcedure, kCodeSize + 60

// The selectors of the GDT that the processors' S3 data give.
.set kCode32Selector, 0x20
.set kData32Selector, 0x18
.set kCode64Selector, 0x38
.set kData64Selector, 0x30

.set MSR_EFER, 0xC0000080
.set EFER_LME_BIT, 8
.set CR4_PAE_BIT, 5
.set CR0_PG_BIT, 31
.set kLockTaken, 0xFF

  .section .rodata.ApS3StartupCode, "a"
  .globl gcApS3StartupCode
  .hidden gcApS3StartupCode
gcApS3StartupCode:
  .code16
  cli
  mov %cs, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %ss
  xor %ax, %ax
  mov %ax, %fs
  mov %ax, %gs
  movl kBlockAddress, %edx
  movl kCr3, %ecx
  // The 32-bit forms, since the tables may lie above 16 MiB.
  data32 lgdt kGdtr
  data32 lidt kIdtr
  mov %cr0, %eax
  or $1, %eax  // PE
  mov %eax, %cr0
  // The boot processor patches the offset of this jump: block + 0x41.
  .org 0x39
  .byte 0x66, 0xEA
  .long 0
  .word kCode32Selector

  .org 0x41
  .code32
  mov %edx, %edi  // RDMSR takes EDX.
  mov $kData32Selector, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %fs
  mov %ax, %gs
  mov %ax, %ss
  mov %cr4, %eax
  bts $CR4_PAE_BIT, %eax
  mov %eax, %cr4
  mov %ecx, %cr3
  mov $MSR_EFER, %ecx
  rdmsr
  bts $EFER_LME_BIT, %eax
  wrmsr
  mov %cr0, %eax
  bts $CR0_PG_BIT, %eax
  mov %eax, %cr0
  // And of this one: block + 0x82.
  .org 0x7B
  .byte 0xEA
  .long 0
  .word kCode64Selector

  .org 0x82
  .code64
  mov $kData64Selector, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %ss
  mov %edi, %esi  // The upper half is undefined after the switch.
1:
  mov $kLockTaken, %al
  xchg %al, kLock(%rsi)
  cmp $kLockTaken, %al
  jne 2f
  pause
  jmp 1b
2:
  mov kNextStackTop(%rsi), %rax
  add kStackSize(%rsi), %rax
  mov %rax, kNextStackTop(%rsi)
  movb $0, kLock(%rsi)
  mov %rax, %rsp
  and $-16, %rsp
  sub $0x20, %rsp  // The callees' home area.
  call *kFirstProcedure(%rsi)
  mov kApProcedure(%rsi), %rax
  test %rax, %rax
  jz 3f
  call *%rax
3:
  cli
  hlt
  jmp 3b
  .org kCodeSize

// Entered in 32-bit protected mode with the finish counter as the argument: it counts the
// processor out once more, and halts for good.
  .globl gcApS3HaltLoop
  .hidden gcApS3HaltLoop
gcApS3HaltLoop:
  .code32
  mov 4(%esp), %ebx
  lock decl (%ebx)
4:
  cli
  hlt
  jmp 4b
  .org gcApS3HaltLoop + 11  // The bytes that the boot processor's copy takes.
  .code64
