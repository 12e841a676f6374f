#!/usr/bin/env python3
"""The import routes' answers on a set of files, to compare two builds.

Starts a quillmoor-api of its own on a free port with an empty data folder,
sends every file under the folders given to parse-preview, detect-source and
normalize-preview (the last with the columns parse-preview suggests), and
writes one JSON line per file and route: the status and the answer, the
project's id masked. Besides each text file as it is, a grown copy of it (its
bytes repeated to at least 3 MB, so that repeated headers, joined files and
the large-file paths of the reader are read too) is sent.

    bench/import_answers.py --server build/quillmoor-api --out before.jsonl DIR...
    bench/import_answers.py --server build/quillmoor-api --out after.jsonl DIR...
    bench/import_answers.py --compare before.jsonl after.jsonl
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import uuid

GROWN_BYTES = 3 * 1024 * 1024
WORKBOOKS = (".xlsx", ".xlsm", ".xls", ".ods", ".xlsb")


def start_server(binary, data):
    env = dict(os.environ, TARNLIGHT_API_PORT="0", TARNLIGHT_PROJECT_STORE_DIR=data, SPDLOG_LEVEL="info")
    log = open(os.path.join(data, "server.log"), "w+")
    proc = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT)
    for _ in range(600):
        log.seek(0)
        m = re.search(r"listening on http://([0-9.]+:[0-9]+)", log.read())
        if m:
            with open(os.path.join(data, "api-token")) as f:
                return proc, "http://" + m.group(1), f.read().strip()
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    proc.kill()
    sys.exit("the server did not start; see " + log.name)


def call(base, token, path, body=None, content_type="application/json"):
    req = urllib.request.Request(base + path, data=body, method="POST" if body is not None else "GET")
    req.add_header("X-Quillmoor-Token", token)
    if body is not None:
        req.add_header("Content-Type", content_type)
    try:
        with urllib.request.urlopen(req, timeout=600) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def form(name, data, fields):
    boundary = "qmAnswers" + uuid.uuid4().hex
    out = b""
    for k, v in fields.items():
        out += f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n'.encode()
    out += (f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="{name}"\r\n'
            f"Content-Type: application/octet-stream\r\n\r\n").encode() + data + f"\r\n--{boundary}--\r\n".encode()
    return out, "multipart/form-data; boundary=" + boundary


def inputs(folders):
    for folder in folders:
        for root, _, names in os.walk(folder):
            for n in sorted(names):
                path = os.path.join(root, n)
                with open(path, "rb") as f:
                    data = f.read()
                if len(data) > 20 * 1024 * 1024:
                    continue
                yield path, n, data
                if not n.lower().endswith(WORKBOOKS) and data and len(data) < GROWN_BYTES:
                    grown = data * (GROWN_BYTES // len(data) + 1)
                    if len(grown) <= 20 * 1024 * 1024:
                        yield path + " (grown)", n, grown


def collect(args):
    data = tempfile.mkdtemp(prefix="qm-answers-")
    proc, base, token = start_server(args.server, data)
    try:
        status, body = call(base, token, "/api/projects", json.dumps({"name": "Answers", "model_type": "HBV"}).encode())
        pid = json.loads(body)["id"]

        def masked(raw):
            return raw.decode("utf-8", "replace").replace(pid, "<project>")

        with open(args.out, "w") as out:
            for path, name, data in inputs(args.folders):
                body, ctype = form(name, data, {})
                status, answer = call(base, token, f"/api/data/{pid}/parse-preview", body, ctype)
                out.write(json.dumps({"file": path, "route": "parse-preview", "status": status,
                                      "answer": masked(answer)}) + "\n")
                fields = {}
                if status == 200:
                    p = json.loads(answer)
                    if p.get("suggested_timestamp_col"):
                        fields["timestamp_col"] = p["suggested_timestamp_col"]
                    if p.get("suggested_value_col"):
                        fields["value_col"] = p["suggested_value_col"]
                for route, f in (("detect-source", {}), ("normalize-preview", fields)):
                    body, ctype = form(name, data, f)
                    status, answer = call(base, token, f"/api/data/{pid}/{route}", body, ctype)
                    out.write(json.dumps({"file": path, "route": route, "status": status,
                                          "answer": masked(answer)}) + "\n")
                if proc.poll() is not None:
                    sys.exit("the server stopped on " + path)
    finally:
        proc.terminate()
        proc.wait()


def compare(a, b):
    def load(p):
        with open(p) as f:
            return {(r["file"], r["route"]): r for r in map(json.loads, f)}

    before, after = load(a), load(b)
    differ = 0
    for key in sorted(set(before) | set(after)):
        x, y = before.get(key), after.get(key)
        if x != y:
            differ += 1
            print("DIFFERS:", key[0], key[1])
            if x and y:
                print("  before:", x["status"], x["answer"][:600])
                print("  after: ", y["status"], y["answer"][:600])
    print(f"{len(before)} answers before, {len(after)} after, {differ} differ")
    return 1 if differ else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server")
    ap.add_argument("--out")
    ap.add_argument("--compare", nargs=2)
    ap.add_argument("folders", nargs="*")
    args = ap.parse_args()
    if args.compare:
        sys.exit(compare(*args.compare))
    collect(args)


if __name__ == "__main__":
    main()
