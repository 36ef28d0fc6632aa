#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The process part of run-sandboxed: drops to USER, sets umask 077, loads the unit's seccomp
# filters (the allowed calls in SANDBOX_SYSCALLS) and runs the command.
# Usage: sandbox-exec.py USER COMMAND [ARGUMENTS...]
import errno
import os
import pwd
import sys

import seccomp

user, command = sys.argv[1], sys.argv[2:]

# SystemCallFilter=@system-service with SystemCallErrorNumber=EPERM.
allowed = seccomp.SyscallFilter(defaction=seccomp.ERRNO(errno.EPERM))
for name in os.environ.pop("SANDBOX_SYSCALLS").split():
    try:
        allowed.add_rule(seccomp.ALLOW, name)
    except (RuntimeError, ValueError, OSError):
        pass  # a name of another architecture

# RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX and MemoryDenyWriteExecute=yes.
restricted = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
other_families = [f for f in range(0, 46) if f not in (1, 2, 10)]
for family in other_families:
    restricted.add_rule(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket",
                        seccomp.Arg(0, seccomp.EQ, family))
restricted.add_rule(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket", seccomp.Arg(0, seccomp.GE, 46))
PROT_WRITE, PROT_EXEC, SHM_EXEC = 0x2, 0x4, 0o100000
restricted.add_rule(seccomp.ERRNO(errno.EPERM), "mmap",
                    seccomp.Arg(2, seccomp.MASKED_EQ, PROT_WRITE | PROT_EXEC, PROT_WRITE | PROT_EXEC))
for call in ("mprotect", "pkey_mprotect"):
    restricted.add_rule(seccomp.ERRNO(errno.EPERM), call,
                        seccomp.Arg(2, seccomp.MASKED_EQ, PROT_EXEC, PROT_EXEC))
restricted.add_rule(seccomp.ERRNO(errno.EPERM), "shmat",
                    seccomp.Arg(2, seccomp.MASKED_EQ, SHM_EXEC, SHM_EXEC))

account = pwd.getpwnam(user)
os.setgroups([])
os.setgid(account.pw_gid)
os.setuid(account.pw_uid)
os.umask(0o077)
os.environ["HOME"] = os.environ.get("SANDBOX_HOME", account.pw_dir)
restricted.load()
allowed.load()
os.execvp(command[0], command)
