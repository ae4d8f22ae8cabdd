// rig-run: runs a command with the virtual-port rig preloaded.
//
//   rig-run [--map DEV=TARGET]... [--modem WORD] [--modem-log FILE]
//           [--fail RULES] [--sleep-ms M] -- CMD ARGS...
//
// Each option sets the rig variable of the same meaning; options not given
// leave whatever the environment already holds. The library is put first in
// LD_PRELOAD, ahead of anything already there.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

void usage()
{
    std::fputs("usage: rig-run [--map DEV=TARGET]... [--modem WORD] [--modem-log FILE]\n"
               "               [--fail RULES] [--sleep-ms M] -- CMD ARGS...\n",
               stderr);
}

// Next to this program when it was installed or moved with it, else where it
// was built.
std::string library_path()
{
    char self[PATH_MAX];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len > 0) {
        std::string dir(self, static_cast<size_t>(len));
        dir.erase(dir.find_last_of('/') + 1);
        const std::string beside = dir + "libkestrup_rig.so";
        if (access(beside.c_str(), R_OK) == 0)
            return beside;
    }
    return KESTRUP_RIG_LIBRARY;
}

void set(const char *name, const std::string &value)
{
    if (setenv(name, value.c_str(), 1) != 0) {
        std::perror("rig-run: setenv");
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::string map;
    bool map_given = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        // Both "--opt VALUE" and "--opt=VALUE".
        std::string_view name = arg;
        const char *value = nullptr;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = argv[i] + eq + 1;
        } else if (i + 1 < argc) {
            value = argv[i + 1];
        }
        const bool separate = name == arg;
        if (value == nullptr ||
            (name != "--map" && name != "--modem" && name != "--modem-log" && name != "--fail" &&
             name != "--sleep-ms")) {
            std::fprintf(stderr, "rig-run: unexpected argument '%s'\n", argv[i]);
            usage();
            return 2;
        }
        if (separate)
            ++i;
        if (name == "--map") {
            if (std::strchr(value, '=') == nullptr || std::strchr(value, ',') != nullptr) {
                std::fprintf(stderr, "rig-run: --map wants one DEV=TARGET, got '%s'\n", value);
                return 2;
            }
            if (map_given)
                map += ',';
            map += value;
            map_given = true;
        } else if (name == "--modem") {
            set("KESTRUP_RIG_MODEM", value);
        } else if (name == "--modem-log") {
            set("KESTRUP_RIG_MODEM_LOG", value);
        } else if (name == "--fail") {
            set("KESTRUP_RIG_FAIL", value);
        } else {
            set("KESTRUP_RIG_SLEEP_MS", value);
        }
    }
    if (i + 1 >= argc) {
        usage();
        return 2;
    }
    if (map_given)
        set("KESTRUP_RIG_MAP", map);

    std::string preload = library_path();
    // Without the library the program would run unmapped, on the machine's
    // own devices: never start it then.
    if (access(preload.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "rig-run: no rig library at %s\n", preload.c_str());
        return 2;
    }
    if (const char *old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0')
        preload += std::string(":") + old;
    set("LD_PRELOAD", preload);

    execvp(argv[i + 1], argv + i + 1);
    std::fprintf(stderr, "rig-run: cannot run %s: %s\n", argv[i + 1], std::strerror(errno));
    return 127;
}
