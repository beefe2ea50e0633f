#!/usr/bin/python3
"""An SMTP server for the delivery layer's tests: aiosmtpd on 127.0.0.1 on
a port the system picks (printed as "PORT n" on standard output). It saves
every message it takes as NNN.eml (the bytes as received) with NNN.env (the
envelope's sender, then one recipient a line), logs each command it gets
with whether TLS was on at that moment, and can offer STARTTLS, take one
login, and misbehave the ways a test needs: a reply in place of a command,
a dropped connection, a command never answered, a refusal of the message after its data."""
import argparse
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

COMMANDS = ["EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "RSET", "NOOP", "QUIT"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--save", required=True, help="folder for the messages taken")
    parser.add_argument("--log", required=True, help="file that gets a line per command")
    parser.add_argument("--cert", help="certificate (PEM) for STARTTLS")
    parser.add_argument("--key", help="its private key (PEM)")
    parser.add_argument("--user", help="the one login taken")
    parser.add_argument("--password", default="")
    parser.add_argument("--clear-auth", action="store_true", help="offer AUTH without TLS")
    parser.add_argument("--mechanism", help="offer only this AUTH mechanism")
    parser.add_argument("--reply", action="append", default=[],
                        help="CMD=TEXT: answer CMD with TEXT instead of acting on it")
    parser.add_argument("--drop-on", action="append", default=[],
                        help="CMD: close the connection when CMD arrives")
    parser.add_argument("--stall-on", action="append", default=[],
                        help="CMD: never answer CMD")
    parser.add_argument("--refuse-data", help="reply to the end of the data instead of 250")
    args = parser.parse_args()

    replies = dict(item.split("=", 1) for item in args.reply)
    drops = set(args.drop_on)
    stalls = set(args.stall_on)
    log = open(args.log, "a", buffering=1)
    count = [0]

    def authenticator(server, session, envelope, mechanism, data):
        tls = 1 if server._tls_protocol else 0
        good = (isinstance(data, LoginPassword) and args.user is not None and
                data.login.decode() == args.user and data.password.decode() == args.password)
        log.write(f"LOGIN {mechanism} {'ok' if good else 'bad'} tls={tls}\n")
        return AuthResult(success=good, handled=False)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            if args.refuse_data:
                return args.refuse_data
            count[0] += 1
            base = os.path.join(args.save, "%03d" % count[0])
            with open(base + ".env.tmp", "w") as f:
                f.write(envelope.mail_from + "\n")
                for rcpt in envelope.rcpt_tos:
                    f.write(rcpt + "\n")
            with open(base + ".eml.tmp", "wb") as f:
                f.write(envelope.original_content)
            os.rename(base + ".env.tmp", base + ".env")
            os.rename(base + ".eml.tmp", base + ".eml")
            log.write(f"SAVED {count[0]}\n")
            return "250 OK"

    class LoggingSMTP(SMTP):
        pass

    def wrap(name):
        original = getattr(SMTP, "smtp_" + name)

        async def method(self, arg):
            log.write(f"{name} tls={1 if self._tls_protocol else 0}\n")
            if name in drops:
                self.transport.close()
                return
            if name in stalls:
                await asyncio.sleep(3600)
            if name in replies:
                await self.push(replies[name])
                return
            return await original(self, arg)

        setattr(LoggingSMTP, "smtp_" + name, method)

    for name in COMMANDS:
        wrap(name)

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    excluded = [m for m in ("LOGIN", "PLAIN") if args.mechanism and m != args.mechanism]

    def factory():
        return LoggingSMTP(Handler(), tls_context=context, authenticator=authenticator,
                           auth_require_tls=not args.clear_auth,
                           auth_exclude_mechanism=excluded)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    sys.exit(main())
