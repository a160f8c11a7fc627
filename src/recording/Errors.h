#pragma once
// Exceptions thrown by the core. The user interface catches them at its boundary and
// shows what() in a message box; the command-line tool prints it on stderr. Messages
// are the user's language (Russian) and name the file or value at fault.

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace tiprex::recording {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value outside its allowed range (a passport channel number, a sensor type, a string
// that is too long for a short string).
class RangeError : public Error {
 public:
  using Error::Error;
};

// A length or count that runs past the data that holds it.
class OverflowError : public Error {
 public:
  using Error::Error;
};

// A file that cannot be opened, read, written or replaced.
// It carries the system's error number where the system refused (EISDIR for a folder named
// where a file is wanted; 0 where the refusal is this program's own, e.g. a file protected
// from writing) and the file's name as given, for callers that act on them (the Python
// module's OSError attributes).
class FileError : public Error {
 public:
  using Error::Error;
  FileError(const std::string& message, int err, std::string path)
      : Error(message), err_(err), path_(std::move(path)) {}
  int Errno() const noexcept { return err_; }
  const std::string& Path() const noexcept { return path_; }

 private:
  int err_ = 0;
  std::string path_;
};

// A compressed recording that does not decode ("распаковка не состоялась").
class CorruptFileError : public Error {
 public:
  using Error::Error;
};

// A recording the requested operation or format cannot represent.
class UnsupportedError : public Error {
 public:
  using Error::Error;
};

// The user stopped a long operation.
class Cancelled : public Error {
 public:
  Cancelled() : Error("операция прервана") {}
};

// The text for an errno value, as the file errors quote it after the file's name: in
// Russian for the errors a user meets with files and folders ("нет такого файла или
// каталога"), so that a message is not half English; any other the system's own text.
std::string ErrnoText(int err);

}  // namespace tiprex::recording
