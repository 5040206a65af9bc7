#!/usr/bin/env python3
"""A webhook receiver for the delivery tests.

Usage: webhook_receiver.py PLAN_JSON LOG_FILE

The plan names the signing secret and, per request path, the answers to give
in turn (the last one repeats): {"secret": "...", "paths": {"/a": [{"status":
503, "headers": {"retry-after": "120"}, "delay": 0.2}, {"stall": true}]}}.
Paths without a plan answer 200. Every request is checked against its
signature with hmac and appended to LOG_FILE as one JSON line, with the
number of requests in progress at its arrival (all, and on its path). "PORT n"
is printed on the first line of standard output.
"""
import hashlib
import hmac
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

plan = json.load(open(sys.argv[1]))
log_path = sys.argv[2]
secret = plan["secret"].encode()
lock = threading.Lock()
served = {}
active = {"": 0}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("content-length", "0")))
        stamp = self.headers.get("x-didiz-timestamp", "")
        delivery = self.headers.get("x-didiz-delivery", "")
        signed = stamp.encode() + b"." + delivery.encode() + b"." + body
        expected = "sha256=" + hmac.new(secret, signed, hashlib.sha256).hexdigest()
        signature_ok = hmac.compare_digest(expected, self.headers.get("x-didiz-signature", ""))
        with lock:
            n = served.get(self.path, 0)
            served[self.path] = n + 1
            steps = plan.get("paths", {}).get(self.path, [{"status": 200}])
            step = steps[min(n, len(steps) - 1)]
            active[""] += 1
            active[self.path] = active.get(self.path, 0) + 1
            record = {
                "path": self.path,
                "headers": [[k.lower(), v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "signature_ok": signature_ok,
                "in_progress": active[""],
                "in_progress_on_path": active[self.path],
                "arrived": time.time(),
            }
            with open(log_path, "a") as log:
                log.write(json.dumps(record) + "\n")
        try:
            if step.get("stall"):
                time.sleep(3600)
            time.sleep(step.get("delay", 0))
            self.send_response(step.get("status", 200))
            for k, v in step.get("headers", {}).items():
                self.send_header(k, v)
            self.send_header("content-length", "0")
            self.end_headers()
        finally:
            with lock:
                active[""] -= 1
                active[self.path] -= 1


ThreadingHTTPServer.request_queue_size = 128  # a burst of connections must not meet a full backlog
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
