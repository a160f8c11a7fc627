// tiprex-cli gates write|show|process: the angular gate list from the command line.
//   write OUT.gts [--name NAME] [--comment TEXT] [--comdemon 0|1] GATE...
//         GATE = ch:tacho:demon:l:r[:blade:reserved:marker4], channels as user numbers,
//         l and r fractions of a revolution
//   show FILE.gts [--lpid X]           the file as JSON, with the gate-list lines; gates
//                                      numbered from 1 as the list shows them
//   process IN GATES.gts -o OUT [--tacho N] [--runs K]
//         K runs of "Обработать" with one gate list (its state carried between runs)
//   shifts IN --ref CH [--tacho N] [--channels CH,...] [--degrees] [--diameter MM]
//          [--add-shifted IN.gts OUT.gts --checked CH,...]
//         "Расчет" of the gate-list window on the statistics histograms of the listed
//         channels; with --add-shifted, "Добавить сдвинутые" into a copy of a gate file

#include <array>
#include <memory>
#include <cmath>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "analysis/AngleGates.h"
#include "analysis/ChannelStatistics.h"
#include "analysis/EditCommandTable.h"
#include "analysis/ShiftSearch.h"
#include "analysis/StageDiameter.h"
#include "analysis/ThinShift.h"
#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "cli/Reports.h"
#include "recording/AtomicFile.h"
#include "recording/DecimalText.h"
#include "recording/Errors.h"
#include "recording/GateFile.h"
#include "recording/RecordingFormats.h"

namespace tiprex::cli {

namespace {

using analysis::TAngleGate;
using analysis::TAngleGates;

std::vector<std::string> SplitColons(const std::string& s) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, ':')) parts.push_back(part);
  if (!s.empty() && s.back() == ':') parts.emplace_back();
  return parts;
}

// `shownHi` (when set) is the bound the message names instead of `hi`: a blade channel is
// read up to 256 so that the gate list refuses 25..256 with its own reason, but the
// channels that have gates end at 24.
long ParseInt(const std::string& gate, const std::string& text, const char* what, long lo, long hi, long shownHi = 0) {
  std::size_t used = 0;
  long v = 0;
  try {
    v = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size())
    throw recording::RangeError("ворота «" + gate + "»: " + what + " «" + text + "» не целое число");
  if (v < lo || v > hi)
    throw recording::RangeError("ворота «" + gate + "»: " + what + " " + text + " вне пределов " + std::to_string(lo) +
                                ".." + std::to_string(shownHi != 0 ? shownHi : hi));
  return v;
}

float ParseBound(const std::string& gate, const std::string& text, const char* what) {
  // A point or a comma, as the program's entry fields take them.
  const std::optional<double> v = recording::ParseDecimal(text);
  if (!v) throw recording::RangeError("ворота «" + gate + "»: " + what + " «" + text + "» не число");
  return static_cast<float>(*v);
}

TAngleGate ParseGate(const std::string& text) {
  const auto p = SplitColons(text);
  if (p.size() != 5 && p.size() != 8)
    throw recording::RangeError("ворота «" + text + "»: ожидается канал:тахо:demon:l:r[:blade:reserved:marker4]");
  TAngleGate g;
  // The file holds codes 0..255; AddGt refuses blade channels past 24 with its own message.
  g.Chan = static_cast<std::uint8_t>(ParseInt(text, p[0], "канал", 1, 256, analysis::kGateChannels) - 1);
  g.TachoChan = static_cast<std::uint8_t>(ParseInt(text, p[1], "тахоканал", 1, 256) - 1);
  g.demon = static_cast<std::uint8_t>(ParseInt(text, p[2], "demon", 0, 255));
  g.lpillar = ParseBound(text, p[3], "левая граница");
  g.rpillar = ParseBound(text, p[4], "правая граница");
  if (p.size() == 8) {
    g.Blade = static_cast<std::uint8_t>(ParseInt(text, p[5], "blade", 0, 255));
    g.Reserved = static_cast<std::uint8_t>(ParseInt(text, p[6], "reserved", 0, 255));
    g.Marker4 = static_cast<std::uint8_t>(ParseInt(text, p[7], "marker4", 0, 255));
  }
  return g;
}

// ---- write ---------------------------------------------------------------------------

struct WriteArgs {
  std::string output, name, comment;
  int comdemon = 1;
  std::vector<std::string> gates;
};

void Write(const WriteArgs& a) {
  TAngleGates list;
  list.Setcomdemon(a.comdemon != 0);
  for (const auto& text : a.gates) {
    const TAngleGate g = ParseGate(text);
    try {
      list.AddGt(g);
    } catch (const recording::RangeError& e) {
      throw recording::RangeError("ворота «" + text + "»: " + e.what());
    }
  }
  list.Gates2File(a.output, a.name, a.comment);
}

// ---- show ----------------------------------------------------------------------------

struct ShowArgs {
  std::string file;
  double lpid = 360.0;
};

// The JSON is written gate by gate: a document built whole costs some hundred times the
// file in memory. Keys come in the order nlohmann::json sorts them, as every other
// command prints them.
void Show(const ShowArgs& a) {
  TAngleGates list;
  list.File2Gates(analysis::TGateMode::New, a.file);
  const auto text = recording::SplitGateText(list.TextBlock());
  const auto all = list.AllGates();
  // A revolution length of 0 is read as degrees, as the gate list does when none is set.
  const double lpid = a.lpid == 0 ? 360.0 : a.lpid;
  std::ostream& out = std::cout;
  out << "{\"comdemon\":" << (list.comdemon() ? 1 : 0) << ",\"comment\":" << JsonText(text.comment)
      << ",\"gates\":[";
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Copies of the packed record's fields: a reference to one may be misaligned.
    const TAngleGate g = all[i];
    const float l = g.lpillar, r = g.rpillar;
    const int chan = g.Chan, tacho = g.TachoChan, blade = g.Blade, reserved = g.Reserved, demon = g.demon,
              marker4 = g.Marker4;
    out << (i ? "," : "")
        << Json(nlohmann::json{{"number", i + 1}, {"channel", chan + 1}, {"tacho", tacho + 1}, {"blade", blade},
                          {"reserved", reserved}, {"demon", demon}, {"marker4", marker4}, {"l", l}, {"r", r}});
  }
  out << "],\"header_size\":" << list.LText() + recording::kGateFixedHeader << ",\"lines\":[";
  for (std::size_t i = 0; i < all.size(); ++i)
    out << (i ? "," : "") << JsonText(analysis::GateListLine(static_cast<int>(i), all[i], lpid));
  out << "],\"name\":" << JsonText(text.name) << "}\n";
}

// ---- process -------------------------------------------------------------------------

struct ProcessArgs {
  std::string input, gates, output;
  std::optional<int> tacho;
  int runs = 1;
};

// "Обработать" as the window runs it: the row "gates" of the editing-command table, on
// one gate list that carries its state from run to run.
void Process(const ProcessArgs& a) {
  // The processed recording may replace the recording, never the gate file.
  recording::RefuseOutputOverInput(a.output, {a.gates});
  auto list = std::make_shared<TAngleGates>();
  list->File2Gates(analysis::TGateMode::New, a.gates);
  const analysis::EditStep step = analysis::MakeEditStep("gates", analysis::GateListParams{list});
  recording::Recording rec;
  LoadForCli(rec, a.input, TachoCode(a.tacho));
  nlohmann::json moved = nlohmann::json::array();
  for (int k = 0; k < a.runs; ++k) {
    const analysis::EditEffect effect = analysis::RunEditCommand(rec, step, {}, 0);
    if (effect.refused) throw recording::RangeError(effect.message);
    moved.push_back(effect.marks);
  }
  recording::SaveRecordingFile(rec, a.output, recording::HasCompressedExtension(a.output));
  nlohmann::json out;
  out["moved"] = moved;
  out["channel_counts"] = rec.ChannelCounts;
  out["marks_per_channel"] = MarksPerChannel(rec);
  out["tacho_count"] = rec.TachoCount();
  out["fk"] = list->komega();
  std::cout << Json(out) << "\n";
}

// ---- shifts --------------------------------------------------------------------------

struct ShiftsArgs {
  std::string input;
  int ref = 1;
  std::optional<int> tacho;
  std::vector<int> channels;
  bool degrees = false;
  double diameter = analysis::kDefaultStageDiameterMm;
  std::vector<std::string> addShifted;  // IN.gts OUT.gts
  std::vector<int> checked;
};

void Shifts(const ShiftsArgs& a) {
  using analysis::kShiftChannels;
  // The options and the gate file are checked before the recording is read; nothing is
  // written before everything is computed.
  std::array<bool, kShiftChannels> listed{};
  if (a.channels.empty()) listed.fill(true);
  for (const int ch : a.channels) listed[static_cast<std::size_t>(recording::CodeOfUserChannel(ch))] = true;
  const int refCode = recording::CodeOfUserChannel(a.ref);
  std::array<bool, kShiftChannels> checked{};
  for (const int ch : a.checked) checked[static_cast<std::size_t>(recording::CodeOfUserChannel(ch))] = true;
  const float scale = ShiftScale(a.degrees, a.diameter);
  TAngleGates list;
  // With --add-shifted the output gate file is read, changed and written (often it is the
  // input itself): it stays locked from the read to the write.
  recording::FileLock outputLock;
  if (!a.addShifted.empty()) {
    // The new list may replace the list it grew from, never the recording.
    recording::RefuseOutputOverInput(recording::GateFileTarget(a.addShifted[1]), {a.input});
    outputLock = recording::FileLock(recording::GateFileTarget(a.addShifted[1]));
    list.File2Gates(analysis::TGateMode::New, a.addShifted[0]);
  }

  recording::Recording rec;
  LoadForCli(rec, a.input, TachoCode(a.tacho));
  std::vector<std::string> warnings;
  const analysis::ShiftTable table = ComputeShiftTable(rec, refCode, listed, scale, warnings);
  for (const auto& line : warnings) std::cerr << line << "\n";

  nlohmann::json out = ShiftTableJson(table);
  if (!a.addShifted.empty()) {
    out["added"] = analysis::AddShiftedGates(list, refCode, rec.TachoChannel, table.ChannelShift, checked);
    // The copy keeps the recording name and the comment the gate file came with.
    const auto text = recording::SplitGateText(list.TextBlock());
    list.Gates2File(a.addShifted[1], text.name, text.comment);
  }
  std::cout << Json(out) << "\n";
}

void Setup(CLI::App& app) {
  auto* gates = app.add_subcommand("gates", "Angular gate files: write, show, process a recording, histogram shifts");
  gates->group(kEdit);
  gates->require_subcommand(1);

  auto w = std::make_shared<WriteArgs>();
  auto* write = gates->add_subcommand("write", "Write a gate file from gates given on the command line");
  write->add_option("OUT", w->output, "Gate file to write (its extension becomes .gts)")->required();
  write->add_option("--name", w->name, "Recording name stored in the header");
  write->add_option("--comment", w->comment, "Comment stored in the header");
  write->add_option("--comdemon", w->comdemon, "1: marks in no gate are rejected (default), 0: accepted")
      ->check(CLI::Range(0, 1));
  write->add_option("GATE", w->gates,
                    "ch:tacho:demon:l:r[:blade:reserved:marker4] (user channel numbers, bounds in revolutions)");
  write->callback([w] { Write(*w); });

  auto s = std::make_shared<ShowArgs>();
  auto* show = gates->add_subcommand("show", "Show a gate file as JSON");
  show->add_option("FILE", s->file, "Gate file (.gts)")->required();
  show->add_option("--lpid", s->lpid, "Revolution length for the list lines (360 degrees or pi * diameter mm; 0 means 360)")
      ->capture_default_str()
      ->check(NumberIn({0, 1e7, true}));
  show->callback([s] { Show(*s); });

  auto p = std::make_shared<ProcessArgs>();
  auto* process = gates->add_subcommand("process", "Move every mark outside its gates to channel 33 (\"Обработать\")");
  process->add_option("IN", p->input, "Recording")->required();
  process->add_option("GATES", p->gates, "Gate file (.gts)")->required();
  process->add_option("-o,--output", p->output, "Where to save the processed recording")->required();
  AddTachoOption(process, p->tacho);
  process->add_option("--runs", p->runs, "Processing runs with the same gate list")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  process->callback([p] { Process(*p); });

  auto h = std::make_shared<ShiftsArgs>();
  auto* shifts = gates->add_subcommand(
      "shifts", "Shift of every channel's position histogram against a reference channel (\"Расчет\"), JSON");
  shifts->add_option("IN", h->input, "Recording")->required();
  shifts->add_option("--ref", h->ref, "Reference channel (1..32)")->required()->check(CLI::Range(1, 32));
  AddTachoOption(shifts, h->tacho);
  shifts->add_option("--channels", h->channels,
                     "Channels whose histograms are computed, CH,... (default 1..32; the reference always)")
      ->delimiter(',')
      ->check(CLI::Range(1, 32));
  shifts->add_flag("--degrees", h->degrees, "Positions in degrees instead of millimetres of the stage circle");
  shifts->add_option("--diameter", h->diameter, "Stage diameter in millimetres")
      ->capture_default_str()
      ->check(NumberIn(analysis::kStageDiameterRange));
  auto* add = shifts->add_option("--add-shifted", h->addShifted,
                                 "IN.gts OUT.gts: copy the reference channel's gates of IN.gts to the checked "
                                 "channels by their shifts (\"Добавить сдвинутые\") and write the list to OUT.gts")
                  ->expected(2);
  auto* checkedOpt = shifts->add_option("--checked", h->checked, "Channels checked in the shift list, CH,...")
                         ->delimiter(',')
                         ->check(CLI::Range(1, 32));
  add->needs(checkedOpt);
  checkedOpt->needs(add);
  shifts->callback([h] { Shifts(*h); });
}

const CommandRegistration kRegistration{Setup};

}  // namespace
}  // namespace tiprex::cli
