// Does what wine's console host does with each key typed on a terminal (the
// key's virtual key and scan code through the desktop's keyboard), then looks
// for a desktop process (explorer.exe) in the prefix. Wine starts one on
// demand; without a display it cannot make a desktop, and until it idles or
// ends the key waits, past a test's deadline at times. Exit status 0: no
// desktop process ran; 1: one ran, or the processes could not be listed.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>

int main() {
  const SHORT key = VkKeyScanW(L'a');
  MapVirtualKeyW(static_cast<UINT>(key & 0xFF), MAPVK_VK_TO_VSC);
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    std::printf("cannot list the processes (error %lu)\n", GetLastError());
    return 1;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, L"explorer.exe") == 0) {
      std::printf("a desktop process runs: explorer.exe, process %lu\n", entry.th32ProcessID);
      ++found;
    }
  }
  CloseHandle(snapshot);
  if (found == 0) std::printf("no desktop process\n");
  return found == 0 ? 0 : 1;
}
