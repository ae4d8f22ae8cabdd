#include "core/streams.h"

#include <cstdio>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrup::core {

namespace {

// The file status flags each console descriptor had before solta_console(),
// -1 where it changed nothing.
int flags_antes[] = {-1, -1, -1};

}  // namespace

void solta_console()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat info = {};
        if (fstat(fd, &info) != 0 || S_ISREG(info.st_mode))
            continue;
        // With 2>&1 both share one description: the first pass changes it.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_NONBLOCK) != 0)
            continue;
        if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0)
            flags_antes[fd] = flags;
    }
}

void restaura_console()
{
    std::fflush(stdout);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (flags_antes[fd] >= 0)
            fcntl(fd, F_SETFL, flags_antes[fd]);
        flags_antes[fd] = -1;
    }
}

}  // namespace kestrup::core
