#!/usr/bin/env python3
"""A loopback upstream whose JSON project page pauses after its head.

Usage: paused_page_server.py DIR. Prints "PORT <n>" once it listens. GET
/simple/<project>/ answers 200 (simple-API JSON, closed connection, no
Content-Length) with the page's "meta", "name" and "project-status" members,
then waits until DIR/<project>.go exists before sending the files and the
end of the document; a project named "reset..." instead gets a part of the
files and a connection reset. Each request appends "<project>" to
DIR/requests.
"""
import os
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = [p for p in self.path.split("/") if p]
        project = parts[-1] if parts else ""
        with open(os.path.join(DIR, "requests"), "a") as f:
            f.write(project + "\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/vnd.pypi.simple.v1+json")
        self.send_header("Connection", "close")
        self.end_headers()
        head = ('{"meta":{"api-version":"1.1"},"name":"%s","project-status":{"status":"active"},' % project)
        try:
            self.wfile.write(head.encode())
            self.wfile.flush()
            go = os.path.join(DIR, project + ".go")
            while not os.path.exists(go):
                time.sleep(0.01)
            files = ",".join(
                '{"filename":"%s-%d.0.tar.gz","url":"https://files.example/%s-%d.0.tar.gz",'
                '"hashes":{"sha256":"%s"},"size":%d}' % (project, i, project, i, ("%x" % i) * 64 if i < 16 else "a" * 64, 100 + i)
                for i in range(1, 6))
            rest = '"files":[%s],"versions":["1.0","2.0","3.0","4.0","5.0"]}' % files
            if project.startswith("reset"):
                self.wfile.write(rest[: len(rest) // 2].encode())
                self.wfile.flush()
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
                return
            self.wfile.write(rest.encode())
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
