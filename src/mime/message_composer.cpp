#include "mime/message_composer.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "mime/address_list.h"
#include "mime/header_field.h"
#include "mime/html_markup.h"
#include "mime/html_module.h"
#include "mime/inline_images.h"
#include "mime/message_identity.h"
#include "mime/mime_type.h"
#include "mime/streamed_message.h"
#include "mime/text_as_html.h"
#include "mime/text_body.h"
#include "mime/text_charset.h"

namespace quillet {

namespace {

// A MIME entity held in memory: its header lines (each ending in CRLF) and its content (CRLF
// lines, or empty).
struct Entity {
  std::string headers;
  std::string body;
};

ComposedMessage refuse(std::string reason) {
  ComposedMessage composed;
  composed.error = std::move(reason);
  return composed;
}

ComposedMessage failLocally(std::string reason) {
  ComposedMessage composed = refuse(std::move(reason));
  composed.localFault = true;
  return composed;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string contentType(std::string_view type,
                        std::initializer_list<std::pair<const char*, std::string>> parameters) {
  std::vector<std::string> segments{std::string(type)};
  for (const auto& [name, value] : parameters)
    appendParameter(&segments, name, value);
  return foldField("Content-Type", segments);
}

Entity textEntity(std::string_view subtype, std::string_view utf8Text) {
  TextBody body = prepareTextBody(utf8Text);
  Entity entity;
  entity.headers = contentType("text/" + std::string(subtype), {{"charset", "utf-8"}});
  entity.headers += "Content-Transfer-Encoding: " + body.transferEncoding + "\r\n";
  entity.body = std::move(body.encoded);
  return entity;
}

// "--boundary" CRLF, the part, and the CRLF that belongs to the next delimiter.
std::string partText(std::string_view boundary, const Entity& part) {
  return "--" + std::string(boundary) + "\r\n" + part.headers + "\r\n" + part.body + "\r\n";
}

// A boundary that occurs in none of `parts`. Base64 lines never hold "--" or "=", and
// quoted-printable never holds "=_", so only 7bit text could hold it at all; that is checked.
bool makeBoundary(const std::vector<const std::string*>& parts, std::string* boundary) {
  for (;;) {
    std::string token;
    if (!randomToken(32, &token))
      return false;
    *boundary = "=_" + token;
    bool clash = false;
    for (const std::string* part : parts)
      clash = clash || part->find(*boundary) != std::string::npos;
    if (!clash)
      return true;
  }
}

bool parseField(const char* label, const std::string& text, std::vector<MailAddress>* addresses,
                std::string* error) {
  std::string why;
  if (parseAddressList(text, addresses, &why))
    return true;
  *error = std::string("invalid ") + label + " address: " + why;
  return false;
}

// The right side of the Content-IDs: the sender's domain, as in the Message-ID, unless it is an
// address literal, whose brackets a cid: URL would have to escape.
std::string contentIdDomain(const std::string& sender) {
  std::string domain = sender.substr(sender.rfind('@') + 1);
  return domain.starts_with("[") ? "quillet.invalid" : domain;
}

std::string imageHeaders(const InlineImage& image) {
  std::string headers = contentType(image.type, {{"name", image.fileName}});
  headers += "Content-Transfer-Encoding: base64\r\n";
  headers += "Content-ID: <" + image.contentId + ">\r\n";
  std::vector<std::string> disposition{"inline"};
  appendParameter(&disposition, "filename", image.fileName);
  return headers + foldField("Content-Disposition", disposition);
}

// Whether `file` is text in UTF-8 that goes beyond ASCII, read to its end and back to its start.
// A file that cannot be read says no: the send then fails on it with the reason.
bool isUtf8BeyondAscii(ReadableFile& file) {
  TextKindScan scan;
  std::string error;
  std::vector<char> buffer(65536);
  for (;;) {
    std::ptrdiff_t got = file.read(buffer.data(), buffer.size(), &error);
    if (got < 0)
      return false;
    if (got == 0)
      break;
    scan.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (scan.invalid())
      break;  // the answer is known: no need to read on
  }
  return file.rewind(&error) && scan.validUtf8() && scan.beyondAscii();
}

// The attachment's header lines. A text file names its charset when it is UTF-8 beyond ASCII, so
// that a reader that shows it inline does not take it for Latin-1; any other text goes without,
// as ever (ASCII needs none, and another charset cannot be told for sure). The bytes go as they
// are either way.
std::string attachmentHeaders(const std::string& name, ReadableFile& file) {
  std::string type = mimeTypeForFileName(name);
  std::string headers;
  if (type.starts_with("text/") && isUtf8BeyondAscii(file))
    headers = contentType(type, {{"charset", "utf-8"}, {"name", name}});
  else
    headers = contentType(type, {{"name", name}});
  headers += "Content-Transfer-Encoding: base64\r\n";
  std::vector<std::string> disposition{"attachment"};
  appendParameter(&disposition, "filename", name);
  return headers + foldField("Content-Disposition", disposition);
}

std::string baseName(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

ComposedMessage composeMessage(const MailMessage& message, FileSystem& fileSystem, Clock& clock) {
  std::string error;
  std::vector<MailAddress> from, to, cc, bcc, replyTo;
  if (!parseField("sender", message.from, &from, &error))
    return refuse(error);
  if (from.empty())
    return refuse("no sender address");
  if (from.size() > 1)
    return refuse("the sender address must be a single mailbox");
  if (!parseField("To", message.to, &to, &error) || !parseField("Cc", message.cc, &cc, &error) ||
      !parseField("Bcc", message.bcc, &bcc, &error) ||
      !parseField("Reply-To", message.replyTo, &replyTo, &error)) {
    return refuse(error);
  }

  // One address without an ASCII form puts the whole message in UTF-8.
  Envelope envelope;
  for (const auto* list : {&from, &to, &cc, &bcc, &replyTo}) {
    for (const MailAddress& address : *list) {
      if (address.needsSmtpUtf8 && envelope.smtpUtf8Address.empty())
        envelope.smtpUtf8Address = address.utf8Mailbox;
    }
  }
  const AddressForm form = envelope.needsSmtpUtf8() ? AddressForm::utf8 : AddressForm::ascii;
  auto onWire = [form](const MailAddress& address) {
    return form == AddressForm::utf8 ? address.utf8Mailbox : address.mailbox;
  };
  envelope.mailFrom = onWire(from[0]);
  // A set keeps the check linear in the size of long recipient lists.
  std::unordered_set<std::string> seen;
  for (const auto* list : {&to, &cc, &bcc}) {
    for (const MailAddress& address : *list) {
      if (seen.insert(lowerAscii(onWire(address))).second)
        envelope.recipients.push_back(onWire(address));
    }
  }
  if (envelope.recipients.empty())
    return refuse("no recipient address (To, Cc or Bcc)");
  if (!bcc.empty())
    envelope.bccField = addressField("Bcc", bcc, form);

  // The attachment is opened before anything is sent, so that a missing file stops the send.
  std::unique_ptr<ReadableFile> attachment;
  std::uint64_t attachmentSize = 0;
  std::string attachmentName;
  if (!message.attachmentPath.empty()) {
    const std::string shownPath = printableText(message.attachmentPath);
    FileStatus status = fileSystem.stat(message.attachmentPath);
    if (!status.exists)
      return refuse("the attachment [" + shownPath + "] does not exist");
    if (status.isDirectory)
      return refuse("the attachment [" + shownPath + "] is a directory");
    std::string why;
    attachment = fileSystem.openForReading(message.attachmentPath, &why);
    if (!attachment)
      return refuse("cannot open the attachment [" + shownPath + "]: " + why);
    attachmentSize = status.size;
    attachmentName = toUtf8(baseName(message.attachmentPath));
  }

  // The ASCII form: a Message-ID is best kept ASCII, whatever the addresses.
  const std::string& sender = from[0].mailbox;
  std::string messageId;
  if (!makeMessageId(sender.substr(sender.rfind('@') + 1), &messageId)) {
    return failLocally("cannot draw random numbers for the Message-ID");
  }

  std::string head = "Date: " + formatMailDate(clock.now()) + "\r\n";
  head += addressField("From", from, form);
  if (!to.empty())
    head += addressField("To", to, form);
  if (!cc.empty())
    head += addressField("Cc", cc, form);
  if (!replyTo.empty())
    head += addressField("Reply-To", replyTo, form);
  head += unstructuredField("Subject", toUtf8(message.subject));
  head += "Message-ID: " + messageId + "\r\n";
  head += "MIME-Version: 1.0\r\n";

  std::string body = toUtf8(message.body);
  std::string plainText;
  std::string htmlText;
  std::vector<InlineImage> images;
  std::vector<std::string> warnings;
  if (message.bodyFromFile) {
    // Only HTML needs the HTML parser: a plain-text file is shown as written in both parts.
    if (hasHtmlMarkup(body)) {
      std::string why;
      if (!renderHtmlAsText(body, &plainText, &why))
        return failLocally(why);
      if (message.inlineImages) {
        std::string token;
        if (!randomToken(24, &token))
          return failLocally("cannot draw random numbers for a Content-ID");
        HtmlWithImages embedded = embedImages(body, message.bodyFolder,
                                              token + "@" + contentIdDomain(sender), fileSystem);
        body = std::move(embedded.html);
        images = std::move(embedded.images);
        warnings = std::move(embedded.warnings);
      }
      htmlText = std::move(body);
    } else {
      htmlText = plainTextAsHtml(body);
      plainText = std::move(body);
    }
  } else {
    plainText = std::move(body);
  }

  Entity plain = textEntity("plain", plainText);
  Entity html = textEntity("html", htmlText);
  // A boundary for each multipart the message has.
  std::string mixed, alternative, related;
  for (auto [boundary, needed] : {std::pair{&mixed, attachment != nullptr},
                                  {&alternative, message.bodyFromFile},
                                  {&related, !images.empty()}}) {
    if (needed && !makeBoundary({&plain.body, &html.body}, boundary))
      return failLocally("cannot draw random numbers for a MIME boundary");
  }

  // The text goes out in pieces, the files' base64 lines streamed between them. Each entity is
  // its header lines, a blank line and its body; a multipart body is its parts, each after a
  // delimiter line, then the closing delimiter.
  auto streamed = std::make_unique<StreamedMessage>();
  StreamedMessage& out = *streamed;
  out.appendText(head);
  if (attachment) {
    out.appendText(contentType("multipart/mixed", {{"boundary", mixed}}));
    out.appendText("\r\n--" + mixed + "\r\n");
  }
  if (!message.bodyFromFile) {
    out.appendText(plain.headers + "\r\n" + plain.body);
  } else {
    out.appendText(contentType("multipart/alternative", {{"boundary", alternative}}) + "\r\n");
    out.appendText(partText(alternative, plain));
    if (images.empty()) {
      out.appendText(partText(alternative, html));
    } else {
      out.appendText("--" + alternative + "\r\n");
      out.appendText(
          contentType("multipart/related", {{"boundary", related}, {"type", "text/html"}}));
      out.appendText("\r\n" + partText(related, html));
      for (InlineImage& image : images) {
        out.appendText("--" + related + "\r\n" + imageHeaders(image) + "\r\n");
        out.appendFile(std::move(image.content), image.size, image.source, "image");
        out.appendText("\r\n");
      }
      out.appendText("--" + related + "--\r\n\r\n");
    }
    out.appendText("--" + alternative + "--\r\n");
  }
  if (attachment) {
    // A transport that takes a large attachment apart (Microsoft Graph) needs the rest of the
    // message as one text, which it is when no picture is streamed into it.
    if (images.empty()) {
      SeparableAttachment parts;
      parts.name = attachmentName;
      parts.contentType = mimeTypeForFileName(attachmentName);
      parts.size = attachmentSize;
      std::string error;
      if (out.textSoFar(&parts.messageWithout, &error)) {
        parts.messageWithout += "\r\n--" + mixed + "--\r\n";
        // The file system outlives the message: it is the program's, or a test's.
        out.setSeparableAttachment(std::move(parts),
                                   [&fileSystem, path = message.attachmentPath](std::string* why) {
                                     return fileSystem.openForReading(path, why);
                                   });
      }
    }
    out.appendText("\r\n--" + mixed + "\r\n" + attachmentHeaders(attachmentName, *attachment) +
                   "\r\n");
    out.appendFile(std::move(attachment), attachmentSize, message.attachmentPath, "attachment");
    out.appendText("\r\n--" + mixed + "--\r\n");
  }

  ComposedMessage composed;
  composed.ok = true;
  composed.envelope = std::move(envelope);
  composed.source = std::move(streamed);
  composed.warnings = std::move(warnings);
  return composed;
}

}  // namespace quillet
