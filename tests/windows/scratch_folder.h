// Files for the Windows tests: a new folder of a test's own under the system's temporary
// folder, and files put there by their UTF-8 names.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

inline std::wstring wide(const std::string& text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length);
  return out;
}

// The folder's name, with the separator after it.
inline std::string fresh_folder(const char* name) {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  for (unsigned attempt = 0;; ++attempt) {
    std::string folder = std::string(base) + "bandix-" + name + "-" +
                         std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    if (CreateDirectoryA(folder.c_str(), nullptr) != 0) return folder + "\\";
  }
}

inline void put(const std::string& path, const std::string& bytes) {
  std::FILE* f = _wfopen(wide(path).c_str(), L"wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}
