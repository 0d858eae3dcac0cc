// Link following and the target: the file that a name leads to, the folder that holds
// it, held open from the start, and what the process may do there.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <memory>
#include <new>

#include "platform/new_file_windows.h"
#include "platform/paths.h"

namespace {

std::string narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length, nullptr,
                        nullptr);
  }
  return out;
}

}  // namespace

std::string folder_part(const std::string& path) {
  return path.substr(0, last_component_start(path));
}

std::wstring path_in(const NewFile& file, const std::string& name) {
  if (last_component_start(name) != 0) return wide_path(name);
  return wide_path(folder_part(file.target) + name);
}

FileIdentity identity_at(const std::wstring& path) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  FileIdentity identity = identity_of(handle);
  CloseHandle(handle);
  return identity;
}

// A symbolic link is followed to the file it leads to; a dangling one, or any other
// reparse point, is taken as the name itself, which is what a rename over it replaces.
bool follow_links(const std::string& path, std::string& target) {
  target = path;
  DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return true;
  }
  HANDLE handle = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  wchar_t final_path[32768];
  DWORD length = GetFinalPathNameByHandleW(handle, final_path, 32768, FILE_NAME_NORMALIZED);
  CloseHandle(handle);
  if (length == 0 || length >= 32768) return true;
  std::wstring found(final_path, length);
  // The long-path prefix is left off, so that the name reads as the user would write it.
  if (found.compare(0, 4, L"\\\\?\\") == 0 && found.compare(0, 8, L"\\\\?\\UNC\\") != 0) {
    found.erase(0, 4);
  }
  target = narrow(found);
  return true;
}

// The folder is held open, without leave to be renamed or removed, so that every later
// name in it stays where it was at the start.
bool locate_target(NewFile& file, const std::string& path) {
  std::string target;
  if (!follow_links(path, target)) return false;
  std::string folder = folder_part(target);
  HANDLE handle = CreateFileW(wide_path(folder.empty() ? "." : folder).c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  SystemHandle held = descriptor_of(handle, _O_RDONLY);
  if (held == no_handle) return false;
  close_handle(file.folder);
  file.folder = held;
  file.target = target;
  file.target_name = last_component(target);
  return true;
}

// The folder's handle keeps the folder from being removed or renamed; the target is opened
// by its full name, as every name is.
SystemHandle open_target_for_reading(const NewFile& file) {
  return open_for_reading(file.target);
}

// Read-only refuses a rewrite as a mode without write bits does on POSIX; beyond that, the
// file must open for writing, which its access list decides.
bool target_writable(const NewFile& file) {
  std::wstring path = path_in(file, file.target_name);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return false;
  }
  HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_DATA, share_all, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(handle);
  return true;
}

// A device (NUL, a console) has no identity, yet it has the name.
bool target_present(const NewFile& file) {
  std::wstring path = path_in(file, file.target_name);
  if (identity_at(path).known) return true;
  HANDLE handle = CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool device = GetFileType(handle) != FILE_TYPE_DISK;
  CloseHandle(handle);
  return device;
}

// The folder's access list asked whether this process may add a file to it. Where it
// cannot be read (a file system without access lists lets everyone in) the answer is yes,
// and the temporary file's creation tells.
bool folder_writable(const NewFile& file) {
  std::string folder = folder_part(file.target);
  std::wstring path = wide_path(folder.empty() ? "." : folder);
  constexpr SECURITY_INFORMATION asked =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityW(path.c_str(), asked, nullptr, 0, &size);
  if (size == 0) return true;
  std::unique_ptr<char[]> security(new (std::nothrow) char[size]);
  if (!security || GetFileSecurityW(path.c_str(), asked, security.get(), size, &size) == 0) {
    return true;
  }
  HANDLE token = nullptr;
  HANDLE checked_as = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token) == 0) {
    return true;
  }
  bool allowed = true;
  if (DuplicateToken(token, SecurityImpersonation, &checked_as) != 0) {
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    DWORD wanted = FILE_ADD_FILE;
    MapGenericMask(&wanted, &mapping);
    PRIVILEGE_SET privileges;
    DWORD privileges_size = sizeof privileges;
    DWORD granted = 0;
    BOOL status = FALSE;
    if (AccessCheck(security.get(), checked_as, wanted, &mapping, &privileges, &privileges_size,
                    &granted, &status) != 0) {
      allowed = status != FALSE;
    }
    CloseHandle(checked_as);
  }
  CloseHandle(token);
  return allowed;
}
