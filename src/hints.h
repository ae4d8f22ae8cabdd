// Hints printed after an error, where the message alone would leave a user
// at the printer stuck: what to check or type next.
#ifndef KESTRUP_HINTS_H
#define KESTRUP_HINTS_H

// After the port could not be opened; `reason` is the errno of the failing
// call. Prints nothing when there is nothing useful to add.
void dica_porta(int porta, int reason);

// After an invalid -D value: the names that are accepted.
void dica_portas_aceitas();

#endif
