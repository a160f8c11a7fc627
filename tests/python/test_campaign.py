"""Campaigns: a local cluster gives the sequential results, a killed worker of a real
loopback cluster loses no recording, a damaged recording is reported and the rest go on,
a stopped campaign resumes. Every process started here is ended in a finally block with
bounded waits."""

import csv
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import time

import pytest

import tiprex
from conftest import run_cli
from tiprex.campaign import finished_row
from tiprex.pipeline import PipelineError, check_pipeline, pipeline_hash, run_pipeline

PIPELINE = {
    "edit": ["tacho1", "thin:3:2"],
    "save": ".bldx",
    "info": True,
    "stats": [{"channel": 2, "degrees": True}, {"channel": 3, "tacho": 1, "diameter": 1500}],
}
# The same with the vibration chain and its per-revolution table.
PIPELINE_BLADES = dict(PIPELINE, blades={"tacho": 1, "probes": [2, 4], "gauss": 2, "per_rev": True})
WAIT = 240  # seconds: the longest any step of these tests may take on a loaded machine


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    """Eight simulated recordings (about half a second of work each) and a damaged one."""
    folder = tmp_path_factory.mktemp("campaign-inputs")
    files = []
    for i in range(8):
        path = folder / "run{}.bld".format(i)
        run_cli("simulate", "-o", path, "--seed", 20 + i, "--blades", "40", "--sensors", "4",
                "--revolutions", "2500", "--extra-tacho", "0.01")
        files.append(str(path))
    damaged = folder / "damaged.bld"
    damaged.write_bytes(b"RecBld" + bytes(40))
    return files, str(damaged)


def write_pipeline(folder, pipeline=PIPELINE):
    path = os.path.join(folder, "pipe.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(pipeline, f)
    return path


def campaign_command(pipe, out, files, *where):
    return [sys.executable, "-m", "tiprex.campaign", "--pipeline", pipe, "--out", out, *where, *files]


def run_campaign(pipe, out, files, *where, cwd=None):
    return subprocess.run(campaign_command(pipe, out, files, *where), capture_output=True, text=True, timeout=WAIT,
                          cwd=cwd)


def read_csv(out):
    with open(os.path.join(out, "campaign.csv"), encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f))


def results(out, files):
    """NAME.json of each file without what differs between runs (times, output folder)."""
    found = {}
    for path in files:
        with open(os.path.join(out, os.path.splitext(os.path.basename(path))[0] + ".json"), encoding="utf-8") as f:
            r = json.load(f)
        r["row"].pop("seconds")
        if "saved" in r:
            r["saved"] = os.path.basename(r["saved"])
        found[path] = r
    return found


def stop(proc):
    """Ends a process started by a test: SIGTERM, then SIGKILL after 10 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)


def test_local_cluster_equals_sequential(recordings, tmp_path):
    files, damaged = recordings
    inputs = files[:4] + [damaged] + files[4:]
    sequential = tmp_path / "sequential"
    sequential.mkdir()
    for path in inputs:
        run_pipeline(path, PIPELINE_BLADES, str(sequential))
    out = tmp_path / "cluster"
    # Named relative to the folder the campaign runs in, as typed on a command line.
    relative = [os.path.relpath(path, tmp_path) for path in inputs]
    p = run_campaign(write_pipeline(str(tmp_path), PIPELINE_BLADES), "cluster", relative, "--workers", "2",
                     cwd=tmp_path)
    assert p.returncode == 1, p.stderr  # the damaged recording failed
    assert results(str(out), inputs) == results(str(sequential), inputs)
    for path in files:
        stem = os.path.splitext(os.path.basename(path))[0]
        for name in (stem + ".bldx", stem + ".blades.csv"):
            assert (out / name).read_bytes() == (sequential / name).read_bytes()
    rows = read_csv(str(out))
    assert [r["file"] for r in rows] == relative
    with pytest.raises(tiprex.FormatError) as e:
        tiprex.open(damaged)
    bad = rows[4]
    assert (bad["status"], bad["message"]) == ("error", str(e.value))
    assert str(e.value) in p.stderr and "9/9 done, 1 failed" in p.stderr
    for r in rows[:4] + rows[5:]:
        assert r["status"] == "ok" and int(r["marks"]) > 0 and int(r["revolutions"]) > 2000
        assert 0 < float(r["rpm_min"]) <= float(r["rpm_max"])
        assert r["resonances"] == "" and float(r["seconds"]) > 0  # none looked for


def wait_for(condition, what, timeout=WAIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def start_loopback_cluster(folder, names, procs, worker_cwd=None):
    """A dask-scheduler and one dask-worker per name on 127.0.0.1 (the processes appended
    to `procs` for the caller to stop); returns (scheduler file, workers by name, client)."""
    from dask.distributed import Client

    scheduler_file = str(folder / "scheduler.json")
    env = dict(os.environ)
    procs.append(subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
         "--no-dashboard", "--scheduler-file", scheduler_file],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env))
    wait_for(lambda: os.path.exists(scheduler_file), "the scheduler file")
    workers = {}
    for name in names:
        workers[name] = subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", scheduler_file,
             "--host", "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard", "--name", name],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=worker_cwd)
        procs.append(workers[name])
    client = Client(scheduler_file=scheduler_file, timeout=60)
    client.wait_for_workers(len(names), timeout=WAIT)
    return scheduler_file, workers, client


def test_a_killed_worker_loses_no_recording(recordings, tmp_path):
    files, _ = recordings
    env = dict(os.environ)
    procs = []
    client = None
    try:
        scheduler_file, workers, client = start_loopback_cluster(tmp_path, ("w1", "w2"), procs)
        assert all(a.startswith("tcp://127.0.0.1:") for a in client.scheduler_info()["workers"])
        address = {w["name"]: a for a, w in client.scheduler_info()["workers"].items()}

        out = str(tmp_path / "out")
        campaign = subprocess.Popen(campaign_command(write_pipeline(str(tmp_path)), out, files,
                                                     "--scheduler-file", scheduler_file),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        procs.append(campaign)
        # Kill w1 while it works on a recording. On a loaded machine the campaign can end
        # between two looks (w2 taking the recordings w1 was slow to start): then there was
        # nothing to kill, as when the resumed campaign below finishes before its stop.
        wait_for(lambda: campaign.poll() is not None
                 or any(k.startswith("tiprex-") for k in client.processing().get(address["w1"], [])),
                 "w1 to take a recording")
        if campaign.poll() is not None:
            _, stderr = campaign.communicate(timeout=WAIT)
            assert campaign.returncode == 0, stderr
            pytest.skip("the campaign finished before w1 was seen working")
        workers["w1"].kill()
        workers["w1"].wait(10)
        _, stderr = campaign.communicate(timeout=WAIT)
        assert campaign.returncode == 0, stderr
        rows = read_csv(out)
        assert sorted(r["file"] for r in rows) == sorted(files)  # each once
        assert all(r["status"] == "ok" for r in rows)
        assert results(out, files) == results(out, files)  # every NAME.json whole and readable
        assert "8/8 done, 0 failed" in stderr
    finally:
        if client is not None:
            client.close()
        for proc in reversed(procs):
            stop(proc)


def test_a_stats_entry_s_own_tacho_holds_for_that_entry_only(recordings, tmp_path):
    """The second entry names no tacho: it and the row's speed chart go back to the
    pipeline's tacho 1, as if the first entry had not been there."""
    files, _ = recordings
    mixed = {"tacho": 1, "stats": [{"channel": 3, "tacho": 2}, {"channel": 3}]}
    plain = {"tacho": 1, "stats": [{"channel": 3}]}
    found = {}
    for name, pipeline in (("mixed", mixed), ("plain", plain)):
        out = tmp_path / name
        out.mkdir()
        run_pipeline(files[0], pipeline, str(out))
        with open(out / "run0.json", encoding="utf-8") as f:
            found[name] = json.load(f)
    mixed_result, plain_result = found["mixed"], found["plain"]
    assert mixed_result["status"] == plain_result["status"] == "ok"
    assert mixed_result["stats"][0] != plain_result["stats"][0]  # tacho 2 did give other figures
    assert mixed_result["stats"][1] == plain_result["stats"][0]
    for row in (mixed_result["row"], plain_result["row"]):
        row.pop("seconds")
    assert mixed_result["row"] == plain_result["row"]


def test_campaigns_sharing_a_scheduler_each_get_their_own_results(recordings, tmp_path):
    """Two campaigns on one scheduler over recordings of the same names in two folders:
    the second runs its own recordings instead of being handed the first one's results.
    Both workers are held busy until both campaigns have submitted, so that the first
    campaign's tasks are still waiting when the second one's arrive."""
    from dask.distributed import Event

    files, _ = recordings
    first_dir, second_dir = tmp_path / "first", tmp_path / "second"
    first_dir.mkdir()
    second_dir.mkdir()
    first, second = [], []
    for i in range(2):  # run0.bld and run1.bld in each folder, of different rotors
        shutil.copy(files[i], first_dir / "run{}.bld".format(i))
        shutil.copy(files[i + 2], second_dir / "run{}.bld".format(i))
        first.append(str(first_dir / "run{}.bld".format(i)))
        second.append(str(second_dir / "run{}.bld".format(i)))
    pipeline = {"info": True}
    pipe = write_pipeline(str(tmp_path), pipeline)
    expected = tmp_path / "sequential"
    expected.mkdir()
    for path in second:
        run_pipeline(path, pipeline, str(expected))

    procs = []
    client = None
    try:
        scheduler_file, _, client = start_loopback_cluster(tmp_path, ("w1", "w2"), procs)
        hold = Event("tiprex-test-hold", client=client)
        blockers = [client.submit(lambda: Event("tiprex-test-hold").wait(WAIT), workers=[address], pure=False,
                                  allow_other_workers=False)
                    for address in client.scheduler_info()["workers"]]

        def campaign_tasks():
            return sum(1 for key in client.run_on_scheduler(lambda dask_scheduler: list(dask_scheduler.tasks))
                       if str(key).startswith("tiprex-") and not str(key).startswith("tiprex-test"))

        out_first, out_second = str(tmp_path / "out-first"), str(tmp_path / "out-second")
        a = subprocess.Popen(campaign_command(pipe, out_first, first, "--scheduler-file", scheduler_file),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        procs.append(a)
        wait_for(lambda: campaign_tasks() >= 2, "the first campaign's tasks")
        b = subprocess.Popen(campaign_command(pipe, out_second, second, "--scheduler-file", scheduler_file),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        procs.append(b)
        try:  # sharing keys, the second campaign would add no task of its own
            wait_for(lambda: campaign_tasks() >= 4, "the second campaign's tasks", timeout=20)
        finally:
            hold.set()
        for proc in (a, b):
            _, stderr = proc.communicate(timeout=WAIT)
            assert proc.returncode == 0, stderr
        assert client.gather(blockers) == [True, True]
        assert results(out_second, second) == results(str(expected), second)
        assert [r["marks"] for r in read_csv(out_second)] != [r["marks"] for r in read_csv(out_first)]
    finally:
        if client is not None:
            client.close()
        for proc in reversed(procs):
            stop(proc)


def test_a_gate_file_named_relative_to_the_campaign_is_found_by_workers_elsewhere(recordings, tmp_path):
    """The workers of a cluster run in their own folders: a gate file the pipeline names
    relative to the folder the campaign runs in is the one they read."""
    files, _ = recordings
    run_cli("gates", "write", tmp_path / "list.gts", "2:1:1:0:0.5", "3:1:1:0:0.5")
    pipeline = {"edit": ["gates:list.gts"], "blades": {"tacho": 1, "probes": [2, 3], "gates": "list.gts"}}
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    procs = []
    client = None
    try:
        scheduler_file, _, client = start_loopback_cluster(tmp_path, ("w1",), procs, worker_cwd=elsewhere)
        p = run_campaign(write_pipeline(str(tmp_path), pipeline), "out", files[:2], "--scheduler-file", scheduler_file,
                         cwd=tmp_path)
    finally:
        if client is not None:
            client.close()
        for proc in reversed(procs):
            stop(proc)
    assert p.returncode == 0, p.stderr
    sequential = tmp_path / "sequential"
    sequential.mkdir()
    for path in files[:2]:
        run_pipeline(path, dict(pipeline, edit=["gates:" + str(tmp_path / "list.gts")],
                                blades=dict(pipeline["blades"], gates=str(tmp_path / "list.gts"))), str(sequential))
    ours, theirs = results(str(tmp_path / "out"), files[:2]), results(str(sequential), files[:2])
    for r in list(ours.values()) + list(theirs.values()):
        r.pop("pipeline_hash")
    assert ours == theirs and all(r["edit"]["marks"] > 0 for r in ours.values())


def test_a_stopped_campaign_resumes(recordings, tmp_path):
    """Stopped as Ctrl-C on a terminal stops it: SIGINT to every process of the campaign
    (its workers used to die each with a traceback on the terminal)."""
    files, _ = recordings
    pipe = write_pipeline(str(tmp_path))
    out = tmp_path / "out"
    first = subprocess.Popen(campaign_command(pipe, str(out), files, "--workers", "1"),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        wait_for(lambda: out.exists() and any(out.glob("run*.json")), "the first result")
        os.killpg(first.pid, signal.SIGINT)
        _, stderr = first.communicate(timeout=WAIT)
    finally:
        stop(first)
    if first.returncode == 0:
        pytest.skip("the campaign finished before it could be stopped")
    assert first.returncode == 130, stderr
    assert "Traceback" not in stderr and "run the same command again to resume" in stderr, stderr
    done = {p.name: p.stat().st_mtime_ns for p in out.glob("run*.json")}
    assert 0 < len(done) < len(files)
    for name in done:  # only whole files under the final names
        json.loads((out / name).read_text(encoding="utf-8"))
    assert len(read_csv(str(out))) <= len(done)

    p = run_campaign(pipe, str(out), files, "--workers", "1")
    assert p.returncode == 0, p.stderr
    assert "{} of {} recordings already done, skipped".format(len(done), len(files)) in p.stderr
    assert {name: (out / name).stat().st_mtime_ns for name in done} == done
    rows = read_csv(str(out))
    assert [r["file"] for r in rows] == files and all(r["status"] == "ok" for r in rows)


def test_results_are_reused_only_when_still_valid(recordings, tmp_path):
    files, damaged = recordings
    path = str(tmp_path / "copy.bld")
    shutil.copy(files[0], path)
    pipeline = {"info": True}
    phash = pipeline_hash(pipeline)
    run_pipeline(path, pipeline, str(tmp_path))
    assert finished_row(path, str(tmp_path), phash, pipeline)["status"] == "ok"
    # Another pipeline: the result is not this campaign's.
    assert finished_row(path, str(tmp_path), pipeline_hash({"info": False}), {"info": False}) is None
    # Another recording of the same name, in another folder, older than the result: the
    # result is not its own (it used to be taken for it).
    other = tmp_path / "other"
    other.mkdir()
    shutil.copy(files[1], other / "copy.bld")
    earlier = os.path.getmtime(str(tmp_path / "copy.json")) - 5
    os.utime(other / "copy.bld", (earlier, earlier))
    assert finished_row(str(other / "copy.bld"), str(tmp_path), phash, pipeline) is None
    # A stray NAME.json holding something else than a result is no result (it stopped the
    # campaign with a traceback).
    for stray in ("[1, 2, 3]", '"text"', '{"status": "ok", "row": [1]}'):
        (tmp_path / "copy.json").write_text(stray)
        assert finished_row(path, str(tmp_path), phash, pipeline) is None, stray
    # The recording changed after its result was written.
    later = os.path.getmtime(str(tmp_path / "copy.json")) + 5
    os.utime(path, (later, later))
    assert finished_row(path, str(tmp_path), phash, pipeline) is None
    # A failed recording is tried again.
    run_pipeline(damaged, pipeline, str(tmp_path))
    assert finished_row(damaged, str(tmp_path), phash, pipeline) is None
    # A gate file the pipeline names, rewritten since: its results are stale.
    gates = tmp_path / "g.gts"
    run_cli("gates", "write", gates, "2:1:1:0:0.5")
    gated = {"edit": ["gates:" + str(gates)]}
    os.utime(path, (earlier, earlier))
    run_pipeline(path, gated, str(tmp_path))
    assert finished_row(path, str(tmp_path), pipeline_hash(gated), gated)["status"] == "ok"
    run_cli("gates", "write", gates, "2:1:1:0.5:1")
    assert finished_row(path, str(tmp_path), pipeline_hash(gated), gated) is None
    # The edited copy or the per-revolution table deleted since: the recording is run again
    # (the rerun said "0 failed" and left them missing).
    rig = os.path.join(os.environ.get("TIPREX_TEST_DATA", ""), "ch6_3probes.bld")
    for pipeline, extra in (({"edit": ["thin:3:2"], "save": ".bldx"}, "ch6_3probes.bldx"),
                            ({"blades": {"tacho": 1, "probes": [2, 3, 4], "per_rev": True}}, "ch6_3probes.blades.csv")):
        assert run_pipeline(rig, pipeline, str(tmp_path))["status"] == "ok"
        assert finished_row(rig, str(tmp_path), pipeline_hash(pipeline), pipeline)["status"] == "ok"
        os.remove(tmp_path / extra)
        assert finished_row(rig, str(tmp_path), pipeline_hash(pipeline), pipeline) is None, extra


def test_a_result_over_the_recording_itself_is_refused_and_nothing_written(recordings, tmp_path):
    # A recording named NAME.json in the output folder: its result would replace it (the
    # campaign said "0 failed" and the recording was gone).
    for name, pipeline in (("own.json", {"info": True}),
                           ("own.json", {"blades": {"tacho": 1, "probes": [2], "per_rev": True}})):
        path = tmp_path / name
        shutil.copy(recordings[0][0], path)
        before = path.read_bytes()
        row = run_pipeline(str(path), pipeline, str(tmp_path))
        assert row["status"] == "error" and "заменил бы саму запись" in row["message"], row
        assert path.read_bytes() == before
        assert sorted(os.listdir(tmp_path)) == [name]
        os.remove(path)


@pytest.mark.parametrize("pipeline,message", [
    ([], "a JSON object"),
    ({"edits": []}, "unknown pipeline keys: edits"),
    ({"edit": "flush"}, "edit: a list of steps"),
    ({"save": "bldx"}, "save: false, or an extension"),
    ({"stats": [{"degrees": True}]}, "stats: a list of"),
    ({"blades": {"probes": [2]}}, "blades: the options"),
    ({"blades": {"tacho": 1, "probes": [2], "butterworth": "2:0.3"}}, "unknown blades options: butterworth"),
    ({"blades": {"tacho": 1, "probes": [2, 3], "eo": "3:"}}, "blades: --eo «3:»: ожидается два числа через двоеточие"),
    ({"blades": {"tacho": 1, "probes": [2], "butter": "2:0.3x"}},
     "blades: --butter «2:0.3x»: ожидается два числа через двоеточие"),
    # Steps and options every recording would refuse, with the module's message.
    ({"edit": ["flush", "bogus"]}, "edit: шаг «bogus»: неизвестный шаг"),
    ({"edit": {"steps": ["shift:3:1"], "diameter": 0}}, "edit: --diameter: значение 0 вне пределов 0.001..1000000"),
    ({"edit": ["gates:/nonexistent/list.gts"]}, "edit: шаг «gates:/nonexistent/list.gts»: не удалось открыть файл"),
    ({"blades": {"tacho": 1, "probes": [2], "gates": "/nonexistent/list.gts"}},
     "blades: не удалось открыть файл «/nonexistent/list.gts»"),
    ({"tacho": 40}, "tacho: тахоканал 40 вне пределов 1..32"),
    ({"stats": [{"channel": 35}]}, "stats: канал 35 вне пределов 1..34"),
    ({"stats": [{"channel": 2, "tacho": 0}]}, "stats: тахоканал 0 вне пределов 1..32"),
    ({"stats": [{"channel": 2, "window": [1, 1e13]}]}, "stats: --window: значение 10000000000000 вне пределов"),
    # Values of the wrong type, which Python would have taken for others ("false" is true).
    ({"info": "yes"}, "info: true or false, not \"yes\""),
    ({"edit": {"steps": ["flush"], "degrees": "no"}}, "edit: degrees: true or false"),
    ({"stats": [{"channel": "2"}]}, "stats: channel: a whole number, not \"2\""),
    ({"blades": {"tacho": 1, "probes": [2], "resonances": "false"}}, "blades: resonances: true or false"),
    ({"blades": {"tacho": 1.5, "probes": [2]}}, "blades: tacho: a whole number, not 1.5"),
    ({"blades": {"tacho": 1, "probes": [2], "per_rev": 1}}, "blades: per_rev: true or false, not 1"),
    # An extension that would replace the campaign's own files, or write outside DIR.
    ({"save": ".json"}, "save: .json would write over the results"),
    ({"save": "./../x.bld"}, "save: false, or an extension"),
])
def test_a_bad_pipeline_is_refused_before_any_work(pipeline, message, recordings, tmp_path):
    with pytest.raises(PipelineError, match=message):
        check_pipeline(pipeline)
    pipe = write_pipeline(str(tmp_path), pipeline)
    p = run_campaign(pipe, str(tmp_path / "out"), recordings[0][:1])
    assert p.returncode == 2 and message in p.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("umask,mode", [(0o022, 0o644), (0o027, 0o640)])
def test_every_file_a_campaign_writes_has_the_umask_s_mode(umask, mode, recordings, tmp_path):
    files, damaged = recordings
    inputs = files[:2] + [damaged]
    out = tmp_path / "out"
    expected = {"campaign.csv", "damaged.json"}
    for path in files[:2]:
        stem = os.path.splitext(os.path.basename(path))[0]
        expected |= {stem + ".json", stem + ".bldx", stem + ".blades.csv"}
    old = os.umask(umask)
    try:
        p = run_campaign(write_pipeline(str(tmp_path), PIPELINE_BLADES), str(out), inputs, "--workers", "1")
        assert p.returncode == 1, p.stderr  # the damaged recording failed
        assert {f.name for f in out.iterdir()} == expected
        for f in out.iterdir():
            assert stat.S_IMODE(f.stat().st_mode) == mode, f.name
        # Files written again (the table, the failed recording's result) keep the mode
        # they were given meanwhile, as the program's saves keep it.
        os.chmod(out / "campaign.csv", 0o600)
        os.chmod(out / "damaged.json", 0o604)
        before = (out / "damaged.json").stat().st_ino
        p = run_campaign(write_pipeline(str(tmp_path), PIPELINE_BLADES), str(out), inputs, "--workers", "1")
        assert p.returncode == 1 and "2 of 3 recordings already done" in p.stderr, p.stderr
    finally:
        os.umask(old)
    assert {f.name for f in out.iterdir()} == expected
    assert (out / "damaged.json").stat().st_ino != before  # replaced, not written in place
    assert stat.S_IMODE((out / "campaign.csv").stat().st_mode) == 0o600
    assert stat.S_IMODE((out / "damaged.json").stat().st_mode) == 0o604


# No scheduler there, or none to be found: (the command line's cluster options, words of
# the message). A missing scheduler file used to be waited for without end, the others
# ended in a traceback.
NO_SCHEDULER = [
    (["--scheduler", "tcp://127.0.0.1:9", "--connect-timeout", "2s"], ""),
    (["--scheduler", "nonsense://127.0.0.1:9", "--connect-timeout", "2s"], "unknown address scheme"),
    (["--scheduler-file", "{tmp}/missing.json", "--connect-timeout", "2s"], "missing.json"),
    (["--scheduler-file", "{tmp}/empty.json", "--connect-timeout", "2s"], "no scheduler address"),
    (["--scheduler", "tcp://127.0.0.1:9", "--connect-timeout", "soon"], "--connect-timeout"),
]


@pytest.mark.parametrize("where,words", NO_SCHEDULER, ids=["unreachable", "scheme", "missing-file", "empty-file",
                                                            "bad-timeout"])
def test_an_unreachable_scheduler_is_reported(where, words, recordings, tmp_path):
    (tmp_path / "empty.json").write_text("{}")
    # An earlier run's table stays as it was (it was replaced by a header alone).
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "campaign.csv").write_text("earlier\n")
    p = subprocess.run(campaign_command(write_pipeline(str(tmp_path)), str(tmp_path / "out"), recordings[0][:2],
                                        *[w.format(tmp=tmp_path) for w in where]),
                       capture_output=True, text=True, timeout=WAIT)
    assert p.returncode == 2 and "tiprex.campaign: " in p.stderr and words in p.stderr, p.stderr
    assert "Traceback" not in p.stderr
    assert not list((tmp_path / "out").glob("run*.json"))
    assert (tmp_path / "out" / "campaign.csv").read_text() == "earlier\n"


@pytest.mark.parametrize("out", ["a-file", "a-file/sub", "read-only"])
def test_an_output_folder_that_cannot_be_used_is_refused_before_any_work(out, recordings, tmp_path):
    (tmp_path / "a-file").write_text("kept")
    (tmp_path / "read-only").mkdir(mode=0o555)
    if out == "read-only" and os.access(str(tmp_path / "read-only"), os.W_OK):
        pytest.skip("this user writes into read-only folders (root)")
    p = run_campaign(write_pipeline(str(tmp_path)), str(tmp_path / out), recordings[0][:1], "--workers", "1")
    assert p.returncode == 2 and "tiprex.campaign: output folder " in p.stderr, p.stderr
    assert "Traceback" not in p.stderr
    assert (tmp_path / "a-file").read_text() == "kept" and not list((tmp_path / "read-only").iterdir())


def test_names_are_taken_as_they_are_and_patterns_match_each_file_once(recordings, tmp_path):
    """"run [1].bld" is that file, not the pattern matching "run 1.bld"; names with spaces
    and Cyrillic letters go through; a file both named and matched runs once; a pattern
    matches no folder (it made a failed row)."""
    files, _ = recordings
    folder = tmp_path / "in"
    folder.mkdir()
    (folder / "results.bld").mkdir()
    names = {"run [1].bld": files[0], "run 1.bld": files[1], "прогон 2.bld": files[2]}
    for name, source in names.items():
        shutil.copy(source, folder / name)
    out = tmp_path / "out"
    p = run_campaign(write_pipeline(str(tmp_path), {"info": True}), str(out),
                     ["in/run [1].bld", "in/*.bld", "in/nothing*.bld"], "--workers", "1", cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    rows = read_csv(str(out))
    assert [r["file"] for r in rows] == ["in/run [1].bld", "in/run 1.bld", "in/прогон 2.bld"]
    for r in rows:
        with open(out / (os.path.splitext(os.path.basename(r["file"]))[0] + ".json"), encoding="utf-8") as f:
            result = json.load(f)
        assert result["info"] == tiprex.open(names[os.path.basename(r["file"])]).info() | {"file": result["file"]}


def test_saving_over_the_recording_itself_is_refused(recordings, tmp_path):
    path = tmp_path / "own.bld"
    shutil.copy(recordings[0][0], path)
    before = path.read_bytes()
    row = run_pipeline(str(path), {"edit": ["thin:3:2"], "save": ".bld"}, str(tmp_path))
    assert row["status"] == "error" and "заменило бы саму запись" in row["message"]
    assert path.read_bytes() == before


def test_the_row_counts_the_resonances_of_the_summary(tmp_path):
    path = os.path.join(os.environ.get("TIPREX_TEST_DATA", ""), "ch6_3probes.bld")
    pipeline = {"tacho": 1, "blades": {"tacho": 1, "probes": [2, 3, 4], "resonances": True}}
    row = run_pipeline(path, pipeline, str(tmp_path))
    with open(tmp_path / "ch6_3probes.json", encoding="utf-8") as f:
        summary = json.load(f)["blades"]
    found = [r for blade in summary["blades"] for r in blade["resonances"]]
    assert row["status"] == "ok" and row["resonances"] == len(found) > 0
    assert row["largest_amplitude_um"] == max(r["amplitude_um"] for r in found if r["fit"] == "ok")
    assert (row["revolutions"], row["rpm_min"], row["rpm_max"]) == (
        summary["revolutions"], summary["rpm_min"], summary["rpm_max"])


# Inputs (name in the folder "in"), the pipeline, the output folder (relative to the test's
# folder) and the words of the refusal. The campaign used to check NAME.json only, so the
# edited copies and per-revolution tables of one recording were written over by another's,
# the table over a copy, or a copy over another recording.
COLLISIONS = [
    (["a/run.bld", "b/run.bld"], {"info": True}, "out", "in/a/run.bld and in/b/run.bld would both write run.json"),
    (["a.bld", "a.blades.bld"], {"save": ".csv", "blades": {"tacho": 1, "probes": [2], "per_rev": True}}, "out",
     "in/a.bld and in/a.blades.bld would both write a.blades.csv"),
    (["campaign.bld"], {"save": ".csv"}, "out", "in/campaign.bld would write campaign.csv, the campaign's table"),
    (["a.bld", "a.x.bld"], {"save": ".x.bld"}, "in", "in/a.bld would write over the recording in/a.x.bld"),
]


@pytest.mark.parametrize("names,pipeline,out,words", COLLISIONS, ids=["json", "table-and-copy", "campaign-table",
                                                                     "over-a-recording"])
def test_outputs_that_would_overwrite_each_other_are_refused_before_any_work(names, pipeline, out, words,
                                                                              recordings, tmp_path):
    for name in names:
        (tmp_path / "in" / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(recordings[0][0], tmp_path / "in" / name)
    before = {p: p.read_bytes() for p in (tmp_path / "in").rglob("*.bld")}
    p = run_campaign(write_pipeline(str(tmp_path), pipeline), out, ["in/" + n for n in names], "--workers", "1",
                     cwd=tmp_path)
    assert p.returncode == 2 and "tiprex.campaign: " + words in p.stderr, p.stderr
    assert {p: p.read_bytes() for p in (tmp_path / "in").rglob("*") if p.is_file()} == before
    assert not (tmp_path / "out").exists()


def test_a_recording_whose_name_is_not_utf8_runs_and_resumes(recordings, tmp_path):
    """A folder copied from Windows with cp1251 names: the campaign failed as a whole
    (the task's key could not be sent to the scheduler). Now the recording runs, its
    results and row name the file by its own bytes, and a second run skips it."""
    folder = os.fsencode(str(tmp_path / "in"))
    os.mkdir(folder)
    raw = os.path.join(folder, "Прогон".encode("cp1251") + b".bld")
    shutil.copy(recordings[0][0], raw)
    shutil.copy(recordings[0][1], os.path.join(folder, b"run.bld"))
    pipeline = {"info": True, "save": ".bldx", "blades": {"tacho": 1, "probes": [2, 4], "per_rev": True}}
    p = run_campaign(write_pipeline(str(tmp_path), pipeline), "out", ["in/*.bld"], "--workers", "1", cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    out = os.fsencode(str(tmp_path / "out"))
    stem = "Прогон".encode("cp1251")
    assert sorted(os.listdir(out)) == sorted([b"campaign.csv", stem + b".json", stem + b".bldx", stem + b".blades.csv",
                                              b"run.json", b"run.bldx", b"run.blades.csv"])
    with open(os.path.join(out, b"campaign.csv"), "rb") as f:
        table = f.read()
    assert b"in/" + stem + b".bld,ok," in table and b"in/run.bld,ok," in table
    with open(os.path.join(out, stem + b".json"), encoding="utf-8", errors="surrogateescape") as f:
        result = json.load(f)
    assert result["status"] == "ok" and os.fsencode(result["file"]).endswith(b"/in/" + stem + b".bld")
    assert tiprex.open(os.path.join(out, stem + b".bldx")).marks_count == tiprex.open(raw).marks_count
    p = run_campaign(write_pipeline(str(tmp_path), pipeline), "out", ["in/*.bld"], "--workers", "1", cwd=tmp_path)
    assert p.returncode == 0 and "2 of 2 recordings already done" in p.stderr, p.stderr


def test_outputs_are_checked_as_the_files_they_reach(recordings, tmp_path):
    """Paths were compared as written: an output folder that is a link to the recordings'
    folder let a copy replace another recording (and a recording saved over itself
    succeed), a recording named campaign.csv was replaced by the table, and a recording
    named after the pipeline or a gate file replaced it."""
    rig = tmp_path / "rig"
    rig.mkdir()
    for name in ("a.bld", "a.x.bld", "campaign.csv", "pipe.bld", "g.bld"):
        shutil.copy(recordings[0][0], rig / name)
    run_cli("gates", "write", rig / "g.gts", "2:1:1:0:0.5")
    (tmp_path / "outL").symlink_to(rig)
    (tmp_path / "rigL").symlink_to(rig)
    before = {p.name: p.read_bytes() for p in rig.iterdir()}

    def refused(pipeline, out, inputs, words, pipe=None):
        pipe = pipe or write_pipeline(str(tmp_path), pipeline)
        p = run_campaign(pipe, out, inputs, "--workers", "1", cwd=tmp_path)
        assert p.returncode == 2 and "tiprex.campaign: " + words in p.stderr, p.stderr
        assert {p.name: p.read_bytes() for p in rig.iterdir()} == before

    refused({"save": ".x.bld"}, "outL", ["rig/a.bld", "rig/a.x.bld"], "rig/a.bld would write over the recording rig/a.x.bld")
    refused({"save": ".x.bld"}, "rig", ["rigL/a.bld", "rigL/a.x.bld"],
            "rigL/a.bld would write over the recording rigL/a.x.bld")
    refused({"info": True}, "rig", ["rig/a.bld", "rig/campaign.csv"],
            "the campaign's table would write over the recording rig/campaign.csv")
    with open(rig / "pipe.json", "w", encoding="utf-8") as f:
        json.dump({"info": True}, f)
    before["pipe.json"] = (rig / "pipe.json").read_bytes()
    refused(None, "rig", ["rig/pipe.bld"], "rig/pipe.bld would write over rig/pipe.json, which the campaign reads",
            pipe="rig/pipe.json")
    refused({"edit": ["gates:rig/g.gts"], "save": ".gts"}, "outL", ["rig/g.bld"],
            "rig/g.bld would write over " + str(rig / "g.gts") + ", which the campaign reads")
    # The same file named directly and through the linked folder runs once.
    p = run_campaign(write_pipeline(str(tmp_path), {"info": True}), "out", ["rig/a.bld", "rigL/a.bld"], "--workers",
                     "1", cwd=tmp_path)
    assert p.returncode == 0 and [r["file"] for r in read_csv(str(tmp_path / "out"))] == ["rig/a.bld"], p.stderr
    # A recording saved over itself through the link fails in its own row; the other runs.
    p = run_campaign(write_pipeline(str(tmp_path), {"edit": ["thin:3:2"], "save": ".bld"}), "outL",
                     ["rig/a.bld", "rig/pipe.bld"], "--workers", "1", cwd=tmp_path)
    assert p.returncode == 1, p.stderr
    rows = {r["file"]: r for r in read_csv(str(rig))}
    assert rows["rig/a.bld"]["status"] == "error" and "заменило бы саму запись" in rows["rig/a.bld"]["message"]
    assert (rig / "a.bld").read_bytes() == before["a.bld"]


def test_a_gate_file_whose_name_is_not_utf8_runs_in_a_campaign(recordings, tmp_path):
    """JSON carries such a name as \\udcNN escapes: the campaign failed with a traceback
    when it hashed the pipeline."""
    gates = os.path.join(os.fsencode(str(tmp_path)), "Ворота".encode("cp1251") + b".gts")
    run_cli("gates", "write", tmp_path / "g.gts", "2:1:1:0:0.5", "3:1:1:0:0.5")
    shutil.copy(tmp_path / "g.gts", gates)
    pipeline = {"edit": ["gates:" + os.fsdecode(gates)], "info": True}
    with open(tmp_path / "pipe.json", "w", encoding="utf-8") as f:
        json.dump(pipeline, f)  # ensure_ascii: the odd bytes as \udcNN
    p = run_campaign(str(tmp_path / "pipe.json"), "out", recordings[0][:1], "--workers", "1", cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    plain = tiprex.open(recordings[0][0])
    expected = plain.edit("gates:" + str(tmp_path / "g.gts"))
    with open(tmp_path / "out" / "run0.json", encoding="utf-8", errors="surrogateescape") as f:
        assert json.load(f)["edit"] == expected
