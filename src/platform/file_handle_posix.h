// What the POSIX units share of the file handle unit: an identity from what stat gave, and
// the open for reading through a folder's handle.
#pragma once

#include <sys/stat.h>

#include "platform/file_handle.h"

// The identity of the file that info describes.
FileIdentity identity_of(const struct stat& info);

// open_for_reading for name within folder (a descriptor, or AT_FDCWD), with flags added
// (O_NOFOLLOW); no_handle with errno when it cannot be opened.
SystemHandle open_for_reading_in(int folder, const char* name, int flags);
