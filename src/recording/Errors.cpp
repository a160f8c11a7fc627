/*
 * Supplies errno texts for file error messages.
 */
#include "recording/Errors.h"

#include <cerrno>

namespace tiprex::recording {

std::string ErrnoText(int err) {
  // Common file and folder errors get fixed Russian texts, whatever the system locale.
  switch (err) {
    case ENOENT: return "нет такого файла или каталога";
    case EACCES: return "отказано в доступе";
    case EPERM: return "операция не позволена";
    case EISDIR: return "это каталог";
    case ENOTDIR: return "это не каталог";
    case ENOSPC: return "на устройстве не осталось свободного места";
    case EDQUOT: return "превышена дисковая квота";
    case EROFS: return "файловая система доступна только для чтения";
    case EEXIST: return "файл существует";
    case EIO: return "ошибка ввода-вывода";
    case ENAMETOOLONG: return "слишком длинное имя файла";
    case ELOOP: return "слишком много уровней символических ссылок";
    case EMFILE: return "слишком много открытых файлов";
    case ENFILE: return "слишком много открытых файлов в системе";
    case EFBIG: return "файл слишком велик";
    case ENOMEM: return "недостаточно памяти";
    case EBUSY: return "устройство или ресурс занято";
    case ETXTBSY: return "текстовый файл занят";
    case EXDEV: return "недопустимая ссылка между устройствами";
    case ENXIO: return "нет такого устройства или адреса";
    case ENODEV: return "нет такого устройства";
    case ESTALE: return "устаревший дескриптор файла";
    // Any errno not listed above gets the generic category's message, in whatever language the
    // system provides.
    default: return std::error_code(err, std::generic_category()).message();
  }
}

}  // namespace tiprex::recording
