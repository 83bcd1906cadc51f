#include "http/curl_http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "net/system_trust.h"

namespace quillet {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What one transfer keeps between libcurl's callbacks.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  // The body as it is read: the streamed one, or the request's string.
  std::uint64_t bodySize = 0;
  std::uint64_t stringOffset = 0;
  std::string bodyError;
  // Answer and header caps.
  bool tooLarge = false;
  std::size_t headerBytes = 0;
  // Progress, for the stall and answer time-outs.
  curl_off_t lastUploaded = -1;
  SteadyClock::time_point lastProgress = SteadyClock::now();
  SteadyClock::time_point uploadedAt{};
  bool uploadDone = false;
  std::string timedOut;  // set when our own time-out ended the transfer
};

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  if (transfer->response->body.size() + bytes > kMaxHttpResponseSize) {
    transfer->tooLarge = true;
    return 0;  // anything short of `bytes` makes libcurl stop the transfer
  }
  transfer->response->body.append(data, bytes);
  return bytes;
}

std::string trimmed(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos)
    return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(start, end - start + 1));
}

// Header lines of every answer come here, the interim ones (100 Continue) included: a status line
// starts the fields of the next answer afresh, so that only the final answer's remain.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  transfer->headerBytes += bytes;
  if (transfer->headerBytes > kMaxHttpHeaderBytes) {
    transfer->tooLarge = true;
    return 0;
  }
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    transfer->response->headers.clear();
    return bytes;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return bytes;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  transfer->response->headers.push_back({std::move(name), trimmed(line.substr(colon + 1))});
  return bytes;
}

std::size_t supplyBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t capacity = size * count;
  if (HttpBody* body = transfer->request->streamedBody) {
    std::size_t produced = 0;
    if (!body->read(buffer, capacity, &produced, &transfer->bodyError))
      return CURL_READFUNC_ABORT;
    return produced;
  }
  const std::string& text = transfer->request->body;
  std::size_t left = text.size() - static_cast<std::size_t>(transfer->stringOffset);
  std::size_t produced = std::min(left, capacity);
  std::copy_n(text.data() + transfer->stringOffset, produced, buffer);
  transfer->stringOffset += produced;
  return produced;
}

// libcurl rewinds the body when it must send it again (a connection that the server closed
// between requests); only a rewind to the start is ever needed.
int seekBody(void* user, curl_off_t offset, int origin) {
  auto* transfer = static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET)
    return CURL_SEEKFUNC_CANTSEEK;
  transfer->stringOffset = 0;
  if (HttpBody* body = transfer->request->streamedBody)
    return body->rewind(&transfer->bodyError) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  return CURL_SEEKFUNC_OK;
}

std::string seconds(std::chrono::milliseconds duration) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  return std::to_string(std::max<long long>(whole, 1)) + " s";
}

// The stall and answer time-outs, which libcurl's own (a whole-transfer limit, a minimum speed)
// cannot tell apart: sending 30 MB may take long as long as it moves, and the answer to a complete
// request may take a while without anything moving.
int watchProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  const HttpRequest& request = *transfer->request;
  SteadyClock::time_point now = SteadyClock::now();
  if (uploaded != transfer->lastUploaded) {
    transfer->lastUploaded = uploaded;
    transfer->lastProgress = now;
  }
  if (!transfer->uploadDone && static_cast<std::uint64_t>(uploaded) >= transfer->bodySize) {
    transfer->uploadDone = true;
    transfer->uploadedAt = now;
  }
  if (transfer->uploadDone) {
    // A request without a body counts as sent from the start: its connection is still to be made.
    std::chrono::milliseconds allowed =
        request.answerTimeout +
        (transfer->bodySize == 0 ? request.connectTimeout : std::chrono::milliseconds(0));
    if (now - transfer->uploadedAt > allowed) {
      transfer->timedOut = "no answer within " + seconds(request.answerTimeout);
      return 1;
    }
    return 0;
  }
  // Before the first byte of the body the connection may still be being made.
  std::chrono::milliseconds allowed =
      request.stalledUpload +
      (uploaded == 0 ? request.connectTimeout : std::chrono::milliseconds(0));
  if (now - transfer->lastProgress > allowed) {
    transfer->timedOut = "the request made no progress for " + seconds(request.stalledUpload);
    return 1;
  }
  return 0;
}

// The trusted certificates of the SMTP side (net/system_trust.h), looked up as a chain needs them.
// libcurl's own bundle, its copy of the Windows store and its cached store are switched off below,
// so that both sides trust the same and a request reads no certificate it does not use.
CURLcode setUpTrust(CURL*, void* context, void*) {
  auto* ssl = static_cast<SSL_CTX*>(context);
  SSL_CTX_set_min_proto_version(ssl, TLS1_2_VERSION);
  std::string ignored;
  return useSystemTrust(ssl, &ignored) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
}

// The host part of an address, for messages: the address itself may carry a query (and an upload
// address its own credential).
std::string hostOf(const std::string& url) {
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::size_t end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

HttpFailure::Kind failureKind(CURLcode result, bool secured) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailure::Kind::unknownHost;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return secured ? HttpFailure::Kind::lostAnswer : HttpFailure::Kind::untrusted;
    default:
      return secured ? HttpFailure::Kind::lostAnswer : HttpFailure::Kind::unreachable;
  }
}

class CurlHttpClient final : public HttpClient {
 public:
  ~CurlHttpClient() override {
    if (handle_ != nullptr)
      curl_easy_cleanup(handle_);
  }

  bool send(const HttpRequest& request, HttpResponse* response, HttpFailure* failure) override {
    *failure = {};
    *response = {};
    // One handle for the process, reset for each request: its connections stay open, so that the
    // requests of one send to the same host share a TLS session.
    if (handle_ == nullptr)
      handle_ = curl_easy_init();
    if (handle_ == nullptr) {
      failure->kind = HttpFailure::Kind::local;
      failure->reason = "cannot start an HTTPS request";
      return false;
    }
    CURL* handle = handle_;
    curl_easy_reset(handle);

    Transfer transfer;
    transfer.request = &request;
    transfer.response = response;
    transfer.bodySize =
        request.streamedBody != nullptr ? request.streamedBody->size() : request.body.size();
    curl_slist* headers = nullptr;
    for (const HttpHeader& field : request.headers)
      headers = curl_slist_append(headers, (field.name + ": " + field.value).c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, curl_slist_free_all);
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    const auto size = static_cast<curl_off_t>(transfer.bodySize);
    if (request.method == "POST") {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, size);
    } else if (request.method == "PUT") {
      curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, size);
    } else {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, supplyBody);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, seekBody);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "quillet");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watchProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connectTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, setUpTrust);
    // By default libcurl takes any certificate of the store as a trust anchor, an intermediate
    // too; the SMTP side ends every chain at a root, and so does this one.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));

    transfer.lastProgress = SteadyClock::now();
    CURLcode result = curl_easy_perform(handle);

    curl_off_t uploaded = 0;
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    long requestBytes = 0;
    curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &requestBytes);
    curl_off_t secured = 0;
    curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &secured);
    failure->bodySentInFull =
        requestBytes > 0 && static_cast<std::uint64_t>(uploaded) >= transfer.bodySize;

    const std::string host = hostOf(request.url);
    if (transfer.tooLarge) {
      failure->kind = HttpFailure::Kind::tooLarge;
      failure->reason = "the answer from " + host + " is larger than " +
                        std::to_string(kMaxHttpResponseSize / 1024) + " KiB";
      return false;
    }
    if (!transfer.bodyError.empty()) {
      failure->kind = HttpFailure::Kind::localBody;
      failure->reason = transfer.bodyError;
      failure->bodySentInFull = false;
      return false;
    }
    if (result != CURLE_OK) {
      std::string why = !transfer.timedOut.empty() ? transfer.timedOut
                        : error[0] != '\0'         ? std::string(error)
                                                   : curl_easy_strerror(result);
      failure->kind = failureKind(result, secured > 0);
      failure->reason =
          (failure->kind == HttpFailure::Kind::lostAnswer ? "no answer from " : "cannot reach ") +
          host + ": " + why;
      long verdict = 0;
      if (result == CURLE_PEER_FAILED_VERIFICATION &&
          curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verdict) == CURLE_OK) {
        if (std::string note = unreadableTrustNote(verdict); !note.empty())
          failure->reason += " (" + note + ")";
      }
      return false;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response->status);
    return true;
  }

 private:
  CURL* handle_ = nullptr;
};

}  // namespace

HttpClient* curlHttpClient() {
  static bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised)
    return nullptr;
  static CurlHttpClient client;
  return &client;
}

}  // namespace quillet
