"""Test campaigns: one pipeline over many recordings on a Dask cluster.

    python3 -m tiprex.campaign --pipeline PIPE.json --out DIR
        [--scheduler ADDRESS | --scheduler-file FILE | --workers N] FILE_OR_GLOB...

Without a scheduler a LocalCluster runs on this machine (N worker processes of one thread,
default the number of cores, each task using cores/N of the core's threads); with --scheduler or --scheduler-file the campaign joins a
running cluster (dask-scheduler and dask-worker processes on machines that see the same
files, with tiprex importable on every worker).

One task per recording. Dask runs a task again on another worker when its worker dies, so a
killed worker loses no recording; a recording that fails is reported with its message and
the rest go on. Results: DIR/NAME.json per recording and DIR/campaign.csv, each written
through a temporary name and a rename; a campaign whose outputs would overwrite one
another, one of its recordings, its pipeline or a gate file is refused before any work.
A recording whose DIR/NAME.json is newer than the recording, finished without error and
was made by the same pipeline is skipped, so a
stopped campaign resumes where it stopped. Exit status 1 when any recording failed, 2 for
a bad command line or pipeline or an unreachable scheduler, 130 when stopped by Ctrl-C.
"""

import argparse
import csv
import errno
import glob
import json
import os
import signal
import sys
import tempfile
import threading
import time
import uuid

from tiprex.pipeline import (ROW_COLUMNS, PipelineError, check_pipeline, gate_files, output_collision, output_names,
                             pipeline_hash, result_name, run_pipeline, shown, with_absolute_paths, write_atomically)


def expand_inputs(patterns):
    """Files named or matched by the patterns, in the order given (each pattern's matches
    sorted), each once. A name that exists is taken as it is, also when it holds the
    characters of a pattern ("run [2].bld"); a pattern matches no folders (the output
    folder beside the recordings)."""
    files, seen = [], set()
    for pattern in patterns:
        literal = not glob.has_magic(pattern) or os.path.exists(pattern)
        matches = [pattern] if literal else sorted(f for f in glob.glob(pattern) if not os.path.isdir(f))
        for f in matches:
            key = os.path.realpath(f)  # the file itself, however it is reached
            if key not in seen:
                seen.add(key)
                files.append(f)
    return files


def prepare_output_folder(out_dir):
    """Makes DIR when it is missing and makes sure a file can be written in it (a temporary
    file made and removed), so that a folder the campaign cannot use is refused before any
    work rather than by every recording."""
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR), out_dir)
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryFile(dir=out_dir):
        pass


def finished_row(path, out_dir, phash, pipeline):
    """The row of an earlier run of the same pipeline on `path` when it is still valid:
    DIR/NAME.json of this recording, newer than it, made by this pipeline, without error,
    and the other files the pipeline writes for it (edited copy, per-revolution table)
    still there."""
    target = os.path.join(out_dir, result_name(path) + ".json")
    if not all(os.path.isfile(os.path.join(out_dir, name)) for name in output_names(path, pipeline)):
        return None
    try:
        if os.path.getmtime(target) <= os.path.getmtime(path):
            return None
        with open(target, encoding="utf-8", errors="surrogateescape") as f:
            result = json.load(f)
    except (OSError, ValueError):
        return None
    # (A stray file of that name holding something else than a result is no result.)
    if not isinstance(result, dict) or not isinstance(result.get("row"), dict):
        return None
    if result.get("pipeline_hash") != phash or result.get("status") != "ok":
        return None
    # NAME.json of another recording of the same name (another folder, an earlier campaign).
    if not isinstance(result.get("file"), str) or os.path.abspath(result["file"]) != os.path.abspath(path):
        return None
    return result["row"]


def write_campaign_csv(out_dir, files, rows):
    def write(f):
        w = csv.DictWriter(f, fieldnames=ROW_COLUMNS, lineterminator="\n")
        w.writeheader()
        for path in files:
            if path in rows:
                w.writerow({k: ("" if rows[path].get(k) is None else rows[path][k]) for k in ROW_COLUMNS})
    write_atomically(os.path.join(out_dir, "campaign.csv"), write)


class Progress:
    """recordings done/total and failures on stderr: one rewritten line on a terminal,
    a line per recording otherwise."""

    def __init__(self, total, skipped, stream=sys.stderr):
        self.total, self.done, self.failed, self.stream = total, skipped, 0, stream
        self.tty = stream.isatty()
        if skipped:
            print("tiprex.campaign: {} of {} recordings already done, skipped".format(skipped, total), file=stream)

    def update(self, row):
        self.done += 1
        if row["status"] != "ok":
            self.failed += 1
        text = "{}/{} done, {} failed".format(self.done, self.total, self.failed)
        if self.tty:
            self.stream.write("\r" + text)
        else:
            detail = "" if row["status"] == "ok" else ": " + row["message"]
            self.stream.write("{}  {} {}{}\n".format(text, shown(row["file"]), row["status"], detail))
        self.stream.flush()

    def finish(self):
        if self.tty:
            self.stream.write("\n")
        self.stream.flush()


class ClusterError(Exception):
    """No scheduler to join: none at the address, or no address to be found."""


def _scheduler_file_address(path, seconds):
    """The address in a dask-scheduler's file, waiting up to `seconds` for the file to
    appear (a scheduler started just before the campaign); Dask's own wait has no end."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            with open(path, encoding="utf-8") as f:
                info = json.load(f)
            address = info.get("address") if isinstance(info, dict) else None
            if isinstance(address, str) and address:
                return address
            problem = "no scheduler address in it"
        except FileNotFoundError:
            problem = "no such file"
        except (OSError, ValueError) as e:  # unreadable, or being written
            problem = str(e)
        if time.monotonic() >= deadline:
            raise ClusterError("scheduler file {}: {}".format(path, problem))
        time.sleep(0.2)


def _make_client(args):
    from dask.distributed import Client, LocalCluster

    if args.scheduler or args.scheduler_file:
        address = args.scheduler or _scheduler_file_address(args.scheduler_file, args.connect_seconds)
        try:
            return Client(address, timeout=args.connect_seconds), None
        except (OSError, TimeoutError, ValueError) as e:
            raise ClusterError("scheduler {}: {}".format(address, e)) from None
    # The workers import tiprex from where this process found it.
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    paths = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    if package_parent not in paths:
        os.environ["PYTHONPATH"] = os.pathsep.join([package_parent] + paths)
    cores = os.cpu_count() or 1
    workers = args.workers or cores
    # Dask starts its workers with OMP_NUM_THREADS=1, which the core follows: a campaign's
    # parallelism is its workers. Fewer workers than cores share the rest out to their tasks.
    # Ctrl-C on the terminal reaches every process of the campaign: the workers are started
    # deaf to it (they inherit the ignored signal), and this process stops them in order
    # when it hears it, instead of each dying with its own traceback on the terminal.
    deaf = threading.current_thread() is threading.main_thread()  # where signals are handled
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN) if deaf else None
    try:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None, env={"OMP_NUM_THREADS": str(max(1, cores // workers))})
    finally:
        if deaf:
            signal.signal(signal.SIGINT, previous)
    return Client(cluster), cluster


def run_campaign(files, pipeline, out_dir, args, stream=sys.stderr):
    """Runs the campaign; returns the rows by file (skipped ones included)."""
    from dask.distributed import as_completed

    phash = pipeline_hash(pipeline)
    rows, todo = {}, []
    for path in files:
        row = finished_row(path, out_dir, phash, pipeline)
        if row is not None:
            rows[path] = dict(row, file=path)
        else:
            todo.append(path)
    progress = Progress(len(files), len(rows), stream)
    client = cluster = None
    futures = {}
    # A campaign refused before it began (no scheduler to be had) writes no table: an
    # earlier run's DIR/campaign.csv stays as it was.
    began = not todo
    try:
        if todo:
            client, cluster = _make_client(args)
            began = True
            # Workers on other machines run in other folders: they get absolute paths.
            # A scheduler shared by several campaigns hands a task's result to whoever
            # submits the same key: each run's keys carry a token of their own, so that
            # another campaign over a recording of the same name, or the same recording
            # into another folder, is never given this one's result instead of running.
            run = uuid.uuid4().hex[:12]
            for i, path in enumerate(todo):
                # (The scheduler sends keys as UTF-8: a name that is not, a folder copied
                # from Windows with its cp1251 names, shows its odd bytes escaped.)
                key = "tiprex-{}-{}-{}-{}".format(phash[:12], run, i, shown(result_name(path)))
                future = client.submit(run_pipeline, os.path.abspath(path), pipeline, os.path.abspath(out_dir), phash,
                                       key=key, pure=False)
                futures[future] = path
            for future in as_completed(futures):
                path = futures[future]
                try:
                    row = future.result()
                except Exception as e:  # the task itself was lost (workers died again and again)
                    row = dict.fromkeys(ROW_COLUMNS)
                    row.update(status="error", message="{}: {}".format(type(e).__name__, e))
                rows[path] = dict(row, file=path)
                progress.update(rows[path])
    except KeyboardInterrupt:
        # Stopped: the recordings not begun are not begun (those running end whole).
        if client is not None and futures:
            client.cancel(list(futures), force=True)
        raise
    finally:
        progress.finish()
        if began:
            write_campaign_csv(out_dir, files, rows)
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    return rows


def parse_args(argv):
    p = argparse.ArgumentParser(prog="python3 -m tiprex.campaign",
                                description="Run one pipeline over many recordings on a Dask cluster.")
    p.add_argument("--pipeline", required=True, help="the pipeline, a JSON file")
    p.add_argument("--out", required=True, help="folder for NAME.json, edited copies and campaign.csv")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running dask-scheduler (tcp://host:8786)")
    where.add_argument("--scheduler-file", help="the scheduler file of a running dask-scheduler")
    where.add_argument("--workers", type=int, help="worker processes of a local cluster (default: the cores)")
    p.add_argument("--connect-timeout", default="30s", help="how long to wait for the scheduler (default 30s)")
    p.add_argument("inputs", nargs="+", metavar="FILE_OR_GLOB")
    args = p.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        p.error("--workers must be at least 1")
    from dask.utils import parse_timedelta
    try:
        args.connect_seconds = parse_timedelta(args.connect_timeout, default="s")
    except (KeyError, ValueError, TypeError):
        p.error("--connect-timeout: a duration such as 30s or 2min, not {!r}".format(args.connect_timeout))
    return p, args


def main(argv=None):
    parser, args = parse_args(argv)
    try:
        with open(args.pipeline, encoding="utf-8") as f:
            pipeline = json.load(f)
        check_pipeline(pipeline)
    except (OSError, ValueError) as e:
        parser.exit(2, "tiprex.campaign: pipeline {}: {}\n".format(args.pipeline, e))
    pipeline = with_absolute_paths(pipeline)
    files = expand_inputs(args.inputs)
    if not files:
        parser.exit(2, "tiprex.campaign: no recording matches {}\n".format(" ".join(args.inputs)))
    collision = output_collision(files, pipeline, args.out, protected=[args.pipeline] + gate_files(pipeline))
    if collision:
        parser.exit(2, "tiprex.campaign: {}\n".format(collision))
    try:
        prepare_output_folder(args.out)
    except OSError as e:
        parser.exit(2, "tiprex.campaign: output folder {}: {}\n".format(shown(args.out), e.strerror or e))
    start = time.monotonic()
    try:
        rows = run_campaign(files, pipeline, args.out, args)
    except KeyboardInterrupt:
        print("tiprex.campaign: stopped; run the same command again to resume", file=sys.stderr)
        return 130
    except ClusterError as e:
        print("tiprex.campaign: {}".format(e), file=sys.stderr)
        return 2
    except (OSError, TimeoutError) as e:  # the output folder gone unwritable, a lost scheduler
        print("tiprex.campaign: {}".format(e), file=sys.stderr)
        return 2
    failed = [r for r in rows.values() if r["status"] != "ok"]
    print("tiprex.campaign: {} recordings, {} failed, {:.1f} s; {}".format(
        len(rows), len(failed), time.monotonic() - start, shown(os.path.join(args.out, "campaign.csv"))), file=sys.stderr)
    for r in failed:
        print("  {}: {}".format(shown(r["file"]), r["message"]), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
