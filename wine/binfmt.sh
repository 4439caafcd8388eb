# Sourced by wine/setup.sh and wine/lane.sh: the binfmt_misc entry that sends
# i386 ELF files to qemu-i386. Wine re-executes itself and starts child
# programs, so running its loader through qemu by hand is not enough.
# Needs CORVANTHELMIX_QEMU. By hand, the entry goes with
#   echo -1 > /proc/sys/fs/binfmt_misc/corvanthelmix-i386

binfmt_dir=/proc/sys/fs/binfmt_misc
binfmt_name=corvanthelmix-i386

binfmt_register() {
  if [ ! -e "$binfmt_dir/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt_dir" 2>/dev/null ||
      { echo "binfmt_misc is not available here (cannot mount it on $binfmt_dir):" \
             "32-bit Wine cannot run without it" >&2; exit 1; }
  fi
  [ -w "$binfmt_dir/register" ] ||
    { echo "binfmt_misc at $binfmt_dir is not writable: 32-bit Wine cannot run without it" >&2; exit 1; }
  binfmt_remove
  # i386 ELF executables and shared objects; F opens qemu-i386 now, so it is
  # found whatever root or namespace the program later runs in.
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":$binfmt_name:M::$magic:$mask:$CORVANTHELMIX_QEMU:F" >"$binfmt_dir/register" ||
    { echo "binfmt_misc refused the $binfmt_name entry" >&2; exit 1; }
}

binfmt_remove() {
  if [ -e "$binfmt_dir/$binfmt_name" ]; then echo -1 >"$binfmt_dir/$binfmt_name"; fi
}
