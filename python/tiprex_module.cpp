// tiprex._core: the core's recording, editing and analysis for Python. The package's
// __init__ wraps it (tiprex.open, BladesResult); everything that touches the marks runs
// here with the GIL released.
//
// Marks are never copied: Recording.marks is a numpy structured array over the
// recording's own block. Its base is a capsule that shares ownership of the recording's
// state, so the array stays valid after the Recording object is gone. An edit that runs
// while such arrays are alive first detaches the recording onto a copy of the block (the
// arrays keep showing the marks as they were); that costs one copy of the block, and
// none when no array is alive.
//
// tiprex.open maps a plain file privately instead of reading it (no copy of 600 MB out of
// the page cache; writes go into private copies of the touched pages, never into the
// file). The one hazard, accepted for a script's life as numpy.memmap accepts it: another
// program truncating the file in place while it is open (`cp` over it) ends the
// interpreter with SIGBUS at the next look at the lost pages. open(path, mmap=False)
// reads the file instead; saving over the same name is safe (a temporary file renamed).
//
// Thread-safety: its calls release the GIL, so other threads (and progress callbacks) run
// while one works. Calls that only read a Recording may run side by side; a call that
// changes it (edit, recount, the tacho channel) while another call is in it, or a reading
// call while it is being changed, raises RuntimeError at once. Distinct Recordings are
// independent.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/ChannelStatistics.h"
#include "analysis/EditCommandTable.h"
#include "analysis/LoadSequence.h"
#include "analysis/Census.h"
#include "analysis/StageDiameter.h"
#include "analysis/TachoSpeed.h"
#include "analysis/vibration/BladeVibration.h"
#include "cli/Reports.h"
#include "recording/Errors.h"
#include "recording/NumberRange.h"
#include "recording/Passport.h"
#include "recording/Progress.h"
#include "recording/Recording.h"
#include "recording/RecordingFormats.h"
#include "recording/TIndex.h"

namespace py = pybind11;
using namespace tiprex;

namespace {

// ---- exceptions ---------------------------------------------------------------------
// tiprex.Error and its subclasses, created at import. FileError is an OSError as well, so
// that `except OSError` catches a missing file as a numpy user expects.
struct ErrorTypes {
  PyObject* error = nullptr;
  PyObject* file = nullptr;
  PyObject* format = nullptr;
  PyObject* refused = nullptr;
  // FileError with the builtin OSError subclass of its errno as a second base (as OSError
  // itself picks one), so `except FileNotFoundError` catches a missing recording too.
  struct ByErrno {
    int number;
    PyObject* type;
  };
  std::vector<ByErrno> fileByErrno;
};
ErrorTypes g_errors;

// What a core error means depends on where it came from: a range or overflow error while
// a file is read is a damaged file, while a command runs it is a refusal.
enum class Stage { Open, Command };

// Stops long operations on Ctrl-C. The core polls Cancelled() between steps (from the
// thread running the operation, the GIL released): at most every 20 ms this takes the GIL
// and lets Python run its signal handlers; a KeyboardInterrupt (or any exception a
// handler raises) is kept and the operation asked to stop. An optional callable receives
// the progress fraction; an exception it raises stops the operation the same way.
//
// A kept exception always ends the call, also when the operation ran to its end: an
// operation may make its last report after its last poll (the chain reports 1.0 once its
// workers are joined), so the callers look at HasPending() after a normal return too, and
// before they write a result file. With StopAtReport::Yes (a save, whose file is renamed
// into place inside the core right after the last report) the report itself throws
// Cancelled once an exception is kept, so that the temporary file is dropped instead.
// The kept exception is set and taken under the GIL; the flag beside it is what the
// operation's threads read without it.
class InterruptSink : public recording::ProgressSink {
 public:
  enum class StopAtReport { No, Yes };

  explicit InterruptSink(py::object callback = py::none(), StopAtReport stopAtReport = StopAtReport::No)
      : callback_(std::move(callback)), stopAtReport_(stopAtReport == StopAtReport::Yes) {}

  void Report(double fraction) override {
    if (!callback_.is_none() && !raised_.load()) {
      py::gil_scoped_acquire gil;
      try {
        callback_(fraction);
        // A signal that arrived while the callback ran is taken now, not at the next poll.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      } catch (py::error_already_set& e) {
        pending_.emplace(std::move(e));
        raised_.store(true);
      }
    }
    if (stopAtReport_ && raised_.load()) throw recording::Cancelled();
  }

  bool Cancelled() const override {
    if (raised_.load()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (polled_ && now - lastPoll_ < std::chrono::milliseconds(20)) return false;
    polled_ = true;
    lastPoll_ = now;
    py::gil_scoped_acquire gil;
    if (!raised_.load() && PyErr_CheckSignals() != 0) {
      pending_.emplace();
      raised_.store(true);
    }
    return raised_.load();
  }

  bool HasPending() const noexcept { return raised_.load(); }
  // Raises the kept Python exception (the GIL held).
  [[noreturn]] void RaisePending() {
    py::error_already_set e = std::move(*pending_);
    pending_.reset();
    raised_.store(false);
    throw e;
  }

 private:
  py::object callback_;
  bool stopAtReport_ = false;
  mutable std::atomic<bool> raised_{false};
  mutable std::optional<py::error_already_set> pending_;
  mutable bool polled_ = false;
  mutable std::chrono::steady_clock::time_point lastPoll_{};
};

// File names on Linux are bytes, and a folder copied from Windows keeps its cp1251 names,
// which are not UTF-8. Python holds such a name as a str with its odd bytes escaped
// (os.fsdecode); the package hands names over as bytes (os.fsencode) and gets them back
// the same way, so that they round-trip. Messages and warnings naming such a file show
// the odd bytes as \xNN: a message that cannot be decoded would fail itself.
py::str FileNameText(const std::string& name) {
  PyObject* o = PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}
py::str MessageText(std::string_view text) {
  PyObject* o = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// A UserWarning (an exception when the warnings filter turns warnings into errors),
// attributed to the line that called the method; `stackLevel` 2 from a call made
// through the package's Python wrapper (tiprex.open).
void Warn(const std::string& text, int stackLevel = 1) {
  const py::str message = MessageText(text);  // owns the UTF-8 text handed on
  const char* utf8 = PyUnicode_AsUTF8(message.ptr());
  if (!utf8 || PyErr_WarnEx(PyExc_UserWarning, utf8, stackLevel) < 0) throw py::error_already_set();
}

[[noreturn]] void Raise(PyObject* type, const char* message) {
  PyErr_SetObject(type, MessageText(message).ptr());
  throw py::error_already_set();
}

// A FileError as the OSError it also is: its text the message, `errno` the system's error
// number (None where the refusal is this program's own) and `filename` the file's name as
// the package hands names back.
[[noreturn]] void RaiseFileError(const recording::FileError& e) {
  PyObject* type = g_errors.file;
  for (const ErrorTypes::ByErrno& t : g_errors.fileByErrno)
    if (t.number == e.Errno()) type = t.type;
  py::object error = py::reinterpret_borrow<py::object>(type)(MessageText(e.what()));
  if (e.Errno() != 0) error.attr("errno") = py::int_(e.Errno());
  if (!e.Path().empty()) error.attr("filename") = FileNameText(e.Path());
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

// Turns the exception of a core call into the Python exception (the GIL held).
[[noreturn]] void RaiseTranslated(std::exception_ptr error, Stage stage, InterruptSink& sink) {
  if (sink.HasPending()) sink.RaisePending();
  try {
    std::rethrow_exception(error);
  } catch (const recording::Cancelled& e) {
    Raise(PyExc_KeyboardInterrupt, e.what());
  } catch (const recording::FileError& e) {
    RaiseFileError(e);
  } catch (const recording::CorruptFileError& e) {
    Raise(g_errors.format, e.what());
  } catch (const recording::OverflowError& e) {
    Raise(stage == Stage::Open ? g_errors.format : g_errors.refused, e.what());
  } catch (const recording::RangeError& e) {
    Raise(stage == Stage::Open ? g_errors.format : g_errors.refused, e.what());
  } catch (const recording::UnsupportedError& e) {
    Raise(stage == Stage::Open ? g_errors.format : g_errors.refused, e.what());
  } catch (const recording::Error& e) {
    Raise(g_errors.error, e.what());
  } catch (const std::bad_alloc&) {
    Raise(PyExc_MemoryError, "недостаточно памяти");
  } catch (const py::error_already_set&) {
    throw;
  } catch (const std::exception& e) {
    Raise(PyExc_RuntimeError, e.what());
  }
}

// Runs `f` with the GIL released and translates what it throws.
template <class F>
auto Released(Stage stage, InterruptSink& sink, F&& f) -> decltype(f()) {
  using R = decltype(f());
  std::exception_ptr error;
  std::optional<R> result;
  {
    py::gil_scoped_release release;
    try {
      result.emplace(f());
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (error) RaiseTranslated(error, stage, sink);
  // The callback raised at a report the operation made after its last poll.
  if (sink.HasPending()) sink.RaisePending();
  return std::move(*result);
}

py::object JsonToPython(const nlohmann::json& j) {
  return py::module_::import("json").attr("loads")(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A number refused as the CLI's option `option` refuses it, with its message.
void CheckNumber(double value, const recording::NumberRange& range, const char* option) {
  try {
    recording::CheckedNumber(value, range, option);
  } catch (const recording::RangeError& e) {
    Raise(g_errors.refused, e.what());
  }
}

// The stage diameter refused as tiprex-cli's --diameter refuses it.
void CheckDiameter(double diameter) { CheckNumber(diameter, analysis::kStageDiameterRange, "--diameter"); }

int CheckedUserChannel(int user, int lo, int hi, const char* what) {
  if (user < lo || user > hi)
    Raise(g_errors.refused, (std::string(what) + " " + std::to_string(user) + " вне пределов " + std::to_string(lo) +
                             ".." + std::to_string(hi))
                                .c_str());
  return recording::CodeOfUserChannel(user);
}

// The editing steps parsed and checked as `tiprex-cli edit` parses them, all before the
// first runs: RefusedError with its message (a gate file a step names is read).
std::vector<analysis::EditStep> ParseSteps(const std::vector<std::string>& texts, const analysis::EditSettings& settings,
                                           InterruptSink& sink) {
  CheckDiameter(settings.diameterMm);
  std::vector<analysis::EditStep> steps;
  for (const auto& text : texts)
    steps.push_back(Released(Stage::Command, sink, [&] { return analysis::ParseEditStep(text, settings); }));
  return steps;
}

analysis::EditSettings MakeEditSettings(double diameter, bool degrees, bool timeAxis) {
  analysis::EditSettings settings;
  settings.diameterMm = diameter;
  settings.degrees = degrees;
  settings.timeAxis = timeAxis;
  return settings;
}

// The arguments of stats checked as `tiprex-cli stats` checks its own: the channel's
// code, and the window (empty, or MIN and MAX).
std::pair<std::uint8_t, std::vector<double>> CheckStats(int channel, double diameter,
                                                        const std::optional<std::vector<double>>& window) {
  const auto code = static_cast<std::uint8_t>(CheckedUserChannel(channel, 1, recording::kLastTimedUserChannel, "канал"));
  CheckDiameter(diameter);
  std::vector<double> w;
  if (window) {
    if (window->size() != 2) Raise(PyExc_ValueError, "window: два числа (MIN, MAX)");
    for (const double v : *window) CheckNumber(v, cli::kStatsWindowRange, "--window");
    w = *window;
  }
  return {code, w};
}

// ---- the recording ------------------------------------------------------------------

// Everything a Recording object owns; shared with the marks arrays that view its block.
struct State {
  recording::Recording rec;
  analysis::AfterLoadResult loaded;  // the passport, the speed points, analog presence
  std::string file;                  // the name as given to open()
  double timeOrigin = 0;             // of the last speed plot (truncation on the time axis)
  // The open's speed points (loaded.speed) are made on the first look at them, not by
  // the open: a script that only wants the census or the marks spares the pass over the
  // marks they cost. They are made from the marks as the open left them, so everything
  // that may change the marks makes them first (EnsureSpeed); timeOrigin, which the
  // commands take, is set by the open itself (from the first two tacho marks).
  bool speedPending = false;
  std::mutex speedMutex;  // two reading calls may both be the first look
  // writable_marks() arrays alive (their base holds one count each): an edit makes a new
  // block, and what is written into such an array afterwards would go nowhere.
  std::atomic<int> writableViews{0};

  // The open's speed points, as the after-load steps make them (no time axis, origin 0).
  void EnsureSpeed() {
    const std::lock_guard<std::mutex> lock(speedMutex);
    if (!speedPending) return;
    loaded.speed = analysis::ComputeTachoSpeed(rec, false, 0.0);
    speedPending = false;
  }

  std::shared_ptr<State> Copy() const {
    auto s = std::make_shared<State>();
    s->rec = rec.Clone();
    s->loaded = loaded;
    s->file = file;
    s->timeOrigin = timeOrigin;
    s->speedPending = speedPending;
    return s;
  }
};

py::dtype MarkDtype() {
  py::list fields;
  fields.append(py::make_tuple("ch", "u1"));
  fields.append(py::make_tuple("marker", "u1"));
  fields.append(py::make_tuple("ticks", "<u4"));
  // Kept for the life of the process (never released: Python is gone by static destruction).
  static auto* dtype = new py::object(py::module_::import("numpy").attr("dtype")(fields));
  return py::reinterpret_borrow<py::dtype>(*dtype);
}

py::dict EffectDict(const analysis::EditEffect& e) {
  py::list channels;
  for (int code = 0; code < recording::kCountedCodes; ++code)
    if (e.channels.test(static_cast<std::size_t>(code))) channels.append(recording::UserChannelOfCode(code));
  py::dict d;
  d["marks"] = e.marks;
  d["marks_changed"] = e.marksChanged;
  d["tacho_changed"] = e.tachoChanged;
  d["recounted"] = e.recounted;
  d["order_changed"] = e.orderChanged;
  d["stopped"] = e.stopped;
  d["channels"] = channels;
  d["message"] = MessageText(e.message);
  return d;
}

// A sink that passes on only the question whether to stop (a step after the one whose
// fractions the caller heard must not start them again from zero).
class StopOnly final : public recording::ProgressSink {
 public:
  explicit StopOnly(recording::ProgressSink& sink) : sink_(sink) {}
  bool Cancelled() const override { return sink_.Cancelled(); }

 private:
  recording::ProgressSink& sink_;
};

class PyRecording {
 public:
  static PyRecording Open(const std::string& path, std::optional<int> tacho, py::object progress, bool map) {
    std::optional<std::uint8_t> code;
    if (tacho) code = static_cast<std::uint8_t>(CheckedUserChannel(*tacho, 1, recording::kSensorChannels, "тахоканал"));
    InterruptSink sink(std::move(progress));
    auto s = std::make_shared<State>();
    s->file = path;
    Released(Stage::Open, sink, [&] {
      // No tick lists and no speed points: the census only, the points on demand.
      recording::ArrivalOptions arrival;
      arrival.mapFile = map;
      arrival.tickLists = 0;
      s->loaded = cli::LoadRecordingForReport(s->rec, path, code, sink, arrival, false);
      s->speedPending = true;
      s->timeOrigin = analysis::TachoTimeOrigin(s->rec, 0.0);
      return true;
    });
    if (s->loaded.passport.passport && !s->loaded.passport.passport->warning.empty())
      Warn("файл «" + path + "»: " + s->loaded.passport.passport->warning, 2);
    if (s->loaded.passport.strayTailBytes > 0) {
      const std::string text = "файл «" + path + "»: " + recording::StrayTailWarning(s->loaded.passport.strayTailBytes);
      Warn(text, 2);
    }
    // A tacho channel named without marks: every revolution-based call would find nothing,
    // as `tiprex-cli info --tacho` warns.
    if (code && s->rec.MarkCount > 0 && s->rec.ChannelCounts[*code] == 0)
      Warn("файл «" + path + "»: в канале тахо " + std::to_string(*tacho) + " нет отметок", 2);
    PyRecording r;
    r.s_ = std::move(s);
    return r;
  }

  // The guard of the thread-safety rule above. Refusing instead of waiting: a progress
  // callback that waited for its own call would never return; and a change that ran
  // beside an analysis would free or rewrite the block the analysis reads.
  std::shared_lock<std::shared_mutex> Reading() const {
    std::shared_lock<std::shared_mutex> lock(*use_, std::try_to_lock);
    if (!lock.owns_lock()) RaiseBusy();
    return lock;
  }
  std::unique_lock<std::shared_mutex> Changing() const {
    std::unique_lock<std::shared_mutex> lock(*use_, std::try_to_lock);
    if (!lock.owns_lock()) RaiseBusy();
    return lock;
  }
  [[noreturn]] void RaiseBusy() const {
    Raise(PyExc_RuntimeError, ("запись «" + s_->file +
                               "» занята другим вызовом (из другого потока или из progress): менять её можно, только "
                               "когда с ней ничего не делается, читать — когда её не меняют")
                                  .c_str());
  }

  py::str File() const { return FileNameText(s_->file); }
  const std::string& FileBytes() const { return s_->file; }
  std::uint32_t MarksCount() const { return s_->rec.MarkCount; }
  std::int32_t Inversions() const { return s_->rec.InversionCount; }
  int TachoChannel() const { return recording::UserChannelOfCode(s_->rec.TachoChannel); }
  void SetTachoChannel(int user) {
    const auto code = static_cast<std::uint8_t>(CheckedUserChannel(user, 1, recording::kSensorChannels, "тахоканал"));
    const auto lock = Changing();
    // As the manual choice of the window: the channel changes, the speed plot follows.
    State& s = *s_;
    s.rec.TachoChannel = code;
    InterruptSink sink;
    s.loaded.speed = Released(Stage::Command, sink, [&] { return analysis::ComputeTachoSpeed(s.rec, false, s.timeOrigin); });
    s.speedPending = false;
    s.timeOrigin = s.loaded.speed.TimeOrigin;
  }

  py::array_t<std::uint32_t> ChannelCounts() const {
    const auto lock = Reading();
    py::array_t<std::uint32_t> a(recording::kCountedCodes);
    std::copy(s_->rec.ChannelCounts.begin(), s_->rec.ChannelCounts.end(), a.mutable_data());
    return a;
  }

  // The open's speed points, made (off the GIL) before anything may change the marks.
  void EnsureSpeed() const {
    if (!s_->speedPending) return;
    InterruptSink sink;
    State& st = *s_;
    Released(Stage::Command, sink, [&] {
      st.EnsureSpeed();
      return true;
    });
  }

  py::array Marks(bool writable) const {
    // A writable view is a change: not handed out while another call reads (a write from
    // a progress callback made stats count neither the old marks nor the new).
    std::shared_lock<std::shared_mutex> reading;
    std::unique_lock<std::shared_mutex> changing;
    if (writable)
      changing = Changing();
    else
      reading = Reading();
    if (writable) EnsureSpeed();
    py::capsule base;
    if (writable) {
      struct Keep {
        std::shared_ptr<State> s;
        ~Keep() { --s->writableViews; }
      };
      ++s_->writableViews;
      base = py::capsule(new Keep{s_}, [](void* p) { delete static_cast<Keep*>(p); });
    } else {
      base = py::capsule(new std::shared_ptr<State>(s_), [](void* p) { delete static_cast<std::shared_ptr<State>*>(p); });
    }
    State& s = *s_;
    py::array a(MarkDtype(), {static_cast<py::ssize_t>(s.rec.MarkCount)}, {static_cast<py::ssize_t>(sizeof(recording::TIndex))},
                static_cast<void*>(s.rec.Marks()), base);
    if (!writable) a.attr("setflags")(py::arg("write") = false);
    return a;
  }

  // After writing into writable_marks(): the census (counts, inversions, tacho count) and
  // the speed points are taken again from the marks as they are now.
  void Recount() {
    const auto lock = Changing();
    State& s = *s_;
    InterruptSink sink;
    Released(Stage::Command, sink, [&] {
      s.rec.ArrivalTally.reset();
      analysis::CountMarks(s.rec);
      s.loaded.speed = analysis::ComputeTachoSpeed(s.rec, false, s.timeOrigin);
      s.speedPending = false;
      s.timeOrigin = s.loaded.speed.TimeOrigin;
      return true;
    });
  }

  py::object Passport() const {
    const auto lock = Reading();
    const auto& p = s_->loaded.passport.passport;
    if (!p) return py::none();
    return JsonToPython(cli::InfoJson(s_->file, s_->rec, s_->loaded)["passport"]);
  }

  py::object Info() const {
    const auto lock = Reading();
    InterruptSink sink;
    State& s = *s_;
    py::object info = JsonToPython(Released(Stage::Command, sink, [&] {
      s.EnsureSpeed();
      return cli::InfoJson(s.file, s.rec, s.loaded);
    }));
    info["file"] = File();  // the name itself, also when it is not UTF-8 (JSON text replaces its odd bytes)
    return info;
  }

  py::array_t<double> Speed(bool timeAxis) const {
    const auto lock = Reading();
    InterruptSink sink;
    const State& s = *s_;
    auto plot = Released(Stage::Command, sink, [&] { return analysis::ComputeTachoSpeed(s.rec, timeAxis, s.timeOrigin); });
    py::array_t<double> rpm(static_cast<py::ssize_t>(plot.rpm.size()));
    std::copy(plot.rpm.begin(), plot.rpm.end(), rpm.mutable_data());
    if (!timeAxis) return rpm;
    py::array_t<double> x(static_cast<py::ssize_t>(plot.x.size()));
    std::copy(plot.x.begin(), plot.x.end(), x.mutable_data());
    return py::array_t<double>(py::module_::import("numpy").attr("stack")(py::make_tuple(x, rpm)));
  }

  // The steps as `tiprex-cli edit` takes them. All are parsed and checked before the
  // first runs; with several steps they run on a copy that replaces the recording only
  // when all have run (a refused or failed step changes nothing), or when the user
  // stopped one (the recording is then as the stopped command left it).
  py::dict Edit(const std::vector<std::string>& texts, double diameter, bool degrees, bool timeAxis,
                py::object progress) {
    if (texts.empty()) Raise(g_errors.refused, "не задано ни одного шага");
    InterruptSink sink(std::move(progress));
    const analysis::EditSettings settings = MakeEditSettings(diameter, degrees, timeAxis);
    const std::vector<analysis::EditStep> steps = ParseSteps(texts, settings, sink);

    const auto lock = Changing();
    // As a bytearray refuses to resize while its buffer is exported: the edit makes a new
    // block, and writes into a writable_marks() array held across it would be lost.
    if (s_->writableViews > 0)
      Raise(PyExc_BufferError, ("запись «" + s_->file +
                                "»: жив массив writable_marks() — записанное в него после правки пропало бы; "
                                "сначала удалите его (del) и все его срезы")
                                   .c_str());
    // The open's speed points from the marks as they are before the first edit.
    EnsureSpeed();
    // A copy when several steps must stand or fall together, or when marks arrays still
    // view the block (they keep the old one).
    std::shared_ptr<State> work = (steps.size() > 1 || s_.use_count() > 1) ? Copy() : s_;
    py::list effects;
    analysis::EditEffect total;
    std::exception_ptr error;
    bool stopped = false;
    {
      py::gil_scoped_release release;
      try {
        // A step that ran to its end after the callback raised at its last report stops
        // the steps as a stopped step does.
        for (std::size_t i = 0; i < steps.size() && !stopped && !sink.HasPending(); ++i) {
          const analysis::EditEffect e = analysis::RunEditCommand(work->rec, steps[i], settings, work->timeOrigin, sink);
          if (e.refused) throw recording::RangeError("шаг «" + texts[i] + "»: " + e.message);
          // The speed is replotted when tacho marks or the census changed, and the replot
          // sets the origin the time axis of a later truncation counts from.
          if (e.recounted || e.tachoChanged) {
            work->loaded.speed = analysis::ComputeTachoSpeed(work->rec, settings.timeAxis, work->timeOrigin);
            work->timeOrigin = work->loaded.speed.TimeOrigin;
          }
          total |= e;
          stopped = e.stopped;
          py::gil_scoped_acquire gil;
          effects.append(EffectDict(e));
        }
        // Every step done: the fraction reaches its end, as the other long calls' do (the
        // steps report by pieces of marks and need not end on the last one).
        if (!stopped && !sink.HasPending()) sink.Report(1.0);
      } catch (const recording::Cancelled&) {
        stopped = true;
      } catch (...) {
        error = std::current_exception();
      }
    }
    if (error) RaiseTranslated(error, Stage::Command, sink);
    s_ = work;
    if (stopped || sink.HasPending()) {
      if (sink.HasPending()) sink.RaisePending();
      Raise(PyExc_KeyboardInterrupt, recording::Cancelled().what());
    }
    py::dict d = EffectDict(total);
    d["steps"] = effects;
    return d;
  }

  py::str Save(const std::filesystem::path& target, py::object progress) const {
    const std::string path = target.string();
    InterruptSink sink(std::move(progress), InterruptSink::StopAtReport::Yes);
    const auto lock = Reading();
    const State& s = *s_;
    Released(Stage::Command, sink, [&] {
      recording::SaveRecordingFile(s.rec, path, recording::HasCompressedExtension(path), sink);
      return true;
    });
    return FileNameText(path);
  }

  py::dict Stats(int channel, bool degrees, double diameter, std::optional<std::vector<double>> window,
                 py::object progress) const {
    const auto [code, w] = CheckStats(channel, diameter, window);
    InterruptSink sink(std::move(progress));
    const auto lock = Reading();
    const State& s = *s_;
    const float scale = analysis::StatisticsScale(degrees, diameter);
    auto h = std::make_unique<analysis::THistogramm>(analysis::MakeStatisticsHistogram(scale));
    const auto out = Released(Stage::Command, sink, [&] {
      const auto result = analysis::ComputeChannelStatistics(s.rec, code, *h, {scale}, sink);
      return cli::StatsJson(channel, *h, result, w, scale);
    });
    if (out["overruns"].get<std::uint64_t>() > 0) {
      const std::string text = std::string(analysis::kOverrunCaption) + ": " +
                               analysis::OverrunMessage(out["overruns"].get<std::uint64_t>());
      Warn(text);
    }
    py::dict d = JsonToPython(out);
    const auto stick = h->stick();
    py::array_t<std::uint32_t> bins(static_cast<py::ssize_t>(stick.size()));
    std::copy(stick.begin(), stick.end(), bins.mutable_data());
    d["bins"] = bins;
    return d;
  }

  py::dict GatesShifts(int ref, std::optional<std::vector<int>> channels, bool degrees, double diameter,
                       py::object progress) const {
    const int refCode = CheckedUserChannel(ref, 1, analysis::kShiftChannels, "опорный канал");
    CheckDiameter(diameter);
    std::array<bool, analysis::kShiftChannels> listed{};
    if (!channels || channels->empty()) listed.fill(true);
    if (channels)
      for (const int ch : *channels)
        listed[static_cast<std::size_t>(CheckedUserChannel(ch, 1, analysis::kShiftChannels, "канал"))] = true;
    InterruptSink sink(std::move(progress));
    const auto lock = Reading();
    const State& s = *s_;
    std::vector<std::string> warnings;
    const auto out = Released(Stage::Command, sink, [&] {
      const float scale = cli::ShiftScale(degrees, diameter);
      return cli::ShiftTableJson(cli::ComputeShiftTable(s.rec, refCode, listed, scale, warnings, sink));
    });
    for (const auto& line : warnings) Warn(line);
    return JsonToPython(out);
  }

  // perRev: empty, or a file named .csv (text) or .npy (a structured array), as --per-rev;
  // another name is refused before the chain runs.
  py::tuple Blades(const analysis::vibration::VibrationOptions& options, const std::string& perRev,
                   py::object progress, bool table) const {
    InterruptSink sink(std::move(progress));
    const auto lock = Reading();
    const State& s = *s_;
    auto result = Released(Stage::Command, sink, [&] {
      if (!perRev.empty()) analysis::vibration::CheckPerRevPath(perRev);
      analysis::vibration::CheckVibrationOptions(options);
      auto r = analysis::vibration::AnalyseBladeVibration(s.rec, options, sink);
      // Not when the callback raised at the chain's last report: the call ends with that.
      // The writing asks the sink too: Ctrl-C while the table is written leaves the old file.
      // The callback heard the chain to its end: the writing is asked only whether to stop.
      if (!perRev.empty() && !sink.HasPending()) {
        StopOnly stopOnly(sink);
        analysis::vibration::WritePerRev(perRev, r.perRev, stopOnly);
      }
      return r;
    });
    return BladesTuple(result, table);
  }

 private:
  std::shared_ptr<State> Copy() const {
    InterruptSink sink;
    const State& s = *s_;
    return Released(Stage::Command, sink, [&] { return s.Copy(); });
  }

  static py::tuple BladesTuple(const analysis::vibration::VibrationResult& r, bool table);

  std::shared_ptr<State> s_;
  std::unique_ptr<std::shared_mutex> use_ = std::make_unique<std::shared_mutex>();
};

namespace vib = analysis::vibration;

// A column value, NaN (a gap) where the chain left the column short or empty.
float At(const std::vector<float>& v, std::size_t i) { return i < v.size() ? v[i] : std::nanf(""); }

// The per-revolution table as numpy columns in the CLI's --per-rev order, one row per
// revolution x blade x probe.
py::dict PerRevColumns(const vib::PerRevTable& t);

// (summary dict, per-revolution columns dict or None without `table`, figures for a
// campaign row).
py::tuple PyRecording::BladesTuple(const vib::VibrationResult& r, bool table) {
  py::object summary = py::module_::import("json").attr("loads")(vib::SummaryJson(r));
  py::object columns = table ? py::object(PerRevColumns(r.perRev)) : py::object(py::none());
  std::size_t resonances = 0;
  double largest = vib::kNaN;
  for (const auto& blade_ : r.blades)
    for (const auto& res : blade_.resonances) {
      ++resonances;
      // The largest amplitude of a fit that stands out of the noise.
      if (res.fit == vib::FitState::Ok && std::isfinite(res.amplitudeUm) && !(res.amplitudeUm <= largest))
        largest = res.amplitudeUm;
    }
  py::dict figures;
  figures["revolutions"] = r.revolutions;
  figures["rpm_min"] = r.rpmMin;
  figures["rpm_max"] = r.rpmMax;
  figures["resonances"] = resonances;
  figures["largest_amplitude_um"] = largest;
  return py::make_tuple(summary, columns, figures);
}

py::dict PerRevColumns(const vib::PerRevTable& t) {
  const std::size_t N = static_cast<std::size_t>(t.revolutions);
  const std::size_t B = static_cast<std::size_t>(t.blades), P = static_cast<std::size_t>(t.probes);
  const auto rows = static_cast<py::ssize_t>(N * B * P);
  py::array_t<std::int64_t> revolution(rows);
  py::array_t<double> rpm(rows);
  py::array_t<std::int32_t> blade(rows), channel(rows);
  py::array_t<float> aoa(rows), x(rows), xd(rows), xf(rows), xg(rows);
  auto* pr = revolution.mutable_data();
  auto* prpm = rpm.mutable_data();
  auto* pb = blade.mutable_data();
  auto* pc = channel.mutable_data();
  auto* pa = aoa.mutable_data();
  auto* px = x.mutable_data();
  auto* pxd = xd.mutable_data();
  auto* pxf = xf.mutable_data();
  auto* pxg = xg.mutable_data();
  // Filled without the GIL: nothing but this call holds the fresh arrays yet, and on a
  // long run the table has hundreds of millions of rows.
  {
    py::gil_scoped_release release;
    std::size_t i = 0;
    for (std::size_t n = 0; n < N; ++n)
      for (std::size_t b = 0; b < B; ++b)
        for (std::size_t p = 0; p < P; ++p, ++i) {
          const std::size_t k = t.Index(static_cast<int>(b), static_cast<int>(p), static_cast<std::int64_t>(n));
          pr[i] = static_cast<std::int64_t>(n);
          prpm[i] = n < t.rpm.size() ? t.rpm[n] : vib::kNaN;
          pb[i] = static_cast<std::int32_t>(b + 1);
          pc[i] = t.channels[p];
          pa[i] = At(t.aoaRad, k);
          px[i] = At(t.xUm, k);
          pxd[i] = At(t.xDetrendedUm, k);
          pxf[i] = At(t.xFilteredUm, k);
          pxg[i] = At(t.xGaussUm, k);
        }
  }
  py::dict columns;
  columns["revolution"] = revolution;
  columns["rpm"] = rpm;
  columns["blade"] = blade;
  columns["channel"] = channel;
  columns["aoa_rad"] = aoa;
  columns["x_um"] = x;
  columns["x_detrended_um"] = xd;
  columns["x_filtered_um"] = xf;
  columns["x_gauss_um"] = xg;
  return columns;
}

// A named choice of `tiprex-cli blades` (--aoa, --zero, --detrend); another name is
// refused with the words the CLI's option parser prints for it.
template <class E>
E ParseName(const std::string& text, std::initializer_list<E> values, const char* option) {
  std::string names;
  for (E v : values) {
    if (text == vib::Name(v)) return v;
    names += (names.empty() ? "" : ",") + std::string(vib::Name(v));
  }
  Raise(g_errors.refused, (std::string(option) + ": " + text + " not in {" + names + "}").c_str());
}

// --butter ORDER:WN and --eo MIN:MAX read as the CLI reads them (None keeps the defaults);
// text it refuses is refused with its message.
template <class A, class B>
void ParsePair(const std::optional<std::string>& text, const char* option, A& a, B& b) {
  if (!text) return;
  try {
    vib::ParseNumberPair(*text, option, a, b);
  } catch (const recording::RangeError& e) {
    Raise(g_errors.refused, e.what());
  }
}


// The options of `tiprex-cli blades` from the keyword arguments of _blades and _check_blades.
vib::VibrationOptions BladesOptions(int tacho, std::vector<int> probes, std::optional<int> blades, std::vector<double> probeAngles,
                                    const std::string& aoa, double radius, const std::string& zero,
                                    const std::string& detrend, int polyOrder, std::vector<std::int64_t> breakpoints,
                                    const std::optional<std::string>& butter, double gaussSigma, bool tachoRepair,
                                    const std::string& gates, bool resonances, const std::optional<std::string>& eo,
                                    int medianRevs, std::optional<int> clock) {
  vib::VibrationOptions o;
  o.tachoChannel = tacho;
  o.probes = std::move(probes);
  o.blades = blades;
  o.probeAnglesDeg = std::move(probeAngles);
  o.aoa = ParseName(aoa, {vib::AoaModel::Linear, vib::AoaModel::Accel}, "--aoa");
  o.radiusMm = radius;
  o.zero = ParseName(zero, {vib::ZeroMode::Mean, vib::ZeroMode::Median}, "--zero");
  o.detrend =
      ParseName(detrend, {vib::DetrendMode::None, vib::DetrendMode::Poly, vib::DetrendMode::Segments}, "--detrend");
  o.polyOrder = polyOrder;
  o.breakpoints = std::move(breakpoints);
  ParsePair(butter, "--butter", o.butterOrder, o.butterWn);
  o.gaussSigma = gaussSigma;
  o.tachoRepair = tachoRepair;
  o.gatesFile = gates;
  o.resonances = resonances;
  ParsePair(eo, "--eo", o.eoMin, o.eoMax);
  o.medianRevs = medianRevs;
  o.clockMHz = clock;
  return o;
}

#define BLADES_ARGS                                                                                                 \
  py::arg("tacho"), py::arg("probes"), py::arg("blades"), py::arg("probe_angles"), py::arg("aoa"), py::arg("radius"), \
      py::arg("zero"), py::arg("detrend"), py::arg("poly_order"), py::arg("breakpoints"), py::arg("butter"),           \
      py::arg("gauss_sigma"), py::arg("tacho_repair"), py::arg("gates"), py::arg("resonances"), py::arg("eo"),       \
      py::arg("median_revs"), py::arg("clock")

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The Tiprex core: recordings, their edits and analyses, without copies of the marks.";

  g_errors.error = PyErr_NewExceptionWithDoc("tiprex.Error", "An error of the Tiprex core (the message says what).",
                                             PyExc_Exception, nullptr);
  py::tuple fileBases = py::make_tuple(py::handle(g_errors.error), py::handle(PyExc_OSError));
  g_errors.file = PyErr_NewExceptionWithDoc("tiprex.FileError", "A file that cannot be opened, read or written.",
                                            fileBases.ptr(), nullptr);
  g_errors.format = PyErr_NewExceptionWithDoc("tiprex.FormatError", "A recording file that is damaged or not a recording.",
                                              g_errors.error, nullptr);
  g_errors.refused = PyErr_NewExceptionWithDoc(
      "tiprex.RefusedError", "A command refused: its parameters or this recording do not allow it; nothing changed.",
      g_errors.error, nullptr);
  // The message as the command line prints it: OSError's own form, "[Errno 2] None:
  // 'name'" once errno and filename are set, would hide it; they are attributes of their own.
  py::handle fileError(g_errors.file);
  fileError.attr("__str__") = py::cpp_function(
      [](py::object self) -> py::str {
        const py::tuple args = self.attr("args");
        return args.empty() ? py::str("") : py::str(args[0]);
      },
      py::is_method(fileError));
  // Pickled (a process pool hands a worker's exception back so), errno and filename go
  // with the message: OSError's own reduction keeps only the arguments.
  fileError.attr("__reduce__") = py::cpp_function(
      [](py::object self) {
        py::dict state;
        if (py::hasattr(self, "__dict__")) state = py::dict(self.attr("__dict__"));
        state["errno"] = self.attr("errno");
        state["filename"] = self.attr("filename");
        return py::make_tuple(self.attr("__class__"), self.attr("args"), state);
      },
      py::is_method(fileError));
  // Named after their builtin bases in this module (pickle finds a class by its name), kept
  // out of `from tiprex import *`.
  const std::pair<int, PyObject*> builtinFileErrors[] = {
      {ENOENT, PyExc_FileNotFoundError}, {EACCES, PyExc_PermissionError},     {EPERM, PyExc_PermissionError},
      {EISDIR, PyExc_IsADirectoryError}, {ENOTDIR, PyExc_NotADirectoryError}, {EEXIST, PyExc_FileExistsError}};
  for (const auto& [number, base] : builtinFileErrors) {
    const std::string name = reinterpret_cast<PyTypeObject*>(base)->tp_name;
    if (!py::hasattr(m, name.c_str())) {
      py::tuple bases = py::make_tuple(py::handle(g_errors.file), py::handle(base));
      m.add_object(name.c_str(), py::handle(PyErr_NewExceptionWithDoc(
                                     ("tiprex." + name).c_str(), "A tiprex.FileError of this kind.", bases.ptr(), nullptr)));
    }
    g_errors.fileByErrno.push_back({number, m.attr(name.c_str()).ptr()});  // the module keeps it
  }
  m.add_object("Error", py::handle(g_errors.error));
  m.add_object("FileError", py::handle(g_errors.file));
  m.add_object("FormatError", py::handle(g_errors.format));
  m.add_object("RefusedError", py::handle(g_errors.refused));

  py::class_<PyRecording>(m, "Recording",
                          "One recording in memory, loaded as the program loads it. Made by tiprex.open().")
      .def_property_readonly("file", &PyRecording::File, "The file name as given to open().")
      .def_property_readonly("marks_count", &PyRecording::MarksCount)
      .def_property_readonly("inversions", &PyRecording::Inversions, "Dating inversions counted by the census.")
      .def_property("tacho_channel", &PyRecording::TachoChannel, &PyRecording::SetTachoChannel,
                    "The tacho channel as a user channel number (1..32).")
      .def_property_readonly("channel_counts", &PyRecording::ChannelCounts,
                             "Marks per channel code 0..43 (user channel = code + 1 below 40), a copy.")
      .def_property_readonly(
          "marks", [](const PyRecording& r) { return r.Marks(false); },
          "The marks as a read-only numpy structured array (ch, marker, ticks) over the recording's memory.")
      .def("writable_marks", [](const PyRecording& r) { return r.Marks(true); },
           "The marks as a writable view; call recount() after writing. While it (or a slice of it) lives, edit() "
           "is refused (BufferError): the edit makes a new block, and writes into the view would go nowhere.")
      .def("recount", &PyRecording::Recount, "Takes the census and the speed points again after marks were written.")
      .def_property_readonly("passport", &PyRecording::Passport, "The passport as a dict, or None without one.")
      .def("info", &PyRecording::Info, "What `tiprex-cli info --json` prints, as a dict.")
      .def("speed", &PyRecording::Speed, py::arg("time_axis") = false,
           "The speed chart's points: rpm per revolution from the period between tacho marks 2 and 3 on; with time_axis, a 2 x n array (seconds, rpm). "
           "As the chart, a period that is not positive (a dating inversion of the tacho) makes no point, so after one "
           "the index is no longer the revolution: take time_axis=True, or blades() (one row per revolution), where that matters.")
      .def("_edit_steps", &PyRecording::Edit, py::arg("steps"), py::arg("diameter") = analysis::kDefaultStageDiameterMm,
           py::arg("degrees") = false, py::arg("time_axis") = false, py::arg("progress") = py::none())
      .def("save", &PyRecording::Save, py::arg("path"), py::arg("progress") = py::none(),
           "Saves atomically (a name ending in .bldx compressed); returns the path.")
      .def("stats", &PyRecording::Stats, py::arg("channel"), py::arg("degrees") = false,
           py::arg("diameter") = analysis::kDefaultStageDiameterMm, py::arg("window") = py::none(),
           py::arg("progress") = py::none())
      .def("gates_shifts", &PyRecording::GatesShifts, py::arg("ref"), py::arg("channels") = py::none(),
           py::arg("degrees") = false, py::arg("diameter") = analysis::kDefaultStageDiameterMm,
           py::arg("progress") = py::none())
      .def(
          "_blades",
          [](const PyRecording& r, int tacho, std::vector<int> probes, std::optional<int> blades, std::vector<double> probeAngles,
             const std::string& aoa, double radius, const std::string& zero, const std::string& detrend,
             int polyOrder, std::vector<std::int64_t> breakpoints, const std::optional<std::string>& butter,
             double gaussSigma, bool tachoRepair, const std::string& gates, bool resonances,
             const std::optional<std::string>& eo, int medianRevs, std::optional<int> clock, const std::string& perRev,
             py::object progress, bool table) {
            vib::VibrationOptions o = BladesOptions(tacho, std::move(probes), blades, std::move(probeAngles), aoa, radius,
                                                    zero, detrend, polyOrder, std::move(breakpoints), butter,
                                                    gaussSigma, tachoRepair, gates, resonances, eo, medianRevs, clock);
            // The table only when it is returned or written: on a long run it is several
            // times the recording.
            o.keepPerRev = table || !perRev.empty();
            return r.Blades(o, perRev, std::move(progress), table);
          },
          BLADES_ARGS, py::arg("per_rev"), py::arg("progress"), py::arg("table") = true)
      .def("__len__", &PyRecording::MarksCount)
      .def("__repr__", [](const PyRecording& r) {
        // Printable whatever the name: odd bytes as \xNN.
        return MessageText("<tiprex.Recording '" + r.FileBytes() + "': " + std::to_string(r.MarksCount()) +
                           " marks, tacho channel " + std::to_string(r.TachoChannel()) + ">");
      });

  // The options of _blades checked as the chain checks them before any work, whatever the
  // recording, and the gate file read: RefusedError (FileError for a gate file that cannot
  // be read) with the chain's message, as `tiprex-cli blades` refuses them.
  m.def(
      "_check_blades",
      [](int tacho, std::vector<int> probes, std::optional<int> blades, std::vector<double> probeAngles, const std::string& aoa,
         double radius, const std::string& zero, const std::string& detrend, int polyOrder,
         std::vector<std::int64_t> breakpoints, const std::optional<std::string>& butter, double gaussSigma,
         bool tachoRepair, const std::string& gates, bool resonances, const std::optional<std::string>& eo,
         int medianRevs, std::optional<int> clock) {
        const vib::VibrationOptions o =
            BladesOptions(tacho, std::move(probes), blades, std::move(probeAngles), aoa, radius, zero, detrend,
                          polyOrder, std::move(breakpoints), butter, gaussSigma, tachoRepair, gates, resonances, eo,
                          medianRevs, clock);
        InterruptSink sink;
        Released(Stage::Command, sink, [&] {
          vib::CheckVibrationOptions(o);
          if (!o.gatesFile.empty()) vib::ReadVibrationGates(o.gatesFile);
          return true;
        });
      },
      BLADES_ARGS);

  // The steps of edit, the arguments of stats and a tacho channel checked as they are
  // before any work, whatever the recording: a campaign refuses a bad pipeline with them
  // up front.
  m.def(
      "_check_edit",
      [](const std::vector<std::string>& steps, double diameter, bool degrees, bool timeAxis) {
        InterruptSink sink;
        ParseSteps(steps, MakeEditSettings(diameter, degrees, timeAxis), sink);
      },
      py::arg("steps"), py::arg("diameter") = analysis::kDefaultStageDiameterMm, py::arg("degrees") = false,
      py::arg("time_axis") = false);
  m.def(
      "_check_tacho", [](int user) { CheckedUserChannel(user, 1, recording::kSensorChannels, "тахоканал"); },
      py::arg("tacho"));
  m.def(
      "_check_stats",
      [](int channel, double diameter, std::optional<std::vector<double>> window) { CheckStats(channel, diameter, window); },
      py::arg("channel"), py::arg("diameter") = analysis::kDefaultStageDiameterMm, py::arg("window") = py::none());

  m.def("_open", &PyRecording::Open, py::arg("path"), py::arg("tacho") = py::none(), py::arg("progress") = py::none(),
        py::arg("mmap") = true);

  // Default options of `tiprex-cli blades`, for the Python wrapper's signature.
  {
    const vib::VibrationOptions d;
    py::dict defaults;
    defaults["blades"] = py::none();  // from the marks
    defaults["aoa"] = vib::Name(d.aoa);
    defaults["radius"] = d.radiusMm;
    defaults["zero"] = vib::Name(d.zero);
    defaults["detrend"] = vib::Name(d.detrend);
    defaults["poly_order"] = d.polyOrder;
    defaults["butter_order"] = d.butterOrder;
    defaults["butter_wn"] = d.butterWn;
    defaults["gauss_sigma"] = d.gaussSigma;
    defaults["tacho_repair"] = d.tachoRepair;
    defaults["resonances"] = d.resonances;
    defaults["eo_min"] = d.eoMin;
    defaults["eo_max"] = d.eoMax;
    defaults["median_revs"] = d.medianRevs;
    defaults["clock"] = py::none();  // the passport's board, else 40 MHz (the recording's rate)
    m.attr("BLADES_DEFAULTS") = defaults;
  }
}
