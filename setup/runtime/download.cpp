// Installer::Download: one GET over WinHTTP, the body streamed into a file.
#include <windows.h>

#include <vector>

#include "setup/core/errors.h"
#include "setup/core/installer.h"
#include "setup/core/waits.h"
#include "setup/runtime/runtime_api.h"
#include "setup/runtime/runtime_decisions.h"
#include "setup/runtime/runtime_files.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup {
namespace {

using Win32::Facility;

constexpr DWORD kChunkBytes = 65536;
constexpr DWORD kMaxRedirects = 50;

// One bound for each phase WinHTTP times: resolving, connecting, sending
// and receiving. 0 would mean "wait for ever", so never less than 1 ms.
void SetAllTimeouts(const Runtime::WinHttpApi& http, HINTERNET handle, int64_t ms,
                    const std::wstring& link) {
  int bound = static_cast<int>(ms < 1 ? 1 : (ms > INT32_MAX ? INT32_MAX : ms));
  if (!http.SetTimeouts(handle, bound, bound, bound, bound))
    Win32::ThrowLastError(Facility::Http, link);
}

// The time left of the bound up to the final response's headers; raises the
// time-out once it has run out.
int64_t HeadersTimeLeft(const Stopwatch& sent, const std::wstring& link) {
  int64_t left = static_cast<int64_t>(Bounds().DownloadHeadersMs) - sent.ElapsedMs();
  if (left <= 0) Win32::ThrowWin32(ERROR_WINHTTP_TIMEOUT, Facility::Http, link);
  return left;
}

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
  bool secure = false;
};

Target CrackLink(const Runtime::WinHttpApi& http, const std::wstring& link) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!http.CrackUrl(link.c_str(), static_cast<DWORD>(link.size()), 0, &parts))
    Win32::ThrowLastError(Facility::Http, link);
  if (parts.dwHostNameLength == 0) Win32::ThrowWin32(ERROR_WINHTTP_INVALID_URL, Facility::Http, link);
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (parts.lpszUrlPath) target.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) target.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.pathAndQuery.empty()) target.pathAndQuery = L"/";
  return target;
}

// The final status, and the announced length (0 when none).
int64_t CheckResponse(const Runtime::WinHttpApi& http, HINTERNET request,
                      const std::wstring& link) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!http.QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                         WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    Win32::ThrowLastError(Facility::Http, link);
  if (status < 200 || status > 299)
    throw HttpRequestError(L"The server answered with status " + std::to_wstring(status) +
                               L" (" + link + L")",
                           0, static_cast<int>(status));

  wchar_t text[64];
  size = sizeof text;
  if (!http.QueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                         text, &size, WINHTTP_NO_HEADER_INDEX)) {
    DWORD error = GetLastError();
    if (error == ERROR_WINHTTP_HEADER_NOT_FOUND) return 0;
    Win32::ThrowWin32(error, Facility::Http, link);
  }
  auto length = Runtime::ParseContentLength(std::wstring_view(text, size / sizeof(wchar_t)));
  if (!length)
    throw HttpRequestError(L"The response's Content-Length is not a number (" + link + L")", 0);
  return *length;
}

}  // namespace

void Installer::Download(const std::wstring& link, const std::wstring& path, int32_t fromPercent,
                         int32_t toPercent) {
  const Runtime::WinHttpApi& http = Runtime::WinHttp();
  Target target = CrackLink(http, link);

  // The client: no agent name of its own, the system's proxy configuration.
  Win32::UniqueInternet session(http.Open(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) Win32::ThrowLastError(Facility::Http, link);
  Win32::UniqueInternet connection(http.Connect(session.get(), target.host.c_str(), target.port, 0));
  if (!connection) Win32::ThrowLastError(Facility::Http, link);
  // No Accept header, no referrer, HTTP/1.1; the stack's own certificate
  // validation and redirect handling, with room for up to 50 redirects.
  Win32::UniqueInternet request(http.OpenRequest(
      connection.get(), L"GET", target.pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) Win32::ThrowLastError(Facility::Http, link);
  DWORD redirects = kMaxRedirects;
  if (!http.SetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                      sizeof redirects))
    Win32::ThrowLastError(Facility::Http, link);

  // Sending and receiving the final response's headers share one bound.
  Stopwatch sent;
  SetAllTimeouts(http, request.get(), HeadersTimeLeft(sent, link), link);
  if (!http.SendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                        0, 0, 0))
    Win32::ThrowLastError(Facility::Http, link);
  SetAllTimeouts(http, request.get(), HeadersTimeLeft(sent, link), link);
  if (!http.ReceiveResponse(request.get(), nullptr)) Win32::ThrowLastError(Facility::Http, link);

  // Nothing else is taken from a response whose status is not a success.
  int64_t total = CheckResponse(http, request.get(), link);

  // From here each read that receives nothing has a bound of its own.
  SetAllTimeouts(http, request.get(), Bounds().DownloadStallMs, link);

  Win32::UniqueFile file = Runtime::CreateOutputFile(path);
  std::vector<uint8_t> buffer(kChunkBytes);
  int64_t received = 0;
  for (;;) {
    DWORD read = 0;
    if (!http.ReadData(request.get(), buffer.data(), kChunkBytes, &read))
      Win32::ThrowLastError(Facility::HttpBody, link);
    if (read == 0) break;
    DWORD written = 0;
    if (!WriteFile(file.get(), buffer.data(), read, &written, nullptr))
      Win32::ThrowLastError(Facility::File, path);
    if (written != read) Win32::ThrowWin32(ERROR_DISK_FULL, Facility::File, path);
    received += read;
    if (total > 0) {
      Progress.store(Runtime::DownloadProgress(fromPercent, toPercent, received, total));
      Status.Set(Runtime::DownloadStatus(received, total));
    }
  }
  if (total > 0 && received < total)
    throw IoError(L"The response ended after " + std::to_wstring(received) + L" of " +
                      std::to_wstring(total) + L" bytes (" + link + L")",
                  ERROR_HANDLE_EOF);

  Log(L"Downloaded " + std::to_wstring(received) + L" bytes from " + link + L".");
  // Released in this order: the file, the response, the connection, the client.
}

}  // namespace Tesserine::Setup
