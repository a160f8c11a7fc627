#include "ui/CommandTable.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "ui/EditTexts.h"

namespace tiprex::ui {

namespace {

using analysis::EditParams;
std::string AskCopyTo34(int channel, const EditParams&) { return CopyTo34Question(channel); }
std::string AskMoveFrom34(int channel, const EditParams&) { return MoveFrom34Question(channel); }
std::string AskClear(int channel, const EditParams&) { return ClearChannelQuestion(channel); }
std::string AskDeleteAnalog(int channel, const EditParams&) { return DeleteAnalogQuestion(channel); }
std::string AskThin(int channel, const EditParams& p) {
  return ThinQuestion(channel, std::get<analysis::ThinParams>(p).factor);
}

// The statistics-view commands ask about the selected row's channel.
std::string AskRegionDelete(int channel, const EditParams&) { return RegionDeleteQuestion(channel); }
template <int To>
std::string AskRegionMove(int channel, const EditParams&) { return RegionMoveQuestion(channel, To); }
template <int From>
std::string AskRegionMerge(int channel, const EditParams&) { return RegionMergeQuestion(channel, From); }
std::string AskProcessGates(int, const EditParams&) { return kProcessGatesQuestion; }

// Menu order and, within each menu, item order are the order of this table.
constexpr CommandRow kRows[] = {
    {"_OpenBldMI", "Файл", "Открыть", nullptr, true, 5001, false},
    {"_OpenSensSignal", "Файл", "Открыть сигнал отметчика", nullptr, true, 5001, false},
    {"_ConcwcorrMI", "Файл", "Присоединить с корр...", nullptr, false, 5001, false},
    {"_ConcatBldMI", "Файл", "Присоединить", nullptr, false, 5001, false},
    {"_SaveMI", "Файл", "Сохранить несжатый", nullptr, true, 5001, false},
    {"_SaveAsMI", "Файл", "Сохранить как...", nullptr, true, 5001, false},
    {"_SaveSignMI", "Файл", "Сохр. сигнатуру", nullptr, false, 5001, true},
    {"_SaveTicksMI", "Файл", "Сохранить тики", nullptr, false, 5001, false},
    {"_DelChanMI", "Файл", "Удалить канал", nullptr, false, 5001, true},
    {"_TrancMI", "Файл", "Усечение", nullptr, false, 5001, false, "truncate"},
    {"_HeadMI", "Файл", "Заголовок", nullptr, false, 5001, true},
    {"_ExitMI", "Файл", "Выход", nullptr, true, 0, false},
    {"Copyto34", "Каналы", "Копировать в 34", "Копировать в &34", true, 0, false, "copy-to-34", AskCopyTo34},
    {"Movefrom34", "Каналы", "Переместить из 34", "Переместить из 3&4", true, 0, false, "move-from-34",
     AskMoveFrom34},
    {"Shift", "Каналы", "Сдвинуть", nullptr, true, 0, false, "shift"},
    {"Clear", "Каналы", "Очистить", nullptr, true, 0, false, "clear", AskClear},
    {"_Tacho1MI", "Правка тахо", "АлгТ1(лишние тахоотм)", "АлгТ&1(лишние тахоотм)", false, 5003, false, "tacho1"},
    {"_Tacho2MI", "Правка тахо", "АлгТ2", "АлгТ&2", false, 5003, false, "tacho2"},
    {"_Tacho3MI", "Правка тахо", "Алг.3(сдвоенные отм)", "Алг.&3(сдвоенные отм)", false, 5003, false, "tacho3"},
    {"_N41", "Правка тахо", "Алг.4(сглаживание)", "Алг.&4(сглаживание)", false, 5003, false, "tacho4"},
    {"_FlushMI", "Правка тахо", "Удалить хвосты", nullptr, false, 5003, false, "flush"},
    {"_DecimMI", "Правка тахо", "Проредить канал", nullptr, false, 5003, false, "thin", AskThin, true},
    {"_ShiftMI", "Правка тахо", "Сдвинуть тахо", nullptr, false, 5003, false, "shift-tacho"},
    {"_RearrMI", "Инверсия даты", "Переставить", nullptr, false, 5002, false, "rearrange"},
    {"_RespTachoMI", "Инверсия даты", "ОтноситТахо", nullptr, true, 5002, false, "relative"},
    {"_ViewMI", "Аналоговый канал", "Просмотр", nullptr, false, 5004, false},
    {"_DeleteAnMI", "Аналоговый канал", "Удалить", nullptr, false, 5004, false, "delete-analog",
     AskDeleteAnalog},
    {"_SaveUSMLMI", "Аналоговый канал", "Сохранить как USML", "Сохранить как &USML", false, 5004, false},
    {"_ShowStMI", "Статист.каналов", "Просмотр стат.", nullptr, false, 5005, false},
    {"_DelGrMI", "Статист.каналов", "Удалить граф.", nullptr, false, 5005, false},
    {"_DelMI", "Статист.каналов", "Удалить отм.", nullptr, false, 5005, false, "region-delete",
     AskRegionDelete},
    {"_move33MI", "Статист.каналов", "Перенести в 33", "Перенести в &33", false, 5005, false, "region-move33",
     AskRegionMove<33>},
    {"_move34MI", "Статист.каналов", "Перенести в 34", "Перенести в 3&4", false, 5005, false, "region-move34",
     AskRegionMove<34>},
    {"_merge33MI", "Статист.каналов", "Слить с 33", nullptr, false, 5005, false, "region-merge33",
     AskRegionMerge<33>},
    {"_merge34MI", "Статист.каналов", "Слить с 34", nullptr, false, 5005, false, "region-merge34",
     AskRegionMerge<34>},
    {"_DeepanalisMI", "Статист.каналов", "Анализ ворот", nullptr, false, 5005, false},
    {"_Clear33MI", "Статист.каналов", "Очистить 33", nullptr, false, 5005, false, "clear33"},
    {"_MetrologyMI", "Статист.каналов", "Метрология", nullptr, false, 0, false},
    {"_ListGateMI", "Угловые ворота", "Список", nullptr, false, 5006, false},
    {"_ProcGateMI", "Угловые ворота", "Обработать", nullptr, false, 5006, false, "gates", AskProcessGates},
    {"_SaveGateMI", "Угловые ворота", "Сохр.угл.ворот", nullptr, true, 5006, true},
    {"_LoadGateMI", "Угловые ворота", "Загр.угл.ворот", nullptr, true, 5006, false},
    {"_VibrationMI", "Колебания", "Колебания лопаток…", nullptr, false, 0, false},
    {"_ParamMI", "", "Настройки", nullptr, true, 5007, false},
    {"InternetBrowseURL1", "Помощь", "Содержание", nullptr, true, 0, false},
    {"InternetBrowseURL2", "Помощь", "Контакты", nullptr, true, 0, false},
    {"_AboutMI", "Помощь", "О программе", nullptr, true, 0, false},
};

constexpr const char* kEnabledByLoad[] = {
    "_ConcwcorrMI", "_ConcatBldMI", "_Tacho1MI", "_Tacho2MI", "_Tacho3MI", "_N41",
    "_HeadMI",      "_FlushMI",     "_DecimMI",  "_ShiftMI",  "_ShowStMI", "_TrancMI",
    "_SaveSignMI",  "_DelChanMI",   "_SaveTicksMI", "_RearrMI",
};

constexpr const char* kAnalog[] = {"_ViewMI", "_DeleteAnMI", "_SaveUSMLMI"};

constexpr const char* kStatistics[] = {
    "_DelGrMI",   "_DelMI",       "_move33MI",  "_move34MI",    "_merge33MI", "_merge34MI",
    "_DeepanalisMI", "_Clear33MI", "_MetrologyMI", "_ProcGateMI", "_ListGateMI",
};

}  // namespace

std::span<const CommandRow> CommandRows() { return kRows; }
std::span<const char* const> CommandsEnabledByLoad() { return kEnabledByLoad; }
std::span<const char* const> AnalogCommands() { return kAnalog; }
std::span<const char* const> StatisticsCommands() { return kStatistics; }

BuiltCommands BuildCommands(QObject* owner, QMenuBar* bar) {
  BuiltCommands built;
  for (const CommandRow& row : kRows) {
    auto* action = new QAction(QString::fromUtf8(row.MenuCaption ? row.MenuCaption : row.Caption), owner);
    action->setObjectName(QString::fromLatin1(row.Name));
    action->setEnabled(row.EnabledAtStart);
    action->setProperty(kHelpContextProperty, row.HelpContext);
    action->setProperty(kCategoryProperty, QString::fromUtf8(row.Menu));
    // Caption without accelerator, as the action list names it.
    action->setIconText(QString::fromUtf8(row.Caption));
    built.Actions.insert(action->objectName(), action);

    const QString menuTitle = QString::fromUtf8(row.Menu);
    if (menuTitle.isEmpty()) {
      bar->addAction(action);
      continue;
    }
    QMenu*& menu = built.Menus[menuTitle];
    if (!menu) menu = bar->addMenu(menuTitle);
    if (row.SeparatorBefore) menu->addSeparator();
    menu->addAction(action);
  }
  return built;
}

}  // namespace tiprex::ui
