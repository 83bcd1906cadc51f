#include "mime/message_composer.h"

#include <gtest/gtest.h>

#include "system/fixed_clock.h"
#include "system/memory_file_system.h"

namespace quillet {
namespace {

class ComposerTest : public ::testing::Test {
 protected:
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
      std::string_view chunk;
      EXPECT_TRUE(source.next(&chunk, &error)) << error;
      if (chunk.empty())
        break;
      out.append(chunk);
    }
    EXPECT_EQ(out.size(), source.size());
    return out;
  }

  static std::string headers(const std::string& text) {
    return text.substr(0, text.find("\r\n\r\n") + 2);
  }

  MemoryFileSystem files_;
  FixedClock clock_;
};

struct RefusalCase {
  const char* name;
  std::string MailMessage::*field;
  std::string value;
  std::string errorHas;
};

class ComposerRefusalTest : public ComposerTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ComposerRefusalTest, RefusesBeforeAnythingIsSent) {
  MailMessage m = message();
  m.*(GetParam().field) = GetParam().value;
  ComposedMessage composed = composeMessage(m, files_, clock_);
  EXPECT_FALSE(composed.ok);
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
}

TEST_F(ComposerTest, PlainMessageHeadersInOrder) {
  MailMessage m = message();
  m.replyTo = "help@example.org";
  ComposedMessage composed = composeMessage(m, files_, clock_);
  ASSERT_TRUE(composed.ok) << composed.error;
  std::string text = drain(*composed.source);
  std::string expectedStart = "Date: ";
  EXPECT_EQ(text.rfind("Date: ", 0), 0u);
  std::size_t from = text.find(
      "\r\nFrom: Ann <ann@example.org>\r\nTo: bob@example.com\r\n"
      "Reply-To: help@example.org\r\nSubject: Hello\r\nMessage-ID: <");
  EXPECT_NE(from, std::string::npos) << text;
  EXPECT_NE(text.find("@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
                      "charset=\"utf-8\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\nHi Bob\r\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\r\n\r\nHi Bob\r\n"));
}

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
  EXPECT_NE(head.find("\r\n" + GetParam().headerLine + "\r\n"), std::string::npos) << head;
  // The Message-ID is ASCII whatever the addresses.
  std::size_t id = head.find("Message-ID: ");
  std::string idLine = head.substr(id, head.find("\r\n", id) - id);
  for (unsigned char c : idLine)
    EXPECT_LT(c, 0x80) << idLine;
  if (GetParam().smtpUtf8Address.empty()) {
    for (unsigned char c : head)
      EXPECT_LT(c, 0x80) << head;
  }
}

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
  std::size_t plain = text.find(
      "Content-Type: text/plain; charset=\"utf-8\"\r\n"
      "Content-Transfer-Encoding: 7bit\r\n\r\n");
  std::size_t html = text.find(
      "Content-Type: text/html; charset=\"utf-8\"\r\n"
      "Content-Transfer-Encoding: 7bit\r\n\r\n");
  ASSERT_NE(plain, std::string::npos) << text;
  ASSERT_NE(html, std::string::npos) << text;
  std::size_t plainStart = text.find("\r\n\r\n", plain) + 4;
  EXPECT_EQ(text.substr(plainStart, text.find("\r\n--=_", plainStart) - plainStart),
            GetParam().plain);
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
  for (int i = 0; i < 100000; ++i)
    data += static_cast<char>(i * 7);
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
}

}  // namespace
}  // namespace quillet
