#include "system_store.h"

namespace service {

// libcurl's OpenSSL reads the bundle and folder it was built to find (Debian's
// /etc/ssl/certs): no option needs to ask for them.
long system_store_ssl_options() { return 0; }

}  // namespace service
