// The option values of one run. Text fields hold exactly what their source gave: no trimming, no
// change of case, no check of form. The driver owns the one record of a run and hands it to the
// parsers, the submission and the report by reference.
#pragma once

#include <string>

namespace quillet {

struct MailOptions {
  std::string server;
  std::string port;
  std::string userName;
  std::string password;
  std::string from;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string replyTo;
  std::string subject;
  std::string bodyText;      // -body
  std::string bodyFile;      // the body file most recently named by -textbody or -htmlbody
  std::string bodyFileText;  // what was read from it
  std::string attachment;
  std::string auth = "1";  // authentication is on only for exactly "1"
  std::string ssl = "1";   // TLS is off only for exactly "0"
  std::string inputFile;
  bool bodyFromFile = false;
  bool attachmentGiven = false;
  bool inputFileGiven = false;
};

// Where an option value came from; it selects the wording of one body-file message.
enum class OptionSource { optionsFile, commandLine };

}  // namespace quillet
