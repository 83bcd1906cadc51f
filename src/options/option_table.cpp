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

// Where `row` occurs in `piece`, by its first name, else by its second.
std::optional<OptionMatch> matchRow(const OptionRow& row, std::string_view piece) {
  for (std::string_view name : {row.name, row.alternativeName}) {
    std::size_t position = name.empty() ? std::string_view::npos : piece.find(name);
    if (position != std::string_view::npos)
      return OptionMatch{row.field, name, position};
  }
  return std::nullopt;
}

}  // namespace

std::optional<OptionField> matchOption(std::string_view piece) {
  std::optional<OptionMatch> match = findOption(piece);
  return match ? std::optional(match->field) : std::nullopt;
}

std::optional<OptionMatch> findOption(std::string_view piece) {
  for (const OptionRow& row : kOptionTable) {
    if (std::optional<OptionMatch> match = matchRow(row, piece))
      return match;
  }
  return std::nullopt;
}

std::vector<OptionMatch> findAllOptions(std::string_view piece) {
  std::vector<OptionMatch> matches;
  for (const OptionRow& row : kOptionTable) {
    if (std::optional<OptionMatch> match = matchRow(row, piece))
      matches.push_back(*match);
  }
  return matches;
}

std::string_view optionName(OptionField field) {
  for (const OptionRow& row : kOptionTable) {
    if (row.field == field)
      return row.name;
  }
  return {};
}

bool applyOption(OptionField field, std::string value, MailOptions& options, OptionSource source,
                 FileSystem& fileSystem, std::ostream& out, std::ostream& err) {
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
      return loadBodyFile(options, source, fileSystem, out, err);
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
