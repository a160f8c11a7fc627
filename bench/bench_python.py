#!/usr/bin/env python3
"""Benchmarks of the Python module, each against its peer in the same run.

1. tiprex.open + channel_counts of a 100-million-mark recording (600 MB) against
   numpy.fromfile + numpy.bincount of the channel bytes (target: 2x faster). Both read the
   file from the page cache (one untimed read first); the runs alternate, the best and
   the median of --repeat runs are printed.
2. A campaign of 8 recordings on a LocalCluster with 2 workers against 1 worker (target
   1.6x): the tasks' wall time with the cluster already up, and the whole command
   (`python3 -m tiprex.campaign`, cluster start included).

    PYTHONPATH=BUILD/python python3 bench/bench_python.py --cli BUILD/tiprex-cli

The machine's load average is printed before and after: on shared cores the figures
say as much about the neighbours as about the code.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import tiprex


def load():
    return "load average {:.2f} {:.2f} {:.2f}".format(*os.getloadavg())


def ensure_recording(cli, folder, marks):
    # bench_load's file when it is there; otherwise one simulated the same way.
    path = os.path.join(folder, "tiprex-bench-{}.bld".format(marks))
    if not os.path.exists(path):
        print("generating {} ...".format(path), flush=True)
        subprocess.run([cli, "simulate", "-o", path, "--seed", "7", "--marks", str(marks)], check=True,
                       stdout=subprocess.DEVNULL)
    return path


def bench_open(path, repeat):
    passport = tiprex.open(path).passport
    offset = passport["length"] if passport else 0

    def ours():
        rec = tiprex.open(path)
        return rec.channel_counts

    def peer():
        m = np.fromfile(path, dtype=tiprex.MARK_DTYPE, offset=offset)
        return np.bincount(m["ch"] & 0x3F, minlength=44)[:44]

    assert np.array_equal(ours(), peer()), "the two counts differ"
    # Wall time, and the CPU time of the process (all its threads: the core's counting
    # thread included), the steadier figure when other work shares the cores.
    names = ("tiprex.open + channel_counts", "numpy.fromfile + bincount")
    wall = {n: [] for n in names}
    cpu = {n: [] for n in names}
    for _ in range(repeat):
        for name, f in zip(names, (ours, peer)):
            t, c = time.perf_counter(), time.process_time()
            f()
            wall[name].append(time.perf_counter() - t)
            cpu[name].append(time.process_time() - c)
    print("\n== open + channel counts, {} ({:.0f} MB), {}".format(os.path.basename(path),
                                                                   os.path.getsize(path) / 1e6, load()))
    for name in names:
        print("  {:30s} wall best {:.3f} s median {:.3f} s | CPU best {:.3f} s median {:.3f} s | wall runs {}".format(
            name, min(wall[name]), statistics.median(wall[name]), min(cpu[name]), statistics.median(cpu[name]),
            " ".join("{:.3f}".format(t) for t in wall[name])))
    a, b = names
    print("  ratio (peer / tiprex): wall best {:.2f}x median {:.2f}x | CPU best {:.2f}x median {:.2f}x"
          "  (target >= 2x)".format(min(wall[b]) / min(wall[a]), statistics.median(wall[b]) / statistics.median(wall[a]),
                                     min(cpu[b]) / min(cpu[a]), statistics.median(cpu[b]) / statistics.median(cpu[a])))


PIPELINE = {"edit": ["tacho1", "thin:3:2"], "save": ".bldx", "info": True,
            "stats": [{"channel": 2, "degrees": True}, {"channel": 3}]}


def bench_campaign(cli, folder, marks, repeat):
    from dask.distributed import Client, LocalCluster, wait

    from tiprex.pipeline import run_pipeline

    inputs = []
    for i in range(8):
        path = os.path.join(folder, "campaign-{}-{}.bld".format(marks, i))
        if not os.path.exists(path):
            subprocess.run([cli, "simulate", "-o", path, "--seed", str(100 + i), "--marks", str(marks),
                            "--extra-tacho", "0.01"], check=True, stdout=subprocess.DEVNULL)
        inputs.append(path)
    print("\n== campaign of 8 recordings of {} marks (open, 2 edits, save .bldx, info, 2 stats), {}".format(
        marks, load()))
    tasks = {}
    for workers in (1, 2):
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None)
        client = Client(cluster)
        ts = []
        try:
            for _ in range(repeat):
                out = tempfile.mkdtemp(prefix="tiprex-bench-campaign-")
                t = time.perf_counter()
                wait(client.map(run_pipeline, inputs, pipeline=PIPELINE, out_dir=out, pure=False))
                ts.append(time.perf_counter() - t)
                shutil.rmtree(out)
        finally:
            client.close()
            cluster.close()
        tasks[workers] = ts
        print("  tasks, {} worker(s): best {:.2f} s  median {:.2f} s  runs {}".format(
            workers, min(ts), statistics.median(ts), " ".join("{:.2f}".format(t) for t in ts)))
    print("  tasks speed-up 2 vs 1 worker: best {:.2f}x  median {:.2f}x  (target >= 1.6x)".format(
        min(tasks[1]) / min(tasks[2]), statistics.median(tasks[1]) / statistics.median(tasks[2])))
    pipe = os.path.join(folder, "bench-pipeline.json")
    with open(pipe, "w") as f:
        import json
        json.dump(PIPELINE, f)
    whole = {}
    for workers in (1, 2):
        out = tempfile.mkdtemp(prefix="tiprex-bench-campaign-")
        t = time.perf_counter()
        subprocess.run([sys.executable, "-m", "tiprex.campaign", "--pipeline", pipe, "--out", out,
                        "--workers", str(workers), *inputs], check=True, stderr=subprocess.DEVNULL)
        whole[workers] = time.perf_counter() - t
        shutil.rmtree(out)
        print("  whole command, {} worker(s): {:.2f} s".format(workers, whole[workers]))
    print("  whole command speed-up: {:.2f}x; {}".format(whole[1] / whole[2], load()))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--cli", default=shutil.which("tiprex-cli") or "tiprex-cli")
    p.add_argument("--dir", default=os.environ.get("TIPREX_BENCH_DIR", "/tmp"))
    p.add_argument("--marks", type=int, default=100_000_000, help="marks of the open benchmark's recording")
    p.add_argument("--campaign-marks", type=int, default=5_000_000, help="marks of each campaign recording")
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--only", choices=["open", "campaign"])
    args = p.parse_args()
    print("{}; {} cores; {}".format(time.strftime("%d.%m.%Y %H:%M"), os.cpu_count(), load()))
    if args.only in (None, "open"):
        bench_open(ensure_recording(args.cli, args.dir, args.marks), args.repeat)
    if args.only in (None, "campaign"):
        bench_campaign(args.cli, args.dir, args.campaign_marks, max(1, args.repeat // 2))


if __name__ == "__main__":
    main()
