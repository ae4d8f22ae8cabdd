#!/usr/bin/env python3
"""Runs a command where the programs of another architecture run as if they
were the machine's own: in a user and mount namespace of its own, whose
binfmt_misc (one per user namespace since Linux 6.7) hands ARM's programs to
qemu-user. A test that starts the tool, the backend, the printer emulator or
the rig's helpers by their path then starts the arm64 or armhf build of
them, and the rig, preloaded, is the target's too.

Nothing of the machine changes: its own binfmt_misc is never mounted or
written, and the namespace goes with the command. The command keeps the
machine's users (the whole range is mapped onto itself), so root stays root
for the files a test makes and a case that drops to a user still can.

    tests/arch/foreign_exec.py COMMAND [ARG]...

Exit status: the command's; 77 when the namespace or qemu-user cannot be had
(the reason on stderr)."""
import ctypes
import os
import shutil
import sys

CLONE_NEWUSER = 0x10000000
CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
BINFMT = "/proc/sys/fs/binfmt_misc"

# binfmt_misc's magic and mask for each ELF machine: the header up to
# e_machine, the type either executable or shared object (PIE).
MACHINES = {
    "aarch64": (b"\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00",
                b"\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"),
    "arm": (b"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00",
            b"\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"),
}


def escaped(data):
    return "".join(f"\\x{b:02x}" for b in data)


def fail(reason):
    print(f"foreign_exec: {reason}", file=sys.stderr)
    sys.exit(77)


def child(ready_w, go_r, argv):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
        os.write(ready_w, b"n")
        fail(f"no user namespace: {os.strerror(ctypes.get_errno())}")
    os.write(ready_w, b"y")
    if os.read(go_r, 1) != b"y":
        os._exit(77)
    # Mounts made here stay here.
    if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        fail(f"cannot make the mounts private: {os.strerror(ctypes.get_errno())}")
    if libc.mount(b"binfmt_misc", BINFMT.encode(), b"binfmt_misc", 0, None) != 0:
        fail(f"no binfmt_misc of the namespace's own (Linux 6.7 or later): "
             f"{os.strerror(ctypes.get_errno())}")
    for machine, (magic, mask) in MACHINES.items():
        qemu = shutil.which(f"qemu-{machine}-static")
        if qemu is None:
            continue
        # F: the interpreter is opened now, so it is found from any mount
        # namespace and any root a test may chroot into. P: the program gets
        # the argv[0] it was started with (the backend reads its URI there).
        rule = f":kestrup-{machine}:M::{escaped(magic)}:{escaped(mask)}:{qemu}:PF"
        with open(f"{BINFMT}/register", "w") as register:
            register.write(rule)
    os.execvp(argv[0], argv)


def main():
    argv = sys.argv[1:]
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        fail("must run as root (the namespace maps every user of the machine)")
    ready_r, ready_w = os.pipe()
    go_r, go_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(ready_r)
        os.close(go_w)
        child(ready_w, go_r, argv)
    os.close(ready_w)
    os.close(go_r)
    ok = os.read(ready_r, 1) == b"y"
    if ok:
        try:
            for name in ("uid_map", "gid_map"):
                with open(f"/proc/{pid}/{name}", "w") as mapping:
                    mapping.write("0 0 4294967295\n")
            os.write(go_w, b"y")
        except OSError as error:
            print(f"foreign_exec: cannot map the users: {error}", file=sys.stderr)
            os.write(go_w, b"n")
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
