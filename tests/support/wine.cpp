#include "support/wine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace store::testing {

bool runningUnderWine() {
#ifdef _WIN32
  // Wine's ntdll exports its version; Windows' does not.
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
#else
  return false;
#endif
}

}  // namespace store::testing
