#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for bench/large-bodies.sh: answers far larger
than a client should hold, made while they are sent.

  /download  DOWNLOAD_MIB MiB (default 512) of bytes that are not JSON,
             with a Content-Length
  /bomb      gzip: 16 members of 64 MiB of zeros each, 1 GiB decoded from
             about 1 MiB
  /stacked   "gzip, gzip, gzip": 64 such members, gzipped twice more, 4 GiB
             decoded from about 1 KiB
  /endless   chunked, 1 MiB chunks until the client goes
  /headers   a head of 60,000 lines of five bytes ("a:0", "b:1", ...), then {}

Usage: large_bodies_server.py DIR. Makes a CA and a certificate for
127.0.0.1 in DIR (openssl), writes DIR/ca.pem, prints the port once it
listens, and serves until it is stopped.
"""
import http.server
import os
import ssl
import subprocess
import sys
import zlib

MIB = 1 << 20


def certificates(directory):
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=directory, check=True, capture_output=True)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-days", "2", "-keyout", "ca.key", "-out", "ca.pem",
            "-subj", "/CN=quendaline large-body bench CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(directory, "server.ext"), "w") as extensions:
        extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                         "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem")


def gzip_member(size):
    compressor = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    zeros = bytes(MIB)
    return b"".join(compressor.compress(zeros) for _ in range(size // MIB)) + compressor.flush()


def gzip_member_of(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    return compressor.compress(data) + compressor.flush()


BLOCK = os.urandom(MIB)  # repeated: the client keeps none of it in memory
MEMBER = gzip_member(64 * MIB)
BOMB = MEMBER * 16
STACKED = gzip_member_of(gzip_member_of(MEMBER * 64))
HEADERS = b"".join(b"%c:%d\r\n" % (ord("a") + i % 26, i % 10) for i in range(60000))
DOWNLOAD = int(os.environ.get("DOWNLOAD_MIB", "512")) * MIB


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *arguments):
        pass

    def head(self, fields):
        self.send_response(200)
        for name, value in fields:
            self.send_header(name, value)
        self.end_headers()

    def do_GET(self):
        try:
            if self.path == "/download":
                self.head([("Content-Type", "application/octet-stream"),
                           ("Content-Length", str(DOWNLOAD))])
                for _ in range(DOWNLOAD // MIB):
                    self.wfile.write(BLOCK)
            elif self.path == "/bomb":
                self.head([("Content-Type", "application/json"), ("Content-Encoding", "gzip"),
                           ("Content-Length", str(len(BOMB)))])
                self.wfile.write(BOMB)
            elif self.path == "/stacked":
                self.head([("Content-Type", "application/octet-stream"),
                           ("Content-Encoding", "gzip, gzip, gzip"),
                           ("Content-Length", str(len(STACKED)))])
                self.wfile.write(STACKED)
            elif self.path == "/headers":
                self.close_connection = True
                self.wfile.write(b"HTTP/1.1 200 OK\r\n" + HEADERS +
                                 b"Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")
            elif self.path == "/endless":
                self.head([("Content-Type", "application/json"), ("Transfer-Encoding", "chunked")])
                chunk = b"%x\r\n" % len(BLOCK) + BLOCK + b"\r\n"
                while True:
                    self.wfile.write(chunk)
            else:
                self.head([("Content-Length", "0")])
        except (ConnectionError, ssl.SSLError):
            self.close_connection = True  # the client went, as it may


def main():
    directory = sys.argv[1]
    certificates(directory)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(directory, "server.pem"),
                            os.path.join(directory, "server.key"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
