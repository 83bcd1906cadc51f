// Entry point: hands the arguments and the real machine to the driver and ends the process with
// the status it returns.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/driver.h"
#include "app/file_system.h"
#include "delivery/smtp_client.h"
#include "options/options_key.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  quillet::SmtpClient transport;
  quillet::RunContext context{quillet::realFileSystem(),
                              quillet::systemClock(),
                              transport,
                              quillet::optionsKeyFromEnvironment(),
                              std::cout,
                              std::cerr};
  int status = quillet::runQuillet(args, context);
  // Everything printed must be out before the process ends, whatever buffering stdout has.
  std::cout.flush();
  std::fflush(stdout);
  return status;
}
