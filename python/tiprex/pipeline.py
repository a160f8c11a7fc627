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


def check_pipeline(pipeline):
    """Refuses what no recording could run, before any task starts."""
    if not isinstance(pipeline, dict):
        raise PipelineError("the pipeline must be a JSON object")
    unknown = set(pipeline) - _KEYS
    if unknown:
        raise PipelineError("unknown pipeline keys: " + ", ".join(sorted(unknown)))
    edit = pipeline.get("edit", [])
    if isinstance(edit, dict):
        if set(edit) - _EDIT_KEYS:
            raise PipelineError("unknown edit keys: " + ", ".join(sorted(set(edit) - _EDIT_KEYS)))
        edit = edit.get("steps", [])
    if not isinstance(edit, list) or not all(isinstance(s, str) for s in edit):
        raise PipelineError("edit: a list of steps as `tiprex-cli edit` takes them")
    save = pipeline.get("save", False)
    if save is not False and save is not None and not (isinstance(save, str) and save.startswith(".")):
        raise PipelineError("save: false, or an extension such as \".bldx\"")
    stats = pipeline.get("stats", [])
    if not isinstance(stats, list) or not all(isinstance(s, dict) and "channel" in s for s in stats):
        raise PipelineError("stats: a list of {channel, tacho, degrees, diameter}")
    for s in stats:
        if set(s) - _STATS_KEYS:
            raise PipelineError("unknown stats keys: " + ", ".join(sorted(set(s) - _STATS_KEYS)))
    blades = pipeline.get("blades")
    if blades is not None:
        if not (isinstance(blades, dict) and "tacho" in blades and "probes" in blades):
            raise PipelineError("blades: the options of `tiprex-cli blades`, tacho and probes at least")
        import inspect

        import tiprex
        known = set(inspect.signature(tiprex.Recording.blades).parameters) - {"self", "progress", "per_rev_csv"}
        unknown = set(blades) - known - {"per_rev"}
        if unknown:
            raise PipelineError("unknown blades options: " + ", ".join(sorted(unknown)))
        # The values as the chain checks them before any work: refused here with its
        # message rather than once per recording.
        try:
            tiprex.check_blades(**{k: v for k, v in blades.items() if k != "per_rev"})
        except (tiprex.Error, TypeError, ValueError) as e:
            raise PipelineError("blades: {}".format(e)) from None


def pipeline_hash(pipeline):
    """The identity of a pipeline: results made by another pipeline are not reused."""
    text = json.dumps(pipeline, sort_keys=True, ensure_ascii=False, separators=(",", ":"))
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def result_name(path):
    """NAME of DIR/NAME.json: the recording's file name without its extension."""
    return os.path.splitext(os.path.basename(path))[0]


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
    0666 less the umask; a file replaced keeps its mode, as the program's saves do."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        mode = os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        mode = None
    fd, tmp = _create_temporary(folder, os.path.basename(path))
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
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
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            rec = tiprex.open(path, tacho=pipeline.get("tacho"))
            edit = pipeline.get("edit") or []
            if isinstance(edit, dict):
                options = {k: edit[k] for k in ("diameter", "degrees", "time_axis") if k in edit}
                edit = edit.get("steps", [])
            else:
                options = {}
            if edit:
                result["edit"] = rec.edit(*edit, **options)
            save = pipeline.get("save")
            if save:
                target = os.path.join(out_dir, name + save)
                if os.path.abspath(target) == os.path.abspath(path):
                    raise tiprex.RefusedError("сохранение заменило бы саму запись «{}»".format(path))
                result["saved"] = rec.save(target)
            if pipeline.get("info"):
                result["info"] = rec.info()
            stats = []
            for s in pipeline.get("stats", []):
                if s.get("tacho") is not None:
                    rec.tacho_channel = s["tacho"]
                r = rec.stats(s["channel"], degrees=bool(s.get("degrees", False)),
                              diameter=float(s.get("diameter", 2111.0)), window=s.get("window"))
                bins = r.pop("bins")
                nonzero = bins.nonzero()[0]
                r["bins"] = {"index": nonzero.tolist(), "count": bins[nonzero].tolist()}
                stats.append(r)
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
                b = rec.blades(**options)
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
