#include <windows.h>

#include <atomic>
#include <memory>

#include "disk.h"
#include "wide_text.h"
#include "windows_names.h"

namespace store {
namespace {

constexpr DWORD write_piece = 256 * 1024;

std::wstring wide(const std::string& text) {
  const std::u16string units = wide_text::from_utf8(text);
  return std::wstring(units.begin(), units.end());
}

// `path` as an absolute path that may be longer than MAX_PATH. "." and ".." are resolved
// first, since the long form passes names on literally.
std::wstring long_path(const std::string& path) {
  const std::wstring relative = wide(path);
  const DWORD needed = ::GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return relative;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(relative.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return relative;
  const std::u16string prefixed = windows_long_path(
      std::u16string_view(reinterpret_cast<const char16_t*>(full.data()), length));
  return std::wstring(prefixed.begin(), prefixed.end());
}

struct local_free_deleter {
  void operator()(wchar_t* text) const { ::LocalFree(text); }
};

struct find_close_deleter {
  void operator()(HANDLE search) const { ::FindClose(search); }
};

// The system's description of the error `code`, in UTF-8, without the line end.
std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const std::unique_ptr<wchar_t, local_free_deleter> owned(text);
  if (length == 0 || text == nullptr) return "error " + std::to_string(code);
  std::u16string units(text, text + length);
  while (!units.empty() && (units.back() == u'\n' || units.back() == u'\r' ||
                            units.back() == u' ' || units.back() == u'.')) {
    units.pop_back();
  }
  return wide_text::to_utf8(units);
}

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

bool write_all(HANDLE file, const byte_views& pieces) {
  for (std::string_view bytes : pieces.pieces) {
    while (!bytes.empty()) {
      const DWORD piece =
          bytes.size() < write_piece ? static_cast<DWORD>(bytes.size()) : write_piece;
      DWORD written = 0;
      if (!::WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) return false;
      bytes.remove_prefix(written);
    }
  }
  return true;
}

// Creates a temporary file of this process in `folder` with `flags`, under a name that
// was free; INVALID_HANDLE_VALUE when none could be made.
HANDLE create_temporary(const std::string& folder, DWORD flags, std::wstring& name) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  const std::optional<std::string> made = create_under_temporary_name(
      folder, ::GetCurrentProcessId(), [&](const std::string& candidate) {
        name = long_path(candidate);
        // No sharing: a sweep of another run cannot delete a file that is being written.
        opened = ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, flags,
                               nullptr);
        if (opened != INVALID_HANDLE_VALUE) return creation::made;
        return ::GetLastError() == ERROR_FILE_EXISTS ? creation::name_taken : creation::failed;
      });
  return made ? opened : INVALID_HANDLE_VALUE;
}

bool delete_on_close(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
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

// Set once a volume has refused a hard link (FAT32, exFAT, some network shares): the
// pictures of one run lie on one volume, so the rename way is taken from then on.
std::atomic<bool> links_refused{false};

}  // namespace

folder_attempt make_folder(const std::string& path) {
  if (::CreateDirectoryW(long_path(path).c_str(), nullptr)) {
    return {folder_attempt::outcome::made, {}};
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return {folder_attempt::outcome::exists, system_message(error)};
  }
  return {folder_attempt::outcome::failed, system_message(error)};
}

bool entry_exists(const std::string& path) {
  return ::GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

const char* system_name_problem(std::string_view name) { return windows_name_problem(name); }

// The file's data reaches the disk (FlushFileBuffers) before its name appears, so that a
// machine that stops cannot leave the name on a file without its bytes.
// The file is marked for deletion in the call that creates it, so no moment exists at
// which a process killed outright would leave it behind: the system deletes it when the
// last handle goes. The finished file is published by a hard link to its final name,
// which fails when an entry is there; the temporary name then goes with the handle.
bool publish_file(const std::string& folder, const std::string& path, const byte_views& bytes) {
  if (links_refused) return publish_file_by_rename(folder, path, bytes);
  std::wstring temporary;
  const HANDLE opened =
      create_temporary(folder, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, temporary);
  if (opened == INVALID_HANDLE_VALUE) return false;
  const file_handle file(opened);
  if (!write_all(file.get(), bytes) || !::FlushFileBuffers(file.get())) return false;
  if (::CreateHardLinkW(long_path(path).c_str(), temporary.c_str(), nullptr)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
    links_refused = true;
    return publish_file_by_rename(folder, path, bytes);
  }
  return false;
}

// Without hard links the file must keep its data under a name of its own until the
// rename, so the mark that deletes it is set after its creation and taken back just before
// the rename: a process killed between two of these calls leaves the file behind, and
// sweep_leftovers() removes it later.
bool publish_file_by_rename(const std::string& folder, const std::string& path,
                            const byte_views& bytes) {
  std::wstring temporary;
  const HANDLE opened = create_temporary(folder, FILE_ATTRIBUTE_NORMAL, temporary);
  if (opened == INVALID_HANDLE_VALUE) return false;
  const file_handle file(opened);
  if (!delete_on_close(file.get(), true) || !write_all(file.get(), bytes) ||
      !::FlushFileBuffers(file.get()) || !delete_on_close(file.get(), false) ||
      !rename_without_replacing(file.get(), long_path(path))) {
    delete_on_close(file.get(), true);
    return false;
  }
  return true;
}

// No file system keeps the mark that deletes a file over a machine that stops, so any
// folder may hold what a power cut left.
bool may_hold_temporaries(const std::string&) { return true; }

// A file that a live process writes is open without sharing, so deleting it fails; what
// a process killed outright or a stopped machine left behind is deleted.
void sweep_leftovers(const std::string& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileExW(long_path(temporary_pattern(folder)).c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  const std::unique_ptr<void, find_close_deleter> closer(search);
  do {
    const std::u16string units(reinterpret_cast<const char16_t*>(found.cFileName));
    const std::string name = wide_text::to_utf8(units);
    if (is_temporary_name(name) && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::DeleteFileW(long_path(folder + "/" + name).c_str());
    }
  } while (::FindNextFileW(search, &found));
}

}  // namespace store
