// tiprex-cli convert IN OUT [--from-bldx]: rewrites a recording plain or compressed.
// OUT is written compressed when it ends in ".bldx", plain otherwise; IN is read as
// compressed when it ends in ".bldx" or --from-bldx is given. The extension tests are
// case-sensitive, as in the program's own open and save.

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "cli/Command.h"
#include "recording/BldArchiver.h"
#include "recording/ByteIO.h"
#include "recording/Errors.h"
#include "recording/Passport.h"
#include "recording/RecordingFiles.h"

namespace tiprex::cli {
namespace {

using namespace tiprex::recording;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Stand-in for ReadWholeFile until the file layer lands.
ByteBlock ReadPlainFile(const std::string& name, std::size_t& size) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(name.c_str(), "rb"), &std::fclose);
  if (!f) {
    const int err = errno;
    throw FileError("не удалось открыть файл «" + name + "»: " +
                    std::error_code(err, std::generic_category()).message());
  }
  std::fseek(f.get(), 0, SEEK_END);
  const long end = std::ftell(f.get());
  std::fseek(f.get(), 0, SEEK_SET);
  if (end < 0) throw FileError("не удалось прочитать файл «" + name + "»");
  ByteBlock block(static_cast<std::size_t>(end) + 1);
  size = std::fread(block.data(), 1, static_cast<std::size_t>(end), f.get());
  if (size != static_cast<std::size_t>(end)) throw FileError("ошибка чтения файла «" + name + "»");
  return block;
}

// The passport length a loaded block declares (0 without "RecBld").
std::uint32_t PassportLengthOf(const ByteBlock& block, std::size_t size, const std::string& name) {
  if (!HasPassport(block.data(), size)) return 0;
  if (size < 10) throw OverflowError("паспорт файла «" + name + "» обрывается на поле длины");
  const std::uint32_t p = LoadU32(block.data() + 6);
  if (p > size) throw OverflowError("паспорт файла «" + name + "» длиннее самого файла");
  return p;
}

void Convert(const std::string& in, const std::string& out, bool fromBldx) {
  std::size_t size = 0;
  ByteBlock block = (fromBldx || EndsWith(in, ".bldx")) ? LoadCompressedRecording(in, size, NullProgress())
                                                        : ReadPlainFile(in, size);
  Recording rec;
  rec.PassportLength = PassportLengthOf(block, size, in);
  rec.AssignBlock(std::move(block), size);
  rec.MarkCount = static_cast<std::uint32_t>((size - rec.PassportLength) / sizeof(TIndex));
  if (EndsWith(out, ".bldx")) {
    SaveCompressedRecording(rec, out, NullProgress());
  } else {
    WriteFileAtomically(out, [&](const ChunkSink& sink) { sink(rec.Data(), rec.Size()); });
  }
  std::cout << out << ": " << rec.MarkCount << " меток\n";
}

const CommandRegistration kConvert([](CLI::App& app) {
  auto* cmd = app.add_subcommand("convert", "Переписать запись сжатой (OUT на .bldx) или несжатой");
  auto in = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  auto fromBldx = std::make_shared<bool>(false);
  cmd->add_option("IN", *in, "исходная запись (.bld, .bldx)")->required();
  cmd->add_option("OUT", *out, "новая запись: сжатая, если имя кончается на .bldx")->required();
  cmd->add_flag("--from-bldx", *fromBldx, "читать IN как сжатую запись при любом расширении");
  cmd->callback([=] { Convert(*in, *out, *fromBldx); });
});

}  // namespace
}  // namespace tiprex::cli
