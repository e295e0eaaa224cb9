#!/usr/bin/env python3
"""What one request costs the service manager daemon: its CPU time (user and system, from
/proc/<pid>/stat) per request, for requests that come one at a time (the client waits for
each answer) and for requests that come piled up (a thousand written at once), on a private
daemon with two registered services. The median of three runs of each.

    python3 bench/scm-request-cost.py [build/bin/vynscm]

Run as root (the daemon registers its services as root). The pace that scm/Bounds.h gives a
user who does not administer is set from these figures."""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

PILED = 1000


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/bin/vynscm"
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "scm.sock")
        daemon = subprocess.Popen([program, "serve", "--socket", path, "--db", os.path.join(scratch, "services.db")],
                                  stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if os.path.exists(path):
                    break
                time.sleep(0.05)
            measure(daemon.pid, path)
        finally:
            daemon.terminate()
            daemon.wait()


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(pid, path):
    connection = socket.socket(socket.AF_UNIX)
    connection.connect(path)
    answers = connection.makefile("rb")
    for name in ("VynGuard", "VynServ"):
        connection.sendall(f"CREATE {name} {name} 32 3 1 %2Fbin%2Ftrue LocalSystem\n".encode())
        answers.readline()

    def alone(line, lines, count):
        for _ in range(count):
            connection.sendall(line)
            for _ in range(lines):
                answers.readline()

    def piled(line, lines, count):
        for _ in range(count // PILED):
            connection.sendall(line * PILED)
            for _ in range(PILED * lines):
                answers.readline()

    requests = (("QUERY", b"QUERY VynServ\n", 1), ("CONTROL interrogate", b"CONTROL VynServ 4\n", 1),
                ("LIST of two", b"LIST\n", 3))
    for mode, send, count in (("one at a time", alone, 5000), ("piled up", piled, 20000)):
        for name, line, lines in requests:
            runs = []
            for _ in range(3):
                before = cpu_seconds(pid)
                send(line, lines, count)
                runs.append((cpu_seconds(pid) - before) / count * 1e6)
            print(f"{name:20} {mode:14} {statistics.median(runs):5.1f} us "
                  f"(runs {', '.join(f'{run:.1f}' for run in runs)})")


if __name__ == "__main__":
    main()
