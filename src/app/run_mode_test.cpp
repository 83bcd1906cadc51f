/*
 * Checks how an argument list selects a run mode and when a send earns a warning about its first
 * argument. The mode half is table-driven: GoogleTest runs one parameterised body over rows that
 * pair an argument list with the expected mode. The warning half loops over two groups of lists,
 * one that must give the exact text and one that must give nothing. Every list begins with the
 * program's own name, so the argument under test is at index 1. The cases share no state and can
 * run in any order.
 */
#include "app/run_mode.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillet {
namespace {

struct ModeCase {
  std::vector<std::string> args;  // the program's own name first
  RunMode mode;

  // GoogleTest finds this by argument-dependent lookup and uses it to show the row of a failed
  // case. It must stay in the namespace of ModeCase, as a friend here does. Only the arguments are
  // printed, since the failed comparison reports the mode itself.
  friend void PrintTo(const ModeCase& c, std::ostream* os) {
    for (const std::string& arg : c.args)
      *os << arg << ' ';
  }
};

class ChooseRunModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(ChooseRunModeTest, LooksAtTheCountAndTheFirstArgumentOnly) {
  EXPECT_EQ(chooseRunMode(GetParam().args), GetParam().mode);
}

// Rows sit on the edges of the rules. {"-encrypt", "a.txt"} holds just one argument after the
// program's name, hence usage; with "a" and "b" it becomes a send, because the first argument is
// then "a". "-outbox-encrypt" gives encryptMode, as that mode matches a substring and the others a
// whole word. GoogleTest numbers the rows from 0 in its test names, so a row inserted midway
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Modes, ChooseRunModeTest,
    testing::Values(ModeCase{{"quillet"}, RunMode::usageMode},
                    ModeCase{{"quillet", "-encrypt"}, RunMode::usageMode},
                    ModeCase{{"quillet", "-inputfile"}, RunMode::usageMode},
                    ModeCase{{"-encrypt", "a.txt"}, RunMode::usageMode},
                    ModeCase{{"quillet", "-encrypt", "a.txt"}, RunMode::encryptMode},
                    ModeCase{{"quillet", "-encrypt", "a.txt", "b.txt"}, RunMode::encryptMode},
                    ModeCase{{"quillet", "x-encrypt-y", "a.txt"}, RunMode::encryptMode},
                    ModeCase{{"quillet", "-ENCRYPT", "a.txt"}, RunMode::sendMode},
                    ModeCase{{"quillet", "a.txt", "-encrypt"}, RunMode::sendMode},
                    ModeCase{{"-encrypt", "a", "b"}, RunMode::sendMode},
                    ModeCase{{"quillet", "x", "y"}, RunMode::sendMode},
                    ModeCase{{"quillet", "-oauth-login"}, RunMode::oauthLoginMode},
                    ModeCase{{"quillet", "-oauth-login", "-server", "s"}, RunMode::oauthLoginMode},
                    // Only the whole word: a send's first argument that merely contains it
                    // keeps its meaning.
                    ModeCase{{"quillet", "x-oauth-login", "a"}, RunMode::sendMode},
                    ModeCase{{"quillet", "-oauth-login-x", "a"}, RunMode::sendMode},
                    ModeCase{{"quillet", "-OAUTH-LOGIN", "a"}, RunMode::sendMode},
                    ModeCase{{"quillet", "-server", "-oauth-login"}, RunMode::sendMode},
                    ModeCase{{"quillet", "-oauth-login-encrypt", "a"}, RunMode::encryptMode},

                    ModeCase{{"quillet", "-preview"}, RunMode::usageMode},
                    ModeCase{{"quillet", "-preview", "out.eml"}, RunMode::previewMode},
                    ModeCase{{"quillet", "-preview", "-", "-to", "a"}, RunMode::previewMode},
                    // Only the exact word: anything else stays the send it always was.
                    ModeCase{{"quillet", "-previews", "out.eml"}, RunMode::sendMode},
                    ModeCase{{"quillet", "x-preview", "out.eml"}, RunMode::sendMode},
                    ModeCase{{"quillet", "-PREVIEW", "out.eml"}, RunMode::sendMode},
                    ModeCase{{"quillet", "-to", "-preview"}, RunMode::sendMode},

                    ModeCase{{"quillet", "-outbox"}, RunMode::outboxMode},
                    ModeCase{{"quillet", "-outbox", "send"}, RunMode::outboxMode},
                    ModeCase{{"quillet", "-outboxes", "send"}, RunMode::sendMode},
                    ModeCase{{"quillet", "-to", "-outbox"}, RunMode::sendMode},
                    ModeCase{{"quillet", "-outbox-encrypt", "a"}, RunMode::encryptMode}));

TEST(UnknownRunModeWarningTest, OnlyForASendWhoseFirstArgumentLooksLikeAMistypedMode) {
  using Args = std::vector<std::string>;
  for (const Args& args :
       {Args{"quillet", "-decrypt", "x.encrypt"}, Args{"quillet", "-ENCRYPT", "a.txt"},
        Args{"quillet", "-Preview", "-"}, Args{"quillet", "--help", "x"}}) {
    // value_or turns a missing warning into a failed comparison instead of a read of an empty
    // optional. The whole sentence is compared, so a new run mode named in the warning has to be
    // added here too.
    EXPECT_EQ(unknownRunModeWarning(args).value_or(""),
              "Warning: the first argument \"" + args[1] +
                  "\" is neither a run mode (-encrypt, -preview, -oauth-login, -outbox) nor an "
                  "option, so "
                  "this run is a send");
  }
  // Modes, options (in any form the table takes) and arguments without a hyphen say nothing.
  for (const Args& args :
       {Args{"quillet", "-encrypt", "a.txt"}, Args{"quillet", "-preview", "-"},
        Args{"quillet", "-decrypt"}, Args{"quillet", "-to", "a"}, Args{"quillet", "--server", "s"},
        Args{"quillet", "-inputfile", "o.txt"}, Args{"quillet", "x", "y"}}) {
    // "-decrypt" alone gives no warning although "-decrypt x.encrypt" does: a single argument
    // leads to the usage screen, not to a send. The streamed argument tells which list failed.
    EXPECT_EQ(unknownRunModeWarning(args), std::nullopt) << args[1];
  }
}

}  // namespace
}  // namespace quillet
