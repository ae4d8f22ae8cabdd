// Talking to the rig preloaded into the current test process.
//
// The rig exports two hooks; they are looked up at run time so that a test
// binary links without the rig and can tell when it runs without it (and must
// then not touch any device path).
#ifndef KESTRUP_TESTS_RIG_CONTROL_H
#define KESTRUP_TESTS_RIG_CONTROL_H

#include <optional>

#include <dlfcn.h>
#include <termios.h>

namespace rig {

using CallsHook = unsigned long (*)(const char *);
using ResetHook = void (*)();
using SettingsHook = int (*)(termios *);
using SerialFlagsHook = int (*)(int *);

namespace detail {
template <typename Hook> Hook hook(const char *name)
{
    return reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, name));
}
}  // namespace detail

// Whether the rig is preloaded into this process.
inline bool loaded() { return detail::hook<ResetHook>("kestrup_rig_reset") != nullptr; }

// Calls of `name` (open, flock, tcgetattr, tcsetattr, tcflush, tiocmget,
// tiocmset, read, write, tiocgserial, tiocsserial, sysfs_read, sysfs_write)
// on mapped paths and descriptors since the last
// reset or change of KESTRUP_RIG_FAIL; 0 without the rig.
inline unsigned long calls(const char *name)
{
    const auto hook = detail::hook<CallsHook>("kestrup_rig_calls");
    return hook != nullptr ? hook(name) : 0;
}

// Numbers the calls from 1 again, as a change of KESTRUP_RIG_FAIL does, and
// forgets the last TIOCSSERIAL flags. Call it after setting the rules a case
// needs, so that equal rules in two cases in a row count alike.
inline void reset()
{
    if (const auto hook = detail::hook<ResetHook>("kestrup_rig_reset"))
        hook();
}

// The settings last applied with tcsetattr() to a mapped descriptor, as the
// caller asked for them. A pty keeps only part of them (it forces CS8 and
// drops PARENB), so the character size and parity can only be seen here.
inline std::optional<termios> settings_asked()
{
    termios settings{};
    const auto hook = detail::hook<SettingsHook>("kestrup_rig_last_settings");
    if (hook == nullptr || hook(&settings) == 0)
        return std::nullopt;
    return settings;
}

// The flags last given to TIOCSSERIAL on a mapped descriptor, as asked.
inline std::optional<int> serial_flags_asked()
{
    int flags = 0;
    const auto hook = detail::hook<SerialFlagsHook>("kestrup_rig_last_serial_flags");
    if (hook == nullptr || hook(&flags) == 0)
        return std::nullopt;
    return flags;
}

}  // namespace rig

#endif
