"""The module against tiprex-cli on the measured and simulated recordings, the marks as a
view of the recording's memory, refusals and Ctrl-C."""

import gc
import errno
import json
import os
import pickle
import shutil
import signal
import sys

import numpy as np
import pytest

import tiprex
from conftest import cli_error, cli_json, data, run_cli

# (recording, tacho channel to name or None for the automatic choice, channels to compare)
RECORDINGS = [
    ("ch3_probe1.bld", 1, [2]),
    ("ch6_3probes.bld", 1, [2, 3, 4]),
    ("sim.bld", None, [2, 3, 4]),
    ("sim.bldx", None, [3]),
    ("nopass.bld", None, [2, 3]),
]


def path_of(name, simulated):
    return simulated[name] if name in simulated else data(name)


def tacho_args(tacho):
    return ["--tacho", tacho] if tacho else []


@pytest.mark.parametrize("name,tacho,channels", RECORDINGS)
def test_info_stats_and_shifts_are_the_cli_s(name, tacho, channels, simulated, tmp_path):
    path = path_of(name, simulated)
    rec = tiprex.open(path, tacho=tacho)
    info = cli_json("info", path, "--json", *tacho_args(tacho))
    assert rec.info() == info
    assert rec.passport == info["passport"]
    assert (rec.marks_count, rec.inversions, rec.channel_counts.tolist()) == (
        info["marks"], info["inversions"], info["channel_counts"])
    assert rec.tacho_channel == info["tacho_channel"]
    for ch in channels:
        for degrees, window in [(True, (0, 360)), (False, None)]:
            py = rec.stats(ch, degrees=degrees, window=window)
            bins_csv = tmp_path / "bins-{}-{}.csv".format(ch, degrees)
            args = ["stats", path, ch, *tacho_args(tacho), "--bins", bins_csv]
            if degrees:
                args.append("--degrees")
            if window:
                args += ["--window", *window]
            cli = cli_json(*args)
            bins = py.pop("bins")
            assert py == cli
            assert bins.shape == (131072,) and bins.dtype == np.uint32
            table = np.loadtxt(bins_csv, delimiter=",", skiprows=1, ndmin=2)
            assert np.array_equal(np.nonzero(bins)[0], table[:, 0].astype(int))
            assert np.array_equal(bins[bins > 0], table[:, 2].astype(np.uint32))
    ref = channels[0]
    assert rec.gates_shifts(ref, degrees=True) == cli_json("gates", "shifts", path, "--ref", ref,
                                                           *tacho_args(tacho), "--degrees")
    assert rec.gates_shifts(ref, channels=channels) == cli_json(
        "gates", "shifts", path, "--ref", ref, *tacho_args(tacho), "--channels", ",".join(map(str, channels)))


# (recording, tacho, steps, edit options, output extension)
EDITS = [
    ("sim.bld", None, ["tacho1", "rearrange", "thin:3:2"], {}, ".bld"),
    ("sim.bldx", None, ["tacho3", "flush", "truncate:10:300"], {}, ".bldx"),
    ("sim.bld", None, ["tacho2", "truncate:0,5:3"], {"time_axis": True}, ".bld"),
    ("ch6_3probes.bld", 1, ["shift:3:10", "region-delete:2:4,9:5,1", "copy-to-34:4"], {"degrees": True}, ".bld"),
    ("nopass.bld", None, ["copy-to-34:2", "delete-channel:3", "relative"], {"diameter": 1000}, ".bldx"),
    # A diameter that single precision does not hold: taken as the window's field takes it.
    ("ch6_3probes.bld", 1, ["shift:3:3000", "shift-tacho:3000.3"], {"diameter": 1000.3}, ".bld"),
]


@pytest.mark.parametrize("name,tacho,steps,options,ext", EDITS)
def test_edit_and_save_write_the_cli_s_bytes(name, tacho, steps, options, ext, simulated, tmp_path):
    path = path_of(name, simulated)
    rec = tiprex.open(path, tacho=tacho)
    effect = rec.edit(*steps, **options)
    assert len(effect["steps"]) == len(steps)
    assert effect["marks_changed"]
    assert effect["marks"] == sum(s["marks"] for s in effect["steps"])
    ours = rec.save(tmp_path / ("py" + ext))
    flags = {"time_axis": ["--time-axis"], "degrees": ["--degrees"]}
    cli_args = [a for k, v in options.items() for a in (flags[k] if k in flags else ["--" + k, v])]
    run_cli("edit", path, "-o", tmp_path / ("cli" + ext), *tacho_args(tacho), *cli_args, *steps)
    with open(ours, "rb") as a, open(tmp_path / ("cli" + ext), "rb") as b:
        assert a.read() == b.read()
    # The census after the edits is the one a fresh load of the saved file takes.
    again = tiprex.open(ours, tacho=rec.tacho_channel)
    assert np.array_equal(again.channel_counts, rec.channel_counts)


def snapshot(rec):
    return rec.marks.tobytes(), rec.channel_counts.tolist(), rec.tacho_channel, rec.inversions


# Steps refused before anything runs, and a step refused when it runs after another ran.
REFUSED = [
    ["bogus"],
    ["thin:3:0"],
    ["thin:3:2", "shift:99:1"],
    ["thin:3:2", "truncate:5000:6000"],
]


@pytest.mark.parametrize("steps", REFUSED)
def test_refused_steps_raise_the_cli_s_message_and_change_nothing(steps, simulated, tmp_path):
    rec = tiprex.open(simulated["sim.bld"])
    before = snapshot(rec)
    with pytest.raises(tiprex.RefusedError) as e:
        rec.edit(*steps)
    assert str(e.value) == cli_error("edit", simulated["sim.bld"], "-o", tmp_path / "out.bld", *steps)
    assert not (tmp_path / "out.bld").exists()
    assert snapshot(rec) == before
    assert isinstance(e.value, tiprex.Error)


# Diameters and windows tiprex-cli refuses (outside its bounds, not finite): (call, the
# same inputs to tiprex-cli without the file name). A diameter of 1e7 mm or a window of
# (nan, 1) used to give figures where the CLI refuses.
OUT_OF_BOUNDS = [
    (lambda rec: rec.stats(3, diameter=0), ["stats", "{}", "3", "--diameter", "0"]),
    (lambda rec: rec.stats(3, diameter=1e7), ["stats", "{}", "3", "--diameter", "1e7"]),
    (lambda rec: rec.stats(3, window=(float("nan"), 1)), ["stats", "{}", "3", "--window", "nan", "1"]),
    (lambda rec: rec.stats(3, window=(-1e13, 1)), ["stats", "{}", "3", "--window", "-1e13", "1"]),
    (lambda rec: rec.gates_shifts(2, diameter=1e7), ["gates", "shifts", "{}", "--ref", "2", "--diameter", "1e7"]),
    (lambda rec: rec.edit("shift:3:1", diameter=0.0005),
     ["edit", "{}", "-o", "{out}", "--diameter", "0.0005", "shift:3:1"]),
]


@pytest.mark.parametrize("call,cli_args", OUT_OF_BOUNDS, ids=["stats-diameter-0", "stats-diameter-1e7", "stats-window-nan",
                                                            "stats-window-1e13", "shifts-diameter", "edit-diameter"])
def test_numbers_out_of_the_cli_s_bounds_are_refused_with_its_message(call, cli_args, simulated, tmp_path):
    path = simulated["sim.bld"]
    rec = tiprex.open(path)
    before = snapshot(rec)
    with pytest.raises(tiprex.RefusedError) as e:
        call(rec)
    assert str(e.value) == cli_error(*[a.format(path, out=tmp_path / "out.bld") for a in cli_args])
    assert snapshot(rec) == before


def test_open_errors_are_typed_with_the_cli_s_message(tmp_path):
    missing = tmp_path / "missing.bld"
    damaged = tmp_path / "damaged.bld"
    damaged.write_bytes(b"RecBld" + bytes(40))
    garbage = tmp_path / "garbage.bldx"
    garbage.write_bytes(bytes(range(256)) * 4)
    for path, kind in [(missing, tiprex.FileError), (damaged, tiprex.FormatError), (garbage, tiprex.FormatError)]:
        with pytest.raises(kind) as e:
            tiprex.open(path)
        assert str(e.value) == cli_error("info", path)
        assert isinstance(e.value, tiprex.Error)
    assert issubclass(tiprex.FileError, OSError)
    with pytest.raises(tiprex.RefusedError):
        tiprex.open(data("ch3_probe1.bld"), tacho=33)


def test_file_errors_carry_errno_and_filename(tmp_path):
    # OSError's attributes, as `except OSError` code reads them; the text stays the message.
    rec = tiprex.open(data("ch3_probe1.bld"))
    missing = tmp_path / "missing.bld"
    cases = [
        (lambda: tiprex.open(missing), errno.ENOENT, missing),
        (lambda: tiprex.open(tmp_path), errno.EISDIR, tmp_path),
        (lambda: rec.save(tmp_path / "no folder" / "x.bld"), errno.ENOENT, tmp_path / "no folder" / "x.bld"),
        (lambda: rec.save(tmp_path), errno.EISDIR, tmp_path),
        (lambda: rec.blades(tacho=1, probes=[2], gates=tmp_path / "none.gts"), errno.ENOENT, tmp_path / "none.gts"),
        (lambda: rec.edit(f"gates:{tmp_path / 'none.gts'}"), errno.ENOENT, tmp_path / "none.gts"),
        (lambda: rec.edit(f"gates:{tmp_path}"), errno.EISDIR, tmp_path),
    ]
    # Also the builtin class of its errno, as `except FileNotFoundError` code expects.
    builtin = {errno.ENOENT: FileNotFoundError, errno.EISDIR: IsADirectoryError}
    for call, number, name in cases:
        with pytest.raises(tiprex.FileError) as e:
            call()
        assert (e.value.errno, e.value.filename) == (number, str(name))
        assert isinstance(e.value, builtin[number])
        assert str(e.value).startswith(("не удалось", "«", "файл «", "шаг «gates:")) and "[Errno" not in str(e.value)
        again = pickle.loads(pickle.dumps(e.value))  # as a process pool hands it back
        assert (type(again), again.errno, again.filename, str(again)) == (type(e.value), number, str(name),
                                                                          str(e.value))
    assert not any(tmp_path.iterdir())


def test_marks_view_the_recording_without_a_copy():
    path = data("ch6_3probes.bld")
    rec = tiprex.open(path, tacho=1)
    m = rec.marks
    assert m.dtype == tiprex.MARK_DTYPE and m.dtype.itemsize == 6
    assert not m.flags.owndata and not m.flags.writeable and m.base is not None
    assert m.__array_interface__["data"][0] == rec.marks.__array_interface__["data"][0]
    on_disk = np.fromfile(path, dtype=tiprex.MARK_DTYPE, offset=rec.passport["length"])
    assert np.array_equal(m, on_disk) and len(m) == rec.marks_count == len(rec)
    with pytest.raises(ValueError):
        m["ch"][0] = 5
    # The array keeps the recording's memory alive on its own.
    m = tiprex.open(path, tacho=1).marks
    gc.collect()
    assert np.array_equal(m, on_disk)
    # The census counts codes (the low six bits).
    counts = np.bincount(on_disk["ch"] & 0x3F, minlength=44)[:44]
    assert np.array_equal(rec.channel_counts, counts)


def test_writable_marks_then_recount(simulated):
    rec = tiprex.open(simulated["sim.bld"])
    w = rec.writable_marks()
    assert w.flags.writeable and not w.flags.owndata
    probe = w["ch"] & 0x3F == tiprex.channel_code(3)
    moved = int(probe.sum())
    assert moved > 0
    w["ch"][probe] = (w["ch"][probe] & 0xC0) | tiprex.channel_code(33)
    assert rec.marks["ch"].tobytes() == w["ch"].tobytes()  # the same memory
    rec.recount()
    counts = rec.channel_counts
    assert counts[tiprex.channel_code(3)] == 0 and counts[tiprex.channel_code(33)] == moved
    assert np.array_equal(counts, np.bincount(w["ch"] & 0x3F, minlength=44)[:44])


@pytest.mark.parametrize("name", ["sim.bld", "nopass.bld", "big.bld", "ch6_3probes.bld"])
def test_a_mapped_open_is_the_read_open(name, simulated):
    path = path_of(name, simulated)
    mapped, read = tiprex.open(path), tiprex.open(path, mmap=False)
    assert mapped.marks.tobytes() == read.marks.tobytes()
    assert np.array_equal(mapped.channel_counts, read.channel_counts)
    assert mapped.info() == read.info()  # the speed points made on demand: the same count
    np.testing.assert_array_equal(mapped.speed(time_axis=True), read.speed(time_axis=True))
    assert mapped.edit("tacho1", "thin:3:2") == read.edit("tacho1", "thin:3:2")
    assert mapped.marks.tobytes() == read.marks.tobytes() and mapped.info() == read.info()


def test_the_open_s_speed_points_are_those_of_the_marks_as_opened(simulated):
    # Made on demand, but from the marks before anything was written into them.
    path = simulated["sim.bld"]
    expected = tiprex.open(path, mmap=False).info()["speed_points"]
    rec = tiprex.open(path)
    w = rec.writable_marks()
    tacho = w["ch"] & 0x3F == tiprex.channel_code(rec.tacho_channel)
    w["ch"][tacho] = tiprex.channel_code(33)
    assert rec.info()["speed_points"] == expected > 0
    rec.recount()
    assert rec.info()["speed_points"] == 0


def test_writes_into_a_mapped_recording_never_reach_its_file(simulated, tmp_path):
    own = tmp_path / "own.bld"
    own.write_bytes(open(simulated["sim.bld"], "rb").read())
    original = own.read_bytes()
    rec = tiprex.open(own)
    w = rec.writable_marks()
    w["ticks"][::50] += 7
    del w  # (an edit is refused while a writable view lives)
    rec.recount()
    rec.edit("delete-channel:2")
    assert own.read_bytes() == original
    # Saved over its own name (a rename: the mapped old file stays valid), twice.
    length = rec.passport["length"]
    for _ in range(2):
        rec.save(own)
        assert own.read_bytes() == original[:length] + rec.marks.tobytes()
        rec.writable_marks()["ticks"][::70] += 1
    again = tiprex.open(own)
    assert np.array_equal(again.channel_counts, tiprex.open(own, mmap=False).channel_counts)


def test_an_edit_leaves_live_arrays_with_the_marks_they_showed(simulated):
    rec = tiprex.open(simulated["sim.bld"])
    m = rec.marks
    before = m.copy()
    rec.edit("delete-channel:2")
    assert np.array_equal(m, before)
    assert rec.marks_count == len(before) - np.count_nonzero(before["ch"] & 0x3F == 1)
    assert not np.any(rec.marks["ch"] & 0x3F == 1)


def test_speed_is_the_speed_chart_across_a_counter_wrap():
    rec = tiprex.open(data("ch6_3probes.bld"), tacho=1)
    rpm = rec.speed()
    ticks = rec.marks["ticks"][rec.marks["ch"] & 0x3F == 0]
    period = np.diff(ticks)  # unsigned: the wrap of the 32-bit counter falls out
    assert np.any(ticks[1:] < ticks[:-1])
    # As the chart draws it: from the period between tacho marks 2 and 3 on.
    assert len(rpm) == rec.info()["speed_points"] == len(period) - 1
    np.testing.assert_allclose(rpm, (40e6 / period * 60)[1:], rtol=1e-12)
    assert 230 < rpm.min() < 240 and 1450 < rpm.max() < 1470
    seconds, rpm_t = rec.speed(time_axis=True)
    np.testing.assert_array_equal(rpm_t, rpm)
    assert np.all(np.diff(seconds) > 0)


def test_tacho_channel_is_settable_within_the_sensor_channels():
    rec = tiprex.open(data("ch6_3probes.bld"), tacho=1)
    assert rec.tacho_channel == 1
    rec.tacho_channel = 2
    assert rec.tacho_channel == 2 and rec.info()["tacho_count"] == rec.channel_counts[1]
    assert rec.info() == cli_json("info", data("ch6_3probes.bld"), "--json", "--tacho", 2)
    for bad in (0, 33):
        with pytest.raises(tiprex.RefusedError):
            rec.tacho_channel = bad
    assert rec.tacho_channel == 2


@pytest.fixture(autouse=True)
def ctrl_c_reaches_python():
    """Python's own Ctrl-C handler for the test: a run started in the background (`cmd &`)
    inherits SIGINT ignored, and Python then installs none."""
    before = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, before)


def interrupt_on_report(n):
    """A progress callback that sends this process SIGINT (Ctrl-C) at its n-th report."""
    calls = []

    def progress(fraction):
        calls.append(fraction)
        if len(calls) == n:
            os.kill(os.getpid(), signal.SIGINT)
    return progress, calls


def test_ctrl_c_stops_a_stoppable_edit_where_it_is(simulated):
    rec = tiprex.open(simulated["big.bld"])
    code = tiprex.channel_code(2)
    total = int(rec.channel_counts[code])
    before = rec.marks_count
    progress, calls = interrupt_on_report(2)
    with pytest.raises(KeyboardInterrupt):
        rec.edit("delete-channel:2", progress=progress)
    assert len(calls) == 2
    removed = before - rec.marks_count
    assert 0 < removed < total
    assert rec.channel_counts[code] == total - removed
    assert np.array_equal(rec.channel_counts, np.bincount(rec.marks["ch"] & 0x3F, minlength=44)[:44])


@pytest.mark.parametrize("call", [
    lambda rec, progress: rec.stats(2, progress=progress),
    lambda rec, progress: rec.gates_shifts(2, progress=progress),
    lambda rec, progress: rec.blades(1, [2, 3, 4], resonances=True, progress=progress),
], ids=["stats", "gates_shifts", "blades"])
def test_ctrl_c_stops_an_analysis_and_changes_nothing(call, simulated):
    rec = tiprex.open(simulated["big.bld"])
    before = snapshot(rec)
    progress, calls = interrupt_on_report(1)
    with pytest.raises(KeyboardInterrupt):
        call(rec, progress)
    assert len(calls) == 1
    assert snapshot(rec) == before
    assert rec.stats(2)["count"] > 0


def test_a_progress_callback_that_raises_stops_the_command(simulated):
    rec = tiprex.open(simulated["big.bld"])

    def progress(fraction):
        raise RuntimeError("stop here")
    with pytest.raises(RuntimeError, match="stop here"):
        rec.stats(3, progress=progress)


@pytest.mark.parametrize("call", [
    lambda rec, progress, tmp: rec.edit("rearrange", progress=progress),
    lambda rec, progress, tmp: rec.edit("thin:2:2", "truncate:2:50", progress=progress),
    lambda rec, progress, tmp: rec.edit("relative", progress=progress),
    lambda rec, progress, tmp: rec.save(tmp / "plain.bld", progress=progress),
    lambda rec, progress, tmp: rec.save(tmp / "packed.bldx", progress=progress),
], ids=["rearrange", "thin+truncate", "relative", "save-bld", "save-bldx"])
def test_progress_of_an_edit_or_a_save_ends_at_one(call, simulated, tmp_path):
    rec = tiprex.open(simulated["big.bld"])
    calls = []
    call(rec, calls.append, tmp_path)
    assert calls and calls[-1] == 1.0
    assert all(0 <= f <= 1 for f in calls)


def test_gates_shifts_progress_only_moves_forward(simulated):
    # Three histograms and the shift search: one fraction, not three runs from 0 to 1.
    rec = tiprex.open(simulated["big.bld"])
    calls = []
    rec.gates_shifts(2, channels=[2, 3, 4], progress=calls.append)
    assert calls and calls[-1] == 1.0
    assert all(b >= a for a, b in zip(calls, calls[1:]))


def blades_cli_args(tacho, probes, options):
    args = ["--tacho", tacho, "--probes", ",".join(map(str, probes))]
    for key, value in options.items():
        if key == "tacho_repair":
            args += [] if value else ["--no-tacho-repair"]
        elif key == "resonances":
            args += ["--resonances"] if value else []
        elif isinstance(value, (list, tuple, np.ndarray)):
            args += ["--" + key.replace("_", "-"), ",".join(map(str, value))]
        else:
            args += ["--" + key.replace("_", "-"), value]
    return args


# (recording, tacho, probes, options by their Python names)
BLADES = [
    ("ch6_3probes.bld", 1, [2, 3, 4], {}),
    ("ch6_3probes.bld", 1, [3, 2, 4], {"detrend": "poly", "poly_order": 5, "gauss": 2, "zero": "median",
                                       "aoa": "linear", "resonances": True}),
    ("ch3_probe1.bld", 1, [2], {"butter": "3:0.2", "radius": 900, "eo": "2:12", "resonances": True}),
    ("sim.bld", 1, [2, 3, 4], {"tacho_repair": False}),
    ("sim.bld", 1, [2, 3, 4], {"resonances": True}),
    ("sim.bld", 1, [2, 3, 4], {"resonances": True, "median_revs": 401, "eo": "1:12"}),
    ("sim.bldx", 1, [2, 4], {"probe_angles": [0, 55], "detrend": "segments", "breakpoints": [100, 250]}),
    # numpy arrays as lists (they were refused: "truth value of an array ... is ambiguous")
    ("sim.bld", 1, np.array([2, 4]), {"probe_angles": np.array([0.0, 55.0]), "detrend": "segments",
                                      "breakpoints": np.array([100, 250])}),
    # No passport: read at the rate asked for (speeds doubled against the 40 MHz it was made at).
    ("nopass.bld", 1, [2, 3], {"clock": 80}),
    # A passport's board code wins over the rate asked for.
    ("sim.bld", 1, [2, 3, 4], {"clock": 80}),
]


@pytest.mark.parametrize("name,tacho,probes,options", BLADES)
def test_blades_are_the_cli_s(name, tacho, probes, options, simulated, tmp_path):
    path = path_of(name, simulated)
    npy = tmp_path / "cli.npy"
    rec = tiprex.open(path, tacho=tacho)
    p = run_cli("blades", path, *blades_cli_args(tacho, probes, options), "--per-rev", npy, check=False)
    if p.returncode != 0:  # what the CLI refuses (a part of the chain this build lacks) the module refuses
        with pytest.raises(tiprex.Error) as e:
            rec.blades(tacho, probes, per_rev_csv=tmp_path / "py.csv", **options)
        assert "tiprex-cli: " + str(e.value) == p.stderr.strip().splitlines()[-1]
        assert not (tmp_path / "py.csv").exists()
        return
    cli = json.loads(p.stdout)
    run_cli("blades", path, *blades_cli_args(tacho, probes, options), "--per-rev", tmp_path / "cli.csv")
    b = rec.blades(tacho, probes, per_rev_csv=tmp_path / "py.csv", **options)
    assert b.summary == cli
    table = np.load(npy)
    assert list(b.per_rev.columns) == list(table.dtype.names)
    assert len(b.per_rev) == len(table) > 0
    for column in table.dtype.names:
        np.testing.assert_array_equal(b.per_rev[column].to_numpy(), table[column], err_msg=column)
    assert (tmp_path / "py.csv").read_bytes() == (tmp_path / "cli.csv").read_bytes()
    assert b.figures["revolutions"] == cli["revolutions"]


def test_blades_without_the_table_and_a_result_pickled_once(tmp_path):
    rec = tiprex.open(data("ch6_3probes.bld"), tacho=1)
    whole = rec.blades(1, [2, 3, 4], resonances=True, per_rev_csv=tmp_path / "whole.csv")
    # Without the table (a campaign's task: on a long run it is several times the
    # recording): the same summary and figures, and --per-rev still written.
    bare = rec.blades(1, [2, 3, 4], resonances=True, per_rev_csv=tmp_path / "bare.csv", table=False)
    assert bare.per_rev is None
    assert (bare.summary, bare.figures) == (whole.summary, whole.figures)
    assert (tmp_path / "bare.csv").read_bytes() == (tmp_path / "whole.csv").read_bytes()
    # The largest amplitude of the row is of a fit that stands out of the noise.
    fits = [r for b in whole.summary["blades"] for r in b["resonances"]]
    assert any(r["fit"] == "uncertain" for r in fits)
    assert whole.figures["largest_amplitude_um"] == max(r["amplitude_um"] for r in fits if r["fit"] == "ok")
    # Pickled (a worker's result crossing the cluster) with its table once, not twice.
    columns_bytes = sum(v.nbytes for v in whole._columns.values())
    data_ = pickle.dumps(whole)
    assert len(data_) < 1.2 * columns_bytes
    again = pickle.loads(data_)
    assert again.summary == whole.summary and again.per_rev.equals(whole.per_rev)
    assert pickle.loads(pickle.dumps(bare)).per_rev is None


def test_a_name_with_a_nul_is_refused_not_cut(tmp_path):
    # The system takes a name up to its NUL: "ch6\0_other.bld" opened the file "ch6".
    (tmp_path / "ch6").write_bytes(open(data("ch6_3probes.bld"), "rb").read())
    rec = tiprex.open(data("ch6_3probes.bld"), tacho=1)
    calls = [lambda: tiprex.open(str(tmp_path / "ch6") + "\0_other.bld"),
             lambda: rec.save(str(tmp_path / "out.bld") + "\0x"),
             lambda: rec.blades(1, [2], per_rev_csv=str(tmp_path / "t.csv") + "\0.csv"),
             lambda: rec.blades(1, [2], gates=str(tmp_path / "ch6") + "\0.gts"),
             lambda: rec.edit("gates:" + str(tmp_path / "ch6") + "\0.gts")]
    for call in calls:
        with pytest.raises(ValueError, match="null"):
            call()
    assert sorted(os.listdir(tmp_path)) == ["ch6"]


def test_refused_blades_options_raise_the_cli_s_message(tmp_path):
    path = data("ch6_3probes.bld")
    rec = tiprex.open(path, tacho=1)
    for probes, options in [([1, 2], {}), ([2, 3], {"probe_angles": [0]}), ([2], {"butter": "0:0.3"}),
                            ([2], {"median_revs": 120}), ([2], {"butter": "10:0.99"}), ([2], {"eo": "1:501"}),
                            ([2], {"clock": 50})]:
        with pytest.raises(tiprex.RefusedError) as e:
            rec.blades(1, probes, **options)
        assert str(e.value) == cli_error("blades", path, *blades_cli_args(1, probes, options))
    # Channel and revolution numbers that are not whole are refused, not cut (2.9 is not 2).
    for tacho, probes, options in [(1.9, [2], {}), (1, [2.9, 3], {}), (1, [2], {"breakpoints": [100.5]}),
                                   (1, [2], {"clock": 40.0})]:
        with pytest.raises(TypeError):
            rec.blades(tacho, probes, **options)
    assert rec.blades(np.int64(1), [np.int32(2)]).figures["revolutions"] > 0


# --butter and --eo text the CLI refuses, as a string or a sequence (written "a:b"), with
# the text the CLI is given for it.
BAD_PAIRS = [
    ("eo", "3:", "3:"),
    ("eo", "1.5:3", "1.5:3"),
    ("eo", "1:2:3", "1:2:3"),
    ("eo", (1.5, 3), "1.5:3"),
    ("butter", "3:", "3:"),
    ("butter", "a:b", "a:b"),
    ("butter", "2:0.3x", "2:0.3x"),
    ("butter", " 2:0.3", " 2:0.3"),
    ("butter", "2.0:0.3", "2.0:0.3"),
    ("butter", [2, 0.3, 1], "2:0.3:1"),
    ("butter", 3, "3"),
]


@pytest.mark.parametrize("key,value,text", BAD_PAIRS)
def test_bad_butter_and_eo_are_refused_with_the_cli_s_message(key, value, text, tmp_path):
    path = data("ch6_3probes.bld")
    message = "--{} «{}»: ожидается два числа через двоеточие".format(key, text)
    assert cli_error("blades", path, "--tacho", 1, "--probes", "2,3", "--" + key, text) == message
    with pytest.raises(tiprex.RefusedError) as e:
        tiprex.open(path, tacho=1).blades(1, [2, 3], per_rev_csv=tmp_path / "py.csv", **{key: value})
    assert str(e.value) == message
    with pytest.raises(tiprex.RefusedError) as e:
        tiprex.check_blades(1, [2, 3], **{key: value})
    assert str(e.value) == message
    assert list(tmp_path.iterdir()) == []


def test_butter_and_eo_as_pairs_are_their_text():
    rec = tiprex.open(data("ch3_probe1.bld"), tacho=1)
    text = rec.blades(1, [2], butter="3:0.2", eo="2:12", resonances=True)
    for butter, eo in [((3, 0.2), [2, 12]), ((np.int64(3), np.float64(0.2)), (np.int32(2), 12))]:
        pairs = rec.blades(1, [2], butter=butter, eo=eo, resonances=True)
        assert pairs.summary == text.summary
        np.testing.assert_array_equal(np.asarray(pairs.per_rev["x_filtered_um"]),
                                      np.asarray(text.per_rev["x_filtered_um"]))


def test_none_keeps_the_cli_s_default_for_every_blades_option(simulated):
    """tacho_repair=None used to turn the repair off, against the rule that None keeps the
    default; on a recording with double and extra tacho pulses the two differ."""
    rec = tiprex.open(simulated["sim.bld"])
    default = rec.blades(1, [2, 3]).summary
    nones = {k: None for k in ("blades", "probe_angles", "aoa", "radius", "zero", "detrend", "poly_order",
                               "breakpoints", "butter", "gauss", "tacho_repair", "gates", "resonances", "eo",
                               "median_revs", "clock")}
    assert rec.blades(1, [2, 3], **nones).summary == default
    assert rec.blades(1, [2, 3], tacho_repair=False).summary != default


# per_rev_csv takes its format from its name as --per-rev does: (name, format or None
# for a name refused before any work).
PER_REV_NAMES = [("py.npy", "npy"), ("py.csv", "csv"), ("py.txt", None), ("py.npy.bak", None), ("npy", None)]


@pytest.mark.parametrize("name,kind", PER_REV_NAMES)
def test_per_rev_file_is_written_in_the_format_its_name_asks_for(name, kind, tmp_path):
    path = data("ch6_3probes.bld")
    rec = tiprex.open(path, tacho=1)
    target = tmp_path / name
    if kind is None:
        message = "--per-rev «{}»: ожидается файл .csv или .npy".format(target)
        assert cli_error("blades", path, "--tacho", 1, "--probes", "2,3,4", "--per-rev", target) == message
        with pytest.raises(tiprex.RefusedError) as e:
            rec.blades(1, [2, 3, 4], per_rev_csv=target)
        assert str(e.value) == message
        assert list(tmp_path.iterdir()) == []
        return
    b = rec.blades(1, [2, 3, 4], per_rev_csv=target)
    cli = tmp_path / ("cli." + kind)
    run_cli("blades", path, "--tacho", 1, "--probes", "2,3,4", "--per-rev", cli)
    assert target.read_bytes() == cli.read_bytes()
    if kind == "npy":
        table = np.load(target)
        assert len(table) == len(b.per_rev) > 0
        for column in table.dtype.names:
            np.testing.assert_array_equal(np.asarray(b.per_rev[column]), table[column], err_msg=column)


def test_a_partial_mark_at_the_end_is_a_warning_with_the_cli_s_text(tmp_path):
    path = tmp_path / "tail.bld"
    path.write_bytes(open(data("ch3_probe1.bld"), "rb").read() + b"\x01\x02\x03")
    with pytest.warns(UserWarning) as caught:
        rec = tiprex.open(path, tacho=1)
    cli = run_cli("info", path, "--tacho", 1)
    assert ["предупреждение: " + str(w.message) for w in caught] == cli.stderr.strip().splitlines()
    assert rec.info()["stray_tail_bytes"] == 3
    assert rec.marks_count == tiprex.open(data("ch3_probe1.bld"), tacho=1).marks_count


def test_a_tacho_channel_without_marks_is_warned_of(recwarn):
    # As `tiprex-cli info --tacho 20` warns; the module was silent.
    path = data("ch6_3probes.bld")
    tiprex.open(path, tacho=1)
    assert not [w for w in recwarn if "тахо" in str(w.message)]
    with pytest.warns(UserWarning, match="в канале тахо 20 нет отметок"):
        rec = tiprex.open(path, tacho=20)
    assert rec.tacho_channel == 20


def test_warnings_point_at_the_line_that_made_the_call(tmp_path):
    """The overrun warnings of stats and gates_shifts named the caller's caller ("sys:1"
    at the top of a script); the open's warning names the line of tiprex.open."""
    path = tmp_path / "faulty.bld"
    run_cli("simulate", "-o", path, "--revolutions", "1500", "--seed", "5", "--missing", "0.05", "--spurious",
            "0.02", "--double-tacho", "0.01", "--extra-tacho", "0.01", "--jitter-tacho", "0.02", "--inversions",
            "0.001", "--analog", "100")
    with open(path, "ab") as f:
        f.write(b"\x01")
    with pytest.warns(UserWarning) as caught:
        line = sys._getframe().f_lineno + 1
        rec = tiprex.open(path, tacho=2)
        rec.stats(3)
        rec.gates_shifts(3, channels=[3])
    assert [(w.filename, w.lineno) for w in caught] == [(__file__, line), (__file__, line + 1), (__file__, line + 2)]
    assert "Overrunning" in str(caught[1].message) and "Overrunning" in str(caught[2].message)


def test_without_pandas_per_rev_is_a_structured_array(monkeypatch, tmp_path):
    path = data("ch6_3probes.bld")
    with_pandas = tiprex.open(path, tacho=1).blades(1, [2, 3, 4]).per_rev
    monkeypatch.setitem(sys.modules, "pandas", None)  # import pandas now fails
    table = tiprex.open(path, tacho=1).blades(1, [2, 3, 4]).per_rev
    assert isinstance(table, np.ndarray) and table.dtype.names == tuple(with_pandas.columns)
    for column in table.dtype.names:
        np.testing.assert_array_equal(table[column], with_pandas[column].to_numpy())


def test_an_edit_while_a_writable_view_lives_is_refused(simulated):
    """An edit makes a new block: what was written into a writable_marks() array held
    across it went nowhere, without a word. Refused (BufferError, as a bytearray refuses
    to resize while its buffer is exported) until the array and its slices are gone;
    read-only views (they keep the marks they saw) do not stand in the way."""
    rec = tiprex.open(simulated["sim.bld"], tacho=1)
    before = snapshot(rec)
    view = rec.writable_marks()
    part = view["ch"][:10]
    del view
    with pytest.raises(BufferError, match="writable_marks"):
        rec.edit("clear:4")
    assert snapshot(rec) == before
    del part
    seen = rec.marks
    assert rec.channel_counts[3] > 0
    rec.edit("clear:4")
    assert rec.channel_counts[3] == 0 and seen.tobytes() == before[0]
    # After the edit a fresh view writes into the recording as it now is.
    view = rec.writable_marks()
    view["ch"][view["ch"] == 1] = 2
    del view
    rec.recount()
    assert rec.channel_counts[1] == 0


def test_a_change_while_another_call_works_on_the_recording_is_refused(simulated):
    """Long calls let other threads run: an edit from another thread, or from a progress
    callback, while blades works on the same recording used to free the marks under it
    (a crash). It is refused (RuntimeError) and changes nothing; reading calls go on side
    by side."""
    import threading

    rec = tiprex.open(simulated["big.bld"])
    expected = rec.blades(1, [2, 3, 4]).summary
    count = rec.stats(2)["count"]
    before = snapshot(rec)
    inside, release = threading.Event(), threading.Event()

    def progress(fraction):
        inside.set()
        release.wait(60)

    found = {}
    worker = threading.Thread(target=lambda: found.update(summary=rec.blades(1, [2, 3, 4], progress=progress).summary))
    worker.start()
    try:
        assert inside.wait(60)
        # (A writable view is a change: written from a progress callback, it made stats count
        # neither the old marks nor the new.)
        for change in (lambda: rec.edit("thin:3:2"), lambda: rec.edit("flush", "thin:3:2"), rec.recount,
                       lambda: setattr(rec, "tacho_channel", 2), rec.writable_marks):
            with pytest.raises(RuntimeError, match="занята"):
                change()
        # Reading calls meanwhile.
        assert rec.stats(2)["count"] == count and rec.info()["marks"] == rec.marks_count
    finally:
        release.set()
        worker.join(120)
    assert found["summary"] == expected and snapshot(rec) == before

    def edit_from_callback(fraction):
        rec.edit("thin:3:2")
    with pytest.raises(RuntimeError, match="занята"):
        rec.stats(2, progress=edit_from_callback)
    assert snapshot(rec) == before
    rec.edit("thin:3:2")  # free again once the calls are over


def test_long_calls_release_the_gil(simulated):
    """With a switch interval of an hour, another thread runs Python while a call is in
    the core only when the call let go of the GIL: the main thread can see the worker's
    "inside" flag set only from within a call (counting the main thread's turns instead
    depended on how much of a core a loaded machine gave it)."""
    import threading
    import time

    rec = tiprex.open(simulated["big.bld"])
    inside = [False]

    def work():
        for ch in (2, 3, 4, 5):
            for _ in range(3):
                inside[0] = True
                rec.stats(ch)
                inside[0] = False

    worker = threading.Thread(target=work)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(3600)
    seen_inside = 0
    try:
        worker.start()
        while worker.is_alive():
            if inside[0]:
                seen_inside += 1
            time.sleep(0)  # also lets the worker back into Python between its calls
    finally:
        sys.setswitchinterval(interval)
        worker.join(60)
    assert seen_inside >= 1


def test_file_names_that_are_not_utf8_go_through_every_call(simulated, tmp_path):
    """A Windows folder copied with its cp1251 names: the names are bytes that are not
    UTF-8. Python shows them as str with escaped bytes (os.fsdecode); both forms open,
    save, read gate files and write tables, `file` and what save returns give the name
    back, and messages show the odd bytes escaped instead of failing themselves."""
    folder = os.fsencode(str(tmp_path))
    raw = os.path.join(folder, "Прогон".encode("cp1251"))  # b"...\xcf\xf0\xee\xe3\xee\xed"
    shutil.copy(simulated["sim.bld"], raw + b".bld")
    for given in (raw + b".bld", os.fsdecode(raw + b".bld")):
        rec = tiprex.open(given, tacho=1)
        assert rec.file == os.fsdecode(raw + b".bld") and "Recording" in repr(rec)
        assert rec.info()["file"] == rec.file
        assert rec.info()["marks"] == tiprex.open(simulated["sim.bld"], tacho=1).info()["marks"]
    saved = rec.save(os.fsdecode(raw + b".bldx"))
    assert saved == os.fsdecode(raw + b".bldx")
    assert tiprex.open(raw + b".bldx").marks_count == rec.marks_count
    assert rec.save(raw + b".copy.bld") == os.fsdecode(raw + b".copy.bld")
    assert open(raw + b".copy.bld", "rb").read() == open(simulated["sim.bld"], "rb").read()

    run_cli("gates", "write", tmp_path / "g.gts", "2:1:1:0:0.5", "3:1:1:0:0.5")
    shutil.copy(tmp_path / "g.gts", raw + b".gts")
    plain = tiprex.open(simulated["sim.bld"], tacho=1)
    b = rec.blades(tacho=1, probes=[2, 3], gates=os.fsdecode(raw + b".gts"), per_rev_csv=raw + b".csv")
    assert b.summary == plain.blades(tacho=1, probes=[2, 3], gates=tmp_path / "g.gts",
                                     per_rev_csv=tmp_path / "plain.csv").summary
    assert open(raw + b".csv", "rb").read() == (tmp_path / "plain.csv").read_bytes()
    effect = rec.edit("gates:" + os.fsdecode(raw + b".gts"))
    assert effect == plain.edit("gates:" + str(tmp_path / "g.gts")) and effect["marks_changed"]
    assert (rec.marks == plain.marks).all()

    with pytest.raises(tiprex.FileError) as e:
        tiprex.open(raw + b".missing.bld")
    assert "\\xcf\\xf0\\xee\\xe3\\xee\\xed.missing.bld" in str(e.value)
    assert e.value.filename == os.fsdecode(raw + b".missing.bld")
    with pytest.raises(tiprex.FileError) as e:
        rec.edit("gates:" + os.fsdecode(raw + b".missing.gts"))
    assert "\\xcf\\xf0" in str(e.value) and e.value.filename == os.fsdecode(raw + b".missing.gts")
