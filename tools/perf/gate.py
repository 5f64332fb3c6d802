"""Put between `perf record ... --` and the program (`python3 -I -S gate.py
SOCKET PROGRAM ARGS...`): connects to the Unix socket SOCKET, waits until
it is told to go, and becomes the program (one process, so that perf's
child is the program). The other side knows from the connection which
process it is (SO_PEERCRED), and so when the program ends. It reads and
never writes: a record of its writes holds none of the gate's."""

import os
import socket
import sys

with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as told:
    told.connect(sys.argv[1])
    told.recv(16)
os.execv(sys.argv[2], sys.argv[2:])
