#!/usr/bin/env python3
"""Saves the answers of the main API routes, to compare two builds byte for byte.

  route-answers.py prepare --api BUILD/quillmoor-api --dir DIR
      Makes DIR/data (a data folder) and DIR/model (a copy of the Salmon
      model): the project is opened and run with the real Raven, calibrated
      (a short DDS search) and given a climate scenario that a batch runs.
      Prepare once, with either build: the calibration's search is random,
      so both builds must read the same stored results.

  route-answers.py answers --api BUILD/quillmoor-api --dir DIR --out OUT
      Serves a fresh copy of DIR's folders with that build (at the same
      paths, so paths in answers match), requests the main routes and
      writes each answer's status and body to OUT/<nn>-<name>.txt. Texts
      that change from one start to the next (times of day written by the
      request, process ids, durations) are masked.

  diff -r OUT_A OUT_B   # no output: the answers are the same

Raven comes from --raven, else QM_REAL_RAVEN (scripts/build-engines.sh --env);
the model from QM_SHARED_DIR/fixtures, else ../shared beside the checkout.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent


def shared_dir():
    for c in [os.environ.get("QM_SHARED_DIR"), REPO.parent / "shared", REPO.parent.parent / "shared"]:
        if c and (Path(c) / "fixtures").is_dir():
            return Path(c)
    sys.exit("no shared folder with fixtures/: set QM_SHARED_DIR")


class Server:
    def __init__(self, api, data):
        env = dict(os.environ)
        env.update(
            TARNLIGHT_API_PORT="0",
            TARNLIGHT_PROJECT_STORE_DIR=str(data),
            TARNLIGHT_SETTINGS_FILE=str(data / "settings.json"),
            SPDLOG_LEVEL="info",
        )
        self.proc = subprocess.Popen([str(api)], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        end = time.time() + 120
        self.origin = None
        for line in self.proc.stdout:
            m = re.search(r"Quillmoor API listening on (http://127\.0\.0\.1:\d+)", line)
            if m:
                self.origin = m.group(1)
                break
            if time.time() > end:
                break
        if not self.origin:
            self.stop()
            sys.exit("quillmoor-api did not start")
        # Keep reading its lines so that its console never blocks.
        import threading

        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()
        self.token = (data / "api-token").read_text().strip()

    def call(self, method, path, body=None, raw=False):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method=method)
        req.add_header("X-Quillmoor-Token", self.token)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=300) as r:
                status, text = r.status, r.read()
        except urllib.error.HTTPError as e:
            status, text = e.code, e.read()
        if raw:
            return status, text
        if status >= 400:
            sys.exit(f"{method} {path}: {status} {text[:400]!r}")
        return json.loads(text) if text else None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def wait_for(fn, what, seconds=600):
    end = time.time() + seconds
    while time.time() < end:
        v = fn()
        if v:
            return v
        time.sleep(0.5)
    sys.exit(f"timed out waiting for {what}")


def prepare(args):
    root = Path(args.dir).resolve()
    raven = args.raven or os.environ.get("QM_REAL_RAVEN")
    if not raven:
        sys.exit("no Raven: pass --raven or set QM_REAL_RAVEN")
    shutil.rmtree(root, ignore_errors=True)
    (root / "data").mkdir(parents=True)
    shutil.copytree(shared_dir() / "fixtures/raven/models/Salmon_GR4J", root / "model")
    # Raven's own diagnostics of every metric the catalogue maps, and one it does not.
    rvi = root / "model/raven-gr4j-salmon.rvi"
    rvi.write_text(rvi.read_text().replace(
        ":EvaluationMetrics NASH_SUTCLIFFE RMSE",
        ":EvaluationMetrics NASH_SUTCLIFFE RMSE LOG_NASH KLING_GUPTA PCT_BIAS R2 ABSERR"))
    s = Server(args.api, root / "data")
    try:
        s.call("PUT", "/api/settings/raven", {"executable_path": raven})
        project = s.call("POST", "/api/projects/open-folder", {"path": str(root / "model")})
        pid = project["id"]
        run = s.call("POST", "/api/execution", {"project_id": pid, "force": True})
        done = wait_for(
            lambda: (r := s.call("GET", f"/api/execution/{run['execution_id']}"))["status"] in ("completed", "failed") and r,
            "the run",
        )
        if done["status"] != "completed":
            sys.exit(f"the run failed: {done.get('error')}")
        cal = s.call(
            "POST",
            "/api/calibration/start",
            {
                "project_id": pid,
                "parameters": [
                    {"name": "GR4J_X3", "min_value": 10, "max_value": 300},
                    {"name": "GR4J_X4", "min_value": 0.5, "max_value": 5},
                ],
                "algorithm": "DDS",
                "objective_function": "KGE",
                "max_iterations": 6,
            },
        )
        wait_for(
            lambda: s.call("GET", f"/api/calibration/{cal['calibration_id']}/status")["status"]
            not in ("starting", "running", "stopping"),
            "the calibration",
        )
        ids = []
        for name, params in [("Warm", {"temperature_delta": 2, "precipitation_factor": 1.1}),
                             ("Dry", {"temperature_delta": 0, "precipitation_factor": 0.8})]:
            sc = s.call("POST", "/api/scenarios/create",
                        {"name": name, "scenario_type": "climate_change", "parameters": params, "base_project_id": pid})
            ids.append(sc["id"])
        batch = s.call("POST", "/api/scenarios/batch/create", {"name": "Both", "scenario_ids": ids, "max_concurrent": 2})
        wait_for(lambda: s.call("GET", f"/api/scenarios/batch/{batch['batch_id']}")["status"] != "running", "the batch")
    finally:
        s.stop()
    print(f"prepared {root}")


# Texts an answer writes from the clock or the process at request time.
MASKS = [
    (re.compile(rb'"(uptime[a-z_]*|pid|process_id|elapsed[a-z_]*|duration[a-z_]*|generated_at|now|checked_at)":\s*[^,}\]]+'),
     rb'"\1":"<masked>"'),
]


def answers(args):
    root = Path(args.dir).resolve()
    out = Path(args.out)
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    # A fresh copy at the prepared paths: the project's model folder is an absolute path.
    work = Path(str(root) + "-serving")
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(root, work, symlinks=True)
    for sub in ("data", "model"):
        shutil.move(str(root / sub), str(root / (sub + ".kept")))
        shutil.move(str(work / sub), str(root / sub))
    s = Server(args.api, root / "data")
    n = 0
    got = {}

    def save(name, method, path, body=None):
        nonlocal n
        n += 1
        status, text = s.call(method, path, body, raw=True)
        for pattern, repl in MASKS:
            text = pattern.sub(repl, text)
        safe = re.sub(r"[^A-Za-z0-9._-]+", "_", name)[:80]
        (out / f"{n:03d}-{safe}.txt").write_bytes(f"{method} {path}\n{status}\n".encode() + text + b"\n")
        return json.loads(text) if status < 400 and text[:1] in (b"{", b"[") else None

    try:
        projects = save("projects", "GET", "/api/projects")
        pid = projects[0]["id"] if isinstance(projects, list) else projects["projects"][0]["id"]
        runs = save("execution-project", "GET", f"/api/execution/project/{pid}")
        run_list = runs if isinstance(runs, list) else runs.get("executions", runs.get("runs", []))
        eid = run_list[0]["execution_id"] if run_list else None
        sessions = save("calibration-sessions", "GET", f"/api/calibration/projects/{pid}/sessions")
        session_list = sessions if isinstance(sessions, list) else sessions.get("sessions", [])
        cid = session_list[0].get("calibration_id") or session_list[0].get("id")
        scenarios = save("scenarios-list", "GET", f"/api/scenarios/list?project_id={pid}")
        sids = [x["id"] for x in scenarios]
        batches = save("batch-list", "GET", "/api/scenarios/batch/list")

        for name, path in [
            ("project", f"/api/projects/{pid}"),
            ("model-path", f"/api/projects/{pid}/model-path"),
            ("output-options", f"/api/projects/{pid}/output-options"),
            ("preferences", f"/api/projects/{pid}/preferences"),
            ("import-inventory", f"/api/projects/{pid}/import-inventory"),
            ("analysis-series", f"/api/projects/{pid}/analysis-series"),
            ("model-files", f"/api/models/{pid}/files"),
            ("model-rvi", f"/api/models/{pid}/files/raven-gr4j-salmon.rvi"),
            ("model-rvp", f"/api/models/{pid}/files/raven-gr4j-salmon.rvp"),
            ("model-facts", f"/api/models/{pid}/facts"),
            ("execution", f"/api/execution/{eid}"),
            ("execution-logs", f"/api/execution/{eid}/logs"),
            ("metric-catalog", "/api/results/metric-catalog"),
            ("hydrographs", f"/api/results/{pid}/hydrographs"),
            ("metrics", f"/api/results/{pid}/metrics"),
            ("metrics-all", f"/api/results/{pid}/metrics?period=all"),
            ("evaluation-periods", f"/api/results/{pid}/evaluation-periods"),
            ("result-files", f"/api/results/{pid}/files"),
            ("result-hydrographs-csv", f"/api/results/{pid}/files/Hydrographs.csv"),
            ("integrity", f"/api/results/{pid}/integrity"),
            ("diagnostics", f"/api/results/{pid}/diagnostics"),
            ("run-history", f"/api/results/{pid}/run-history"),
            ("water-balance", f"/api/results/{pid}/water-balance"),
            ("flow-duration", f"/api/results/{pid}/flow-duration"),
            ("residuals", f"/api/results/{pid}/residuals"),
            ("monthly-bias", f"/api/results/{pid}/monthly-bias"),
            ("series-catalog", f"/api/results/{pid}/series-catalog"),
            ("calibration-pairs", f"/api/calibration/projects/{pid}/pairs"),
            ("calibration-parameters", f"/api/calibration/projects/{pid}/parameters"),
            ("calibration-observed", f"/api/calibration/projects/{pid}/observed-data"),
            ("calibration-status", f"/api/calibration/{cid}/status"),
            ("calibration-history", f"/api/calibration/{cid}/history"),
            ("scenarios", "/api/scenarios"),
            ("scenario", f"/api/scenarios/{sids[0]}"),
            ("scenario-model-inputs", f"/api/scenarios/model-inputs?project_id={pid}"),
            ("stress-tests", f"/api/scenarios/stress-tests?project_id={pid}"),
            ("diagnostics-project", f"/api/diagnostics/{pid}"),
            ("health-check", f"/api/diagnostics/health-check/{pid}"),
            ("templates", "/api/templates"),
            ("model-templates", "/api/models/templates"),
            ("settings-defaults", "/api/settings/defaults"),
            ("reporting-list", "/api/reporting/list"),
        ]:
            got[name] = save(name, "GET", path)
        if batches:
            blist = batches if isinstance(batches, list) else batches.get("batches", [])
            if blist:
                save("batch", "GET", f"/api/scenarios/batch/{blist[0].get('batch_id') or blist[0].get('id')}")

        ids = "&".join("scenario_ids=" + urllib.parse.quote(i) for i in sids)
        save("compare", "POST", f"/api/scenarios/compare?{ids}")
        save("compare-metrics", "POST", f"/api/scenarios/compare?{ids}&metrics=PBIAS&metrics=R2&metrics=LOG_NSE&metrics=MAE")
        save("compare-unknown-metric", "POST", f"/api/scenarios/compare?{ids}&metrics=NASH")
        save("compare-hydrographs", "POST", f"/api/scenarios/compare?{ids}&include_hydrographs=true")
        save("ensemble-spread", "POST", "/api/scenarios/ensemble-spread", {"scenario_ids": sids, "project_id": pid})

        # Statistics of the run's own series.
        hydro = got["hydrographs"] or []
        series = hydro if isinstance(hydro, list) else hydro.get("series")
        obs = sim = dates = None
        for x in series or []:
            vals = x.get("values")
            if x.get("role") == "observed" and obs is None:
                obs = vals
            if x.get("role") == "simulated" and sim is None:
                sim, dates = vals, x.get("timestamps")
        if obs and sim:
            pairs = [(o, m, d) for o, m, d in zip(obs, sim, dates or [None] * len(sim)) if o is not None and m is not None]
            o = [p[0] for p in pairs][:2000]
            m = [p[1] for p in pairs][:2000]
            d = [p[2] for p in pairs][:2000]
            save("performance-summary", "POST", "/api/statistics/performance-summary", {"observed": o, "simulated": m})
            save("descriptive", "POST", "/api/statistics/descriptive", {"values": m})
            save("descriptive-stats", "POST", "/api/statistics/descriptive-stats", {"values": m, "timestamps": d})
            save("trend", "POST", "/api/statistics/trend-analysis", {"values": m, "timestamps": d})
            save("bootstrap", "POST", "/api/statistics/uncertainty/bootstrap",
                 {"values": m, "timestamps": d, "statistic": "mean", "n_bootstrap": 200})
            for metric in ("NSE", "kge", "RMSE", "PBIAS", "R2", "NASH", None):
                body = {"observed": o, "simulated": m, "timestamps": d, "n_bootstrap": 100}
                if metric:
                    body["metric"] = metric
                save(f"model-bootstrap-{metric}", "POST", "/api/statistics/uncertainty/model-bootstrap", body)
            save("prediction-intervals", "POST", "/api/statistics/uncertainty/ensemble-prediction-intervals",
                 {"observed": o, "simulated": m})
            save("peaks", "POST", "/api/statistics/extract-peaks", {"values": m, "dates": d})
            save("frequency", "POST", "/api/statistics/frequency-analysis", {"values": m, "timestamps": d})
        for metric in (None, "KGE", "RMSE", "PBIAS", "kge", "NASH"):
            body = {"calibration_id": cid}
            if metric:
                body["metric"] = metric
            save(f"glue-{metric}", "POST", "/api/statistics/uncertainty/glue-from-calibration", body)
        save("parameter-uncertainty", "POST", "/api/statistics/uncertainty/parameter-uncertainty", {"calibration_id": cid})
        save("report-preview", "POST", "/api/reporting/preview", {"project_id": pid})
        save("report-markdown", "POST", f"/api/reporting/{pid}/markdown", {})
    finally:
        s.stop()
        for sub in ("data", "model"):
            shutil.rmtree(root / sub, ignore_errors=True)
            shutil.move(str(root / (sub + ".kept")), str(root / sub))
        shutil.rmtree(work, ignore_errors=True)
    print(f"{n} answers in {out}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("--api", required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--raven")
    a = sub.add_parser("answers")
    a.add_argument("--api", required=True)
    a.add_argument("--dir", required=True)
    a.add_argument("--out", required=True)
    args = ap.parse_args()
    prepare(args) if args.cmd == "prepare" else answers(args)


if __name__ == "__main__":
    main()
