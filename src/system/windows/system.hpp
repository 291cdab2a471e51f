#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "system/scoped_calls.hpp"

// The Win32 calls of the text file and of the console's Windows layer go
// through this seam, so that a test can make any one of them fail, as the
// POSIX layer's seam does.
namespace quiblton::system::win {

struct SystemCalls {
  HANDLE(WINAPI* create_file)
  (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
   DWORD flags, HANDLE template_file);
  BOOL(WINAPI* get_file_size)(HANDLE file, PLARGE_INTEGER size);
  BOOL(WINAPI* read_file)
  (HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
  BOOL(WINAPI* write_file)
  (HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
  BOOL(WINAPI* close_handle)(HANDLE handle);
  BOOL(WINAPI* get_console_mode)(HANDLE console, LPDWORD mode);
  BOOL(WINAPI* set_console_mode)(HANDLE console, DWORD mode);
  BOOL(WINAPI* get_screen_buffer_info)(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);
  BOOL(WINAPI* write_console)
  (HANDLE console, const VOID* text, DWORD length, LPDWORD written, LPVOID reserved);
  BOOL(WINAPI* read_console_input)
  (HANDLE console, PINPUT_RECORD records, DWORD length, LPDWORD read);
  BOOL(WINAPI* peek_console_input)
  (HANDLE console, PINPUT_RECORD records, DWORD length, LPDWORD read);
  BOOL(WINAPI* flush_console_input)(HANDLE console);
  DWORD(WINAPI* wait_for_objects)(DWORD count, const HANDLE* handles, BOOL all, DWORD timeout_ms);
};

// The calls of the system itself.
const SystemCalls& real_system_calls();

// The calls in use.
const SystemCalls& system_calls();

// Installs calls (for tests) and returns the ones they replace.
SystemCalls replace_system_calls(const SystemCalls& calls);

// While it lives, the calls it was given are in use; then the previous ones.
using ScopedSystemCalls = ScopedCalls<SystemCalls, replace_system_calls>;

// Writes all of data to a file or pipe, looping on partial writes. False on
// the first error.
bool write_all(HANDLE file, std::string_view data);

// UTF-16 to UTF-8 and back, losslessly for every name Windows can hold: an
// unpaired surrogate travels as its three-byte form (as in WTF-8), so a name
// given on the command line reaches CreateFileW exactly as it came. A byte
// that is no part of such a form (a name cut inside a character) becomes
// U+FFFD.
std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

}  // namespace quiblton::system::win
