// The transactions that carry one message to every recipient of an envelope over an open session.
//
// All or nothing: no transaction's data goes out before the server has accepted every recipient
// once, so a refused recipient still means that nobody gets the message. Within the server's
// limit on recipients per transaction: a server that has as many as it takes answers the rest
// with "452 too many recipients" (RFC 5321 section 4.5.3.1.10); the limit is then learnt from that
// answer, the remaining recipients are verified batch by batch (MAIL, RCPT..., RSET, pipelined),
// and the message goes in one transaction per batch on the same connection.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "mime/outgoing_message.h"
#include "smtp/mail_transport.h"
#include "smtp/smtp_reply.h"
#include "smtp/smtp_session.h"

namespace quillet {

class MailDelivery {
 public:
  // `session` must be open (SmtpSession::open); the envelope's addresses must be valid for
  // command lines. All three must outlive the delivery.
  MailDelivery(SmtpSession& session, const Envelope& envelope, MessageSource& message);

  enum class Outcome {
    done,   // *result says how the send ended; the session is closed
    retry,  // see run()
  };

  // Sends the message. `knownLimit`: the server's recipients per transaction when an earlier
  // connection found it out, 0 when unknown. `retry`: the limit came to light only after the
  // server had accepted DATA in the first flight, which offers up to 100 recipients with DATA (a
  // server taking fewer than the 100 that SMTP requires); the connection is then closed without
  // the message, and the send must start again on a new one with `*limit`.
  //
  // `follow` (may be empty) is asked, once the last text of the message is queued and before its
  // reply is awaited, whether another message follows on this connection; it may queue that
  // message's opening (queueOpening) to leave in the same flight. When it says yes, the session
  // is not ended after this message's last reply, whether that accepted or refused the message;
  // it is ended as usual when the connection failed or an earlier step failed.
  Outcome run(std::size_t knownLimit, SendResult* result, std::size_t* limit,
              const std::function<bool()>& follow = {});

  // Queues the first flight of this message's send (MAIL, every RCPT, DATA) ahead of run(), when
  // it is one flight the server may get pipelined behind the last text of the message before it:
  // the server pipelines, the recipients are at most the 100 every server takes and within
  // `knownLimit` (0: unknown), and the server can take the addresses. Otherwise queues nothing,
  // and run() sends it in its time. run() then reads the replies to what was queued.
  void queueOpening(std::size_t knownLimit);

 private:
  enum class Step { rset, mail, rcpt, data };
  struct Command {
    Step step;
    std::size_t recipient = 0;  // for rcpt: the index in the envelope
  };
  struct Answer {
    Command command;
    SmtpReply reply;
  };
  using Batch = std::vector<std::size_t>;

  // The MAIL command of every transaction, built in this one place.
  std::string mailCommand() const;
  std::string lineOf(const Command& command) const;
  // Every recipient of the envelope, in order.
  Batch allRecipients() const;
  // MAIL and a RCPT for each recipient of `batch`.
  void appendEnvelope(const Batch& batch, std::vector<Command>* flight) const;

  // A flight of commands: queued together when the server pipelines (RFC 2920); otherwise
  // readAnswers sends each in turn and stops after the first negative reply, since the rest would
  // be in vain. False when a reply could not be had (the session's lostReason); the answers that
  // came are in `answers` either way.
  void queueFlight(const std::vector<Command>& flight);
  bool readAnswers(const std::vector<Command>& flight, std::vector<Answer>* answers);
  bool exchange(const std::vector<Command>& flight, std::vector<Answer>* answers);

  // The failure that answer `index` makes: its refusal, with every refused recipient of its
  // transaction when it refused a recipient.
  SendResult refusal(const std::vector<Answer>& answers, std::size_t index);
  // The first negative answer, skipping those `skip` accepts; answers.size() when none.
  template <typename Skip>
  static std::size_t firstNegative(const std::vector<Answer>& answers, Skip skip);

  // Sends the message text of the transaction whose DATA was accepted, with the final "."; the
  // next transaction's commands may follow in the same flight. False with *result made.
  bool sendText(SendResult* result);
  // Ends the send with a failure (SmtpSession::fail), adding to `detail` which recipients have
  // the message when the send takes several transactions, or may have it (`inDoubt`: those of a
  // transaction whose final "." got no reply).
  SendResult failDelivery(std::string reason, const SmtpReply* reply, std::string detail,
                          const Batch& inDoubt = {});

  SmtpSession& session_;
  const Envelope& envelope_;
  MessageSource& message_;
  std::size_t transactions_ = 1;  // how many the send takes
  std::size_t textsSent_ = 0;
  std::vector<std::size_t> delivered_;  // recipients whose transaction the server accepted
  bool openingQueued_ = false;          // queueOpening() queued the first flight
  bool sessionGoesOn_ = false;          // another message follows on the connection
};

}  // namespace quillet
