#!/usr/bin/python3
"""An FTP server for the fetch library's tests: pyftpdlib on 127.0.0.1 on a
port the system picks (printed as "PORT n" on standard output), one user
with a root folder, and switches that make it misbehave the ways a test
needs: a reply in place of a command, a delay, a dropped connection, a
passive reply naming another address, a final reply of its own, no rename
commands, an active mode that never connects."""
import argparse
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--perm", default="elradfmwMT")
    parser.add_argument("--log", help="file that gets every command line received")
    parser.add_argument("--reply", action="append", default=[],
                        help="CMD=TEXT: answer CMD with TEXT instead of acting on it")
    parser.add_argument("--delay", action="append", default=[],
                        help="CMD=SECONDS: wait before acting on CMD")
    parser.add_argument("--drop-on", action="append", default=[],
                        help="CMD: close the connection when CMD arrives")
    parser.add_argument("--drop-after-bytes", type=int, default=-1,
                        help="close both connections once an upload has sent this many bytes")
    parser.add_argument("--masquerade", help="address the passive reply names")
    parser.add_argument("--final", help="reply sent in place of 226 after a transfer")
    parser.add_argument("--no-rename", action="store_true")
    parser.add_argument("--no-active-connect", action="store_true")
    args = parser.parse_args()

    replies = dict(item.split("=", 1) for item in args.reply)
    delays = {k: float(v) for k, v in (item.split("=", 1) for item in args.delay)}
    drops = set(args.drop_on)
    log = open(args.log, "a", buffering=1) if args.log else None

    class Dtp(DTPHandler):
        received = 0

        def handle_read(self):
            super().handle_read()
            Dtp.received = self.tot_bytes_received
            if 0 <= args.drop_after_bytes <= self.tot_bytes_received:
                channel = self.cmd_channel
                self.close()
                channel.close()

        handle_read_event = handle_read

    class Handler(FTPHandler):
        dtp_handler = Dtp
        auth_failed_timeout = 0
        masquerade_address = args.masquerade
        proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
                      if not (args.no_rename and k in ("RNFR", "RNTO"))}

        def pre_process_command(self, line, cmd, arg):
            if log:
                log.write(line + "\n")
            if cmd in drops:
                self.close()
                return
            if cmd in delays:
                time.sleep(delays[cmd])
            if cmd in replies:
                self.respond(replies[cmd])
                return
            super().pre_process_command(line, cmd, arg)

        def respond(self, resp, *rest, **named):
            if args.final and resp.startswith("226"):
                resp = args.final
            super().respond(resp, *rest, **named)

        def ftp_PORT(self, line):
            if args.no_active_connect:
                self.respond("200 Active data connection established.")
                return
            super().ftp_PORT(line)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm=args.perm)
    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    sys.stdout.close()
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
