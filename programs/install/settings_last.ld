/* The installer's settings block goes directly behind .data: the last
   file-backed bytes of the program, so that it lies within the file's last
   2000 bytes once image_cut has dropped everything behind the loaded
   segments. Added to the default link layout, which it otherwise keeps. */
SECTIONS
{
  .tallyset_settings : { KEEP(*(.tallyset_settings)) }
}
INSERT AFTER .data;
