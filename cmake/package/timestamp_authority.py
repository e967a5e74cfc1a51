#!/usr/bin/env python3
"""A time-stamp authority on the loopback for the package check: answers RFC 3161 requests
(POST, application/timestamp-query) with `openssl ts -reply` and the given TSA certificate.
Writes the port it listens on to PORT_FILE, then serves until killed.

    timestamp_authority.py CONFIG SIGNER KEY PORT_FILE

CONFIG is an openssl configuration with a [tsa] section (serial file, policy, digests).
"""
import http.server
import subprocess
import sys
import tempfile

config, signer, key, port_file = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        if self.headers.get("Content-Type") != "application/timestamp-query":
            self.send_error(415, "expected application/timestamp-query")
            return
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.NamedTemporaryFile() as request:
            request.write(query)
            request.flush()
            answer = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", request.name,
                                     "-signer", signer, "-inkey", key], capture_output=True)
        if answer.returncode != 0:
            sys.stderr.write(answer.stderr.decode(errors="replace"))
            self.send_error(500, "openssl ts -reply failed")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer.stdout)))
        self.end_headers()
        self.wfile.write(answer.stdout)


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file, "w") as file:
    file.write(f"{server.server_address[1]}\n")
server.serve_forever()
