// Entry point: hands the arguments and the real machine to the driver and ends the process with
// the status it returns.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/exit_status.h"
#include "app/mail_module.h"
#include "app/oauth_login_module.h"
#include "options/options_key.h"
#include "system/clock.h"
#include "system/file_system.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  quillet::MailModuleSubmitter submitter;
  quillet::OauthLoginModule oauthLogin;
  quillet::RunContext context{quillet::realFileSystem(),
                              quillet::systemClock(),
                              submitter,
                              quillet::optionsKeyFromEnvironment(),
                              std::cout,
                              std::cerr,
                              &oauthLogin};
  std::string warning;
  context.detailedExitStatus =
      quillet::detailedExitStatusFor(std::getenv("QUILLET_EXIT_STATUS"), &warning);
  if (!warning.empty())
    std::cerr << warning << '\n';
  int status = quillet::runQuillet(args, context);
  // Everything printed must be out before the process ends, whatever buffering stdout has.
  std::cout.flush();
  std::fflush(stdout);
  return status;
}
