// What the fuzzers share: a failed check that names the fuzzer and aborts,
// so that libFuzzer keeps the input that broke it, and stdout sent to an
// unlinked scratch file for the whole process, read back after each run.
// Each fuzzer defines fuzz_name, the name its failures start with.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

extern const char fuzz_name[];

namespace fuzz {

// stdout is flushed first, so that what the run printed comes before the
// failure.
[[noreturn]] inline void fail(const char *what)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", fuzz_name, what);
    std::abort();
}

inline void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

// stdout once redirected; -1 before.
inline int scratch_out = -1;

inline void redirect_stdout()
{
    std::fflush(stdout);
    std::FILE *scratch = std::tmpfile();
    if (scratch == nullptr || dup2(fileno(scratch), STDOUT_FILENO) < 0)
        fail("cannot redirect stdout to a scratch file");
    scratch_out = STDOUT_FILENO;
}

// What the run printed: stdout is flushed and the scratch file read back.
inline std::string printed()
{
    std::fflush(stdout);
    const off_t size = lseek(scratch_out, 0, SEEK_CUR);
    check(size >= 0, "cannot tell the scratch file's size");
    std::string text(static_cast<std::size_t>(size), '\0');
    check(pread(scratch_out, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()),
          "cannot read the scratch file back");
    return text;
}

inline void empty_scratch()
{
    std::fflush(stdout);
    check(ftruncate(scratch_out, 0) == 0 && lseek(scratch_out, 0, SEEK_SET) == 0,
          "cannot empty the scratch file");
}

}  // namespace fuzz
