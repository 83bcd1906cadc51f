/*
 * Runs sendThroughGraph against an HTTP client that gives scripted answers and records the
 * requests it gets. A test sets up the account and a message, queues answers in the order the
 * requests should come, sends, and then checks the result and the recorded requests. The fixture
 * holds the client, clock, files, account and envelope that its helpers share, so a change to the
 * account counts from the next send on. The message sizes are chosen to fall on either side of the
 * limits in graph_transport.h, which decide between one request, a draft with a plain attachment
 * and a draft with an upload session.
 */
#include "mailapi/graph_transport.h"

#include <gtest/gtest.h>

#include "http/scripted_http_client.h"
#include "mime/streamed_message.h"
#include "system/fixed_clock.h"
#include "system/memory_file_system.h"

namespace quillet {
namespace {

constexpr char kMe[] = "https://graph.test/v1.0/me";

class GraphTransportTest : public testing::Test {
 protected:
  GraphTransportTest() {
    // A pause returns at once, so a wait asked for through the context costs the test no time.
    context.pause = [](std::chrono::milliseconds) {};
    envelope.bccField = "Bcc: eve@example.net\r\n";
  }

  // A message whose attachment of `size` bytes can go apart.
  std::unique_ptr<StreamedMessage> withAttachment(std::size_t size) {
    // The content is one repeated letter, so a test can rebuild any part of the file from its
    // length alone.
    files.addFile("/report.pdf", std::string(size, 'r'));
    std::string error;
    auto message = std::make_unique<StreamedMessage>();
    message->appendText(kWithout);
    message->appendFile(files.openForReading("/report.pdf", &error), size, "/report.pdf",
                        "attachment");
    message->appendText("\r\n--b--\r\n");
    // The text without the attachment adds only the 7 bytes of "--b--\r\n", because kWithout
    // already ends its last line; the expected size of the draft counts them. The callback opens
    // the file anew, apart from the handle given to appendFile, and it captures the fixture, so
    // the message must not outlive it.
    message->setSeparableAttachment(
        {"report.pdf", "application/pdf", size, kWithout + "--b--\r\n"},
        [this](std::string* why) { return files.openForReading("/report.pdf", why); });
    return message;
  }

  SendResult send(MessageSource& message) {
    // Each send gets its own caller, while the client behind the context stays the same: requests
    // of an earlier send in a test remain in http.requests.
    ApiCaller caller(context, "Microsoft Graph", "graph-token", nullptr);
    return sendThroughGraph(caller, account, envelope, message);
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> seen;
    for (const auto& request : http.requests)
      seen.push_back(request.method + " " + request.url);
    return seen;
  }

  const std::string kWithout =
      "Subject: big\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n";
  // The client and the clock stand before the context because members are initialized in the order
  // of their declaration and the context is built from both.
  ScriptedHttpClient http;
  FixedClock clock;
  ApiContext context{http, noTrace(), clock, nullptr};
  MemoryFileSystem files;
  // The two flags are application and largeMail: by default a person's sign-in that may make
  // drafts. Tests that need something else change them before sending.
  GraphAccount account{"https://graph.test", "ops@contoso.com", false, true};
  Envelope envelope;
};

TEST_F(GraphTransportTest, ASmallMessageGoesInOneRequestWithItsBccField) {
  StreamedMessage message("Subject: hi\r\n\r\nhello\r\n");
  http.answer(202, "");
  EXPECT_EQ(send(message).status, 0);
  // This stops the test when the list differs, so requests[0] below exists.
  ASSERT_EQ(lines(), std::vector<std::string>{std::string("POST ") + kMe + "/sendMail"});
  const auto& request = http.requests[0];
  EXPECT_EQ(*request.header("Content-Type"), "text/plain");
  EXPECT_EQ(*request.header("Authorization"), "Bearer graph-token");
  // base64 of "Bcc: eve@example.net\r\nSubject: hi\r\n\r\nhello\r\n"
  EXPECT_EQ(request.body, "QmNjOiBldmVAZXhhbXBsZS5uZXQNClN1YmplY3Q6IGhpDQoNCmhlbGxvDQo=");

  account.application = true;
  http.answer(202, "");
  // The first send read the message to its end, so it has to go back to its start before it can be
  // sent again.
  message.restart(nullptr);
  send(message);
  // The mailbox becomes one segment of the path, with its "@" percent-encoded as %40.
  EXPECT_EQ(http.requests.back().url, "https://graph.test/v1.0/users/ops%40contoso.com/sendMail");
}

TEST_F(GraphTransportTest, ALargeMessageWithoutMailReadWriteIsRefusedBeforeAnyRequest) {
  account.largeMail = false;
  // 3276800 bytes are under the 4194304 of kGraphRequestLimit, but their base64 takes 4369068. The
  // limit has to be held against the encoded size, or this message would pass as small.
  auto message = withAttachment(3200 * 1024);
  SendResult result = send(*message);
  EXPECT_EQ(result.kind, FailureKind::signIn);
  EXPECT_NE(result.reason.find("-via graph -largemail yes"), std::string::npos) << result.reason;
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(GraphTransportTest, ALargeAttachmentGoesThroughAnUploadSessionThatNeverGetsTheToken) {
  const std::size_t size = 5'000'000;
  auto message = withAttachment(size);
  http.answer(201, R"({"id":"draft-1"})");
  http.answer(201, R"({"uploadUrl":"https://up.test/s?authtoken=x","nextExpectedRanges":["0-"]})");
  // The first range carries kGraphUploadChunk, 12 * 320 * 1024 = 3932160 bytes, so the next one
  // starts at byte 3932160 and carries the remaining 1067840.
  http.answer(200, R"({"nextExpectedRanges":["3932160-"]})");
  http.answer(201, "");
  http.answer(202, "");
  SendResult result = send(*message);
  EXPECT_EQ(result.status, 0) << result.reason;
  const std::string draft = std::string(kMe) + "/messages/draft-1";
  EXPECT_EQ(lines(), (std::vector<std::string>{std::string("POST ") + kMe + "/messages",
                                               "POST " + draft + "/attachments/createUploadSession",
                                               "PUT https://up.test/s?authtoken=x",
                                               "PUT https://up.test/s?authtoken=x",
                                               "POST " + draft + "/send"}));
  // The draft is the message without its attachment, the Bcc field in front.
  EXPECT_EQ(http.requests[0].body.size(),
            (envelope.bccField.size() + kWithout.size() + 7 + 2) / 3 * 4);
  // Ranges in order, under 4 MB each, the file's own bytes.
  EXPECT_EQ(*http.requests[2].header("Content-Range"), "bytes 0-3932159/5000000");
  EXPECT_EQ(*http.requests[3].header("Content-Range"), "bytes 3932160-4999999/5000000");
  // The two PUT bodies add up to the file's size, so ranges go as raw bytes; in base64 they would
  // be a third longer.
  EXPECT_EQ(http.requests[2].body.size() + http.requests[3].body.size(), size);
  EXPECT_EQ(http.requests[3].body, std::string(size - 3932160, 'r'));
  // Requests 2 and 3 are the PUTs to the upload address. The header lookup gives a null pointer
  // for a header that was not sent.
  for (int i : {2, 3})
    EXPECT_EQ(http.requests[i].header("Authorization"), nullptr);
  EXPECT_NE(http.requests[1].body.find("\"size\":5000000"), std::string::npos);
}

// The attachment's 3145727 bytes are one short of kGraphUploadSessionMinimum. The text around them
// and the Bcc field bring the whole message over 3145728 bytes, the most whose base64 still fits
// in kGraphRequestLimit.
TEST_F(GraphTransportTest, ASmallAttachmentOfALargeMessageGoesInOneRequest) {
  // Over 4 MB in base64 as a whole, under the upload session's 3 MB as an attachment.
  auto message = withAttachment(3 * 1024 * 1024 - 1);
  http.answer(201, R"({"id":"draft-1"})");
  http.answer(201, R"({"id":"att"})");
  http.answer(202, "");
  EXPECT_EQ(send(*message).status, 0);
  ASSERT_EQ(http.requests.size(), 3u);
  EXPECT_EQ(http.requests[1].url, std::string(kMe) + "/messages/draft-1/attachments");
  const std::string& json = http.requests[1].body;
  // The bytes come last in the JSON, so what precedes them is a fixed text that can be compared
  // without encoding the file.
  EXPECT_TRUE(json.starts_with(R"({"@odata.type":"#microsoft.graph.fileAttachment","name":)"
                               R"("report.pdf","contentType":"application/pdf","contentBytes":")"))
      << json.substr(0, 200);
}

TEST_F(GraphTransportTest, ADraftLeftByAFailureIsDeleted) {
  auto message = withAttachment(5'000'000);
  http.answer(201, R"({"id":"draft-1"})");
  http.answer(201, R"({"uploadUrl":"https://up.test/s?authtoken=x"})");
  http.answer(413, R"({"error":{"code":"ErrorMessageSizeExceeded","message":"too big"}})");
  http.answer(204, "");
  SendResult result = send(*message);
  EXPECT_EQ(result.status, 1);
  // The deletion is the last request: nothing more is sent for the draft after it.
  EXPECT_EQ(lines().back(), std::string("DELETE ") + kMe + "/messages/draft-1");
  EXPECT_NE(result.reason.find("ErrorMessageSizeExceeded"), std::string::npos) << result.reason;
  // The deletion was answered with 204, so the reason must not send the user looking for a draft
  // that is gone.
  EXPECT_EQ(result.reason.find("Drafts"), std::string::npos) << result.reason;

  // When the deletion fails too, the reason says where the draft is.
  message = withAttachment(5'000'000);
  http.answer(201, R"({"id":"draft-2"})");
  http.answer(500, "");
  // 99999 seconds are more than 27 hours, and no answer is scripted after this one.
  http.answer(503, "", {{"retry-after", "99999"}});
  result = send(*message);
  EXPECT_NE(result.reason.find("delete it from the Drafts folder of ops@contoso.com"),
            std::string::npos)
      << result.reason;
}

}  // namespace
}  // namespace quillet
