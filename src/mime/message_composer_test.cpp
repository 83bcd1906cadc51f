/*
 * Composes messages against an in-memory file system and a fixed clock, then checks what a
 * transport would be given. A test starts from the fixture's small valid message, changes some
 * fields, calls composeMessage() and looks at the error, the envelope, the warnings or the drained
 * MIME text. Tables of refusals, international addresses and body files run through parameterised
 * subclasses of the same fixture. The Message-ID, Content-IDs and boundaries hold random tokens,
 * so the tests match the text around them or read them back out of it.
 */
#include "mime/message_composer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "system/fixed_clock.h"
#include "system/memory_file_system.h"

namespace quillet {
namespace {

class ComposerTest : public ::testing::Test {
 protected:
  // The base for the tests here: valid as it stands, with one recipient, an ASCII sender and no
  // body file or attachment, so that a changed field alone decides the outcome.
  MailMessage message() {
    MailMessage m;
    m.from = "Ann <ann@example.org>";
    m.to = "bob@example.com";
    m.subject = "Hello";
    m.body = "Hi Bob";
    return m;
  }

  // The whole text the source delivers; fails the test when it fails or breaks its size.
  static std::string drain(MessageSource& source) {
    std::string out, error;
    for (;;) {
      // Fresh in each round: if next() fails and leaves it untouched, it is empty and the loop
      // ends instead of repeating the old chunk. The check is an EXPECT because GoogleTest's
      // ASSERT macros need a function that returns void.
      std::string_view chunk;
      EXPECT_TRUE(source.next(&chunk, &error)) << error;
      if (chunk.empty())
        break;
      out.append(chunk);
    }
    // The size a source announces must match the bytes it delivers, with base64 line ends and
    // padding counted in.
    EXPECT_EQ(out.size(), source.size());
    return out;
  }

  // Cuts at the first blank line, which must exist. The + 2 keeps the CRLF of the last header
  // line, so that a search for a line with CRLF on both sides finds that one as well.
  static std::string headers(const std::string& text) {
    return text.substr(0, text.find("\r\n\r\n") + 2);
  }

  // Must outlive the composed messages: a source with a separable attachment keeps a reference to
  // the file system and opens the file again through it.
  MemoryFileSystem files_;
  FixedClock clock_;
};

struct RefusalCase {
  const char* name;
  // A pointer to member, so that one test body can set whichever text field the case is about.
  std::string MailMessage::*field;
  std::string value;
  std::string errorHas;
};

// Adds the parameter through WithParamInterface, because ComposerTest already derives from
// testing::Test and TestWithParam would bring in a second copy.
class ComposerRefusalTest : public ComposerTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ComposerRefusalTest, RefusesBeforeAnythingIsSent) {
  MailMessage m = message();
  m.*(GetParam().field) = GetParam().value;
  ComposedMessage composed = composeMessage(m, files_, clock_);
  EXPECT_FALSE(composed.ok);
  // A refused message has no source at all, so a caller must look at `ok` before it streams.
  EXPECT_EQ(composed.source, nullptr);
  EXPECT_NE(composed.error.find(GetParam().errorHas), std::string::npos) << composed.error;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ComposerRefusalTest,
    ::testing::Values(
        RefusalCase{"no_sender", &MailMessage::from, "", "no sender address"},
        RefusalCase{"blank_sender", &MailMessage::from, " ; ", "no sender address"},
        RefusalCase{"two_senders", &MailMessage::from, "a@x.org, b@x.org", "single mailbox"},
        RefusalCase{"bad_sender", &MailMessage::from, "ann", "invalid sender address"},
        RefusalCase{"no_recipient", &MailMessage::to, "", "no recipient"},
        RefusalCase{"bad_to", &MailMessage::to, "bob@x.org, nobody", "invalid To address"},
        RefusalCase{"lf_in_cc", &MailMessage::cc, "c@x.org\nBcc: d@x.org", "invalid Cc address"},
        RefusalCase{"nul_in_bcc", &MailMessage::bcc, std::string("d@x.org\0", 8),
                    "invalid Bcc address"},
        RefusalCase{"bad_reply_to", &MailMessage::replyTo, "<>", "invalid Reply-To address"},
        RefusalCase{"missing_attachment", &MailMessage::attachmentPath, "/no/such.pdf",
                    "[/no/such.pdf] does not exist"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two different checks refuse these. The unreadable file passes stat() and fails in
// openForReading(), while the directory is turned down by its status before an open is tried.
TEST_F(ComposerTest, AttachmentThatCannotBeOpenedIsRefused) {
  files_.addUnreadableFile("/secret.pdf", "x");
  files_.addDirectory("/dir");
  MailMessage m = message();
  m.attachmentPath = "/secret.pdf";
  EXPECT_NE(
      composeMessage(m, files_, clock_).error.find("cannot open the attachment [/secret.pdf]"),
      std::string::npos);
  m.attachmentPath = "/dir";
  EXPECT_NE(composeMessage(m, files_, clock_).error.find("is a directory"), std::string::npos);
}

TEST_F(ComposerTest, EnvelopeHasEveryMailboxOnceAndNoBccHeader) {
  MailMessage m = message();
  m.to = "Bob <bob@example.com>; carl@example.com";
  m.cc = "BOB@Example.com, dora@example.com";
  m.bcc = "eve@example.net; Carl@example.com";
  ComposedMessage composed = composeMessage(m, files_, clock_);
  ASSERT_TRUE(composed.ok) << composed.error;
  EXPECT_EQ(composed.envelope.mailFrom, "ann@example.org");
  EXPECT_EQ(composed.envelope.recipients,
            (std::vector<std::string>{"bob@example.com", "carl@example.com", "dora@example.com",
                                      "eve@example.net"}));
  std::string head = headers(drain(*composed.source));
  EXPECT_EQ(head.find("eve@"), std::string::npos) << head;
  EXPECT_EQ(head.find("Bcc"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nCc: BOB@Example.com, dora@example.com\r\n"), std::string::npos) << head;
  // Kept apart for the transports that take their recipients from the header fields.
  EXPECT_EQ(composed.envelope.bccField, "Bcc: eve@example.net, Carl@example.com\r\n");
  m.bcc.clear();
  EXPECT_EQ(composeMessage(m, files_, clock_).envelope.bccField, "");
}

TEST_F(ComposerTest, PlainMessageHeadersInOrder) {
  MailMessage m = message();
  m.replyTo = "help@example.org";
  ComposedMessage composed = composeMessage(m, files_, clock_);
  ASSERT_TRUE(composed.ok) << composed.error;
  std::string text = drain(*composed.source);
  std::string expectedStart = "Date: ";
  // Searching backwards from position 0 can match only at the very start, so this tests that Date
  // is the first header.
  EXPECT_EQ(text.rfind("Date: ", 0), 0u);
  // Matched in two pieces, because the random left side of the Message-ID lies between them. The
  // first piece fixes the order from From to Message-ID; the second starts at the ID's right side,
  // which is the sender's domain.
  std::size_t from = text.find(
      "\r\nFrom: Ann <ann@example.org>\r\nTo: bob@example.com\r\n"
      "Reply-To: help@example.org\r\nSubject: Hello\r\nMessage-ID: <");
  EXPECT_NE(from, std::string::npos) << text;
  EXPECT_NE(text.find("@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
                      "charset=\"utf-8\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\nHi Bob\r\n"),
            std::string::npos)
      << text;
  // The body "Hi Bob" has no line end of its own and gains a CRLF.
  EXPECT_TRUE(text.ends_with("\r\n\r\nHi Bob\r\n"));
}

// What one address field set to `value` must do to the envelope and to the header lines. The other
// fields keep the fixture's values, so the expected sender or recipient is often the unchanged
// one.
struct InternationalCase {
  const char* name;
  std::string MailMessage::*field;
  std::string value;
  std::string mailFrom;
  std::vector<std::string> recipients;
  std::string smtpUtf8Address;  // empty: the message is ASCII throughout
  std::string headerLine;       // a header line the message must hold
};

class ComposerInternationalTest : public ComposerTest,
                                  public ::testing::WithParamInterface<InternationalCase> {};

TEST_P(ComposerInternationalTest, ChoosesOneFormForTheWholeMessage) {
  MailMessage m = message();
  m.*(GetParam().field) = GetParam().value;
  ComposedMessage composed = composeMessage(m, files_, clock_);
  ASSERT_TRUE(composed.ok) << composed.error;
  EXPECT_EQ(composed.envelope.mailFrom, GetParam().mailFrom);
  EXPECT_EQ(composed.envelope.recipients, GetParam().recipients);
  EXPECT_EQ(composed.envelope.smtpUtf8Address, GetParam().smtpUtf8Address);
  std::string head = headers(drain(*composed.source));
  // The CRLF on both sides demands the whole line, so a longer field that merely contains the text
  // does not pass.
  EXPECT_NE(head.find("\r\n" + GetParam().headerLine + "\r\n"), std::string::npos) << head;
  // The Message-ID is ASCII whatever the addresses.
  std::size_t id = head.find("Message-ID: ");
  std::string idLine = head.substr(id, head.find("\r\n", id) - id);
  // The bytes are read as unsigned: where char is signed, a byte from 0x80 up would be negative
  // and would pass the comparison.
  for (unsigned char c : idLine)
    EXPECT_LT(c, 0x80) << idLine;
  if (GetParam().smtpUtf8Address.empty()) {
    for (unsigned char c : head)
      EXPECT_LT(c, 0x80) << head;
  }
}

// In the local-part case one address decides for the whole message: info@ has an ASCII local part,
// yet it goes out with U-labels because the first recipient needs UTF-8. `smtpUtf8Address` holds
// the first such address found, in the order sender, To, Cc, Bcc, Reply-To.
INSTANTIATE_TEST_SUITE_P(
    Messages, ComposerInternationalTest,
    ::testing::Values(
        // Domains in Unicode alone: A-labels everywhere, whatever the server offers.
        InternationalCase{"unicode_domain_recipient",
                          &MailMessage::to,
                          "Info <info@b\u00fccher.example>",
                          "ann@example.org",
                          {"info@xn--bcher-kva.example"},
                          "",
                          "To: Info <info@xn--bcher-kva.example>"},
        InternationalCase{"unicode_domain_sender",
                          &MailMessage::from,
                          "Ann <ann@b\u00fccher.example>",
                          "ann@xn--bcher-kva.example",
                          {"bob@example.com"},
                          "",
                          "From: Ann <ann@xn--bcher-kva.example>"},
        // A local part in Unicode: UTF-8 everywhere, U-labels included; names stay encoded.
        InternationalCase{"unicode_local_part",
                          &MailMessage::to,
                          "J\xC3\xB6rg <j\xC3\xB6rg@b\u00fccher.example>, "
                          "info@b\u00fccher.example",
                          "ann@example.org",
                          {"j\xC3\xB6rg@b\u00fccher.example", "info@b\u00fccher.example"},
                          "j\xC3\xB6rg@b\u00fccher.example",
                          "To: =?utf-8?B?SsO2cmc=?= <j\xC3\xB6rg@b\u00fccher.example>, "
                          "info@b\u00fccher.example"},
        // Reply-To is in no envelope, but its header needs SMTPUTF8 all the same.
        InternationalCase{"unicode_reply_to",
                          &MailMessage::replyTo,
                          "j\xC3\xB6rg@example.org",
                          "ann@example.org",
                          {"bob@example.com"},
                          "j\xC3\xB6rg@example.org",
                          "Reply-To: j\xC3\xB6rg@example.org"}),
    [](const auto& info) { return std::string(info.param.name); });

// A body file's text and what must come out of it in the two parts of multipart/alternative. Line
// ends are LF in `body` and CRLF in the parts.
struct BodyFileCase {
  const char* name;
  std::string body;
  std::string plain;    // the text/plain part, decoded
  std::string htmlHas;  // a piece of the text/html part, decoded
};

class ComposerBodyFileTest : public ComposerTest,
                             public ::testing::WithParamInterface<BodyFileCase> {};

// The parts of a multipart/alternative message as sent (7bit text, so readable as it is).
TEST_P(ComposerBodyFileTest, PlainTextReadsAsWrittenAndHtmlIsRendered) {
  MailMessage m = message();
  m.bodyFromFile = true;
  m.body = GetParam().body;
  ComposedMessage composed = composeMessage(m, files_, clock_);
  ASSERT_TRUE(composed.ok) << composed.error;
  std::string text = drain(*composed.source);
  // The whole header block of the part is matched, so the search also proves the charset and that
  // short ASCII text stays 7bit and can be compared without decoding.
  std::size_t plain = text.find(
      "Content-Type: text/plain; charset=\"utf-8\"\r\n"
      "Content-Transfer-Encoding: 7bit\r\n\r\n");
  std::size_t html = text.find(
      "Content-Type: text/html; charset=\"utf-8\"\r\n"
      "Content-Transfer-Encoding: 7bit\r\n\r\n");
  ASSERT_NE(plain, std::string::npos) << text;
  ASSERT_NE(html, std::string::npos) << text;
  std::size_t plainStart = text.find("\r\n\r\n", plain) + 4;
  // Boundaries begin with "=_", so this finds the next delimiter. The CRLF before it belongs to
  // the delimiter; the part's own last CRLF stays in the result, which is why the expected texts
  // end in one.
  EXPECT_EQ(text.substr(plainStart, text.find("\r\n--=_", plainStart) - plainStart),
            GetParam().plain);
  // Starts at the HTML part's headers, so that a match in the plain-text part before it does not
  // count.
  EXPECT_NE(text.find(GetParam().htmlHas, html), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ComposerBodyFileTest,
    ::testing::Values(
        BodyFileCase{"plain_text", "Disk  usage:\n/var  91%\nsee <none> & a < b\n",
                     "Disk  usage:\r\n/var  91%\r\nsee <none> & a < b\r\n",
                     "\r\nDisk  usage:\r\n/var  91%\r\nsee &lt;none&gt; &amp; a &lt; b\r\n</pre>"},
        BodyFileCase{"html", "<p>Disk <b>usage</b></p><p>ok</p>", "Disk usage\r\n\r\nok\r\n",
                     "\r\n\r\n<p>Disk <b>usage</b></p><p>ok</p>\r\n"},
        BodyFileCase{"mentions_br_goes_as_html", "one<br>two\n", "one\r\ntwo\r\n",
                     "\r\n\r\none<br>two\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComposerTest, AttachmentStreamsWithExactSize) {
  std::string data;
  // The cast keeps the low 8 bits, and steps of 7 run through all 256 byte values, CR, LF and NUL
  // among them. 100000 is 3 * 33333 + 1, so the base64 ends in a padded group and the announced
  // size must allow for it.
  for (int i = 0; i < 100000; ++i)
    data += static_cast<char>(i * 7);
  // The name is in Windows-1252, where 0xE9 is an e with acute. The path is used as given to open
  // the file, while the name in the headers is converted to UTF-8 first, hence %C3%A9 below.
  files_.addFile("/data/r\xE9sum\xE9.pdf", data);
  MailMessage m = message();
  m.bodyFromFile = true;
  m.body = "<p>See attached</p>";
  m.attachmentPath = "/data/r\xE9sum\xE9.pdf";
  ComposedMessage composed = composeMessage(m, files_, clock_);
  ASSERT_TRUE(composed.ok) << composed.error;
  std::string text = drain(*composed.source);
  EXPECT_NE(text.find("Content-Type: multipart/mixed;"), std::string::npos);
  EXPECT_NE(text.find("Content-Type: multipart/alternative;"), std::string::npos);
  EXPECT_NE(text.find("Content-Type: application/pdf; name*=utf-8''r%C3%A9sum%C3%A9.pdf"),
            std::string::npos);
  EXPECT_NE(text.find("Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.pdf"),
            std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nSee attached\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("--\r\n"));

  // For a transport that sends the attachment apart: the same message without its part, and the
  // file's own bytes.
  const SeparableAttachment* parts = composed.source->separableAttachment();
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts->name, "r\xC3\xA9sum\xC3\xA9.pdf");
  EXPECT_EQ(parts->contentType, "application/pdf");
  EXPECT_EQ(parts->size, data.size());
  std::string part = "Content-Type: application/pdf";
  // Walks back from the attachment's headers to the delimiter line above them. The + 2 steps over
  // the CRLF, so `boundary` starts with its two dashes and needs just "--" and a CRLF to become
  // the closing delimiter.
  std::size_t partStart = text.rfind("\r\n--", text.find(part)) + 2;
  std::string boundary = text.substr(partStart, text.find("\r\n", partStart) - partStart);
  EXPECT_EQ(parts->messageWithout, text.substr(0, partStart) + boundary + "--\r\n");
  std::string error;
  // Opens the file anew. The source's own handle has been read to its end by drain(), so the bytes
  // could not come from there.
  std::unique_ptr<ReadableFile> file = composed.source->openAttachment(&error);
  ASSERT_NE(file, nullptr) << error;
  // One byte of room more than the data, so that a file delivering too much would show in the
  // count.
  std::string read(data.size() + 1, '\0');
  EXPECT_EQ(file->read(read.data(), read.size(), &error), static_cast<std::ptrdiff_t>(data.size()));
  EXPECT_EQ(read.substr(0, data.size()), data);

  m.attachmentPath.clear();
  EXPECT_EQ(composeMessage(m, files_, clock_).source->separableAttachment(), nullptr);
}

// The lines of `text` between `start` (a line) and the next line that starts with "--".
std::string partAfter(const std::string& text, const std::string& start) {
  std::size_t at = text.find(start);
  // Returns a readable marker, so that a failed comparison says which header was absent.
  if (at == std::string::npos)
    return "(no " + start + ")";
  std::size_t body = text.find("\r\n\r\n", at) + 4;
  // Stops before the CRLF that belongs to the delimiter. This needs content without a line that
  // starts with "--".
  return text.substr(body, text.find("\r\n--", body) - body);
}

TEST_F(ComposerTest, PicturesGoAsRelatedPartsInsideTheAlternative) {
  // 8 signature bytes and 4 more make 12, which encode to 16 base64 characters without padding, a
  // single line that can be compared in full below.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  files_.addFile("/r/chart.png", png);
  files_.addFile("/r/totals.csv", "region,total\n");
  MailMessage m = message();
  m.bodyFromFile = true;
  m.bodyFolder = "/r";
  // One picture exists in the body's folder and one does not. The missing one costs a warning and
  // keeps its src; the message is still sent.
  m.body = "<p>Totals</p>\n<img alt=\"Chart\" src=\"chart.png\">\n<img src=\"gone.png\">";
  m.attachmentPath = "/r/totals.csv";
  ComposedMessage composed = composeMessage(m, files_, clock_);
  ASSERT_TRUE(composed.ok) << composed.error;
  EXPECT_EQ(
      composed.warnings,
      std::vector<std::string>{
          "Warning: image [gone.png] stays as it is: no such file in the body file's folder"});
  std::string text = drain(*composed.source);

  // mixed > (alternative > (plain, related > (html, png)), csv), each boundary closed in turn.
  std::vector<std::string> types;
  // Collects the media types in the order of the text. A multipart's header comes before its
  // parts, so the flat list shows the nesting. 14 is the length of "Content-Type: ", and the value
  // ends at its first parameter or at the line end.
  for (std::size_t at = text.find("Content-Type: "); at != std::string::npos;
       at = text.find("Content-Type: ", at + 1)) {
    types.push_back(text.substr(at + 14, text.find_first_of(";\r", at) - at - 14));
  }
  EXPECT_EQ(types,
            (std::vector<std::string>{"multipart/mixed", "multipart/alternative", "text/plain",
                                      "multipart/related", "text/html", "image/png", "text/csv"}));
  EXPECT_NE(text.find("; type=\"text/html\""), std::string::npos) << text;
  std::size_t id = text.find("Content-ID: <image1.");
  ASSERT_NE(id, std::string::npos) << text;
  // 13 is the length of "Content-ID: <". The ID is read back because its middle is random, and the
  // cid: URL in the HTML must repeat it exactly or a reader cannot find the picture.
  std::string contentId = text.substr(id + 13, text.find('>', id) - id - 13);
  EXPECT_TRUE(contentId.ends_with("@example.org")) << contentId;
  EXPECT_EQ(partAfter(text, "Content-Type: text/html"),
            "<p>Totals</p>\r\n<img alt=\"Chart\" src=\"cid:" + contentId +
                "\">\r\n<img src=\"gone.png\">\r\n");
  // The embedded picture appears in the plain text as its alt text; the one without alt leaves
  // nothing behind.
  EXPECT_EQ(partAfter(text, "Content-Type: text/plain"), "Totals\r\n\r\nChart\r\n");
  EXPECT_NE(text.find("Content-Type: image/png; name=\"chart.png\"\r\n"
                      "Content-Transfer-Encoding: base64\r\n"
                      "Content-ID: <" +
                      contentId +
                      ">\r\n"
                      "Content-Disposition: inline; filename=\"chart.png\"\r\n\r\n"
                      "iVBORw0KGgpyZXN0\r\n\r\n--"),
            std::string::npos)
      << text;
  // Each boundary is opened and closed where its multipart begins and ends.
  for (const char* kind : {"mixed", "alternative", "related"}) {
    // The semicolon ties the match to a header with parameters. From there the boundary is read
    // between its quotes, 10 being the length of the text up to and including the opening quote.
    std::size_t at = text.find(std::string("multipart/") + kind + ";");
    ASSERT_NE(at, std::string::npos) << kind;
    at = text.find("boundary=\"", at) + 10;
    std::string boundary = text.substr(at, text.find('"', at) - at);
    EXPECT_NE(text.find("\r\n--" + boundary + "--\r\n"), std::string::npos) << kind;
  }
}

TEST_F(ComposerTest, WithoutInlineImagesTheHtmlGoesAsItIs) {
  files_.addFile("/r/chart.png", std::string("\x89PNG\r\n\x1a\n", 8));
  MailMessage m = message();
  m.bodyFromFile = true;
  m.bodyFolder = "/r";
  // The first picture exists and could be embedded, and the second lies outside the folder. With
  // embedding off neither is looked at, so there is no warning and the HTML gains just a final
  // CRLF.
  m.body = "<p>Totals</p><img src=\"chart.png\"><img src=\"../x.png\">";
  m.inlineImages = false;
  ComposedMessage composed = composeMessage(m, files_, clock_);
  ASSERT_TRUE(composed.ok) << composed.error;
  EXPECT_TRUE(composed.warnings.empty());
  std::string text = drain(*composed.source);
  EXPECT_EQ(text.find("multipart/related"), std::string::npos);
  EXPECT_EQ(partAfter(text, "Content-Type: text/html"), m.body + "\r\n");
}

TEST_F(ComposerTest, TextAttachmentNamesItsCharsetOnlyWhenItIsUtf8BeyondAscii) {
  // UTF-8, ASCII and Latin-1 text in turn; the last is not valid UTF-8, so its charset stays
  // unnamed. The literals are split before "e" because it is a hex digit and would otherwise be
  // read as part of the \x escape.
  const std::pair<std::string, std::string> cases[] = {
      {"Zeile 1: Gr\xC3\xBC\xC3\x9F"
       "e\n",
       "Content-Type: text/plain; charset=\"utf-8\"; name=\"a.txt\"\r\n"},
      {"plain ASCII\n", "Content-Type: text/plain; name=\"a.txt\"\r\n"},
      {"Gr\xFC\xDF"
       "e\n",
       "Content-Type: text/plain; name=\"a.txt\"\r\n"},
  };
  for (const auto& [content, typeLine] : cases) {
    files_.addFile("/r/a.txt", content);
    MailMessage m = message();
    m.attachmentPath = "/r/a.txt";
    ComposedMessage composed = composeMessage(m, files_, clock_);
    ASSERT_TRUE(composed.ok) << composed.error;
    std::string text = drain(*composed.source);
    EXPECT_NE(text.find(typeLine), std::string::npos) << text;
    // The bytes go as they are, whatever the header says.
    std::string encoded = partAfter(text, "Content-Disposition: attachment");
    // EVP_DecodeBlock() writes whole groups of three bytes and counts padding as zero bytes. The
    // first case has 17 bytes, encoded as 24 characters and decoded to 18, so the buffer needs
    // spare room and the comparison is cut to the content's length.
    std::string decoded(content.size() + 3, '\0');
    // The length leaves out the CRLF that ends the base64 line. A result of -1 means the text was
    // not valid base64.
    ASSERT_GT(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                              reinterpret_cast<const unsigned char*>(encoded.data()),
                              static_cast<int>(encoded.size() - 2)),
              0);
    EXPECT_EQ(decoded.substr(0, content.size()), content);
  }
  files_.addFile("/r/data.csv",
                 "Stadt;Stra\xC3\x9F"
                 "e\n");
  MailMessage m = message();
  m.attachmentPath = "/r/data.csv";
  std::string text = drain(*composeMessage(m, files_, clock_).source);
  EXPECT_NE(text.find("Content-Type: text/csv; charset=\"utf-8\"; name=\"data.csv\""),
            std::string::npos);
  // These two bytes are valid UTF-8 beyond ASCII, but the type found for .bin is not text, so the
  // content is not scanned and no charset is named.
  files_.addFile("/r/photo.bin", "\xC3\xBC");
  m.attachmentPath = "/r/photo.bin";
  text = drain(*composeMessage(m, files_, clock_).source);
  EXPECT_NE(text.find("Content-Type: application/octet-stream; name=\"photo.bin\""),
            std::string::npos);
}

}  // namespace
}  // namespace quillet
