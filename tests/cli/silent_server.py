# A server on 127.0.0.1 that takes every connection and never answers:
# prints "PORT n" once it listens, and "accepted" on standard error for each
# connection it takes, whose bytes it reads and drops until it is stopped.
import socket
import sys
import threading


def drain(connection):
    with connection:
        while connection.recv(4096):
            pass


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print("PORT %d" % listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    print("accepted", file=sys.stderr, flush=True)
    threading.Thread(target=drain, args=(connection,), daemon=True).start()
