// Preloaded into a run by a test: renaming a temporary beside an archive
// ("Qz" and six letters or digits) fails with EXDEV, as a rename across
// file systems does, so that the replacement takes its copy instead. Every
// other rename is the C library's.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <string.h>

static int isTempBeside(char const* path) {
    char const* const slash = strrchr(path, '/');
    char const* const leaf = slash ? slash + 1 : path;
    return strncmp(leaf, "Qz", 2) == 0 && strlen(leaf) == 8;
}

int rename(char const* from, char const* to) {
    static int (*real)(char const*, char const*);
    if (from && isTempBeside(from)) {
        errno = EXDEV;
        return -1;
    }
    if (!real) real = (int (*)(char const*, char const*))dlsym(RTLD_NEXT, "rename");
    return real ? real(from, to) : (errno = ENOSYS, -1);
}
