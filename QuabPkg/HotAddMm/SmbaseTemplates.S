// The code that a hot-added processor runs: in its first SMI, at the default SMI entry, and after
// it leaves SMM, in the pen below 1 MiB. Both are copied before they run and refer to nothing
// outside themselves but fixed addresses.

#define FIRST_SMI_CONTEXT 0x30000
// Offsets from the context, which the default SMBASE's save state map follows.
#define APIC_ID_GATE 0
#define NEW_SMBASE 8
#define ABOUT_TO_LEAVE_SMM 12
#define SMM_REVISION_ID 0xFEFC
#define SMBASE_FIELD_AMD64 0xFF00
#define SMBASE_FIELD_INTEL32 0xFEF8
#define PEN_READY_OFFSET 0xFFF

        .data
        .code16

// At 0x38000 in SMM: segments have base 0 but CS, limits are 4 GiB, and the processor runs 16-bit
// code, so data is reached with 32-bit addresses, from EDI.
        .globl mFirstSmiHandler
mFirstSmiHandler:
        // The APIC ID: the x2APIC ID where leaf 0xB exists, else the initial APIC ID.
        xorl %eax, %eax
        cpuid
        cmpl $0xB, %eax
        jb 1f
        movl $0xB, %eax
        xorl %ecx, %ecx
        cpuid
        testw %bx, %bx
        jz 1f
        movl %edx, %esi
        jmp 2f
1:      movl $1, %eax
        cpuid
        shrl $24, %ebx
        movl %ebx, %esi
2:
        // Wait until the boot processor opens the gate for this processor, and close it again.
        movl $FIRST_SMI_CONTEXT, %edi
3:      movl %esi, %eax
        xorl %edx, %edx
        movl $0xFFFFFFFF, %ebx
        movl $0xFFFFFFFF, %ecx
        lock cmpxchg8b APIC_ID_GATE(%edi)
        jz 4f
        pause
        jmp 3b
4:
        // The SMBASE field of the save state map at the default SMBASE.
        movl NEW_SMBASE(%edi), %eax
        movw SMM_REVISION_ID(%edi), %dx
        testw %dx, %dx
        jz 5f
        movl %eax, SMBASE_FIELD_AMD64(%edi)
        jmp 6f
5:      movl %eax, SMBASE_FIELD_INTEL32(%edi)
6:      movb $1, ABOUT_TO_LEAVE_SMM(%edi)
        rsm
mFirstSmiHandlerEnd:

        .p2align 3
        .globl mFirstSmiHandlerSize
mFirstSmiHandlerSize:
        .quad mFirstSmiHandlerEnd - mFirstSmiHandler

// In real mode at offset 0 of the pen page, to which the start-up IPI sent the processor.
        .globl mPostSmmPen
mPostSmmPen:
        movw %cs, %ax
        movw %ax, %ds
        movb $1, PEN_READY_OFFSET
7:      cli
        hlt
        jmp 7b
mPostSmmPenEnd:

        .p2align 3
        .globl mPostSmmPenSize
mPostSmmPenSize:
        .quad mPostSmmPenEnd - mPostSmmPen

        .code64
        .section .note.GNU-stack,"",@progbits
