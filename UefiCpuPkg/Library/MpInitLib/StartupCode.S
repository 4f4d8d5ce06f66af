// What an application processor runs from the start-up IPI: from real mode through protected mode
// into long mode, onto its stack and into ApMainProcedure. The boot processor copies it to a page
// below 1 MiB and puts the exchange record right behind it, so the code finds everything relative
// to that page. The offsets of the entries are fixed: later phases take them from the address map.

.set kExchange, 0x30C
.set kSpinLock, kExchange + 0x00
.set kStackBase, kExchange + 0x08
.set kStackSlotSize, kExchange + 0x10
.set kApEntryFunction, kExchange + 0x18
.set kGdtr, kExchange + 0x20
.set kIdtr, kExchange + 0x2A
.set kNextApIndex, kExchange + 0x44
.set kDataSelector, kExchange + 0x54
.set kNxEnable, kExchange + 0x5C
.set kPageTableRoot, kExchange + 0x64
.set kInitFlag, kExchange + 0x6C
.set kCpuInfoTable, kExchange + 0x74
.set kApsExecuting, kExchange + 0x7C
.set kMpData, kExchange + 0x84
.set kFpuInitFunction, kExchange + 0x8C
.set kProtectedModeEntry, kExchange + 0x94
.set kLongModeEntry, kExchange + 0x9A
.set kUse5LevelPaging, kExchange + 0xA0
.set kSevEsActive, kExchange + 0xA1
.set kGhcbArea, kExchange + 0xA2

.set kApInitConfig, 1
.set kContextCpuCount, 8
.set kCpuInfoSize, 20
.set kCpuInfoTopOfStack, 12
.set kGhcbSizeShift, 13  // 8 KiB for each processor.

.set MSR_EFER, 0xC0000080
.set EFER_LME_BIT, 8
.set EFER_NXE_BIT, 11
.set MSR_SEV_ES_GHCB, 0xC0010130
.set CR0_CD_NW, 0x60000000
.set CR0_PE_MP, 0x3
.set CR0_PG_BIT, 31
.set CR4_PAE_BIT, 5
.set CR4_LA57_BIT, 12
.set CPUID_VERSION_INFO, 1
.set CPUID_EXTENDED_TOPOLOGY, 0xB

.section .rodata.ApStartupCode, "a"
.globl ApStartupCode
.hidden ApStartupCode
ApStartupCode:

.code16
  mov %eax, %ebp  // The self-test result.
  mov %cs, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %ss
  xor %ax, %ax
  mov %ax, %fs
  mov %ax, %gs
  xor %esi, %esi
  mov %cs, %si
  shl $4, %esi  // ESI holds the page's address in every mode that follows.
  // The 32-bit forms, since the tables may lie above 16 MiB.
  data32 lgdt kGdtr
  data32 lidt kIdtr
  mov %cr0, %eax
  and $~CR0_CD_NW, %eax  // INIT leaves the caches off.
  or $CR0_PE_MP, %eax
  mov %eax, %cr0
  ljmpl *kProtectedModeEntry

.org 0x41
.code32
ApProtectedModeEntry:
  // DS still has the real-mode base of the page; CS is flat.
  mov %cs:kDataSelector(%esi), %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %ss
  mov %ax, %fs
  mov %ax, %gs
  mov $MSR_EFER, %ecx
  rdmsr
  cmpb $0, kNxEnable(%esi)
  je 1f
  bts $EFER_NXE_BIT, %eax
1:
  bts $EFER_LME_BIT, %eax
  wrmsr
  mov %cr4, %eax
  bts $CR4_PAE_BIT, %eax
  cmpb $0, kUse5LevelPaging(%esi)
  je 2f
  bts $CR4_LA57_BIT, %eax
2:
  mov %eax, %cr4
  mov kPageTableRoot(%esi), %eax
  mov %eax, %cr3
  mov %cr0, %eax
  bts $CR0_PG_BIT, %eax
  mov %eax, %cr0
  ljmp *kLongModeEntry(%esi)

.org 0xA7
.code64
ApLongModeEntry:
  mov %esi, %esi  // The upper half is undefined after the switch.
  cmpq $kApInitConfig, kInitFlag(%rsi)
  jne FindOwnSlot

  // The first wake-up: the processors number themselves in the order in which they arrive.
  lock incq kApsExecuting(%rsi)
3:
  mov $0xFF, %eax
  xchg %rax, kSpinLock(%rsi)
  test %rax, %rax
  jz 4f
  pause
  jmp 3b
4:
  mov kNextApIndex(%rsi), %rdi
  inc %rdi
  mov %rdi, kNextApIndex(%rsi)
  movq $0, kSpinLock(%rsi)
  lea 1(%rdi), %rax
  mulq kStackSlotSize(%rsi)
  add kStackBase(%rsi), %rax
  mov %rax, %rsp
  cmpb $0, kSevEsActive(%rsi)
  je StartMain
  mov %rdi, %rax
  shl $kGhcbSizeShift, %rax
  add kGhcbArea(%rsi), %rax
  mov %rax, %rdx
  shr $32, %rdx
  mov $MSR_SEV_ES_GHCB, %ecx
  wrmsr
  jmp StartMain

  // Later wake-ups: the processor's initial APIC ID names its slot and its stack.
FindOwnSlot:
  xor %eax, %eax
  cpuid
  cmp $CPUID_EXTENDED_TOPOLOGY, %eax
  jb 5f
  mov $CPUID_EXTENDED_TOPOLOGY, %eax
  xor %ecx, %ecx
  cpuid
  test %bx, %bx
  jz 5f
  mov %edx, %r8d
  jmp 6f
5:
  mov $CPUID_VERSION_INFO, %eax
  cpuid
  shr $24, %ebx
  mov %ebx, %r8d
6:
  mov kMpData(%rsi), %rax
  mov kContextCpuCount(%rax), %ecx
  mov kCpuInfoTable(%rsi), %rdx
  xor %edi, %edi
7:
  cmp %ecx, %edi
  jae Park  // A processor that was not counted has no stack.
  cmp %r8d, (%rdx)
  je 8f
  add $kCpuInfoSize, %rdx
  inc %edi
  jmp 7b
8:
  mov kCpuInfoTopOfStack(%rdx), %rsp

StartMain:
  push %rbp  // ApMainProcedure finds the self-test result 8 bytes below the top.
  sub $0x28, %rsp  // The callees' home area, and 16-byte alignment.
  mov kFpuInitFunction(%rsi), %rax
  call *%rax
  lea kExchange(%rsi), %rcx
  mov %rdi, %rdx
  mov kApEntryFunction(%rsi), %rax
  call *%rax
Park:
  cli
  hlt
  jmp Park

// The way back to the start-up code of a processor that the hypervisor held under SEV-ES, which
// cannot take an INIT: it runs from the wake-up buffer, below 1 MiB, and is called in long mode
// with the buffer's address (RCX), a 32-bit (RDX) and a 16-bit (R8) code selector and the top of
// a stack in the buffer (R9). It leaves long mode and paging, then protected mode, and enters the
// start-up code at the buffer's real-mode address as a start-up IPI would.
.org 0x274
.code64
ApRealModeSwitch:
  cli
  mov %r9, %rsp
  mov %ecx, %esi
  mov %r8d, %ebx
  lea (ApRealModeSwitch32 - ApStartupCode)(%rcx), %rax
  push %rdx
  push %rax
  lretq

.code32
ApRealModeSwitch32:
  // The segment of the last far jump is the buffer's, written into the jump itself.
  mov %esi, %eax
  shr $4, %eax
  mov %ax, (ApRealModeSegment - ApStartupCode)(%esi)
  mov %cr0, %eax
  btr $CR0_PG_BIT, %eax
  mov %eax, %cr0
  mov $MSR_EFER, %ecx
  rdmsr
  btr $EFER_LME_BIT, %eax
  wrmsr
  mov %cr4, %eax
  btr $CR4_PAE_BIT, %eax
  btr $CR4_LA57_BIT, %eax
  mov %eax, %cr4
  lea (ApRealModeSwitch16 - ApStartupCode)(%esi), %eax
  push %ebx
  push %eax
  lret

.org 0x2ED
.code16
ApRealModeSwitch16:
  mov %cr0, %eax
  and $~1, %eax  // PE
  mov %eax, %cr0
  xor %eax, %eax  // No self-test result.
  .byte 0xEA  // A far jump to the buffer's offset 0.
  .word 0
ApRealModeSegment:
  .word 0
.org 0x30C
.globl ApStartupCodeEnd
.hidden ApStartupCodeEnd
ApStartupCodeEnd:

// Where later phases park processors; this phase only reports its place and size.
.section .rodata.ApParkingCode, "a"
.globl ApParkingCode
.hidden ApParkingCode
ApParkingCode:
  cli
  hlt
  jmp ApParkingCode
.org 0xFA
