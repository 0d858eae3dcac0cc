// Text written to a console as the characters its UTF-8 bytes stand for, whatever the
// console's code page: where a system's console takes bytes in a code page of its own
// (Windows), the program's writes to standard output and standard error go through here
// when those streams are consoles. Elsewhere the bytes go out as they are.
#pragma once

#include <cstddef>
#include <cstdio>

// true when stream is standard output or standard error and a console that takes UTF-16,
// found at the first call for each and then remembered.
bool is_console_stream(std::FILE* stream);

// Writes size bytes of UTF-8 text to stream: to a console as UTF-16 characters, a
// sequence cut at the end of one write completed by the next; to anything else, the bytes
// unchanged. false when it could not be written.
bool write_console_text(std::FILE* stream, const char* text, size_t size);
