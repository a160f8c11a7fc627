"""One recording through a campaign pipeline: the task a campaign runs per recording.

A pipeline is a dict (the campaign's PIPE.json):

    {"tacho": 1,                       # optional: tacho channel to open with (user number)
     "edit": ["flush", "thin:3:2"],    # or {"steps": [...], "diameter": .., "degrees": .., "time_axis": ..}
     "save": ".bldx",                  # false, or the extension of the edited copy in DIR
     "info": true,                     # the census: `tiprex-cli info --json`
     "stats": [{"channel": 2, "tacho": 1, "degrees": true, "diameter": 2111}],
     "blades": {"tacho": 1, "probes": [2, 3, 4], "resonances": true, "per_rev": true}}

run_pipeline() writes DIR/NAME.json (everything produced, the pipeline's hash, the
campaign row) through a temporary name and a rename, and returns the row. A recording
that fails (damaged, refused step) gives a row with status "error" and its message; it
never raises for the recording's own faults.
"""

import hashlib
import json
import math
import os
import secrets
import time
import warnings

ROW_COLUMNS = ["file", "status", "message", "marks", "revolutions", "rpm_min", "rpm_max", "resonances",
               "largest_amplitude_um", "seconds"]

_KEYS = {"tacho", "edit", "save", "info", "stats", "blades"}
_EDIT_KEYS = {"steps", "diameter", "degrees", "time_axis"}
_STATS_KEYS = {"channel", "tacho", "degrees", "diameter", "window"}


class PipelineError(ValueError):
    """A pipeline that cannot run on any recording (unknown keys, wrong types)."""


# The type of each option of `blades` in a pipeline: JSON gives ints, floats, strings,
# booleans and lists as they are, and Python would take "false" for true or 1.7 for 1.
_BLADES_TYPES = {
    "tacho": "int", "probes": "int list", "blades": "int", "probe_angles": "number list", "aoa": "text",
    "radius": "number", "zero": "text", "detrend": "text", "poly_order": "int", "breakpoints": "int list",
    "butter": "pair", "gauss": "number", "tacho_repair": "bool", "gates": "text", "resonances": "bool",
    "eo": "pair", "median_revs": "int", "clock": "int", "per_rev": "bool",
}


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


_TYPE_TESTS = {
    "int": (_is_int, "a whole number"),
    "number": (_is_number, "a number"),
    "bool": (lambda v: isinstance(v, bool), "true or false"),
    "text": (lambda v: isinstance(v, str), "a string"),
    "int list": (lambda v: isinstance(v, list) and all(_is_int(x) for x in v), "a list of whole numbers"),
    "number list": (lambda v: isinstance(v, list) and all(_is_number(x) for x in v), "a list of numbers"),
    "pair": (lambda v: isinstance(v, str) or (isinstance(v, list) and len(v) == 2 and all(_is_number(x) for x in v)),
             "\"A:B\" or a list of two numbers"),
}


def _check_type(where, value, kind, optional=True):
    if value is None and optional:
        return
    test, words = _TYPE_TESTS[kind]
    if not test(value):
        raise PipelineError("{}: {}, not {}".format(where, words, json.dumps(value, ensure_ascii=False)))


def _refused(where, call):
    """call() as the module checks its arguments: its refusal is the pipeline's, with its message."""
    import tiprex
    try:
        call()
    except (tiprex.Error, TypeError, ValueError) as e:
        raise PipelineError("{}: {}".format(where, e)) from None


def _edit_of(pipeline):
    """(steps, options of Recording.edit) of a pipeline's "edit"."""
    edit = pipeline.get("edit") or []
    if isinstance(edit, dict):
        options = {k: edit[k] for k in ("diameter", "degrees", "time_axis") if edit.get(k) is not None}
        return edit.get("steps") or [], options
    return edit, {}


def _stats_diameter(s):
    return 2111.0 if s.get("diameter") is None else float(s["diameter"])


def check_pipeline(pipeline):
    """Refuses what no recording could run, before any task starts: unknown keys, values
    of the wrong type, and the steps and options the module refuses whatever the
    recording, each with its message (the gate files the pipeline names are read)."""
    import tiprex
    from tiprex import _core

    if not isinstance(pipeline, dict):
        raise PipelineError("the pipeline must be a JSON object")
    unknown = set(pipeline) - _KEYS
    if unknown:
        raise PipelineError("unknown pipeline keys: " + ", ".join(sorted(unknown)))
    _check_type("tacho", pipeline.get("tacho"), "int")
    if pipeline.get("tacho") is not None:
        _refused("tacho", lambda: _core._check_tacho(pipeline["tacho"]))
    _check_type("info", pipeline.get("info"), "bool")

    edit = pipeline.get("edit", [])
    if isinstance(edit, dict):
        if set(edit) - _EDIT_KEYS:
            raise PipelineError("unknown edit keys: " + ", ".join(sorted(set(edit) - _EDIT_KEYS)))
        _check_type("edit: diameter", edit.get("diameter"), "number")
        _check_type("edit: degrees", edit.get("degrees"), "bool")
        _check_type("edit: time_axis", edit.get("time_axis"), "bool")
        edit = edit.get("steps", [])
    if not isinstance(edit, list) or not all(isinstance(s, str) for s in edit):
        raise PipelineError("edit: a list of steps as `tiprex-cli edit` takes them")
    steps, options = _edit_of(pipeline)
    _refused("edit", lambda: _core._check_edit(tiprex._steps(steps), **options))

    save = pipeline.get("save", False)
    if save is not False and save is not None and not (
            isinstance(save, str) and save.startswith(".") and len(save) > 1 and "/" not in save and os.sep not in save):
        raise PipelineError("save: false, or an extension such as \".bldx\"")
    if save and save.lower() in (".json", ".blades.csv"):
        raise PipelineError("save: {} would write over the results of the campaign (NAME{})".format(save, save))

    stats = pipeline.get("stats", [])
    if not isinstance(stats, list) or not all(isinstance(s, dict) and "channel" in s for s in stats):
        raise PipelineError("stats: a list of {channel, tacho, degrees, diameter}")
    for s in stats:
        if set(s) - _STATS_KEYS:
            raise PipelineError("unknown stats keys: " + ", ".join(sorted(set(s) - _STATS_KEYS)))
        _check_type("stats: channel", s["channel"], "int", optional=False)
        _check_type("stats: tacho", s.get("tacho"), "int")
        _check_type("stats: degrees", s.get("degrees"), "bool")
        _check_type("stats: diameter", s.get("diameter"), "number")
        _check_type("stats: window", s.get("window"), "number list")
        if s.get("tacho") is not None:
            _refused("stats", lambda: _core._check_tacho(s["tacho"]))
        _refused("stats", lambda: _core._check_stats(s["channel"], diameter=_stats_diameter(s), window=s.get("window")))

    blades = pipeline.get("blades")
    if blades is not None:
        if not (isinstance(blades, dict) and "tacho" in blades and "probes" in blades):
            raise PipelineError("blades: the options of `tiprex-cli blades`, tacho and probes at least")
        import inspect

        known = set(inspect.signature(tiprex.Recording.blades).parameters) - {"self", "progress", "per_rev_csv", "table"}
        unknown = set(blades) - known - {"per_rev"}
        if unknown:
            raise PipelineError("unknown blades options: " + ", ".join(sorted(unknown)))
        for key, value in blades.items():
            _check_type("blades: " + key, value, _BLADES_TYPES[key], optional=key not in ("tacho", "probes"))
        # The values as the chain checks them before any work: refused here with its
        # message rather than once per recording.
        _refused("blades", lambda: tiprex.check_blades(**{k: v for k, v in blades.items() if k != "per_rev"}))


def with_absolute_paths(pipeline):
    """The pipeline with the gate files it names (the "gates:FILE" step, the "gates" option
    of blades) made absolute from the current folder, as the recordings are: the workers
    of a cluster run in other folders."""
    out = json.loads(json.dumps(pipeline))

    def absolute(step):
        gates = _gate_file_of(step)
        return "gates:" + os.path.abspath(gates) if gates else step

    edit = out.get("edit")
    if isinstance(edit, list):
        out["edit"] = [absolute(s) for s in edit]
    elif isinstance(edit, dict) and isinstance(edit.get("steps"), list):
        edit["steps"] = [absolute(s) for s in edit["steps"]]
    blades = out.get("blades")
    if isinstance(blades, dict) and blades.get("gates"):
        blades["gates"] = os.path.abspath(blades["gates"])
    return out


def gate_files(pipeline):
    """The gate files a pipeline names: the "gates:FILE" edit steps and the blades option."""
    edit = pipeline.get("edit")
    steps = edit if isinstance(edit, list) else edit.get("steps", []) if isinstance(edit, dict) else []
    files = [_gate_file_of(s) for s in steps]
    blades = pipeline.get("blades")
    if isinstance(blades, dict) and isinstance(blades.get("gates"), str):
        files.append(blades["gates"])
    return [f for f in files if f]


def _gate_file_of(step):
    """The FILE of a "gates:FILE" edit step, None for any other step."""
    if not isinstance(step, str):
        return None
    name, _, rest = step.partition(":")
    return rest if name == "gates" and rest else None


def pipeline_hash(pipeline):
    """The identity of a pipeline: results made by another pipeline are not reused. The
    gate files it names count with their contents, so that a gate file rewritten since
    the last run makes its results stale (one that cannot be read counts as absent: the
    run itself then says why)."""
    h = hashlib.sha256(json.dumps(pipeline, sort_keys=True, ensure_ascii=False, separators=(",", ":")).encode(
        "utf-8", "surrogateescape"))  # (a gate file's name that is not UTF-8 keeps its bytes)
    for name in gate_files(pipeline):
        try:
            with open(name, "rb") as f:
                h.update(b"\0" + hashlib.sha256(f.read()).digest())
        except OSError:
            h.update(b"\0absent")
    return h.hexdigest()


def result_name(path):
    """NAME of DIR/NAME.json: the recording's file name without its extension."""
    return os.path.splitext(os.path.basename(path))[0]


def output_names(path, pipeline):
    """The files of DIR that the pipeline writes for the recording `path`: NAME.json, the
    edited copy NAME+save and the per-revolution table NAME.blades.csv."""
    name = result_name(path)
    names = [name + ".json"]
    if pipeline.get("save"):
        names.append(name + pipeline["save"])
    blades = pipeline.get("blades")
    if isinstance(blades, dict) and blades.get("per_rev"):
        names.append(name + ".blades.csv")
    return names


def shown(path):
    """A file name for a message: a name that is not UTF-8 shows its odd bytes as \\xNN."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")


def output_collision(files, pipeline, out_dir, protected=(), table="campaign.csv"):
    """Why a campaign over `files` into `out_dir` would lose data, or None: two recordings
    writing one file ("a.bld" and "a.blades.bld" with the per-revolution table, a copy
    saved as ".csv" of "campaign.bld"), or an output written over one of the recordings
    (DIR the recordings' folder, "a.bld" saved as ".x.bld" beside "a.x.bld") or over a
    file the campaign reads (`protected`: the pipeline, its gate files). Paths are
    compared as the files they reach, through symbolic links (a copy is saved through a
    link to the file it names). A recording saved over itself is left to its own task,
    which refuses it and lets the rest run."""
    # Every file the campaign writes, as the file it reaches -> its writer: the recording
    # whose output it is, or None for the table.
    writers = {os.path.realpath(os.path.join(out_dir, table)): None}

    def writer(path):
        return "the campaign's table" if path is None else shown(path)

    for path in files:
        for name in output_names(path, pipeline):
            other = writers.setdefault(os.path.realpath(os.path.join(out_dir, name)), path)
            if other is None:
                return "{} would write {}, the campaign's table".format(shown(path), shown(name))
            if other != path:
                return "{} and {} would both write {}".format(shown(other), shown(path), shown(name))
    for path in files:
        target = os.path.realpath(path)
        if target in writers and writers[target] != path:
            return "{} would write over the recording {}".format(writer(writers[target]), shown(path))
    for name in protected:
        target = os.path.realpath(name)
        if target in writers:
            return "{} would write over {}, which the campaign reads".format(writer(writers[target]), shown(name))
    return None


def _create_temporary(folder, name):
    """A new file beside the target, opened for writing: (fd, path). Made with the usual
    0666 less the umask, as the program's own files are (mkstemp would make it 0600)."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0)
    for _ in range(100):
        tmp = os.path.join(folder, ".{}.{}.tmp".format(name, secrets.token_hex(4)))
        try:
            return os.open(tmp, flags, 0o666), tmp
        except FileExistsError:
            continue
    raise FileExistsError("no free temporary name for {} in {}".format(name, folder))


def write_atomically(path, write):
    """Writes through a temporary file in the same folder renamed over `path`, so that
    `path` is always either absent, the old file or the whole new one. A new file gets
    0666 less the umask; a file replaced keeps its mode, as the program's saves do. Text
    is UTF-8, and a file name that is not (a folder copied from Windows with its cp1251
    names, held by Python with its odd bytes escaped) is written as its own bytes."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        mode = os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        mode = None
    fd, tmp = _create_temporary(folder, os.path.basename(path))
    try:
        with os.fdopen(fd, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
            if mode is not None:
                os.fchmod(f.fileno(), mode)
            write(f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:  # one of them does not exist
        return False


def _finite(x):
    return None if x is None or (isinstance(x, float) and not math.isfinite(x)) else x


def run_pipeline(path, pipeline, out_dir, phash=None):
    """Runs `pipeline` on the recording `path`, writes DIR/NAME.json and returns the row."""
    import tiprex  # on a worker the package is imported here, not at unpickling

    phash = phash or pipeline_hash(pipeline)
    name = result_name(path)
    start = time.monotonic()
    result = {"file": path, "pipeline_hash": phash, "status": "ok", "message": ""}
    row = dict.fromkeys(ROW_COLUMNS)
    row.update(file=path, status="ok", message="")
    # A recording named NAME.json in DIR itself would be replaced by its own result: refused
    # with nothing written, not even the result. (The edited copy over the recording is
    # refused below, with its result written.)
    if _same_file(os.path.join(out_dir, name + ".json"), path):
        row.update(status="error", message="результат «{}» заменил бы саму запись «{}»".format(
            shown(name + ".json"), shown(path)))
        row["seconds"] = round(time.monotonic() - start, 3)
        return row
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            rec = tiprex.open(path, tacho=pipeline.get("tacho"))
            edit, options = _edit_of(pipeline)
            if edit:
                result["edit"] = rec.edit(*edit, **options)
            save = pipeline.get("save")
            if save:
                target = os.path.join(out_dir, name + save)
                if os.path.realpath(target) == os.path.realpath(path):
                    raise tiprex.RefusedError("сохранение заменило бы саму запись «{}»".format(path))
                result["saved"] = rec.save(target)
            if pipeline.get("info"):
                result["info"] = rec.info()
            stats = []
            # A stats entry's own tacho holds for that entry only: the next entries, the
            # speed chart of the row and the blades go back to the recording's tacho.
            tacho = rec.tacho_channel
            for s in pipeline.get("stats", []):
                rec.tacho_channel = s["tacho"] if s.get("tacho") is not None else tacho
                r = rec.stats(s["channel"], degrees=bool(s.get("degrees", False)),
                              diameter=_stats_diameter(s), window=s.get("window"))
                bins = r.pop("bins")
                nonzero = bins.nonzero()[0]
                r["bins"] = {"index": nonzero.tolist(), "count": bins[nonzero].tolist()}
                stats.append(r)
            rec.tacho_channel = tacho
            if stats:
                result["stats"] = stats
            speed = rec.speed()
            row["marks"] = rec.marks_count
            row["revolutions"] = int(len(speed))
            row["rpm_min"] = float(speed.min()) if len(speed) else None
            row["rpm_max"] = float(speed.max()) if len(speed) else None
            blades = pipeline.get("blades")
            if blades is not None:
                options = dict(blades)
                per_rev = options.pop("per_rev", False)
                if per_rev:
                    options["per_rev_csv"] = os.path.join(out_dir, name + ".blades.csv")
                # The summary only: the table (several times the recording on a long run)
                # is written by the chain when asked for, never held here.
                b = rec.blades(table=False, **options)
                result["blades"] = b.summary
                row["revolutions"] = b.figures["revolutions"]
                row["rpm_min"] = _finite(b.figures["rpm_min"])
                row["rpm_max"] = _finite(b.figures["rpm_max"])
                if options.get("resonances"):  # left empty when none were looked for
                    row["resonances"] = b.figures["resonances"]
                    row["largest_amplitude_um"] = _finite(b.figures["largest_amplitude_um"])
        except Exception as e:  # the recording's fault: reported, the campaign goes on
            message = str(e) if isinstance(e, (tiprex.Error, OSError)) else "{}: {}".format(type(e).__name__, e)
            result["status"] = row["status"] = "error"
            result["message"] = row["message"] = message
    if caught:
        result["warnings"] = [str(w.message) for w in caught]
    row["seconds"] = round(time.monotonic() - start, 3)
    result["row"] = row
    write_atomically(os.path.join(out_dir, name + ".json"),
                     lambda f: json.dump(result, f, ensure_ascii=False, indent=1,
                                         default=_json_default))
    return row


def _json_default(value):
    # numpy scalars and arrays from the module's results
    if hasattr(value, "tolist"):
        return value.tolist()
    raise TypeError("{} is not JSON serialisable".format(type(value).__name__))
