// How a run's options become the mail transport's server settings.
#pragma once

#include "options/mail_options.h"
#include "smtp/mail_transport.h"

namespace quillet {

// The server settings for `options`, taken as they stand (the sender fallback has already been
// applied by the caller). The two switches are read in opposite ways on purpose: authentication
// is on only when `auth` is exactly "1", TLS is off only when `ssl` is exactly "0", so that with
// the initial values both are on and any other word leaves the safer choice. The port text is
// passed on unchanged. Errors: none.
ServerSettings mapServerSettings(const MailOptions& options);

}  // namespace quillet
