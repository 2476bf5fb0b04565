// The Windows service: registration with the service control manager, and running under it.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace store::platform {
namespace fs = std::filesystem;
namespace {

std::wstring widen(const std::string& text) { return pathFromUtf8(text).native(); }

std::string lastErrorText() {
  return std::system_category().message(static_cast<int>(::GetLastError()));
}

struct ServiceHandle {
  SC_HANDLE handle;
  explicit ServiceHandle(SC_HANDLE h) : handle(h) {}
  ~ServiceHandle() {
    if (handle != nullptr) ::CloseServiceHandle(handle);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
};

// What the service's threads share: the dispatcher calls serviceMain on a thread of its own.
struct Running {
  std::wstring name;
  const std::function<int()>* serve = nullptr;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  std::mutex statusLock;  // the control handler and the service's thread both report
  SERVICE_STATUS status{};
  int exitStatus = 0;
} running;

void report(DWORD state, DWORD waitHint = 0) {
  std::lock_guard lock(running.statusLock);
  running.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  running.status.dwCurrentState = state;
  running.status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  running.status.dwWin32ExitCode =
      state == SERVICE_STOPPED && running.exitStatus != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  running.status.dwServiceSpecificExitCode = static_cast<DWORD>(running.exitStatus);
  running.status.dwWaitHint = waitHint;
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
    ++running.status.dwCheckPoint;
  } else {
    running.status.dwCheckPoint = 0;
  }
  ::SetServiceStatus(running.statusHandle, &running.status);
}

DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // The orderly stop takes at most its grace and a little more.
      report(SERVICE_STOP_PENDING, 15000);
      requestStop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  running.statusHandle =
      ::RegisterServiceCtrlHandlerExW(running.name.c_str(), onControl, nullptr);
  if (running.statusHandle == nullptr) return;
  report(SERVICE_RUNNING);
  running.exitStatus = (*running.serve)();
  report(SERVICE_STOPPED);
}

}  // namespace

Status installService(const std::string& name, const std::string& displayName,
                      const std::string& description, const fs::path& folder) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.handle == nullptr) {
    return Error{"cannot open the service manager (run as administrator): " + lastErrorText()};
  }
  // A trailing backslash would escape the closing quote of the folder: a drive's root keeps
  // its own, doubled.
  std::wstring place = folder.native();
  while (place.size() > 3 && (place.back() == L'\\' || place.back() == L'/')) place.pop_back();
  if (!place.empty() && place.back() == L'\\') place += L'\\';
  std::wstring commandLine =
      L"\"" + programPath().native() + L"\" service run \"" + place + L"\"";
  ServiceHandle service(::CreateServiceW(
      manager.handle, widen(name).c_str(), widen(displayName).c_str(), SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(),
      nullptr, nullptr, nullptr, nullptr, nullptr));
  if (service.handle == nullptr) return Error{"cannot register the service: " + lastErrorText()};
  std::wstring text = widen(description);
  SERVICE_DESCRIPTIONW about{text.data()};
  ::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_DESCRIPTION, &about);
  // Started again 5 seconds after it fails, whether it crashed or stopped with an error, as the
  // tills cannot wait for someone to notice; the count of failures is forgotten after a day.
  SC_ACTION restart[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000},
                          {SC_ACTION_RESTART, 30000}};
  SERVICE_FAILURE_ACTIONSW actions{};
  actions.dwResetPeriod = 24 * 60 * 60;
  actions.cActions = 3;
  actions.lpsaActions = restart;
  ::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS, &actions);
  SERVICE_FAILURE_ACTIONS_FLAG onErrors{TRUE};
  ::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrors);
  return {};
}

Status uninstallService(const std::string& name) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.handle == nullptr) {
    return Error{"cannot open the service manager (run as administrator): " + lastErrorText()};
  }
  ServiceHandle service(::OpenServiceW(manager.handle, widen(name).c_str(),
                                       SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (service.handle == nullptr) return Error{"cannot open the service: " + lastErrorText()};
  SERVICE_STATUS status{};
  if (::ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) {
    // Its orderly stop takes at most a few seconds more than its grace.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::QueryServiceStatus(service.handle, &status) &&
           status.dwCurrentState != SERVICE_STOPPED &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  if (!::DeleteService(service.handle)) {
    return Error{"cannot remove the service: " + lastErrorText()};
  }
  return {};
}

Result<int> runService(const std::string& name, const std::function<int()>& serve) {
  running.name = widen(name);
  running.serve = &serve;
  SERVICE_TABLE_ENTRYW table[] = {{running.name.data(), serviceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    return Error{"not started by the service manager: " + lastErrorText()};
  }
  return running.exitStatus;
}

}  // namespace store::platform
