/*
 * Encodes, decodes, reads and writes gate files, and splits their text block. EncodeGateFile
 * builds the whole file in memory, and WriteGateFile hands it to the atomic writer in one chunk.
 * ReadGateFile bounds the size before reading, and DecodeGateFile takes the bytes apart without
 * validating the signature, the end marker or the record values. SplitGateText then turns the
 * decoder's text block into UTF-8 name and comment. GateFileTarget derives the .gts name from a
 * recording name.
 */
#include "recording/GateFile.h"

#include <cstring>

#include "recording/ByteIO.h"
#include "recording/Codepage.h"
#include "recording/Errors.h"
#include "recording/InputFile.h"
#include "recording/RecordingFiles.h"

namespace tiprex::recording {

namespace {

// The array also holds a terminating zero, but only kSignatureLength bytes are written.
constexpr char kSignature[] = "Orvo RVK Gates ";  // 15 characters, the last a blank
constexpr std::size_t kSignatureLength = 15;

}  // namespace

// The fixed 20 bytes, the zero after the name and the 4-byte marker make 25. For example, a 5-byte
// name with an 11-byte comment gives 41, padded to 42.
std::vector<std::uint8_t> EncodeGateFile(bool comdemon, std::string_view bldName, std::string_view comment,
                                         std::span<const TAngleGate> gates) {
  // 20 fixed bytes + name + zero byte + comment + "tttt", padded to even.
  std::size_t headerSize = 25 + bldName.size() + comment.size();
  const bool pad = (headerSize % 2) != 0;
  if (pad) ++headerSize;
  // HeaderSize is stored in 16 bits, so a longer header cannot be recorded.
  if (headerSize > kMaxGateHeaderSize)
    throw RangeError("заголовок файла ворот (" + std::to_string(headerSize) + " байт) длиннее 65535 байт: " +
                     "сократите имя записи или комментарий");
  std::vector<std::uint8_t> out;
  out.reserve(headerSize + gates.size() * kGateRecordSize);
  ByteWriter w(out);
  w.U8(static_cast<std::uint8_t>(kSignatureLength));
  w.Bytes(kSignature, kSignatureLength);
  w.U16(static_cast<std::uint16_t>(headerSize));
  w.U8(comdemon ? 1 : 0);
  w.U8(0);  // reserved
  w.Bytes(bldName.data(), bldName.size());
  w.U8(0);
  w.Bytes(comment.data(), comment.size());
  // The padding blank goes before the marker, so a reader finds it at the end of the comment.
  if (pad) w.U8(' ');
  w.Bytes(kGateEndMarker, 4);
  // Fields are written one by one, so the file layout does not depend on how the struct sits in
  // memory.
  for (const TAngleGate& g : gates) {
    w.U8(g.Chan);
    w.U8(g.TachoChan);
    w.U8(g.Blade);
    w.U8(g.Reserved);
    w.U8(g.demon);
    w.U8(g.Marker4);
    w.F32(g.lpillar);
    w.F32(g.rpillar);
  }
  return out;
}

GateFileImage DecodeGateFile(std::span<const std::uint8_t> bytes, const std::string& fileName) {
  GateFileImage image;
  if (bytes.size() < kGateFixedHeader)
    throw OverflowError("файл ворот «" + fileName + "» (" + std::to_string(bytes.size()) +
                        " байт) короче заголовка в 20 байт");
  ByteReader r(bytes.data(), bytes.size());
  // Skips the length byte and the signature without checking them.
  r.Skip(16, "сигнатура");
  image.headerSize = r.U16("длина заголовка");
  if (image.headerSize < kGateFixedHeader)
    throw RangeError("файл ворот «" + fileName + "»: длина заголовка " + std::to_string(image.headerSize) +
                     " меньше 20 байт");
  if (bytes.size() < image.headerSize)
    throw OverflowError("файл ворот «" + fileName + "» (" + std::to_string(bytes.size()) +
                        " байт) короче своего заголовка в " + std::to_string(image.headerSize) + " байт");
  image.comdemon = r.U8("comdemon") != 0;
  r.Skip(1, "резерв");
  // The text block keeps the end marker, which is not verified here.
  image.textBlock.assign(reinterpret_cast<const char*>(bytes.data()) + kGateFixedHeader,
                         image.headerSize - kGateFixedHeader);
  image.gateBytes = bytes.size() - image.headerSize;
  // A trailing partial record is counted in gateBytes but dropped from records. For example, 30
  // gate bytes give 2 records and 2 leftover bytes.
  const std::size_t whole = image.gateBytes / kGateRecordSize;
  image.records.resize(whole);
  const std::uint8_t* p = bytes.data() + image.headerSize;
  for (std::size_t i = 0; i < whole; ++i, p += kGateRecordSize) {
    TAngleGate& g = image.records[i];
    g.Chan = p[0];
    g.TachoChan = p[1];
    g.Blade = p[2];
    g.Reserved = p[3];
    g.demon = p[4];
    g.Marker4 = p[5];
    // The raw 32-bit values are copied into the floats with memcpy, which reinterprets their bits.
    const std::uint32_t l = LoadU32(p + 6), rr = LoadU32(p + 10);
    std::memcpy(&g.lpillar, &l, 4);
    std::memcpy(&g.rpillar, &rr, 4);
  }
  return image;
}

std::vector<std::uint8_t> ReadGateFile(const std::string& fileName) {
  InputFile file(fileName);
  // The size bound is checked before the buffer is allocated.
  if (file.Size() > kMaxGateFileSize)
    throw RangeError("файл ворот «" + fileName + "» (" + std::to_string(file.Size()) +
                     " байт) больше любого списка ворот: допустимо не более " + std::to_string(kMaxGateRecords) +
                     " ворот (" + std::to_string(kMaxGateFileSize) + " байт)");
  std::vector<std::uint8_t> bytes(file.Size());
  // The vector is shrunk to the count actually read, because the file may have shrunk since it was
  // opened.
  bytes.resize(file.ReadAt(bytes.data(), bytes.size(), 0, NullProgress()));
  return bytes;
}

void WriteGateFile(const std::string& fileName, std::span<const std::uint8_t> bytes) {
  WriteFileAtomically(fileName, [&](const ChunkSink& sink) { sink(bytes.data(), bytes.size()); });
}

GateFileText SplitGateText(std::string_view textBlock) {
  GateFileText t;
  // A block shorter than the marker yields an empty name and comment.
  if (textBlock.size() < 4) return t;
  textBlock.remove_suffix(4);
  const std::size_t zero = textBlock.find('\0');
  t.name = ToUtf8(textBlock.substr(0, zero));
  // Without a zero byte, the whole block is the name and the comment stays empty.
  if (zero == std::string_view::npos) return t;
  std::string comment = ToUtf8(textBlock.substr(zero + 1));
  std::string lf;
  lf.reserve(comment.size());
  for (std::size_t i = 0; i < comment.size(); ++i)
    if (!(comment[i] == '\r' && i + 1 < comment.size() && comment[i + 1] == '\n')) lf.push_back(comment[i]);
  t.comment = std::move(lf);
  return t;
}

std::string GateFileTarget(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  // A dot before the last slash belongs to a folder name, so "dir.v2/rec" becomes "dir.v2/rec.gts"
  // while "rec.dat" becomes "rec.gts".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ".gts";
  return name.substr(0, dot) + ".gts";
}

}  // namespace tiprex::recording
