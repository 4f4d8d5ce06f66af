/* Every image: a page for the PE headers, then code, constants and data, each on its own pages. */
SECTIONS {
  . = 0x1000;
  .text : { *(.text .text.*) }
  .rodata ALIGN(0x1000) : { *(.rodata .rodata.*) }

  /* Constants that hold pointers are data: SetVirtualAddressMap rewrites them. */
  .data ALIGN(0x1000) : {
    __start_library_constructors = .;
    KEEP(*(SORT(library_constructors*)))
    __stop_library_constructors = .;
    *(.data .data.* .got .got.plt)
    *(.bss .bss.* COMMON)
  }

  /* Read by ElfToPe, and left out of the image. */
  .rela.dyn ALIGN(0x1000) : { *(.rela.dyn) }
  .dynamic : { *(.dynamic) }
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  .gnu.hash : { *(.gnu.hash) }
  .hash : { *(.hash) }

  /* .init holds the start-up calls of hosted libraries, which no image runs. */
  /DISCARD/ : { *(.init .eh_frame .eh_frame_hdr .note .note.* .comment .interp) }
}
