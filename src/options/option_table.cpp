#include "options/option_table.h"

#include <array>
#include <utility>

#include "options/body_file.h"

namespace quillet {
namespace {

struct OptionRow {
  std::string_view name;
  std::string_view alternativeName;  // empty unless the row answers to two names
  OptionField field;
};

// No name here contains another one, so a correctly written option selects only its own row; the
// order still decides for a piece that holds several names.
constexpr std::array<OptionRow, 15> kOptionTable{{
    {"-server", {}, OptionField::server},
    {"-port", {}, OptionField::port},
    {"-username", {}, OptionField::userName},
    {"-pass", {}, OptionField::password},
    {"-from", {}, OptionField::from},
    {"-to", {}, OptionField::to},
    {"-cc", {}, OptionField::cc},
    {"-bcc", {}, OptionField::bcc},
    {"-reply", {}, OptionField::replyTo},
    {"-subject", {}, OptionField::subject},
    {"-body", {}, OptionField::bodyText},
    {"-textbody", "-htmlbody", OptionField::bodyFile},
    {"-attachment", {}, OptionField::attachment},
    {"-auth", {}, OptionField::auth},
    {"-ssl", {}, OptionField::ssl},
}};

}  // namespace

std::optional<OptionField> matchOption(std::string_view piece) {
  for (const OptionRow& row : kOptionTable) {
    if (piece.find(row.name) != std::string_view::npos)
      return row.field;
    if (!row.alternativeName.empty() && piece.find(row.alternativeName) != std::string_view::npos)
      return row.field;
  }
  return std::nullopt;
}

bool applyOption(OptionField field, std::string value, MailOptions& options, OptionSource source,
                 FileSystem& fileSystem, std::ostream& out) {
  switch (field) {
    case OptionField::server:
      options.server = std::move(value);
      break;
    case OptionField::port:
      options.port = std::move(value);
      break;
    case OptionField::userName:
      options.userName = std::move(value);
      break;
    case OptionField::password:
      options.password = std::move(value);
      break;
    case OptionField::from:
      options.from = std::move(value);
      break;
    case OptionField::to:
      options.to = std::move(value);
      break;
    case OptionField::cc:
      options.cc = std::move(value);
      break;
    case OptionField::bcc:
      options.bcc = std::move(value);
      break;
    case OptionField::replyTo:
      options.replyTo = std::move(value);
      break;
    case OptionField::subject:
      options.subject = std::move(value);
      break;
    case OptionField::bodyText:
      options.bodyText = std::move(value);
      break;
    case OptionField::bodyFile:
      options.bodyFile = std::move(value);
      options.bodyFromFile = true;
      return loadBodyFile(options, source, fileSystem, out);
    case OptionField::attachment:
      options.attachment = std::move(value);
      options.attachmentGiven = true;
      break;
    case OptionField::auth:
      options.auth = std::move(value);
      break;
    case OptionField::ssl:
      options.ssl = std::move(value);
      break;
  }
  return true;
}

}  // namespace quillet
