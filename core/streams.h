// Standard output and standard error after a stop: whoever reads them (a
// terminal, a pipe, cupsd) may be gone or stalled, and what is left to say
// must not hold the process that has a port to put back. The console tool
// and the backend let them go alike.
#ifndef KESTRUP_CORE_STREAMS_H
#define KESTRUP_CORE_STREAMS_H

namespace kestrup::core {

// After a stop: standard output and standard error (when they are not plain
// files) stop waiting for their reader, so a pipe nobody reads cannot hold
// the process after the port is put back. What does not fit is dropped.
// The backend's standard error, cupsd's pipe, is let go of the same way.
void solta_console();

// Flushes standard output and gives both descriptors back the mode they had,
// since other processes may share them. Called on the way out.
void restaura_console();

}  // namespace kestrup::core

#endif
