#!/usr/bin/python3
"""An HTTP server for the fetch library's tests: python's http.server on
127.0.0.1 on a port the system picks (printed as "PORT n" on standard
output). The path picks the reply:
  /len?n=N             200 with Content-Length N and N bytes of the pattern
  /plain?n=N           200 without a length: N bytes, then the connection ends
  /chunked?sizes=A,B   200 chunked, chunks of those sizes
  /short?n=N&send=M    Content-Length N, then only M bytes
  /redirect?to=URL&code=C  a redirect (302 by default) to URL
  /status?code=C       that status with a short body
  /slow?delay=S        200 after S seconds
  /drip                a status line, then one header byte every 0.2 s
  /echo                200 with the request (line, headers, body) as body
  /auth?user=U&password=P  401 until the request carries those credentials
  /modified            200 with a Last-Modified header
The pattern: byte i is i % 251."""
import base64
import http.server
import sys
import time
import urllib.parse


def pattern(n):
    return bytes(i % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        sys.stderr.write("%s\n" % (format % args))

    def reply(self, code, body=b"", headers=(), length=True):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        body = b""
        if "Content-Length" in self.headers:
            body = self.rfile.read(int(self.headers["Content-Length"]))
        route = url.path
        if route == "/len":
            self.reply(200, pattern(int(query["n"])))
        elif route == "/plain":
            self.reply(200, pattern(int(query["n"])), length=False)
        elif route == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            data = pattern(sum(int(s) for s in query["sizes"].split(",")))
            at = 0
            for size in (int(s) for s in query["sizes"].split(",")):
                self.wfile.write(b"%x\r\n" % size + data[at:at + size] + b"\r\n")
                at += size
            self.wfile.write(b"0\r\n\r\n")
        elif route == "/short":
            self.send_response(200)
            self.send_header("Content-Length", query["n"])
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(pattern(int(query["send"])))
        elif route == "/redirect":
            self.reply(int(query.get("code", "302")), b"moved",
                       [("Location", query["to"])])
        elif route == "/status":
            self.reply(int(query["code"]), b"status body")
        elif route == "/slow":
            time.sleep(float(query["delay"]))
            self.reply(200, b"late")
        elif route == "/drip":
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            self.wfile.flush()
            try:
                for _ in range(150):
                    self.wfile.write(b"X")
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            self.close_connection = True
        elif route == "/echo":
            text = self.requestline.encode() + b"\r\n" + bytes(self.headers) + body
            self.reply(200, text)
        elif route == "/auth":
            expected = "Basic " + base64.b64encode(
                ("%s:%s" % (query["user"], query["password"])).encode()).decode()
            if self.headers.get("Authorization") == expected:
                self.reply(200, b"welcome")
            else:
                self.reply(401, b"who are you", [("WWW-Authenticate", 'Basic realm="t"')])
        elif route == "/modified":
            self.reply(200, b"dated", [("Last-Modified", "Tue, 15 Nov 1994 08:12:31 GMT")])
        else:
            self.reply(404, b"no such route")

    do_GET = do_POST = do_HEAD = handle_any


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdout.close()
    server.serve_forever()


if __name__ == "__main__":
    main()
