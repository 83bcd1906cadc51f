/*
 * Turns the command line of the sign-in into a checked plan. parseLoginArguments copies option
 * values into LoginArguments without judging them, and planLogin then settles account, provider,
 * flow, way of sending and endpoints, in that order, since each choice builds on earlier ones.
 * Both stop at the first problem and put one message in `error`. Empty strings stand for options
 * that were not given, which is how the defaults come in.
 */
#include "oauth/login_arguments.h"

#include <set>

namespace quillet {
namespace {

// Ties an option to the LoginArguments member that takes its value, through a pointer to member,
// so one loop can fill them all.
struct OptionName {
  const char* name;
  std::string LoginArguments::*field;
};

// A new option that takes a string needs its entry here and its member; the parser itself stays
// unchanged. The help text in loginUsage is kept separately.
constexpr OptionName kOptions[] = {
    {"-server", &LoginArguments::server},
    {"-username", &LoginArguments::userName},
    {"-provider", &LoginArguments::provider},
    {"-flow", &LoginArguments::flow},
    {"-clientid", &LoginArguments::clientId},
    {"-tenant", &LoginArguments::tenant},
    {"-secret", &LoginArguments::secret},
    {"-secretfile", &LoginArguments::secretFile},
    {"-scope", &LoginArguments::scope},
    {"-authurl", &LoginArguments::authUrl},
    {"-tokenurl", &LoginArguments::tokenUrl},
    {"-deviceurl", &LoginArguments::deviceUrl},
    {"-via", &LoginArguments::via},
    {"-apiurl", &LoginArguments::apiUrl},
    {"-largemail", &LoginArguments::largeMail},
};

bool isHttps(const std::string& address) {
  return address.starts_with("https://") && address.size() > 8;
}

bool hasControlOrSpace(const std::string& text) {
  for (char c : text) {
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative there and
    // count as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return true;
  }
  return false;
}

// The way the sends will go (-via), with its API's address (-apiurl) and Graph's large messages
// (-largemail), checked against the provider and the flow already chosen.
bool planWay(const LoginArguments& arguments, LoginPlan* plan, std::string* error) {
  // plan->provider and plan->flow must be set before this call, as the checks below read them.
  if (arguments.via.empty() || arguments.via == "smtp") {
    plan->way = SendWay::smtp;
  } else if (arguments.via == "graph") {
    plan->way = SendWay::graph;
  } else if (arguments.via == "gmail") {
    plan->way = SendWay::gmail;
  } else {
    *error = "-via is smtp, graph or gmail, not " + arguments.via;
    return false;
  }
  // "no" and a missing option both leave plan->largeMail as it was.
  if (arguments.largeMail == "yes") {
    plan->largeMail = true;
  } else if (!arguments.largeMail.empty() && arguments.largeMail != "no") {
    *error = "-largemail is yes or no, not " + arguments.largeMail;
    return false;
  }
  switch (plan->way) {
    case SendWay::smtp:
      // -largemail no is accepted here, because it asks for nothing that SMTP lacks.
      if (!arguments.apiUrl.empty() || plan->largeMail) {
        *error = "-apiurl and -largemail go with -via graph or -via gmail";
        return false;
      }
      return true;
    case SendWay::graph:
      // Refuses just Google, so that `other` can stand for a Microsoft cloud with its own
      // endpoints.
      if (plan->provider == ProviderKind::google) {
        *error =
            "Microsoft Graph takes a Microsoft sign-in, not Google's: give -provider "
            "microsoft (or the endpoints of your Microsoft cloud)";
        return false;
      }
      break;
    case SendWay::gmail:
      // `other` passes here as well, with endpoints the person gives.
      if (plan->provider == ProviderKind::microsoft) {
        *error = "the Gmail API takes a Google sign-in, not Microsoft's: give -provider google";
        return false;
      }
      if (plan->flow == SignInFlow::app) {
        *error = "the Gmail API sends for a person who signs in: use -flow browser";
        return false;
      }
      if (plan->largeMail) {
        *error =
            "-largemail is for -via graph: the Gmail API takes messages up to 35 MB as they "
            "are";
        return false;
      }
      break;
  }
  std::string address = arguments.apiUrl.empty() ? defaultApiUrl(plan->way) : arguments.apiUrl;
  while (address.size() > 8 && address.back() == '/')
    address.pop_back();
  // A query or fragment is refused because a path added after it would no longer be part of the
  // path.
  if (!isHttps(address) || hasControlOrSpace(address) ||
      address.find_first_of("?#") != std::string::npos) {
    *error = "-apiurl must be an https address without a query, e.g. " + defaultApiUrl(plan->way);
    return false;
  }
  plan->apiUrl = address;
  return true;
}

}  // namespace

// Takes the arguments as pairs of option and value. The value is stored as it stands, even if it
// looks like an option: "-tenant -flow" makes "-flow" the tenant. On failure the options before
// the bad one have already been stored.
bool parseLoginArguments(std::span<const std::string> args, LoginArguments* arguments,
                         std::string* error) {
  std::set<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const OptionName* option = nullptr;
    for (const OptionName& candidate : kOptions) {
      if (args[i] == candidate.name)
        option = &candidate;
    }
    if (option == nullptr) {
      *error = "unknown option " + args[i] + " (run quillet -oauth-login alone to see the options)";
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = std::string("the option ") + option->name + " needs a value";
      return false;
    }
    // A set is needed because the field cannot tell: an option given with an empty value leaves it
    // empty.
    if (!seen.insert(option->name).second) {
      *error = std::string("the option ") + option->name + " is given twice";
      return false;
    }
    // Moves i on to the value, and the loop's own step then goes on to the next option.
    arguments->*(option->field) = args[++i];
  }
  return true;
}

// Fills `plan` as it goes, so after a false return it is only partly set and must not be used. The
// secret is read from arguments.secret alone; the content of a -secretfile has to be there before
// the call.
bool planLogin(const LoginArguments& arguments, LoginPlan* plan, std::string* error) {
  if (arguments.server.empty() || arguments.userName.empty() || arguments.clientId.empty()) {
    *error =
        "-server, -username and -clientid are needed (run quillet -oauth-login alone to see "
        "the options)";
    return false;
  }
  if (hasControlOrSpace(arguments.server) || hasControlOrSpace(arguments.userName)) {
    *error = "the server and the user name may not contain spaces or control characters";
    return false;
  }
  plan->account = accountKey(arguments.server, arguments.userName);
  plan->clientId = arguments.clientId;
  plan->clientSecret = arguments.secret;

  if (arguments.provider.empty()) {
    plan->provider = providerOfServer(arguments.server);
    // An unknown server is accepted when -tokenurl is given, since the person then describes the
    // provider through the options.
    if (plan->provider == ProviderKind::other && arguments.tokenUrl.empty()) {
      *error = "quillet does not know the identity provider of " + arguments.server +
               ": give -provider microsoft or google, or the provider's -tokenurl, -scope and "
               "-authurl or -deviceurl";
      return false;
    }
  } else if (arguments.provider == "microsoft") {
    plan->provider = ProviderKind::microsoft;
  } else if (arguments.provider == "google") {
    plan->provider = ProviderKind::google;
  } else if (arguments.provider == "other") {
    plan->provider = ProviderKind::other;
  } else {
    *error = "-provider is microsoft, google or other, not " + arguments.provider;
    return false;
  }

  if (arguments.flow.empty()) {
    switch (plan->provider) {
      case ProviderKind::microsoft:
        plan->flow = SignInFlow::device;
        break;
      case ProviderKind::google:
        plan->flow = SignInFlow::browser;
        break;
      case ProviderKind::other:
        // With both addresses given the browser wins. With neither, the app flow remains, and that
        // needs a secret further down.
        plan->flow = !arguments.authUrl.empty()     ? SignInFlow::browser
                     : !arguments.deviceUrl.empty() ? SignInFlow::device
                                                    : SignInFlow::app;
        break;
    }
  } else if (arguments.flow == "device") {
    plan->flow = SignInFlow::device;
  } else if (arguments.flow == "browser") {
    plan->flow = SignInFlow::browser;
  } else if (arguments.flow == "app") {
    plan->flow = SignInFlow::app;
  } else {
    *error = "-flow is device, browser or app, not " + arguments.flow;
    return false;
  }

  // Placed after provider and flow, which it checks against, and before the endpoints, whose scope
  // uses the API address it cleans up.
  if (!planWay(arguments, plan, error))
    return false;
  // Reached with an explicit -flow, as Google's default is already the browser. planWay has run
  // before, so its more specific messages for -via come first.
  if (plan->provider == ProviderKind::google && plan->flow != SignInFlow::browser) {
    *error =
        "Google allows mail access (https://mail.google.com/ or gmail.send) only through the "
        "browser sign-in: use -flow browser";
    return false;
  }
  std::string tenant = arguments.tenant.empty() ? "common" : arguments.tenant;
  // These names stand for many tenants, while an app gets its token from one. Since the default is
  // "common", -flow app without -tenant also ends here for Microsoft.
  if (plan->provider == ProviderKind::microsoft && plan->flow == SignInFlow::app &&
      (tenant == "common" || tenant == "organizations" || tenant == "consumers")) {
    *error =
        "-flow app signs in as the application of one tenant: give -tenant with the "
        "tenant's ID or domain (e.g. contoso.onmicrosoft.com)";
    return false;
  }
  if (plan->flow == SignInFlow::app && plan->clientSecret.empty()) {
    *error = "-flow app needs the app's client secret: give -secretfile (or -secret)";
    return false;
  }

  // Built in layers, later ones replacing earlier ones: the provider's usual values, then the
  // addresses given as options, then the API's scope, and last -scope, which therefore wins even
  // with -via graph or gmail.
  plan->endpoints = providerEndpoints(plan->provider, plan->flow, tenant);
  ProviderEndpoints& endpoints = plan->endpoints;
  if (!arguments.authUrl.empty())
    endpoints.authorization = arguments.authUrl;
  if (!arguments.tokenUrl.empty())
    endpoints.token = arguments.tokenUrl;
  if (!arguments.deviceUrl.empty())
    endpoints.deviceAuthorization = arguments.deviceUrl;
  if (plan->way != SendWay::smtp)
    endpoints.scope = apiScope(plan->way, plan->flow, plan->apiUrl, plan->largeMail);
  if (!arguments.scope.empty())
    endpoints.scope = arguments.scope;

  // Refers to the strings in plan->endpoints, so the list below sees them with the replacements
  // already made.
  struct Address {
    const std::string& value;
    const char* option;
    bool used;
  };
  // Only the addresses that the chosen flow contacts are checked. The app flow needs just the
  // token endpoint, and a browser sign-in with `other` needs no -deviceurl.
  for (const Address& address :
       {Address{endpoints.token, "-tokenurl", true},
        Address{endpoints.authorization, "-authurl", plan->flow == SignInFlow::browser},
        Address{endpoints.deviceAuthorization, "-deviceurl", plan->flow == SignInFlow::device}}) {
    // An empty address fails isHttps, so this also catches one that was never given; the message
    // names the option that supplies it.
    if (address.used && (!isHttps(address.value) || hasControlOrSpace(address.value))) {
      *error = std::string(address.option) + " must be given as an https address for this sign-in";
      return false;
    }
  }
  // Happens for `other` over SMTP without -scope; with a mail API apiScope has already supplied
  // one.
  if (endpoints.scope.empty()) {
    *error = "-scope is needed for this provider (the permission to send mail, as it names it)";
    return false;
  }
  return true;
}

// Returns a single literal joined from adjacent pieces, so the caller has nothing to free. The
// options and defaults named in it are written by hand and must be kept in step with kOptions and
// with the choices in planLogin.
const char* loginUsage() {
  return "quillet -oauth-login: sign in once, so that sends through Microsoft 365, Outlook.com,\n"
         "Gmail or another OAuth 2.0 provider keep working unattended.\n"
         "\n"
         "quillet -oauth-login -server SERVER -username ACCOUNT -clientid ID [options]\n"
         "  -server     the SMTP server the sends use, e.g. smtp.office365.com\n"
         "  -username   the account the sends use (their -username, else their -from)\n"
         "  -clientid   the client ID of your app registration\n"
         "  -tenant     Microsoft: the tenant's ID or domain (default common)\n"
         "  -secret     the app's client secret (Google; Microsoft with -flow app)\n"
         "  -secretfile a file whose first line is the client secret, instead of -secret\n"
         "  -flow       device: show a code to enter on any device (Microsoft's default)\n"
         "              browser: sign in in a browser on this machine (Google's default)\n"
         "              app: the app signs in as itself with its secret (Microsoft 365)\n"
         "  -provider   microsoft, google or other, when the server does not tell\n"
         "  -authurl, -tokenurl, -deviceurl, -scope\n"
         "              another provider's endpoints and scope, or replacements for the usual\n"
         "  -via        how the sends will go: smtp (the default), graph (Microsoft Graph) or\n"
         "              gmail (the Gmail API), for accounts whose SMTP sign-in is switched off\n"
         "  -largemail  yes: Graph sends larger than 4 MB too (asks for Mail.ReadWrite)\n"
         "  -apiurl     replaces the API's address, e.g. https://graph.microsoft.us\n"
         "\n"
         "Examples\n"
         "quillet -oauth-login -server smtp.office365.com -username ops@contoso.com -clientid ID "
         "-tenant contoso.com\n"
         "quillet -oauth-login -server smtp.office365.com -username ops@contoso.com -clientid ID "
         "-flow app -tenant contoso.onmicrosoft.com -secretfile secret.txt\n"
         "quillet -oauth-login -server smtp.gmail.com -username ops@example.com -clientid ID "
         "-secretfile secret.txt\n"
         "quillet -oauth-login -server smtp.office365.com -username ops@contoso.com -clientid ID "
         "-via graph\n"
         "\n"
         "The token is stored for the owner alone in ${XDG_CONFIG_HOME:-$HOME/.config}/quillet/\n"
         "(or $QUILLET_TOKEN_DIR); sends with -auth 1 to that server as that account then sign in\n"
         "with it instead of the password.\n";
}

}  // namespace quillet
