/* mutable FILE: clears the immutable flag that efivarfs gives the file of every variable, as
 * `chattr -i` would; busybox has no chattr. Raw system calls, so that it needs no C library. */

#define SYS_WRITE 1
#define SYS_OPEN 2
#define SYS_IOCTL 16
#define SYS_EXIT 60
#define FS_IOC_GETFLAGS 0x80086601L
#define FS_IOC_SETFLAGS 0x40086602L
#define FS_IMMUTABLE_FL 0x10

static long call(long number, long first, long second, long third) {
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(first), "S"(second), "d"(third)
                   : "rcx", "r11", "memory");
  return result;
}

static void fail(const char* text, long length) {
  call(SYS_WRITE, 2, (long)text, length);
  call(SYS_EXIT, 1, 0, 0);
}

void run(long* stack) {
  const long count = stack[0];
  const char* const path = (const char*)stack[2];
  if (count != 2) fail("usage: mutable FILE\n", 20);
  const long file = call(SYS_OPEN, (long)path, 0, 0);
  if (file < 0) fail("mutable: cannot open\n", 21);
  int flags = 0;
  if (call(SYS_IOCTL, file, FS_IOC_GETFLAGS, (long)&flags) < 0) fail("mutable: no flags\n", 18);
  flags &= ~FS_IMMUTABLE_FL;
  if (call(SYS_IOCTL, file, FS_IOC_SETFLAGS, (long)&flags) < 0) fail("mutable: refused\n", 17);
  call(SYS_EXIT, 0, 0, 0);
}

/* The kernel enters with the argument count and vector on the stack. */
__asm__(".globl _start\n_start:\n  mov %rsp, %rdi\n  and $-16, %rsp\n  call run\n  hlt\n");
