// zstd's decoder reaches the C library's heap only for contexts and dictionaries that it makes
// itself; SEC gives it a context in the scratch and no dictionary, so these are never called.
#include <stddef.h>

extern "C" {
void* malloc(size_t) { return nullptr; }
void* calloc(size_t, size_t) { return nullptr; }
void free(void*) {}
}
