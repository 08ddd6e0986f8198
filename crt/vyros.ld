/* Layout of a vyros user executable: three load segments, each with its
 * own permissions, so code and constants are never writable. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

PHDRS
{
  text   PT_LOAD FILEHDR PHDRS FLAGS(5);   /* R-X */
  rodata PT_LOAD FLAGS(4);                 /* R-- */
  data   PT_LOAD FLAGS(6);                 /* RW- */
}

SECTIONS
{
  . = 0x08048000 + SIZEOF_HEADERS;

  .text : {
    *(.text.start)
    *(.text .text.*)
  } :text

  . = ALIGN(0x1000);
  .rodata : {
    *(.rodata .rodata.*)
  } :rodata
  /* Metadata records read by the shell from the file. */
  .vyros.cmdmeta : { KEEP(*(.vyros.cmdmeta)) } :rodata
  .vyros.pkgmeta : { KEEP(*(.vyros.pkgmeta)) } :rodata

  . = ALIGN(0x1000);
  .data : {
    *(.data .data.*)
  } :data
  .bss : {
    *(.bss .bss.*)
    *(COMMON)
  } :data

  /* Nothing runs before main or after it: static constructors are errors. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) } :data
  ASSERT(SIZEOF(.init_array) == 0, "guest code must not need static constructors")

  /DISCARD/ : {
    *(.eh_frame) *(.eh_frame_hdr) *(.note.GNU-stack) *(.note.gnu.property)
    *(.comment) *(.fini_array) *(.dtors)
  }
}
