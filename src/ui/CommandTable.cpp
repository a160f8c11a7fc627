/*
 * Holds the main window's command table as one constant array and derives everything else from it:
 * captions (a row's own, or its editing command's from the core table), each action's enabled
 * state from the session, cached lists of names per enable rule, and the QActions with their
 * menus. BuildCommands walks the rows once, in order. It creates each action under `owner`, tags
 * it with its help context and category properties, and adds it either to a menu created when that
 * title first appears or straight to the menu bar. The enabled state BuildCommands sets suits a
 * session with no recording; the window has to apply CommandEnabled afterwards to get the real
 * state.
 */
#include "ui/CommandTable.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "ui/EditTexts.h"
#include "ui/VibrationForm.h"
#include "ui/Session.h"

namespace tiprex::ui {

namespace {

using analysis::EditParams;
// Each adapter fits the row's Question signature, ignores the parameters and passes the channel to
// the matching question text.
std::string AskCopyTo34(int channel, const EditParams&) { return CopyTo34Question(channel); }
std::string AskMoveFrom34(int channel, const EditParams&) { return MoveFrom34Question(channel); }
std::string AskClear(int channel, const EditParams&) { return ClearChannelQuestion(channel); }
std::string AskDeleteAnalog(int channel, const EditParams&) { return DeleteAnalogQuestion(channel); }
// AskThin is the one adapter that reads the parameters: std::get requires the variant to hold
// ThinParams and throws std::bad_variant_access otherwise.
std::string AskThin(int channel, const EditParams& p) {
  return ThinQuestion(channel, std::get<analysis::ThinParams>(p).factor);
}

// The statistics-view commands ask about the selected row's channel.
std::string AskRegionDelete(int channel, const EditParams&) { return RegionDeleteQuestion(channel); }
// One instantiation per target channel gives the 33 and 34 rows separate plain function pointers,
// which a capturing lambda could not provide for the Question field.
template <int To>
std::string AskRegionMove(int channel, const EditParams&) { return RegionMoveQuestion(channel, To); }
template <int From>
std::string AskRegionMerge(int channel, const EditParams&) { return RegionMergeQuestion(channel, From); }
// The gate question does not depend on the selected channel, so its argument is unnamed.
std::string AskProcessGates(int, const EditParams&) { return kProcessGatesQuestion; }

std::string AskDeleteChannel(int channel, const EditParams&) { return DeleteChannelQuestion(channel); }

using R = EnableRule;
// Rows of the same menu share one help context; a row left at 0 has none.
constexpr int kFileHelp = 5001, kInversionHelp = 5002, kTachoHelp = 5003, kAnalogHelp = 5004,
              kStatisticsHelp = 5005, kGatesHelp = 5006, kSettingsHelp = 5007, kVibrationHelp = 5008;

// Menu order and, within each menu, item order are the order of this table.
constexpr CommandRow kRows[] = {
    {.Name = "_OpenBldMI", .Menu = "Файл", .Caption = "Открыть", .HelpContext = kFileHelp},
    {.Name = "_OpenSensSignal", .Menu = "Файл", .Caption = "Открыть сигнал отметчика", .HelpContext = kFileHelp},
    {.Name = "_ConcwcorrMI", .Menu = "Файл", .Caption = "Присоединить с корр...", .Enabled = R::Loaded,
     .HelpContext = kFileHelp},
    {.Name = "_ConcatBldMI", .Menu = "Файл", .Caption = "Присоединить", .Enabled = R::Loaded, .HelpContext = kFileHelp},
    {.Name = "_SaveMI", .Menu = "Файл", .Caption = "Сохранить несжатый", .HelpContext = kFileHelp},
    {.Name = "_SaveAsMI", .Menu = "Файл", .Caption = "Сохранить как...", .HelpContext = kFileHelp},
    {.Name = "_SaveSignMI", .Menu = "Файл", .Caption = "Сохр. сигнатуру", .Enabled = R::Loaded,
     .HelpContext = kFileHelp, .SeparatorBefore = true},
    {.Name = "_SaveTicksMI", .Menu = "Файл", .Caption = "Сохранить тики", .Enabled = R::Loaded, .HelpContext = kFileHelp},
    {.Name = "_DelChanMI", .Menu = "Файл", .Enabled = R::Loaded, .HelpContext = kFileHelp, .SeparatorBefore = true,
     .EditStep = "delete-channel", .Question = AskDeleteChannel, .DropsRowHistogram = true},
    {.Name = "_TrancMI", .Menu = "Файл", .Enabled = R::SpeedPlot, .HelpContext = kFileHelp, .EditStep = "truncate"},
    {.Name = "_HeadMI", .Menu = "Файл", .Caption = "Заголовок", .Enabled = R::Loaded, .HelpContext = kFileHelp,
     .SeparatorBefore = true},
    {.Name = "_ExitMI", .Menu = "Файл", .Caption = "Выход"},
    {.Name = "Copyto34", .Menu = "Каналы", .MenuCaption = "Копировать в &34", .EditStep = "copy-to-34",
     .Question = AskCopyTo34},
    {.Name = "Movefrom34", .Menu = "Каналы", .MenuCaption = "Переместить из 3&4", .EditStep = "move-from-34",
     .Question = AskMoveFrom34},
    {.Name = "Shift", .Menu = "Каналы", .EditStep = "shift"},
    {.Name = "Clear", .Menu = "Каналы", .EditStep = "clear", .Question = AskClear},
    {.Name = "_Tacho1MI", .Menu = "Правка тахо", .MenuCaption = "АлгТ&1(лишние тахоотм)", .Enabled = R::Loaded,
     .HelpContext = kTachoHelp, .EditStep = "tacho1"},
    {.Name = "_Tacho2MI", .Menu = "Правка тахо", .MenuCaption = "АлгТ&2", .Enabled = R::Loaded,
     .HelpContext = kTachoHelp, .EditStep = "tacho2"},
    {.Name = "_Tacho3MI", .Menu = "Правка тахо", .MenuCaption = "Алг.&3(сдвоенные отм)", .Enabled = R::Loaded,
     .HelpContext = kTachoHelp, .EditStep = "tacho3"},
    {.Name = "_N41", .Menu = "Правка тахо", .MenuCaption = "Алг.&4(сглаживание)", .Enabled = R::Loaded,
     .HelpContext = kTachoHelp, .EditStep = "tacho4"},
    {.Name = "_FlushMI", .Menu = "Правка тахо", .Enabled = R::Loaded, .HelpContext = kTachoHelp, .EditStep = "flush"},
    {.Name = "_DecimMI", .Menu = "Правка тахо", .Enabled = R::Loaded, .HelpContext = kTachoHelp, .EditStep = "thin",
     .Question = AskThin, .ShowsRowStatistics = true},
    {.Name = "_ShiftMI", .Menu = "Правка тахо", .Enabled = R::Loaded, .HelpContext = kTachoHelp,
     .EditStep = "shift-tacho"},
    {.Name = "_RearrMI", .Menu = "Инверсия даты", .Enabled = R::Loaded, .HelpContext = kInversionHelp,
     .EditStep = "rearrange"},
    {.Name = "_RespTachoMI", .Menu = "Инверсия даты", .Enabled = R::NoInversions, .HelpContext = kInversionHelp,
     .EditStep = "relative"},
    {.Name = "_ViewMI", .Menu = "Аналоговый канал", .Caption = "Просмотр", .Enabled = R::Analog,
     .HelpContext = kAnalogHelp},
    {.Name = "_DeleteAnMI", .Menu = "Аналоговый канал", .Enabled = R::Analog, .HelpContext = kAnalogHelp,
     .EditStep = "delete-analog", .Question = AskDeleteAnalog},
    {.Name = "_SaveUSMLMI", .Menu = "Аналоговый канал", .Caption = "Сохранить как USML",
     .MenuCaption = "Сохранить как &USML", .Enabled = R::Analog, .HelpContext = kAnalogHelp},
    {.Name = "_ShowStMI", .Menu = "Статист.каналов", .Caption = "Просмотр стат.", .Enabled = R::Loaded,
     .HelpContext = kStatisticsHelp},
    {.Name = "_DelGrMI", .Menu = "Статист.каналов", .Caption = "Удалить граф.", .Enabled = R::Statistics,
     .HelpContext = kStatisticsHelp},
    {.Name = "_DelMI", .Menu = "Статист.каналов", .Enabled = R::HistogramRegion, .HelpContext = kStatisticsHelp,
     .EditStep = "region-delete", .Question = AskRegionDelete, .ShowsRowStatistics = true},
    {.Name = "_move33MI", .Menu = "Статист.каналов", .MenuCaption = "Перенести в &33", .Enabled = R::HistogramRegion,
     .HelpContext = kStatisticsHelp, .EditStep = "region-move33", .Question = AskRegionMove<33>,
     .ShowsRowStatistics = true},
    {.Name = "_move34MI", .Menu = "Статист.каналов", .MenuCaption = "Перенести в 3&4", .Enabled = R::HistogramRegion,
     .HelpContext = kStatisticsHelp, .EditStep = "region-move34", .Question = AskRegionMove<34>,
     .ShowsRowStatistics = true},
    {.Name = "_merge33MI", .Menu = "Статист.каналов", .Enabled = R::HistogramRegion, .HelpContext = kStatisticsHelp,
     .EditStep = "region-merge33", .Question = AskRegionMerge<33>, .ShowsRowStatistics = true},
    {.Name = "_merge34MI", .Menu = "Статист.каналов", .Enabled = R::HistogramRegion, .HelpContext = kStatisticsHelp,
     .EditStep = "region-merge34", .Question = AskRegionMerge<34>, .ShowsRowStatistics = true},
    {.Name = "_DeepanalisMI", .Menu = "Статист.каналов", .Caption = "Анализ ворот", .Enabled = R::Statistics,
     .HelpContext = kStatisticsHelp},
    {.Name = "_Clear33MI", .Menu = "Статист.каналов", .Enabled = R::Statistics, .HelpContext = kStatisticsHelp,
     .EditStep = "clear33", .ShowsRowStatistics = true},
    {.Name = "_MetrologyMI", .Menu = "Статист.каналов", .Caption = "Метрология", .Enabled = R::Statistics},
    {.Name = "_ListGateMI", .Menu = "Угловые ворота", .Caption = "Список", .Enabled = R::Statistics,
     .HelpContext = kGatesHelp},
    {.Name = "_ProcGateMI", .Menu = "Угловые ворота", .Enabled = R::Statistics, .HelpContext = kGatesHelp,
     .EditStep = "gates", .Question = AskProcessGates},
    {.Name = "_SaveGateMI", .Menu = "Угловые ворота", .Caption = "Сохр.угл.ворот", .HelpContext = kGatesHelp,
     .SeparatorBefore = true},
    {.Name = "_LoadGateMI", .Menu = "Угловые ворота", .Caption = "Загр.угл.ворот", .HelpContext = kGatesHelp},
    {.Name = "_VibrationMI", .Menu = "Колебания", .Caption = "Колебания лопаток…", .Enabled = R::BladeMarks,
     .HelpContext = kVibrationHelp},
    {.Name = "_ParamMI", .Menu = "", .Caption = "Настройки", .HelpContext = kSettingsHelp},
    {.Name = "InternetBrowseURL1", .Menu = "Помощь", .Caption = "Содержание"},
    {.Name = "InternetBrowseURL2", .Menu = "Помощь", .Caption = "Контакты"},
    {.Name = "_AboutMI", .Menu = "Помощь", .Caption = "О программе"},
};

// The list is built on the first call and kept in a function-local static, so the returned span
// stays valid for the rest of the program. With Also left at its default of Rule, only one rule is
// matched.
template <EnableRule Rule, EnableRule Also = Rule>
std::span<const char* const> Named() {
  static const std::vector<const char*> names = CommandsWithRule(Rule, Also);
  return names;
}

}  // namespace

// The span covers the whole array in table order, which is also menu and item order.
std::span<const CommandRow> CommandRows() { return kRows; }

// One linear pass: a row matching either rule is added once, in table order, so passing the same
// rule twice yields the single-rule list.
std::vector<const char*> CommandsWithRule(EnableRule rule, EnableRule also) {
  std::vector<const char*> names;
  for (const CommandRow& row : kRows)
    if (row.Enabled == rule || row.Enabled == also) names.push_back(row.Name);
  return names;
}

// With the table as it stands this gives sixteen names: fifteen Loaded rows plus "_TrancMI", the
// only SpeedPlot row.
std::span<const char* const> CommandsEnabledByLoad() { return Named<R::Loaded, R::SpeedPlot>(); }
// Three Analog rows: "_ViewMI", "_DeleteAnMI", "_SaveUSMLMI".
std::span<const char* const> AnalogCommands() { return Named<R::Analog>(); }
// Six Statistics rows plus five HistogramRegion rows: the eleven commands of the statistics view.
std::span<const char* const> StatisticsCommands() { return Named<R::Statistics, R::HistogramRegion>(); }

// A row's own Caption takes precedence. Otherwise the caption comes from the editing command its
// EditStep names.
QString CaptionOf(const CommandRow& row) {
  if (row.Caption) return QString::fromUtf8(row.Caption);
  const analysis::EditCommandInfo* command = row.EditStep ? analysis::FindEditCommand(row.EditStep) : nullptr;
  // A row with neither a caption nor a known step stops debug builds here; release builds fall
  // back to the row's Name.
  Q_ASSERT(command);
  return command ? QString::fromUtf8(command->caption.data(), static_cast<qsizetype>(command->caption.size()))
                 : QString::fromLatin1(row.Name);
}

// Evaluated fresh on each call from the session's current state. SpeedPlot needs no histograms
// drawn while HistogramRegion needs them drawn, so "_TrancMI" and the region edits are never
// enabled at the same time.
bool CommandEnabled(const CommandRow& row, const Session& session) {
  switch (row.Enabled) {
    case R::Always:
      return true;
    case R::Loaded:
      return session.Loaded();
    case R::SpeedPlot:
      return session.Loaded() && !session.HistogramsDrawn();
    case R::Statistics:
      return session.StatisticsMode();
    case R::HistogramRegion:
      return session.StatisticsMode() && session.HistogramsDrawn();
    case R::Analog:
      return session.AnalogSeen();
    case R::NoInversions:
      // This rule does not check Loaded. That is why BuildCommands enables NoInversions rows from
      // the start, together with Always rows.
      return session.Rec().InversionCount == 0;
    case R::BladeMarks:
      // The vibration command is enabled when Unavailable gives an empty reason, meaning no reason
      // against it.
      return session.Loaded() && TVibrationForm::Unavailable(session.Rec()).isEmpty();
  }
  // Reached only for a value outside the enumerators.
  return false;
}

BuiltCommands BuildCommands(QObject* owner, QMenuBar* bar) {
  BuiltCommands built;
  for (const CommandRow& row : kRows) {
    const QString caption = CaptionOf(row);
    // The menu shows MenuCaption, with its "&" accelerator, when the row has one; otherwise the
    // plain caption.
    auto* action = new QAction(row.MenuCaption ? QString::fromUtf8(row.MenuCaption) : caption, owner);
    action->setObjectName(QString::fromLatin1(row.Name));
    // Until the window applies the rules: what a session without a recording allows.
    action->setEnabled(row.Enabled == EnableRule::Always || row.Enabled == EnableRule::NoInversions);
    // The help context and category travel as dynamic properties on the action, so code holding
    // only the QAction can read them.
    action->setProperty(kHelpContextProperty, row.HelpContext);
    action->setProperty(kCategoryProperty, QString::fromUtf8(row.Menu));
    // Caption without accelerator, as the action list names it.
    action->setIconText(caption);
    // The hash is keyed by objectName; inserting a name a second time would replace the earlier
    // action in the hash.
    built.Actions.insert(action->objectName(), action);

    const QString menuTitle = QString::fromUtf8(row.Menu);
    // An empty menu title puts the action straight on the menu bar; in the table this is
    // "_ParamMI" ("Настройки").
    if (menuTitle.isEmpty()) {
      bar->addAction(action);
      continue;
    }
    // The reference into the hash creates a null entry on first use. Menus therefore appear on the
    // bar in the order of each title's first row.
    QMenu*& menu = built.Menus[menuTitle];
    if (!menu) menu = bar->addMenu(menuTitle);
    // The separator goes into the item's own menu, just above the item.
    if (row.SeparatorBefore) menu->addSeparator();
    menu->addAction(action);
  }
  return built;
}

}  // namespace tiprex::ui
