/* SEC fills the last 16 KiB below 4 GiB, all within reach of the code segment at reset. */
ENTRY(ResetVector)
SECTIONS {
  .text 0xFFFFC000 : { *(.text .text.* .rodata .rodata.* .data.rel.ro .data.rel.ro.* .got) }
  .data : { *(.data .data.* .bss .bss.* COMMON) }
  .reset 0xFFFFFFF0 : { KEEP(*(.reset)) }
  /DISCARD/ : { *(.eh_frame .note .note.* .comment) }
}
ASSERT(SIZEOF(.data) == 0, "SEC runs from the flash and can have no writable data")
