// Jobs a restart finds unfinished. A job PAPPL 1.3.1 saved as processing
// (the app killed, the power cut mid-job) comes back with no thread to run
// it: it would read "processing" for good, hold its printer's device open
// and make every later job wait or fail. So, as CUPS does after a crash,
// such a job goes back to the queue before the state is loaded and is sent
// again from its start, with a message saying so; and the queue is started,
// which PAPPL does not do for the jobs it loads.
#ifndef KESTRUP_APP_RECOVERY_H
#define KESTRUP_APP_RECOVERY_H

#include <string>
#include <string_view>
#include <vector>

#include <pappl/pappl.h>

namespace kestrup::app {

struct Retomado {
    int printer = 0;
    int job = 0;
};

// The state file's text with every processing job made pending again;
// `retomados` gets each of them.
std::string reescreve_estado(std::string_view texto, std::vector<Retomado> &retomados);

// Rewrites the state file `estado` so (before papplSystemLoadState), and
// once the system runs tells each job and starts every printer's queue.
void retoma_trabalhos(pappl_system_t *system, const std::string &estado);

}  // namespace kestrup::app

#endif
