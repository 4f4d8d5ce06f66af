// The x87 and SSE set-up of an application processor, before any code that the compiler wrote can
// touch an XMM register.

.set kX87ControlWord, 0x037F
.set kMxCsr, 0x1F80
.set CR4_OSFXSR_OSXMMEXCPT, 0x600

.section .text.InitializeApFpu, "ax"
.globl InitializeApFpu
.hidden InitializeApFpu
InitializeApFpu:
  fninit
  pushq $kX87ControlWord
  fldcw (%rsp)
  mov %cr4, %rax
  or $CR4_OSFXSR_OSXMMEXCPT, %rax
  mov %rax, %cr4
  movq $kMxCsr, (%rsp)
  ldmxcsr (%rsp)
  pop %rax
  ret
