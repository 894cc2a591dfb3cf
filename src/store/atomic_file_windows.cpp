#include <windows.h>

#include <random>

#include "atomic_file.h"
#include "windows_path.h"

namespace store {
namespace {

constexpr DWORD write_piece = 256 * 1024;

// An open file handle, closed when it goes.
class file_handle {
 public:
  explicit file_handle(HANDLE handle) : handle_(handle) {}
  ~file_handle() { ::CloseHandle(handle_); }
  file_handle(const file_handle&) = delete;
  file_handle& operator=(const file_handle&) = delete;
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool delete_on_close(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() < write_piece ? static_cast<DWORD>(bytes.size()) : write_piece;
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// Renames the open file to `target`; an entry already there makes it fail.
bool rename_without_replacing(HANDLE file, const std::wstring& target) {
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::string buffer(sizeof(FILE_RENAME_INFO) + name_bytes, '\0');
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  target.copy(rename->FileName, target.size());
  return ::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

// The temporary file is marked for deletion before its first byte is written, so a
// process that is killed, or a machine that stops, leaves nothing behind: the system
// deletes the file when its last handle goes. Only once every byte is written is the mark
// taken back, in the same breath as the rename, which never replaces.
bool publish_file(const std::string& folder, const std::string& path, std::string_view bytes,
                  int& error) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  HANDLE opened = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && opened == INVALID_HANDLE_VALUE; ++attempt) {
    const std::string temporary = folder + "/.album-dl-" + std::to_string(::GetCurrentProcessId()) +
                                  "-" + std::to_string(random() % 1000000000) + ".part";
    opened = ::CreateFileW(long_path(temporary).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (opened == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(::GetLastError());
    return false;
  }
  const file_handle file(opened);
  if (!delete_on_close(file.get(), true) || !write_all(file.get(), bytes) ||
      !delete_on_close(file.get(), false)) {
    error = static_cast<int>(::GetLastError());
    delete_on_close(file.get(), true);
    return false;
  }
  if (!rename_without_replacing(file.get(), long_path(path))) {
    error = static_cast<int>(::GetLastError());
    delete_on_close(file.get(), true);
    return false;
  }
  return true;
}

bool publish_file_by_rename(const std::string& folder, const std::string& path,
                            std::string_view bytes, int& error) {
  return publish_file(folder, path, bytes, error);
}

// A file being written is marked for deletion until it is published, so even a process
// killed outright leaves no temporary file behind.
bool may_hold_temporaries(const std::string&) { return false; }

void remove_leftover_temporaries(const std::string&) {}

}  // namespace store
