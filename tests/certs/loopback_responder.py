#!/usr/bin/python3
"""An OCSP responder and a time-stamping authority on 127.0.0.1 for the tests.

Usage: loopback_responder.py FIXTURES WORK. Binds a free port, prints "PORT n" on
one line and answers POSTs until it is stopped; each request body is handed
to `openssl ocsp` or `openssl ts -reply` with the fixtures' certificates.

OCSP (any path but /tsa/...; the certificates name http://ocsp.velborc.test/,
which the tests reach through this server as their HTTP proxy) answers as
the file WORK/mode says: "good" (the delegated responder), "undelegated" (a
signer without OCSPSigning), "trylater", "replay" (the previous answer
again), "nononce" (an answer to the same question without the nonce),
"othernonce" (with a nonce of its own) or "stale" (an answer made three days
ago, due a day later).

Time stamps: /tsa/SECTION[/MODE], SECTION one of main, old, rogue, picky (accepts only SHA-512 imprints); MODE "replay" answers the previous
query, "otherimprint" a query over other data, "at=SECONDS" makes the token
at that time since 1970 (faketime), "hold" waits (up to 30 seconds) for the
file WORK/release before it answers. Every request and answer is kept as WORK/last-*.der,
the Authorization header of the last request (or "none") as WORK/last-authorization.
"""
import http.server
import os
import re
import subprocess
import sys
import time

FIXTURES, WORK = sys.argv[1], sys.argv[2]

TSA_SECTIONS = {"main": "tsa", "old": "tsaold", "rogue": "rogue", "picky": "tsa"}


def write_tsa_config():
    text = ["[tsa]", "default_tsa = main"]
    for section, name in TSA_SECTIONS.items():
        text += [
            "[%s]" % section,
            "serial = %s/tsaserial" % WORK,
            "crypto_device = builtin",
            "signer_cert = %s/%s.pem" % (FIXTURES, name),
            "signer_key = %s/%s.key" % (FIXTURES, name),
            "signer_digest = sha256",
            "default_policy = 1.2.3.4.1",
            "other_policies = 1.2.3.4.5",
            "digests = %s" % ("sha512" if section == "picky" else "sha1, sha256, sha384, sha512"),
            "accuracy = secs:1",
            "ordering = yes",
            "tsa_name = yes",
            "ess_cert_id_chain = no",
            "ess_cert_id_alg = sha256",
        ]
        if section != "rogue":
            text.append("certs = %s/intermediate.pem" % FIXTURES)
    with open(os.path.join(WORK, "tsa.cnf"), "w") as out:
        out.write("\n".join(text) + "\n")
    with open(os.path.join(WORK, "tsaserial"), "w") as out:
        out.write("01\n")


def work(name):
    return os.path.join(WORK, name)


def fixture(name):
    return os.path.join(FIXTURES, name)


def run(command):
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def ocsp_mode():
    try:
        return read(work("mode")).decode().strip() or "good"
    except OSError:
        return "good"


def ocsp_answer(request):
    mode = ocsp_mode()
    if mode == "trylater":
        return bytes([0x30, 0x03, 0x0A, 0x01, 0x03])
    if mode == "replay" and os.path.exists(work("last-ocsp-answer.der")):
        return read(work("last-ocsp-answer.der"))
    query = work("ocsp-query.der")
    if mode in ("nononce", "othernonce"):
        text = subprocess.run(["openssl", "ocsp", "-reqin", work("last-ocsp-request.der"),
                               "-req_text"], check=True, capture_output=True, text=True).stdout
        serial = re.search(r"Serial Number: ([0-9A-Fa-f]+)", text).group(1)
        run(["openssl", "ocsp", "-issuer", fixture("intermediate.pem"), "-serial", "0x" + serial,
             "-reqout", query] + (["-no_nonce"] if mode == "nononce" else []))
    else:
        query = work("last-ocsp-request.der")
    signer = "undelegated" if mode == "undelegated" else "responder"
    command = ["openssl", "ocsp", "-index", fixture("ca/index.txt"), "-CA",
               fixture("intermediate.pem"), "-rsigner", fixture(signer + ".pem"), "-rkey",
               fixture(signer + ".key"), "-reqin", query, "-respout", work("ocsp-answer.der"),
               "-ndays", "1"]
    if mode == "stale":
        command = ["faketime", "-f", "-3d"] + command
    run(command)
    answer = read(work("ocsp-answer.der"))
    with open(work("last-ocsp-answer.der"), "wb") as out:
        out.write(answer)
    return answer


def tsa_answer(path):
    parts = path.strip("/").split("/")
    section = parts[1] if len(parts) > 1 else "main"
    mode = parts[2] if len(parts) > 2 else ""
    if section not in TSA_SECTIONS:
        raise ValueError(section)
    query = work("last-ts-request.der")
    if mode == "hold":
        for _ in range(3000):
            if os.path.exists(work("release")):
                break
            time.sleep(0.01)
    if mode == "replay" and os.path.exists(work("previous-ts-request.der")):
        query = work("previous-ts-request.der")
    elif mode == "otherimprint":
        query = work("other-ts-request.der")
        run(["openssl", "ts", "-query", "-digest", "00" * 32, "-sha256", "-cert", "-out", query])
    command = ["openssl", "ts", "-reply", "-config", work("tsa.cnf"), "-section", section,
               "-queryfile", query, "-out", work("ts-answer.der")]
    if mode.startswith("at="):
        command = ["faketime", "@" + str(int(mode[3:]))] + command
    run(command)
    return read(work("ts-answer.der"))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(work("last-authorization"), "w") as out:
            out.write(self.headers.get("Authorization", "none"))
        timestamp = "/tsa/" in self.path or self.path.startswith("/tsa")
        kind = "ts" if timestamp else "ocsp"
        last = work("last-%s-request.der" % kind)
        if timestamp and os.path.exists(last):
            os.replace(last, work("previous-ts-request.der"))
        with open(last, "wb") as out:
            out.write(body)
        try:
            answer = tsa_answer(self.path) if timestamp else ocsp_answer(body)
            status = 200
        except (subprocess.CalledProcessError, ValueError, AttributeError, OSError):
            answer, status = b"", 500
        self.send_response(status)
        self.send_header("Content-Type", "application/%s" %
                         ("timestamp-reply" if timestamp else "ocsp-response"))
        self.send_header("Content-Length", str(len(answer)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(answer)
        self.close_connection = True


def main():
    write_tsa_config()
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
