// What the Windows units share of the file handle unit: names in UTF-16, the system's
// errors as errno, and the runtime's descriptors over the system's handles.
#pragma once

#include <windows.h>

#include <string>

#include "platform/file_handle.h"

// Every file is opened so that another run may still read it, and so that it may be
// renamed or removed while open: the replacement goes over a K7 file that readers hold.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A UTF-8 name as the system takes it, whatever the code page.
std::wstring wide_path(const std::string& text);

// errno for the system's last error, as the callers read a POSIX open's.
void set_errno_from_system();

// The system's handle under a descriptor; INVALID_HANDLE_VALUE for none.
HANDLE system_handle(SystemHandle handle);

// A descriptor that owns the system handle from then on; no_handle, handle closed, when
// none can be had.
SystemHandle descriptor_of(HANDLE handle, int flags);

// The identity of the file open on handle: known for a file of a volume alone.
FileIdentity identity_of(HANDLE handle);
