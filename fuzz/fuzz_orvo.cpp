// libFuzzer target: arbitrary bytes as an Orvo description file (code page 1251). The
// ini reader and the channel reader must accept anything, and writing the description
// back and reading it again must find the same sections.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "export/DataF.h"
#include "export/IniDocument.h"
#include "recording/Codepage.h"

using namespace tiprex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = recording::ToUtf8({reinterpret_cast<const char*>(data), size});
  const auto ini = export_::IniDocument::Parse(text);
  const auto channels = export_::ReadOrvoChannels(
      ini, [size](const std::string& section) -> std::optional<std::uint64_t> { return section.size() * 7 + size; });
  for (const auto& ch : channels)
    if (ch.passp.Length < 0) std::abort();
  const auto again = export_::IniDocument::Parse(ini.Text());
  if (again.Sections().size() != ini.Sections().size()) std::abort();
  return 0;
}
