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

}  // namespace
}  // namespace tiprex::export_
