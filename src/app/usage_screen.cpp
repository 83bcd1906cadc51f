#include "app/usage_screen.h"

#include <array>
#include <string_view>

namespace quillet {
namespace {

// Byte for byte as users and their scripts know it, odd spacing and wording included. The blanks
// in the three example lines put every "<<" remark at the 79th character of its line. The last
// two pieces make one screen line: the example command.
constexpr std::array<std::string_view, 25> kUsagePieces{
    "\n----------   quillet v2.0 - https://quillet.example.org   ----------\n\n",
    "Usage1: Command options from file and Replace/New options from command line directly\n",
    "Example : options in file e:\\shared\\moptions.txt and encrypt it by quillet -encrypt "
    "\"e:\\shared\\moptions.txt\"\n",
    "quillet -inputfile \"e:\\shared\\moptions.txt\"                                   << All "
    "options input from text file\n",
    "quillet -inputfile \"e:\\shared\\moptions.txt.encrypt\"                           << All "
    "options input from ENCRYPTED file\n",
    "quillet -inputfile \"yyyyy.txt.encrypt\" -to \"new to\" -subject \"overwrite\" ...  << "
    "Options from ENCRYPTED file and new/replace options\n\n",
    "Usage2: Options from command line\nquillet\n",
    "-server \"SMTP server\"\n",
    "-port \"port #\"\n",
    "-from \"sender email and it is used to login SMTP server\"\n",
    "-pass \"password for SMTP server\"\n",
    "-to \"to mail list,separated by,for multiple\"\n",
    "-cc \"cc mail list\"\n",
    "-bcc \"bcc mail list\"\n",
    "-reply \"reply mail list\"\n",
    "-subject \"mail subject\"\n",
    "-body \"mail body text\"\n",
    "-textbody \"file.txt - read from text file.Specify ONE of textbody,htmlbody or body\"\n",
    "-htmlbody \"file.htm - read from html file.Specify ONE of textbody,htmlbody or body\"\n",
    "-attachment \"filename\"\n",
    "-auth \"1 or 0. 1 if login and password required by SMTP.1 is default\"\n",
    "-ssl  \"1 or 0. 1 for SSL.1 is default\"\n",
    "\nExample to send mail using Hotmail SMTP server\n",
    "quillet -server \"smtp.live.com\" -port \"25\" -from \"xxxxxx@xxxxxxx.xxx\" -pass \"xxxxxxx\" "
    "-to \"xxxx@xxxx.xxx,xxxx@xxxx.xxx\" -cc \"xxxxx@xxxx.xxx\"",
    " -subject \"xxxxxxxxxxxxxxxxxxxxxx\" -body \"Text your mail body...xxxxxx\" -attachment "
    "\"c:\\xxxxxxxxxxx\\xxxxxxxx.xxx\"\n",
};

}  // namespace

void printUsage(std::ostream& out) {
  for (std::string_view piece : kUsagePieces)
    out << piece;
}

}  // namespace quillet
