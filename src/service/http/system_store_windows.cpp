#include <curl/curl.h>

#include "system_store.h"

namespace service {

// OpenSSL knows no store on Windows; libcurl reads the certificate store's roots into it.
long system_store_ssl_options() { return CURLSSLOPT_NATIVE_CA; }

}  // namespace service
