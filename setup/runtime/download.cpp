// Installer::Download: one GET over WinHTTP, the body streamed into a file.
//
// WinHTTP runs in its asynchronous mode and this thread waits for each of
// its completions with a bound of its own: the one bound up to the final
// response's headers covers resolving, connecting, TLS, every redirect and
// sending, as a whole; then the stall bound runs afresh for every wait on
// the body, and each wait ends as soon as any bytes are there (the stack is
// asked what has arrived, and only that is read). The bounds do not depend
// on the stack's socket time-outs.
#include <windows.h>

#include <atomic>
#include <vector>

#include "setup/core/errors.h"
#include "setup/core/installer.h"
#include "setup/core/waits.h"
#include "setup/runtime/runtime_api.h"
#include "setup/runtime/runtime_decisions.h"
#include "setup/runtime/runtime_files.h"
#include "setup/win32/handles.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup {
namespace {

using Win32::Facility;

constexpr DWORD kChunkBytes = 65536;
constexpr DWORD kMaxRedirects = 50;

// What the request's completions share with the waiting thread. WinHTTP may
// still call back after Download has given up (a read it could not cancel),
// so the exchange, with the read buffer, lives until both sides are done
// with it: Download, and the request handle's closing notification.
class Exchange {
 public:
  Exchange() : buffer(kChunkBytes), event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  HANDLE Event() const { return event_.get(); }
  void AddRef() { refs_.fetch_add(1); }
  void Release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }

  // Written by the callback before it signals, read after the wait.
  DWORD completion = 0;
  DWORD error = 0;
  DWORD bytes = 0;
  std::vector<uint8_t> buffer;

 private:
  ~Exchange() = default;
  Win32::UniqueHandle event_;
  std::atomic<int> refs_{1};
};

// Stores and signals only: nothing here can fail or throw.
void CALLBACK OnRequest(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                        DWORD length) noexcept {
  auto* exchange = reinterpret_cast<Exchange*>(context);
  if (!exchange) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange->completion = status;
      SetEvent(exchange->Event());
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      exchange->completion = status;
      exchange->bytes = *static_cast<const DWORD*>(info);
      SetEvent(exchange->Event());
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange->completion = status;
      exchange->bytes = length;
      SetEvent(exchange->Event());
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange->completion = status;
      exchange->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      SetEvent(exchange->Event());
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      exchange->Release();  // the request's share
      break;
    default:
      break;
  }
}

// Holds Download's share of the exchange.
struct ExchangeShare {
  Exchange* exchange = new Exchange();
  ExchangeShare() = default;
  ExchangeShare(const ExchangeShare&) = delete;
  ExchangeShare& operator=(const ExchangeShare&) = delete;
  ~ExchangeShare() { exchange->Release(); }
};

// Waits up to `ms` for the completion `expected`; a request error or the
// end of the bound raises the kind of `facility`.
void Await(Exchange& exchange, DWORD expected, int64_t ms, Facility facility,
           const std::wstring& link) {
  DWORD bound = static_cast<DWORD>(ms < 0 ? 0 : (ms > 0x7fffffff ? 0x7fffffff : ms));
  DWORD waited = WaitForSingleObject(exchange.Event(), bound);
  if (waited == WAIT_TIMEOUT) Win32::ThrowWin32(ERROR_WINHTTP_TIMEOUT, facility, link);
  if (waited != WAIT_OBJECT_0) Win32::ThrowLastError(Facility::System, link);
  if (exchange.completion == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
    Win32::ThrowWin32(exchange.error, facility, link);
  if (exchange.completion != expected)
    Win32::ThrowWin32(ERROR_WINHTTP_INCORRECT_HANDLE_STATE, facility, link);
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
  if (parts.dwHostNameLength == 0)
    Win32::ThrowWin32(ERROR_WINHTTP_INVALID_URL, Facility::Http, link);
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (parts.lpszUrlPath) target.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo)
    target.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.pathAndQuery.empty()) target.pathAndQuery = L"/";
  return target;
}

// Raises for a final status outside 200 to 299; otherwise the announced
// length, 0 when none.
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
  DownloadKeepingFile(link, path, fromPercent, toPercent);  // closed here
}

Win32::UniqueFile Installer::DownloadKeepingFile(const std::wstring& link, const std::wstring& path,
                                                 int32_t fromPercent, int32_t toPercent) {
  const Runtime::WinHttpApi& http = Runtime::WinHttp();
  Target target = CrackLink(http, link);
  ExchangeShare share;
  Exchange& exchange = *share.exchange;
  if (!exchange.Event()) Win32::ThrowLastError(Facility::System, link);

  // The client: no agent name of its own, the system's proxy configuration.
  Win32::UniqueInternet session(http.Open(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                          WINHTTP_FLAG_ASYNC));
  if (!session) Win32::ThrowLastError(Facility::Http, link);
  // The stack's own time-outs (30 seconds on a receive by default) would end
  // a slow answer or a pause in the body long before our bounds, and on
  // some stacks as a stream error rather than a time-out: they are switched
  // off, so only the waits below bound the exchange.
  if (!http.SetTimeouts(session.get(), 0, 0, 0, 0)) Win32::ThrowLastError(Facility::Http, link);
  Win32::UniqueInternet connection(
      http.Connect(session.get(), target.host.c_str(), target.port, 0));
  if (!connection) Win32::ThrowLastError(Facility::Http, link);
  // No Accept header, no referrer, HTTP/1.1; the stack's own certificate
  // validation and redirect handling, with room for up to 50 redirects.
  Win32::UniqueInternet request(http.OpenRequest(
      connection.get(), L"GET", target.pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) Win32::ThrowLastError(Facility::Http, link);
  if (http.SetStatusCallback(request.get(), OnRequest,
                             WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                 WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING,
                             0) == WINHTTP_INVALID_STATUS_CALLBACK)
    Win32::ThrowLastError(Facility::Http, link);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&exchange);
  if (!http.SetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
    Win32::ThrowLastError(Facility::Http, link);
  exchange.AddRef();  // the request's share, given back when its handle closes
  DWORD untimed = INFINITE;
  if (!http.SetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &untimed,
                      sizeof untimed))
    Win32::ThrowLastError(Facility::Http, link);
  DWORD redirects = kMaxRedirects;
  if (!http.SetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                      sizeof redirects))
    Win32::ThrowLastError(Facility::Http, link);

  // Everything up to the final response's headers shares one bound.
  Stopwatch sent;
  auto headersLeft = [&] {
    return static_cast<int64_t>(Bounds().DownloadHeadersMs) - sent.ElapsedMs();
  };
  if (!http.SendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                        0, 0, context))
    Win32::ThrowLastError(Facility::Http, link);
  Await(exchange, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, headersLeft(), Facility::Http,
        link);
  if (!http.ReceiveResponse(request.get(), nullptr)) Win32::ThrowLastError(Facility::Http, link);
  Await(exchange, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, headersLeft(), Facility::Http, link);

  // Nothing else is taken from a response whose status is not a success.
  int64_t total = CheckResponse(http, request.get(), link);

  Win32::UniqueFile file = Runtime::CreateOutputFile(path);
  int64_t received = 0;
  for (;;) {
    // A read of a whole buffer would wait until the buffer is full: on a
    // slow link that is longer than the stall bound although bytes keep
    // coming. So wait for whatever arrives first, then read just that.
    if (!http.QueryDataAvailable(request.get(), nullptr))
      Win32::ThrowLastError(Facility::HttpBody, link);
    Await(exchange, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, Bounds().DownloadStallMs,
          Facility::HttpBody, link);
    DWORD available = exchange.bytes;
    if (available == 0) break;
    if (!http.ReadData(request.get(), exchange.buffer.data(),
                       available < kChunkBytes ? available : kChunkBytes, nullptr))
      Win32::ThrowLastError(Facility::HttpBody, link);
    Await(exchange, WINHTTP_CALLBACK_STATUS_READ_COMPLETE, Bounds().DownloadStallMs,
          Facility::HttpBody, link);
    DWORD read = exchange.bytes;
    if (read == 0) break;
    DWORD written = 0;
    if (!WriteFile(file.get(), exchange.buffer.data(), read, &written, nullptr))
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
  // Released in this order: the response, the connection, the client; the
  // file goes to the caller.
  return file;
}

}  // namespace Tesserine::Setup
