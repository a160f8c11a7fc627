#include "export/IniDocument.h"

#include <gtest/gtest.h>

namespace tiprex::export_ {
namespace {

TEST(IniDocument, WritesInPlaceKeepsForeignLinesAndAppendsNewOnes) {
  auto ini = IniDocument::Parse(
      "; made by hand\n[orvo]\nProd = A\n; comment kept\n\n[Канал]\r\nfreq=1\r\nother=x\r[Z]\nk=v=w\n");
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"orvo", "Канал", "Z"}));
  EXPECT_EQ(ini.Read("ORVO", "prod", ""), " A");  // names fold case; values are kept as written
  EXPECT_EQ(ini.Read("Z", "k", ""), "v=w");
  EXPECT_EQ(ini.Read("КАНАЛ", "FREQ", "-"), "1");  // Cyrillic names fold too
  EXPECT_FALSE(ini.Read("Z", "missing").has_value());

  ini.Write("ORVO", "Prod", "B");
  ini.Write("канал", "Freq", "2");
  ini.Write("канал", "New", "3");
  ini.Write("Fresh", "a", "b");
  EXPECT_EQ(ini.Text(),
            "; made by hand\r\n[orvo]\r\nProd=B\r\n; comment kept\r\n\r\n[Канал]\r\nfreq=2\r\nother=x\r\nNew=3\r\n\r\n"
            "[Z]\r\nk=v=w\r\n\r\n[Fresh]\r\na=b\r\n\r\n");
  // What it writes it reads back the same.
  EXPECT_EQ(IniDocument::Parse(ini.Text()).Text(), ini.Text());
  // A repeated section header continues the first one.
  EXPECT_EQ(IniDocument::Parse("[a]\nx=1\n[b]\n[A]\ny=2\n").Text(), "[a]\r\nx=1\r\ny=2\r\n\r\n[b]\r\n\r\n");
}

// The settings file's layout: line feeds, no blank line after the last section; keys not
// written stay exactly as typed, "#" lines are comments.
TEST(IniDocument, SettingsLayoutKeepsUntouchedLinesAsTyped) {
  auto ini = IniDocument::Parse("; site\r\n[styles]\r\nstyle = Luna\r\n# x=1\r\n\r\n[PARAMETERS]\r\ndiametr=1500\r\n");
  EXPECT_FALSE(ini.Read("styles", "# x").has_value());
  ini.Write("Parameters", "Diametr", "1600");
  ini.Write("Parameters", "Decimator", "7");
  EXPECT_EQ(ini.Text({"\n", false}),
            "; site\n[styles]\nstyle = Luna\n# x=1\n\n[PARAMETERS]\ndiametr=1600\nDecimator=7\n");
}

// Sections and keys are found by index: a description of many sections takes new ones and
// finds every old one, whatever the case it is asked in (the first of equal names wins).
TEST(IniDocument, ManySectionsAreFoundByName) {
  std::string text;
  for (int k = 0; k < 20'000; ++k) text += "[Канал " + std::to_string(k) + "]\nFreq=" + std::to_string(k) + "\n";
  text += "[канал 7]\nFreq=dup\nk0=1\n";
  auto ini = IniDocument::Parse(text);
  for (int k = 0; k < 20'000; ++k) ini.Write("КАНАЛ " + std::to_string(k), "ChanNo", std::to_string(k + 1));
  ini.Write("new", "a", "b");
  EXPECT_EQ(ini.Sections().size(), 20'001u);
  EXPECT_EQ(ini.Read("канал 19999", "FREQ", ""), "19999");
  EXPECT_EQ(ini.Read("Канал 7", "freq", ""), "7");
  EXPECT_EQ(ini.Read("Канал 7", "k0", ""), "1");  // the repeated header continued the section
  EXPECT_EQ(ini.Read("Канал 12345", "channo", ""), "12346");
  EXPECT_EQ(ini.Read("NEW", "A", ""), "b");
}

}  // namespace
}  // namespace tiprex::export_
