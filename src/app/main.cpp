// Entry point: hands the arguments and the real machine to the driver and ends the process with
// the status it returns.
#include <optional>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/environment_switch.h"
#include "app/exit_status.h"
#include "app/linked_modules.h"
#include "app/mail_module.h"
#include "app/oauth_login_module.h"
#include "app/outbox_module.h"
#include "options/options_key.h"
#include "system/clock.h"
#include "system/environment.h"
#include "system/file_system.h"
#include "system/program_arguments.h"
#include "system/standard_streams.h"

int main(int argc, char** argv) {
  quillet::provideLinkedInModules();
  std::vector<std::string> args = quillet::programArguments(argc, argv);
  std::ostream& out = quillet::standardOutput();
  std::ostream& err = quillet::standardError();
  quillet::MailModuleSubmitter submitter;
  quillet::OauthLoginModule oauthLogin;
  quillet::OutboxModule outbox;
  quillet::RunContext context{quillet::realFileSystem(),
                              quillet::systemClock(),
                              submitter,
                              quillet::optionsKeyFromEnvironment(),
                              out,
                              err,
                              &oauthLogin,
                              &outbox};
  // A setting that is misspelt says so on standard error, and the run goes on without it.
  auto setting = [&err](const char* variable, bool (*read)(const char*, std::string*)) {
    std::optional<std::string> value = quillet::environmentValue(variable);
    std::string warning;
    bool on = read(value ? value->c_str() : nullptr, &warning);
    if (!warning.empty())
      err << warning << '\n';
    return on;
  };
  context.detailedExitStatus = setting("QUILLET_EXIT_STATUS", quillet::detailedExitStatusFor);
  context.quietMissingFiles = setting("QUILLET_QUIET", quillet::quietMissingFilesFor);
  int status = quillet::runQuillet(args, context);
  // Everything printed must be out before the process ends, whatever buffering the streams have.
  out.flush();
  err.flush();
  return status;
}
