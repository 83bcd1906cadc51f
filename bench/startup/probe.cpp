// A stand-in for quillet's start: libstdc++ for the output and OpenSSL linked in but not used
// unless asked (and libxml2 too when built WITH_XML), so that linking choices can be timed apart
// from anything quillet does.
#include <openssl/ssl.h>
#ifdef WITH_XML
#include <libxml/parser.h>
#endif

#include <iostream>

int main(int argc, char**) {
  if (argc > 5) {
    SSL_CTX_free(SSL_CTX_new(TLS_client_method()));
#ifdef WITH_XML
    xmlCleanupParser();
#endif
  }
  std::cout << "usage\n";
  return 1;
}
