#!/usr/bin/env python3
"""The key server of the directory tests: HKP lookups on 127.0.0.1.

    hkp_server.py FOLDER

FOLDER/answers holds one line per search value, "VALUE<TAB>FILE": the body
of a lookup whose (decoded) search value is VALUE is the file FOLDER/FILE;
a value without a line is 404. Every request path goes, as received, to
FOLDER/requests. Prints "PORT n" once it listens.
"""
import http.server
import os
import sys
import urllib.parse

folder = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(folder, "requests"), "a") as log:
            log.write(self.path + "\n")
        answers = {}
        with open(os.path.join(folder, "answers")) as table:
            for line in table:
                value, _, name = line.rstrip("\n").partition("\t")
                answers[value] = name
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        search = query.get("search", [None])
        name = answers.get(search[0]) if url.path == "/pks/lookup" and len(search) == 1 else None
        if name is None:
            self.send_error(404)
            return
        with open(os.path.join(folder, name), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/pgp-keys")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
