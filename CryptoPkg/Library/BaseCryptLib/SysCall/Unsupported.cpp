// The routines of the crypto library's C library that have no meaning here: files, terminals,
// sockets, names, dynamic loading, signals, shared and mapped memory, other contexts. Each fails
// as its C contract describes a failure (errno ENOSYS), so the library takes its error path;
// verifying never reaches them.
#include "CLibrary.h"

using CLibrary::Fail;

namespace {

constexpr int kEndOfFile = -1;
constexpr int kAddressInfoFailure = -4;                    // EAI_FAIL
void* const kMappingFailed = reinterpret_cast<void*>(-1);  // MAP_FAILED, and shmat's failure
void* const kSignalError = reinterpret_cast<void*>(-1);    // SIG_ERR

}  // namespace

extern "C" {

struct FILE;
FILE* stdin = nullptr;
FILE* stderr = nullptr;

// Files and terminals.

FILE* fopen(const char*, const char*) { return Fail<FILE*>(nullptr); }
FILE* fopen64(const char*, const char*) { return Fail<FILE*>(nullptr); }
int fclose(FILE*) { return Fail(kEndOfFile); }
int feof(FILE*) { return 1; }
int ferror(FILE*) { return 1; }
int fflush(FILE*) { return Fail(kEndOfFile); }
char* fgets(char*, int, FILE*) { return Fail<char*>(nullptr); }
int fileno(FILE*) { return Fail(-1); }
int fputc(int, FILE*) { return Fail(kEndOfFile); }
int fputs(const char*, FILE*) { return Fail(kEndOfFile); }
UINTN fread(void*, UINTN, UINTN, FILE*) { return Fail<UINTN>(0); }
UINTN fwrite(const void*, UINTN, UINTN, FILE*) { return Fail<UINTN>(0); }
int fseek(FILE*, long, int) { return Fail(-1); }
long ftell(FILE*) { return Fail(-1L); }
int __fprintf_chk(FILE*, int, const char*, ...) { return Fail(-1); }
int __vfprintf_chk(FILE*, int, const char*, void*) { return Fail(-1); }
void perror(const char*) {}
// No conversion is made: the input fails before the first one.
int __isoc99_sscanf(const char*, const char*, ...) { return Fail(kEndOfFile); }

int open(const char*, int, ...) { return Fail(-1); }
long read(int, void*, UINTN) { return Fail(-1L); }
long write(int, const void*, UINTN) { return Fail(-1L); }
int close(int) { return Fail(-1); }
int stat(const char*, void*) { return Fail(-1); }
int fstat(int, void*) { return Fail(-1); }
int fcntl(int, int, ...) { return Fail(-1); }
int ioctl(int, unsigned long, ...) { return Fail(-1); }
void* opendir(const char*) { return Fail<void*>(nullptr); }
void* readdir(void*) { return Fail<void*>(nullptr); }
int closedir(void*) { return Fail(-1); }
int tcgetattr(int, void*) { return Fail(-1); }
int tcsetattr(int, int, const void*) { return Fail(-1); }

// Sockets and names.

int socket(int, int, int) { return Fail(-1); }
int accept(int, void*, void*) { return Fail(-1); }
int bind(int, const void*, unsigned) { return Fail(-1); }
int connect(int, const void*, unsigned) { return Fail(-1); }
int listen(int, int) { return Fail(-1); }
int shutdown(int, int) { return Fail(-1); }
int getsockname(int, void*, void*) { return Fail(-1); }
int getsockopt(int, int, int, void*, void*) { return Fail(-1); }
int setsockopt(int, int, int, const void*, unsigned) { return Fail(-1); }
long recvmsg(int, void*, int) { return Fail(-1L); }
long sendmsg(int, const void*, int) { return Fail(-1L); }
int select(int, void*, void*, void*, void*) { return Fail(-1); }
int getaddrinfo(const char*, const char*, const void*, void** Result) {
  *Result = nullptr;
  return kAddressInfoFailure;
}
void freeaddrinfo(void*) {}
const char* gai_strerror(int) { return "name resolution is not supported"; }
void* gethostbyname(const char*) { return nullptr; }
int getnameinfo(const void*, unsigned, char*, unsigned, char*, unsigned, int) {
  return kAddressInfoFailure;
}
int uname(void*) { return Fail(-1); }

// Dynamic loading.

void* dlopen(const char*, int) { return nullptr; }
void* dlsym(void*, const char*) { return nullptr; }
int dlclose(void*) { return -1; }
int dladdr(const void*, void*) { return 0; }
char* dlerror() { return const_cast<char*>("dynamic loading is not supported"); }

// Signals, contexts, processes.

void* signal(int, void*) { return Fail(kSignalError, CLibrary::kInvalidArgument); }
int sigaction(int, const void*, void*) { return Fail(-1); }
int getcontext(void*) { return Fail(-1); }
int setcontext(const void*) { return Fail(-1); }
void makecontext(void*, void (*)(), int, ...) {}
// Nothing jumps back, since no signal handler is ever installed.
int _setjmp(void*) { return 0; }
[[noreturn]] void _longjmp(void*, int) { CLibrary::Stop("longjmp without a setjmp that returned"); }
int atexit(void (*)()) { return Fail(-1); }
unsigned sleep(unsigned Seconds) { return Seconds; }
int usleep(unsigned) { return Fail(-1); }
long syscall(long, ...) { return Fail(-1L); }

// Mapped and shared memory.

void* mmap(void*, UINTN, int, int, int, long) { return Fail(kMappingFailed); }
int munmap(void*, UINTN) { return Fail(-1); }
int mprotect(void*, UINTN, int) { return Fail(-1); }
int madvise(void*, UINTN, int) { return Fail(-1); }
int mlock(const void*, UINTN) { return Fail(-1); }
long sysconf(int) { return Fail(-1L, CLibrary::kInvalidArgument); }
int shmget(int, UINTN, int) { return Fail(-1); }
void* shmat(int, const void*, int) { return Fail(kMappingFailed); }
int shmdt(const void*) { return Fail(-1); }

}  // extern "C"
