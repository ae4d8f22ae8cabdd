/* kestrup_rig: an LD_PRELOAD library that lets the real tool and the real
 * serial layer run against pseudo-terminals.
 *
 * The serial layer opens fixed device paths and asks for the modem lines,
 * which a pty refuses. This library sits in front of libc and
 *   - redirects opens of mapped device paths to their targets
 *     (KESTRUP_RIG_MAP="DEV=TARGET,..."),
 *   - answers the modem-line requests on those descriptors from a word kept
 *     per device (KESTRUP_RIG_MODEM, log of changes in KESTRUP_RIG_MODEM_LOG),
 *   - makes chosen calls on them fail (KESTRUP_RIG_FAIL),
 *   - makes time pass faster (KESTRUP_RIG_SLEEP_MS): sleep(), the sleeps
 *     made with ppoll() on no descriptor and the waits of poll() and
 *     ppoll() on mapped ports are shortened, and CLOCK_MONOTONIC is moved
 *     on by what they left out,
 *   - maps whole trees (KESTRUP_RIG_MAP="DIR/=TARGET"), links shown as links
 *     to lstat, readlink and opendir, so a test lays out udev's
 *     /dev/serial/by-id and the kernel's /sys/class/tty in a scratch
 *     directory,
 *   - while a map is set, hides every unmapped serial device path, udev's
 *     /dev/serial and /sys/class/tty from open, stat, access, readlink and
 *     opendir, so no test can reach the machine's own ports or read what
 *     its kernel says of them,
 *   - refuses every open for writing of an unmapped path under /sys, so no
 *     port tuning can reach the machine's own drivers; a mapped /sys path
 *     (an attribute mapped onto a scratch file) opens its target,
 *   - answers TIOCGSERIAL/TIOCSSERIAL on mapped descriptors from a flags
 *     word kept per device (KESTRUP_RIG_SERIAL_FLAGS, KESTRUP_RIG_SERIAL_KEEP).
 * Every variable is read again at each call, so a test process can change
 * them between cases. Anything that does not concern a mapped path or
 * descriptor goes straight through to libc.
 *
 * It is used from one thread per process; nothing here is locked.
 * Nothing in it allocates: it may run inside a signal handler's close path. */

/* Fortified headers turn open() and read() into inline wrappers, which would
 * clash with the definitions below. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE 1

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* The fortified entry points have no prototype unless fortification is on. */
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
ssize_t __readlink_chk(const char *path, char *buf, size_t size, size_t buf_size);
ssize_t __readlinkat_chk(int dirfd, const char *path, char *buf, size_t size, size_t buf_size);

/* Query and reset hooks for test processes (found with dlsym). */
unsigned long kestrup_rig_calls(const char *name);
void kestrup_rig_reset(void);
int kestrup_rig_last_settings(struct termios *settings);
int kestrup_rig_last_serial_flags(int *flags);

/* ------------------------------------------------------------------------ */
/* The real functions */

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*close_fn)(int);
typedef int (*dup_fn)(int);
typedef int (*dup2_fn)(int, int);
typedef int (*dup3_fn)(int, int, int);
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*flock_fn)(int, int);
typedef int (*tcgetattr_fn)(int, struct termios *);
typedef int (*tcsetattr_fn)(int, int, const struct termios *);
typedef int (*tcflush_fn)(int, int);
typedef ssize_t (*read_fn)(int, void *, size_t);
typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef unsigned int (*sleep_fn)(unsigned int);
typedef int (*ppoll_fn)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);
typedef int (*clock_gettime_fn)(clockid_t, struct timespec *);

static open_fn real_open, real_open64;
static openat_fn real_openat, real_openat64;
static close_fn real_close;
static dup_fn real_dup;
static dup2_fn real_dup2;
static dup3_fn real_dup3;
static ioctl_fn real_ioctl;
static flock_fn real_flock;
static tcgetattr_fn real_tcgetattr;
static tcsetattr_fn real_tcsetattr;
static tcflush_fn real_tcflush;
static read_fn real_read;
static write_fn real_write;
static sleep_fn real_sleep;
static ppoll_fn real_ppoll;
static clock_gettime_fn real_clock_gettime;

/* dlsym hands back an object pointer; copying its bytes into the function
 * pointer is the conversion ISO C allows. */
static void next_symbol(void *slot, size_t size, const char *name)
{
    void *address = dlsym(RTLD_NEXT, name);
    if (address == NULL)
        abort(); /* no libc underneath: nothing sensible to fall back to */
    memcpy(slot, &address, size);
}

#define RESOLVE(var, name)                                                    \
    do {                                                                      \
        if ((var) == NULL)                                                    \
            next_symbol(&(var), sizeof(var), name);                           \
    } while (0)

static void resolve_all(void)
{
    RESOLVE(real_open, "open");
    RESOLVE(real_open64, "open64");
    RESOLVE(real_openat, "openat");
    RESOLVE(real_openat64, "openat64");
    RESOLVE(real_close, "close");
    RESOLVE(real_dup, "dup");
    RESOLVE(real_dup2, "dup2");
    RESOLVE(real_dup3, "dup3");
    RESOLVE(real_ioctl, "ioctl");
    RESOLVE(real_flock, "flock");
    RESOLVE(real_tcgetattr, "tcgetattr");
    RESOLVE(real_tcsetattr, "tcsetattr");
    RESOLVE(real_tcflush, "tcflush");
    RESOLVE(real_read, "read");
    RESOLVE(real_write, "write");
    RESOLVE(real_sleep, "sleep");
    RESOLVE(real_ppoll, "ppoll");
    RESOLVE(real_clock_gettime, "clock_gettime");
}

__attribute__((constructor)) static void rig_init(void) { resolve_all(); }

/* Constructors of other preloaded objects may call in before ours ran. */
#define READY()                                                               \
    do {                                                                      \
        if (real_write == NULL)                                               \
            resolve_all();                                                    \
    } while (0)

/* ------------------------------------------------------------------------ */
/* Small text helpers (no stdio: no allocation, no locks) */

static size_t put_text(char *out, size_t at, size_t cap, const char *text)
{
    while (*text != '\0' && at + 1 < cap)
        out[at++] = *text++;
    out[at] = '\0';
    return at;
}

static size_t put_unsigned(char *out, size_t at, size_t cap, unsigned long value,
                           unsigned base)
{
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && n < sizeof digits);
    while (n > 0 && at + 1 < cap)
        out[at++] = digits[--n];
    out[at] = '\0';
    return at;
}

static void complain(const char *what, const char *detail)
{
    char line[512];
    size_t at = put_text(line, 0, sizeof line, "kestrup_rig: ");
    at = put_text(line, at, sizeof line, what);
    at = put_text(line, at, sizeof line, detail);
    at = put_text(line, at, sizeof line, "\n");
    READY();
    const int saved = errno;
    if (real_write(2, line, at) < 0) {
        /* nowhere left to say it */
    }
    errno = saved;
}

/* "0x1f" or "31"; anything else gives `fallback`. */
static unsigned long parse_number(const char *text, unsigned long fallback)
{
    if (text == NULL || *text == '\0')
        return fallback;
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
        if (*text == '\0')
            return fallback;
    }
    unsigned long value = 0;
    for (; *text != '\0'; ++text) {
        unsigned digit;
        if (*text >= '0' && *text <= '9')
            digit = (unsigned)(*text - '0');
        else if (base == 16 && *text >= 'a' && *text <= 'f')
            digit = (unsigned)(*text - 'a' + 10);
        else if (base == 16 && *text >= 'A' && *text <= 'F')
            digit = (unsigned)(*text - 'A' + 10);
        else
            return fallback;
        value = value * base + digit;
    }
    return value;
}

/* ------------------------------------------------------------------------ */
/* Mapped devices and descriptors */

enum { MAX_DEVICES = 64, DEVICE_NAME = 64, MAX_FD = 65536 };

struct device {
    char name[DEVICE_NAME]; /* the device path as the program named it */
    int word;               /* the modem-control word */
    int serial_flags;       /* the flags TIOCGSERIAL gives */
    int descriptors;        /* open descriptors of this process on it */
};

static struct device devices[MAX_DEVICES];
/* Per descriptor: 0 when not mapped, else 1 + index into devices. The hot
 * paths (read, write) only look here. */
static unsigned char fd_device[MAX_FD];

static struct device *device_of(int fd)
{
    if (fd < 0 || fd >= MAX_FD || fd_device[fd] == 0)
        return NULL;
    return &devices[fd_device[fd] - 1];
}

/* Finds the target of `path` in KESTRUP_RIG_MAP. An entry DEV=TARGET maps
 * DEV alone; an entry DIR/=TARGET (its name ends in a slash) maps DIR and
 * every path beneath it onto the same path beneath TARGET, as it is there:
 * a link stays a link. An exact entry comes before a tree, a deeper tree
 * before a shallower one. Result: 1 with the target copied into `target`
 * (possibly empty), 0 when the path is not mapped, -1 (ENAMETOOLONG) when
 * the target does not fit. */
static int mapped_target(const char *path, char *target, size_t cap)
{
    const char *map = getenv("KESTRUP_RIG_MAP");
    if (map == NULL || path == NULL)
        return 0;
    const size_t path_len = strlen(path);
    const char *tree = NULL; /* the best tree entry so far: its target, its length, its depth */
    size_t tree_target_len = 0;
    size_t tree_dir_len = 0;
    const char *entry = map;
    while (*entry != '\0') {
        const char *end = strchr(entry, ',');
        if (end == NULL)
            end = entry + strlen(entry);
        const char *equals = memchr(entry, '=', (size_t)(end - entry));
        if (equals != NULL) {
            const size_t name_len = (size_t)(equals - entry);
            if (name_len == path_len && memcmp(entry, path, path_len) == 0) {
                size_t len = (size_t)(end - equals - 1);
                if (len >= cap) {
                    errno = ENAMETOOLONG;
                    return -1;
                }
                memcpy(target, equals + 1, len);
                target[len] = '\0';
                return 1;
            }
            /* A tree: DIR/ matches DIR and DIR/... */
            if (name_len > 1 && entry[name_len - 1] == '/') {
                const size_t dir_len = name_len - 1;
                if (path_len >= dir_len && memcmp(entry, path, dir_len) == 0 &&
                    (path[dir_len] == '\0' || path[dir_len] == '/') && dir_len > tree_dir_len) {
                    tree = equals + 1;
                    tree_target_len = (size_t)(end - tree);
                    tree_dir_len = dir_len;
                }
            }
        }
        entry = (*end == ',') ? end + 1 : end;
    }
    if (tree == NULL)
        return 0;
    /* TARGET/ and TARGET both name the tree's top. */
    while (tree_target_len > 1 && tree[tree_target_len - 1] == '/')
        --tree_target_len;
    const char *rest = path + tree_dir_len;
    if (tree_target_len + strlen(rest) >= cap) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(target, tree, tree_target_len);
    target[tree_target_len] = '\0';
    put_text(target, tree_target_len, cap, rest);
    return 1;
}

/* Serial device names of the kind the tool's port table holds, udev's
 * stable names for them, and the kernel's tty attributes. While a map is
 * set, those that are not mapped do not exist: a test can never reach the
 * machine's own ports (here /dev/ttyS0 is the console) nor learn anything
 * from its own adapters and UARTs, and what "exists" is the same on every
 * machine. */
static int guarded(const char *path)
{
    static const char *const families[] = {"/dev/ttyS",   "/dev/ttyUSB",  "/dev/ttyACM",
                                           "/dev/ttyAMA", "/dev/rfcomm", "/dev/ircomm",
                                           "/dev/cua",    "/dev/serial", "/sys/class/tty"};
    if (path == NULL || getenv("KESTRUP_RIG_MAP") == NULL)
        return 0;
    for (size_t i = 0; i < sizeof families / sizeof families[0]; ++i)
        if (strncmp(path, families[i], strlen(families[i])) == 0)
            return 1;
    return 0;
}

static unsigned long initial_word(void)
{
    return parse_number(getenv("KESTRUP_RIG_MODEM"), 0);
}

/* Ties `fd` to the device named `name`. A device with no descriptor open in
 * this process starts again from KESTRUP_RIG_MODEM, so each test case gets
 * the lines it asked for. */
static int attach(int fd, const char *name)
{
    if (fd < 0 || fd >= MAX_FD) {
        complain("descriptor out of range for ", name);
        return -1;
    }
    struct device *chosen = NULL;
    for (int i = 0; i < MAX_DEVICES && chosen == NULL; ++i)
        if (devices[i].name[0] != '\0' && strcmp(devices[i].name, name) == 0)
            chosen = &devices[i];
    for (int i = 0; i < MAX_DEVICES && chosen == NULL; ++i)
        if (devices[i].descriptors == 0) {
            chosen = &devices[i];
            put_text(chosen->name, 0, sizeof chosen->name, name);
        }
    if (chosen == NULL) {
        complain("too many mapped devices at once: ", name);
        return -1;
    }
    if (chosen->descriptors == 0) {
        chosen->word = (int)initial_word();
        chosen->serial_flags = (int)parse_number(getenv("KESTRUP_RIG_SERIAL_FLAGS"), 0);
    }
    chosen->descriptors++;
    fd_device[fd] = (unsigned char)(chosen - devices + 1);
    return 0;
}

static void detach(int fd)
{
    struct device *dev = device_of(fd);
    if (dev == NULL)
        return;
    fd_device[fd] = 0;
    if (dev->descriptors > 0)
        dev->descriptors--;
}

/* ------------------------------------------------------------------------ */
/* Call counting and fault rules */

enum call {
    CALL_OPEN,
    CALL_FLOCK,
    CALL_TCGETATTR,
    CALL_TCSETATTR,
    CALL_TCFLUSH,
    CALL_TIOCMGET,
    CALL_TIOCMSET,
    CALL_READ,
    CALL_WRITE,
    CALL_TIOCGSERIAL,
    CALL_TIOCSSERIAL,
    CALL_SYSFS_READ,
    CALL_SYSFS_WRITE,
    CALL_TCSETATTR_IGNORED, /* succeeds, changing nothing: a driver that keeps its own */
    CALL_KINDS
};

static const char *const call_names[CALL_KINDS] = {
    "open",     "flock",    "tcgetattr",   "tcsetattr",    "tcflush",
    "tiocmget", "tiocmset", "read",        "write",        "tiocgserial",
    "tiocsserial", "sysfs_read", "sysfs_write", "tcsetattr_ignored",
};

struct rule {
    enum call call;
    unsigned long from, to; /* 1-based, inclusive */
    int error;
};

enum { MAX_RULES = 64, RULES_TEXT = 2048 };

static struct rule rules[MAX_RULES];
static int rule_count;
static char rules_seen[RULES_TEXT]; /* the KESTRUP_RIG_FAIL text parsed last */
static int rules_set;              /* whether it was set at all */
static unsigned long calls[CALL_KINDS];

struct error_name {
    const char *name;
    int value;
};

static const struct error_name error_names[] = {
    {"EIO", EIO},         {"EAGAIN", EAGAIN},   {"EWOULDBLOCK", EWOULDBLOCK},
    {"EACCES", EACCES},   {"EBUSY", EBUSY},     {"ENOENT", ENOENT},
    {"EPERM", EPERM},     {"EINTR", EINTR},     {"ENXIO", ENXIO},
    {"ENODEV", ENODEV},   {"ENOTTY", ENOTTY},   {"EINVAL", EINVAL},
    {"EBADF", EBADF},     {"ENOSPC", ENOSPC},   {"EPIPE", EPIPE},
    {"ETIMEDOUT", ETIMEDOUT}, {"EROFS", EROFS}, {"EMFILE", EMFILE},
    {"ENFILE", ENFILE},   {"ENOMEM", ENOMEM},   {"ENOLCK", ENOLCK},
    {"EFAULT", EFAULT},   {"EHOSTDOWN", EHOSTDOWN}, {"ECONNRESET", ECONNRESET},
};

static int parse_error(const char *text, size_t len, int *error)
{
    for (size_t i = 0; i < sizeof error_names / sizeof error_names[0]; ++i)
        if (strlen(error_names[i].name) == len && memcmp(error_names[i].name, text, len) == 0) {
            *error = error_names[i].value;
            return 1;
        }
    return 0;
}

static int parse_count(const char *text, size_t len, unsigned long *value)
{
    if (len == 0)
        return 0;
    unsigned long v = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        v = v * 10 + (unsigned long)(text[i] - '0');
    }
    *value = v;
    return 1;
}

/* One rule, NAME[:FROM[-TO]][:ERRNO], in text[0..len). */
static int parse_rule(const char *text, size_t len, struct rule *out)
{
    const char *end = text + len;
    const char *field_end = memchr(text, ':', len);
    if (field_end == NULL)
        field_end = end;

    int found = 0;
    for (int c = 0; c < CALL_KINDS && !found; ++c)
        if (strlen(call_names[c]) == (size_t)(field_end - text) &&
            memcmp(call_names[c], text, (size_t)(field_end - text)) == 0) {
            out->call = (enum call)c;
            found = 1;
        }
    if (!found)
        return 0;
    out->from = 1;
    out->to = (unsigned long)-1;
    out->error = EIO;

    const char *field = field_end;
    int fields = 0;
    while (field < end) {
        ++field; /* past ':' */
        field_end = memchr(field, ':', (size_t)(end - field));
        if (field_end == NULL)
            field_end = end;
        const size_t flen = (size_t)(field_end - field);
        if (++fields > 2 || flen == 0)
            return 0;
        if (field[0] >= '0' && field[0] <= '9') {
            if (fields != 1)
                return 0; /* the range comes before the error */
            const char *dash = memchr(field, '-', flen);
            if (dash == NULL) {
                if (!parse_count(field, flen, &out->from))
                    return 0;
                out->to = out->from;
            } else {
                if (!parse_count(field, (size_t)(dash - field), &out->from))
                    return 0;
                const size_t tail = (size_t)(field_end - dash - 1);
                if (tail != 0 && !parse_count(dash + 1, tail, &out->to))
                    return 0;
            }
            if (out->from == 0 || out->to < out->from)
                return 0;
        } else if (!parse_error(field, flen, &out->error)) {
            return 0;
        }
        field = field_end;
    }
    return 1;
}

static void parse_rules(const char *text)
{
    rule_count = 0;
    const char *rule = text;
    while (*rule != '\0') {
        const char *end = strchr(rule, ',');
        if (end == NULL)
            end = rule + strlen(rule);
        if (end != rule) {
            if (rule_count == MAX_RULES) {
                complain("too many rules in KESTRUP_RIG_FAIL: ", text);
                return;
            }
            if (parse_rule(rule, (size_t)(end - rule), &rules[rule_count]))
                ++rule_count;
            else
                complain("ignoring bad rule in KESTRUP_RIG_FAIL: ", text);
        }
        rule = (*end == ',') ? end + 1 : end;
    }
}

/* Counting restarts whenever the rules change, so each set of rules numbers
 * its calls from 1. */
static void refresh_rules(void)
{
    const char *text = getenv("KESTRUP_RIG_FAIL");
    if (text == NULL) {
        if (rules_set) {
            rules_set = 0;
            rule_count = 0;
            rules_seen[0] = '\0';
            memset(calls, 0, sizeof calls);
        }
        return;
    }
    if (rules_set && strncmp(text, rules_seen, sizeof rules_seen) == 0)
        return;
    rules_set = 1;
    put_text(rules_seen, 0, sizeof rules_seen, text);
    memset(calls, 0, sizeof calls);
    parse_rules(text);
}

/* Counts one call of `kind` on a mapped path or descriptor. Result: 0 to go
 * on, or the errno it must fail with. */
static int fault(enum call kind)
{
    refresh_rules();
    const unsigned long n = ++calls[kind];
    for (int i = 0; i < rule_count; ++i)
        if (rules[i].call == kind && n >= rules[i].from && n <= rules[i].to)
            return rules[i].error;
    return 0;
}

unsigned long kestrup_rig_calls(const char *name)
{
    refresh_rules();
    for (int c = 0; c < CALL_KINDS; ++c)
        if (strcmp(call_names[c], name) == 0)
            return calls[c];
    return 0;
}

static int have_serial_flags;

void kestrup_rig_reset(void)
{
    refresh_rules();
    memset(calls, 0, sizeof calls);
    have_serial_flags = 0;
}

#define FAIL_WITH(code)                                                       \
    do {                                                                      \
        errno = (code);                                                       \
        return -1;                                                            \
    } while (0)

/* ------------------------------------------------------------------------ */
/* open and friends */

static int is_directory_open(int flags)
{
#ifdef O_TMPFILE
    return (flags & O_TMPFILE) == O_TMPFILE;
#else
    (void)flags;
    return 0;
#endif
}

static int mode_of(int flags, va_list args)
{
    return ((flags & O_CREAT) != 0 || is_directory_open(flags)) ? va_arg(args, int) : 0;
}

static int under_sys(const char *path)
{
    return path != NULL && strncmp(path, "/sys", 4) == 0 && (path[4] == '/' || path[4] == '\0');
}

static int opens_for_writing(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

/* A mapped /sys path is a driver attribute played by a plain file: its
 * opens are counted apart from the device's (sysfs_read, sysfs_write) and
 * its descriptor is not a device's. */
static int open_attribute(int dirfd, const char *target, int flags, int mode, int use_at,
                          int large)
{
    const int error = fault(opens_for_writing(flags) ? CALL_SYSFS_WRITE : CALL_SYSFS_READ);
    if (error != 0)
        FAIL_WITH(error);
    if (target[0] == '\0')
        FAIL_WITH(ENOENT);
    if (use_at)
        return (large ? real_openat64 : real_openat)(dirfd, target, flags, mode);
    return (large ? real_open64 : real_open)(target, flags, mode);
}

/* Result: -2 when the path is not mapped (the caller goes on to libc),
 * otherwise what the open of the mapped device gives. */
static int open_mapped(int dirfd, const char *path, int flags, int mode, int use_at,
                       int large)
{
    char target[4096];
    const int mapped = mapped_target(path, target, sizeof target);
    if (mapped < 0)
        return -1;
    if (mapped == 0) {
        if (guarded(path))
            FAIL_WITH(ENOENT);
        /* The machine's own drivers are never written by a test. */
        if (under_sys(path) && opens_for_writing(flags))
            FAIL_WITH(EACCES);
        return -2;
    }
    if (under_sys(path))
        return open_attribute(dirfd, target, flags, mode, use_at, large);
    const int error = fault(CALL_OPEN);
    if (error != 0)
        FAIL_WITH(error);
    /* Device nodes are never created: a missing target is a missing device. */
    flags &= ~(O_CREAT | O_EXCL | O_TRUNC);
    if (target[0] == '\0')
        FAIL_WITH(ENOENT);
    int fd;
    if (use_at)
        fd = (large ? real_openat64 : real_openat)(dirfd, target, flags, mode);
    else
        fd = (large ? real_open64 : real_open)(target, flags, mode);
    if (fd >= 0 && attach(fd, path) != 0) {
        real_close(fd);
        FAIL_WITH(EMFILE);
    }
    return fd;
}

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = mode_of(flags, args);
    va_end(args);
    READY();
    const int fd = open_mapped(AT_FDCWD, path, flags, mode, 0, 0);
    return fd != -2 ? fd : real_open(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = mode_of(flags, args);
    va_end(args);
    READY();
    const int fd = open_mapped(AT_FDCWD, path, flags, mode, 0, 1);
    return fd != -2 ? fd : real_open64(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = mode_of(flags, args);
    va_end(args);
    READY();
    const int fd = open_mapped(dirfd, path, flags, mode, 1, 0);
    return fd != -2 ? fd : real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = mode_of(flags, args);
    va_end(args);
    READY();
    const int fd = open_mapped(dirfd, path, flags, mode, 1, 1);
    return fd != -2 ? fd : real_openat64(dirfd, path, flags, mode);
}

int __open_2(const char *path, int flags) { return open(path, flags); }
int __open64_2(const char *path, int flags) { return open64(path, flags); }
int __openat_2(int dirfd, const char *path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char *path, int flags)
{
    return openat64(dirfd, path, flags);
}

int close(int fd)
{
    READY();
    detach(fd); /* Linux frees the number even when close reports an error */
    return real_close(fd);
}

/* A copy of a mapped descriptor is mapped to the same device. */
static int copy_mapping(int from, int to)
{
    struct device *dev = device_of(from);
    if (dev == NULL || to < 0)
        return to;
    if (to >= MAX_FD) {
        complain("descriptor out of range for ", dev->name);
        return to;
    }
    dev->descriptors++;
    fd_device[to] = (unsigned char)(dev - devices + 1);
    return to;
}

int dup(int fd)
{
    READY();
    return copy_mapping(fd, real_dup(fd));
}

int dup2(int fd, int to)
{
    READY();
    if (fd == to)
        return real_dup2(fd, to);
    const int result = real_dup2(fd, to);
    if (result >= 0) {
        detach(to);
        copy_mapping(fd, result);
    }
    return result;
}

int dup3(int fd, int to, int flags)
{
    READY();
    const int result = real_dup3(fd, to, flags);
    if (result >= 0) {
        detach(to);
        copy_mapping(fd, result);
    }
    return result;
}

/* ------------------------------------------------------------------------ */
/* Modem-control lines */

static void log_change(const struct device *dev, const char *op)
{
    const char *path = getenv("KESTRUP_RIG_MODEM_LOG");
    if (path == NULL || *path == '\0')
        return;
    char line[160];
    size_t at = put_unsigned(line, 0, sizeof line, (unsigned long)getpid(), 10);
    at = put_text(line, at, sizeof line, " ");
    at = put_text(line, at, sizeof line, dev->name);
    at = put_text(line, at, sizeof line, " ");
    at = put_text(line, at, sizeof line, op);
    at = put_text(line, at, sizeof line, " 0x");
    at = put_unsigned(line, at, sizeof line, (unsigned long)(unsigned)dev->word, 16);
    at = put_text(line, at, sizeof line, "\n");

    const int saved = errno;
    /* One write on an O_APPEND descriptor keeps lines of several processes
     * whole. */
    const int fd = real_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (real_write(fd, line, at) != (ssize_t)at)
            complain("short write to ", path);
        real_close(fd);
    } else {
        complain("cannot open ", path);
    }
    errno = saved;
}

static int modem_request(struct device *dev, unsigned long request, int *arg)
{
    const enum call kind = request == TIOCMGET ? CALL_TIOCMGET : CALL_TIOCMSET;
    const int error = fault(kind);
    if (error != 0)
        FAIL_WITH(error);
    if (arg == NULL)
        FAIL_WITH(EFAULT);
    switch (request) {
    case TIOCMGET:
        *arg = dev->word;
        return 0;
    case TIOCMSET:
        dev->word = *arg;
        log_change(dev, "set");
        return 0;
    case TIOCMBIS:
        dev->word |= *arg;
        log_change(dev, "bis");
        return 0;
    default: /* TIOCMBIC */
        dev->word &= ~*arg;
        log_change(dev, "bic");
        return 0;
    }
}

/* A serial driver's flags: TIOCSSERIAL keeps the bits of
 * KESTRUP_RIG_SERIAL_KEEP (default all), as a driver keeps those it knows. */
static int last_serial_flags;

static int serial_request(struct device *dev, unsigned long request, struct serial_struct *serial)
{
    const int error = fault(request == TIOCGSERIAL ? CALL_TIOCGSERIAL : CALL_TIOCSSERIAL);
    if (error != 0)
        FAIL_WITH(error);
    if (serial == NULL)
        FAIL_WITH(EFAULT);
    if (request == TIOCGSERIAL) {
        memset(serial, 0, sizeof *serial);
        serial->flags = dev->serial_flags;
        serial->baud_base = 24000000 / 16;
        return 0;
    }
    const unsigned long keep = parse_number(getenv("KESTRUP_RIG_SERIAL_KEEP"), (unsigned long)-1);
    dev->serial_flags = (int)((unsigned long)(unsigned)serial->flags & keep);
    last_serial_flags = serial->flags;
    have_serial_flags = 1;
    return 0;
}

int kestrup_rig_last_serial_flags(int *flags)
{
    if (!have_serial_flags)
        return 0;
    *flags = last_serial_flags;
    return 1;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    READY();
    struct device *dev = device_of(fd);
    if (dev != NULL && (request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS ||
                        request == TIOCMBIC))
        return modem_request(dev, request, arg);
    if (dev != NULL && (request == TIOCGSERIAL || request == TIOCSSERIAL))
        return serial_request(dev, request, arg);
    return real_ioctl(fd, request, arg);
}

/* ------------------------------------------------------------------------ */
/* Locks, terminal attributes, bytes */

int flock(int fd, int operation)
{
    READY();
    if (device_of(fd) != NULL) {
        const int error = fault(CALL_FLOCK);
        if (error != 0)
            FAIL_WITH(error);
    }
    return real_flock(fd, operation);
}

/* glibc's terminal calls issue their ioctls directly, so they are caught by
 * name rather than through ioctl(). */
int tcgetattr(int fd, struct termios *settings)
{
    READY();
    if (device_of(fd) != NULL) {
        const int error = fault(CALL_TCGETATTR);
        if (error != 0)
            FAIL_WITH(error);
    }
    return real_tcgetattr(fd, settings);
}

/* A pty stores only part of what it is given (it forces CS8 and drops
 * PARENB), so the request itself is kept for tests to look at. */
static struct termios last_request;
static int have_request;

int tcsetattr(int fd, int when, const struct termios *settings)
{
    READY();
    if (device_of(fd) == NULL)
        return real_tcsetattr(fd, when, settings);
    const int error = fault(CALL_TCSETATTR);
    if (error != 0)
        FAIL_WITH(error);
    if (fault(CALL_TCSETATTR_IGNORED) != 0)
        return 0;
    const int result = real_tcsetattr(fd, when, settings);
    if (result == 0 && settings != NULL) {
        last_request = *settings;
        have_request = 1;
    }
    return result;
}

int kestrup_rig_last_settings(struct termios *settings)
{
    if (!have_request)
        return 0;
    *settings = last_request;
    return 1;
}

int tcflush(int fd, int queue)
{
    READY();
    if (device_of(fd) != NULL) {
        const int error = fault(CALL_TCFLUSH);
        if (error != 0)
            FAIL_WITH(error);
    }
    return real_tcflush(fd, queue);
}

ssize_t read(int fd, void *buf, size_t count)
{
    if (fd >= 0 && fd < MAX_FD && fd_device[fd] != 0) {
        const int error = fault(CALL_READ);
        if (error != 0)
            FAIL_WITH(error);
    }
    READY();
    return real_read(fd, buf, count);
}

ssize_t write(int fd, const void *buf, size_t count)
{
    if (fd >= 0 && fd < MAX_FD && fd_device[fd] != 0) {
        const int error = fault(CALL_WRITE);
        if (error != 0)
            FAIL_WITH(error);
    }
    READY();
    return real_write(fd, buf, count);
}

/* ------------------------------------------------------------------------ */
/* Fast time */

/* With KESTRUP_RIG_SLEEP_MS=M a second of the program's lasts M ms: its
 * sleeps and the time-outs of its waits on mapped ports are scaled, and its
 * monotonic clock is moved on by what each shortened wait left out, so a
 * wait measured against that clock ends when the program meant it to, by
 * its own reckoning. Outside the waits the clock runs as the machine's. */

static const unsigned long never_set = (unsigned long)-1;

static unsigned long ms_per_second(void)
{
    return parse_number(getenv("KESTRUP_RIG_SLEEP_MS"), never_set);
}

/* What the shortened waits left out, added to CLOCK_MONOTONIC. It only
 * grows, also when the variable goes away, so the clock never steps back. */
static uint64_t moved_ns;

static uint64_t real_monotonic_ns(void)
{
    struct timespec now = {0, 0};
    READY();
    real_clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

int clock_gettime(clockid_t clock, struct timespec *now)
{
    READY();
    const int result = real_clock_gettime(clock, now);
    if (result == 0 && clock == CLOCK_MONOTONIC && moved_ns != 0) {
        const uint64_t ns = (uint64_t)now->tv_sec * 1000000000u + (uint64_t)now->tv_nsec + moved_ns;
        now->tv_sec = (time_t)(ns / 1000000000u);
        now->tv_nsec = (long)(ns % 1000000000u);
    }
    return result;
}

/* `asked_ns` of the program's time in the machine's, at `ms` per second. */
static uint64_t scaled(uint64_t asked_ns, unsigned long ms)
{
    return asked_ns / 1000u * ms;
}

/* After a shortened wait that asked for `asked_ns` and took `took_ns` of
 * the machine's time: to the program, it took its whole time when it ran
 * out (`timed_out`), else as long as the scale makes of what it took. */
static void move_clock(uint64_t asked_ns, uint64_t took_ns, int timed_out, unsigned long ms)
{
    uint64_t seen_ns = asked_ns;
    if (!timed_out && ms != 0 && took_ns / ms * 1000u < asked_ns)
        seen_ns = took_ns / ms * 1000u;
    if (!timed_out && ms == 0)
        seen_ns = 0;
    if (seen_ns > took_ns)
        moved_ns += seen_ns - took_ns;
}

unsigned int sleep(unsigned int seconds)
{
    READY();
    const unsigned long ms = ms_per_second();
    if (ms == never_set)
        return real_sleep(seconds);
    const uint64_t asked_ns = (uint64_t)seconds * 1000000000u;
    if (seconds == 0 || ms == 0) {
        move_clock(asked_ns, 0, 1, ms);
        return 0;
    }
    const uint64_t unit_ns = (uint64_t)ms * 1000000u;
    const uint64_t total_ns = unit_ns * seconds;
    struct timespec want = {(time_t)(total_ns / 1000000000u), (long)(total_ns % 1000000000u)};
    struct timespec left = {0, 0};
    const uint64_t began = real_monotonic_ns();
    const int cut = nanosleep(&want, &left) != 0;
    move_clock(asked_ns, real_monotonic_ns() - began, !cut, ms);
    if (!cut)
        return 0;
    /* Interrupted: report the unslept part in the caller's seconds, rounded
     * up, as sleep() itself does. */
    const uint64_t left_ns = (uint64_t)left.tv_sec * 1000000000u + (uint64_t)left.tv_nsec;
    const uint64_t unslept = (left_ns + unit_ns - 1) / unit_ns;
    return unslept > seconds ? seconds : (unsigned int)unslept;
}

/* A wait the scale applies to: a sleep on no descriptor (the tool's
 * stop-aware pauses), or a wait that includes a mapped port. */
static int scaled_wait(const struct pollfd *fds, nfds_t count)
{
    if (count == 0)
        return 1;
    for (nfds_t i = 0; i < count; ++i)
        if (device_of(fds[i].fd) != NULL)
            return 1;
    return 0;
}

/* The printer at the far end runs on the machine's time, not the program's:
 * on a loaded machine its answer can take tens of milliseconds to come. A
 * wait for what a mapped port reads is never shortened below this, so that
 * lag is not taken for a printer's silence; a silence the test means still
 * ends, a little later in the machine's time and on time in the program's. */
static const uint64_t peer_lag_ns = 500000000u;

static int reads_a_port(const struct pollfd *fds, nfds_t count)
{
    for (nfds_t i = 0; i < count; ++i)
        if ((fds[i].events & POLLIN) != 0 && device_of(fds[i].fd) != NULL)
            return 1;
    return 0;
}

/* Both poll() and ppoll() come here when scaled: the time-out shortened,
 * the signal mask passed on untouched, the clock moved afterwards. */
static int scaled_ppoll(struct pollfd *fds, nfds_t count, uint64_t asked_ns, const sigset_t *mask,
                        unsigned long ms)
{
    uint64_t wait_ns = scaled(asked_ns, ms);
    if (wait_ns < peer_lag_ns && reads_a_port(fds, count))
        wait_ns = asked_ns < peer_lag_ns ? asked_ns : peer_lag_ns;
    const struct timespec wait = {(time_t)(wait_ns / 1000000000u), (long)(wait_ns % 1000000000u)};
    const uint64_t began = real_monotonic_ns();
    const int result = real_ppoll(fds, count, &wait, mask);
    move_clock(asked_ns, real_monotonic_ns() - began, result == 0, ms);
    return result;
}

int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout, const sigset_t *mask)
{
    READY();
    const unsigned long ms = ms_per_second();
    if (timeout == NULL || ms == never_set || !scaled_wait(fds, count))
        return real_ppoll(fds, count, timeout, mask);
    const uint64_t asked_ns = (uint64_t)timeout->tv_sec * 1000000000u + (uint64_t)timeout->tv_nsec;
    return scaled_ppoll(fds, count, asked_ns, mask, ms);
}

int poll(struct pollfd *fds, nfds_t count, int timeout_ms)
{
    READY();
    const unsigned long ms = ms_per_second();
    if (timeout_ms <= 0 || ms == never_set || !scaled_wait(fds, count)) {
        const struct timespec exact = {timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000L};
        return real_ppoll(fds, count, timeout_ms < 0 ? NULL : &exact, NULL);
    }
    return scaled_ppoll(fds, count, (uint64_t)timeout_ms * 1000000u, NULL, ms);
}

/* ------------------------------------------------------------------------ */
/* Looking at device paths without opening them */

/* Result: -2 when `path` is neither mapped nor guarded (the caller goes on
 * to libc); -1 with errno for a guarded or missing one; otherwise 0 with the
 * mapped target in `target`. */
static int seen_path(const char *path, char *target, size_t cap)
{
    const int mapped = mapped_target(path, target, cap);
    if (mapped < 0)
        return -1;
    if (mapped == 0) {
        if (guarded(path)) {
            errno = ENOENT;
            return -1;
        }
        return -2;
    }
    if (target[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

int stat(const char *path, struct stat *info)
{
    char target[4096];
    const int seen = seen_path(path, target, sizeof target);
    if (seen == -1)
        return -1;
    static int (*real)(const char *, struct stat *);
    RESOLVE(real, "stat");
    return real(seen == 0 ? target : path, info);
}

int stat64(const char *path, struct stat64 *info)
{
    char target[4096];
    const int seen = seen_path(path, target, sizeof target);
    if (seen == -1)
        return -1;
    static int (*real)(const char *, struct stat64 *);
    RESOLVE(real, "stat64");
    return real(seen == 0 ? target : path, info);
}

int lstat(const char *path, struct stat *info)
{
    char target[4096];
    const int seen = seen_path(path, target, sizeof target);
    if (seen == -1)
        return -1;
    static int (*real)(const char *, struct stat *);
    RESOLVE(real, "lstat");
    return real(seen == 0 ? target : path, info);
}

int lstat64(const char *path, struct stat64 *info)
{
    char target[4096];
    const int seen = seen_path(path, target, sizeof target);
    if (seen == -1)
        return -1;
    static int (*real)(const char *, struct stat64 *);
    RESOLVE(real, "lstat64");
    return real(seen == 0 ? target : path, info);
}

int fstatat(int dirfd, const char *path, struct stat *info, int flags)
{
    char target[4096];
    const int seen = seen_path(path, target, sizeof target);
    if (seen == -1)
        return -1;
    static int (*real)(int, const char *, struct stat *, int);
    RESOLVE(real, "fstatat");
    return real(dirfd, seen == 0 ? target : path, info, flags);
}

int fstatat64(int dirfd, const char *path, struct stat64 *info, int flags)
{
    char target[4096];
    const int seen = seen_path(path, target, sizeof target);
    if (seen == -1)
        return -1;
    static int (*real)(int, const char *, struct stat64 *, int);
    RESOLVE(real, "fstatat64");
    return real(dirfd, seen == 0 ? target : path, info, flags);
}

int access(const char *path, int mode)
{
    char target[4096];
    const int seen = seen_path(path, target, sizeof target);
    if (seen == -1)
        return -1;
    static int (*real)(const char *, int);
    RESOLVE(real, "access");
    return real(seen == 0 ? target : path, mode);
}

int faccessat(int dirfd, const char *path, int mode, int flags)
{
    char target[4096];
    const int seen = seen_path(path, target, sizeof target);
    if (seen == -1)
        return -1;
    static int (*real)(int, const char *, int, int);
    RESOLVE(real, "faccessat");
    return real(dirfd, seen == 0 ? target : path, mode, flags);
}

/* Links and directories: what a program that resolves a stable device name
 * itself (udev's /dev/serial/by-id/NAME) or lists a directory of them looks
 * at. A mapped tree shows its target's links as links. */

ssize_t readlink(const char *path, char *buf, size_t size)
{
    char target[4096];
    const int seen = seen_path(path, target, sizeof target);
    if (seen == -1)
        return -1;
    static ssize_t (*real)(const char *, char *, size_t);
    RESOLVE(real, "readlink");
    return real(seen == 0 ? target : path, buf, size);
}

ssize_t readlinkat(int dirfd, const char *path, char *buf, size_t size)
{
    char target[4096];
    const int seen = seen_path(path, target, sizeof target);
    if (seen == -1)
        return -1;
    static ssize_t (*real)(int, const char *, char *, size_t);
    RESOLVE(real, "readlinkat");
    return real(dirfd, seen == 0 ? target : path, buf, size);
}

ssize_t __readlink_chk(const char *path, char *buf, size_t size, size_t buf_size)
{
    if (size > buf_size)
        abort(); /* what the fortified libc does: the buffer is smaller than asked */
    return readlink(path, buf, size);
}

ssize_t __readlinkat_chk(int dirfd, const char *path, char *buf, size_t size, size_t buf_size)
{
    if (size > buf_size)
        abort();
    return readlinkat(dirfd, path, buf, size);
}

DIR *opendir(const char *path)
{
    char target[4096];
    const int seen = seen_path(path, target, sizeof target);
    if (seen == -1)
        return NULL;
    static DIR *(*real)(const char *);
    RESOLVE(real, "opendir");
    return real(seen == 0 ? target : path);
}
