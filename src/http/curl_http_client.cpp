#include "http/curl_http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>

#include "net/system_trust.h"

namespace quillet {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kRequestTimeoutSeconds = 60;

struct Received {
  std::string* body;
  bool tooLarge = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  std::size_t bytes = size * count;
  if (received->body->size() + bytes > kMaxHttpResponseSize) {
    received->tooLarge = true;
    return 0;  // anything short of `bytes` makes libcurl stop the transfer
  }
  received->body->append(data, bytes);
  return bytes;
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

class CurlHttpClient final : public HttpClient {
 public:
  bool post(const std::string& url, const std::string& contentType, const std::string& body,
            HttpResponse* response, std::string* error) override {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
      *error = "cannot start an HTTPS request";
      return false;
    }
    response->status = 0;
    response->body.clear();
    Received received{&response->body};
    std::string header = "Content-Type: " + contentType;
    curl_slist* headers = curl_slist_append(nullptr, header.c_str());
    headers = curl_slist_append(headers, "Accept: application/json");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, curl_slist_free_all);
    char failure[CURL_ERROR_SIZE] = {};

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "quillet");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, failure);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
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

    CURLcode result = curl_easy_perform(handle);
    if (received.tooLarge) {
      *error = "the answer from " + hostOf(url) + " is larger than " +
               std::to_string(kMaxHttpResponseSize / 1024) + " KiB";
      return false;
    }
    if (result != CURLE_OK) {
      *error = "cannot reach " + hostOf(url) + ": " +
               (failure[0] != '\0' ? std::string(failure) : curl_easy_strerror(result));
      long verdict = 0;
      if (result == CURLE_PEER_FAILED_VERIFICATION &&
          curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verdict) == CURLE_OK) {
        if (std::string note = unreadableTrustNote(verdict); !note.empty())
          *error += " (" + note + ")";
      }
      return false;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response->status);
    return true;
  }

 private:
  // The host part of an address, for messages: the address itself may carry a query.
  static std::string hostOf(const std::string& url) {
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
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
