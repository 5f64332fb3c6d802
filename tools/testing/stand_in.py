#!/usr/bin/python3
"""A stand-in for vlakna that breaks the rules in the way STAND_IN says:

  late-one  a "Vlakno 1" line after the closing line, otherwise a normal run
  hang      a normal run's output, then it never ends (and ignores ENTER)
  crash     thread lines, then it ends with status 3 before the closing line
  errors    a normal run that also writes a line to standard error

It writes its process id into STAND_IN_PIDS (one per line), so that a test
can see that a run killed at the time limit is gone.
"""

import os
import sys
import time

LINES = {
    "late-one": [
        "Vlakno 2",
        "Vlakno 1",
        "Vlakno 2",
        "Hlavni program: Vypocet VlaknoB skoncil.",
        "Vlakno 1",
    ],
    "hang": ["Vlakno 2", "Vlakno 1", "Vlakno 2", "Hlavni program: Vypocet VlaknoB skoncil."],
    "crash": ["Vlakno 2"] * 5000 + ["Vlakno 1", "Vlakno 2"],
    "errors": ["Vlakno 2", "Vlakno 1", "Vlakno 2", "Hlavni program: Vypocet VlaknoB skoncil."],
}

mode = os.environ["STAND_IN"]
with open(os.environ["STAND_IN_PIDS"], "a") as pids:
    print(os.getpid(), file=pids)
out = sys.stdout.buffer
if mode == "errors":
    os.write(2, b"stand-in: a word on standard error\n")
out.write(b"Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...\r\n")
for line in LINES[mode]:
    out.write(line.encode() + b"\r\n")
if mode == "crash":
    out.flush()
    os._exit(3)  # its last lines must still be read from a terminal it has left
out.write(b"Hlavni program: Stiskni ENTER pro ukonceni ...")
out.flush()
if mode == "hang":
    while True:
        time.sleep(60)
sys.stdin.readline()
