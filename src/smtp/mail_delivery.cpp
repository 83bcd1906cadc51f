#include "smtp/mail_delivery.h"

#include <algorithm>
#include <iterator>

#include "smtp/dot_stuffer.h"
#include "smtp/recipient_limit.h"

namespace quillet {

namespace {

// Message data goes to the session in blocks of about this size.
constexpr std::size_t kDataBlock = 256 * 1024;

std::string addressList(const std::vector<std::string>& recipients,
                        const std::vector<std::size_t>& which) {
  std::string list;
  for (std::size_t index : which) {
    list += (list.empty() ? "<" : ", <") + recipients[index] + ">";
  }
  return list;
}

}  // namespace

MailDelivery::MailDelivery(SmtpSession& session, const Envelope& envelope, MessageSource& message)
    : session_(session), envelope_(envelope), message_(message) {}

std::string MailDelivery::mailCommand() const {
  std::string mail = "MAIL FROM:<" + envelope_.mailFrom + ">";
  if (session_.capabilities().size) {
    mail += " SIZE=" + std::to_string(message_.size());
  }
  if (envelope_.needsSmtpUtf8()) {
    mail += " SMTPUTF8";
  }
  return mail + "\r\n";
}

std::string MailDelivery::lineOf(const Command& command) const {
  switch (command.step) {
    case Step::rset:
      return "RSET\r\n";
    case Step::mail:
      return mailCommand();
    case Step::rcpt:
      return "RCPT TO:<" + envelope_.recipients[command.recipient] + ">\r\n";
    case Step::data:
      break;
  }
  return "DATA\r\n";
}

void MailDelivery::appendEnvelope(const Batch& batch, std::vector<Command>* flight) const {
  flight->push_back({Step::mail});
  for (std::size_t recipient : batch) {
    flight->push_back({Step::rcpt, recipient});
  }
}

void MailDelivery::queueFlight(const std::vector<Command>& flight) {
  if (!session_.capabilities().pipelining) {
    return;
  }
  for (const Command& command : flight) {
    // A failed send shows when the replies are read; those that came before it still count.
    session_.command(lineOf(command));
  }
}

bool MailDelivery::readAnswers(const std::vector<Command>& flight, std::vector<Answer>* answers) {
  static const char* const kWaitingFor[] = {"the reply to RSET", "the reply to MAIL FROM",
                                            "the reply to RCPT TO", "the reply to DATA"};
  bool pipelining = session_.capabilities().pipelining;
  answers->clear();
  for (const Command& command : flight) {
    if (!pipelining) {
      if (!session_.startFlight()) {
        return false;
      }
      session_.command(lineOf(command));
    }
    SmtpReply reply;
    if (!session_.reply(&reply, kWaitingFor[static_cast<int>(command.step)])) {
      return false;
    }
    bool positive = reply.positive();
    answers->push_back({command, std::move(reply)});
    if (!pipelining && !positive) {
      return true;
    }
  }
  return true;
}

bool MailDelivery::exchange(const std::vector<Command>& flight, std::vector<Answer>* answers) {
  answers->clear();
  if (openingQueued_) {
    // The first flight left behind the message before this one (queueOpening): the same commands.
    openingQueued_ = false;
    return readAnswers(flight, answers);
  }
  if (session_.capabilities().pipelining && !session_.startFlight()) {
    return false;
  }
  queueFlight(flight);
  return readAnswers(flight, answers);
}

template <typename Skip>
std::size_t MailDelivery::firstNegative(const std::vector<Answer>& answers, Skip skip) {
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i].reply.positive() && !skip(answers[i])) {
      return i;
    }
  }
  return answers.size();
}

SendResult MailDelivery::refusal(const std::vector<Answer>& answers, std::size_t index) {
  const Answer& first = answers[index];
  switch (first.command.step) {
    case Step::rset:
      return failDelivery("the server refused RSET", &first.reply, "");
    case Step::mail:
      return failDelivery("the server refused the sender <" + envelope_.mailFrom + ">",
                          &first.reply, "");
    case Step::data:
      return failDelivery("the server refused DATA", &first.reply, "");
    case Step::rcpt:
      break;
  }
  // Every recipient its transaction refused, not just the first.
  std::string others;
  for (std::size_t i = index + 1; i < answers.size() && answers[i].command.step == Step::rcpt;
       ++i) {
    if (!answers[i].reply.positive()) {
      others += "; <" + envelope_.recipients[answers[i].command.recipient] +
                ">: " + answers[i].reply.describe();
    }
  }
  return failDelivery(
      "the server refused recipient <" + envelope_.recipients[first.command.recipient] + ">",
      &first.reply, others + (delivered_.empty() ? " (message not sent)" : ""));
}

void MailDelivery::queueOpening(std::size_t knownLimit) {
  const std::size_t count = envelope_.recipients.size();
  const EhloCapabilities& offered = session_.capabilities();
  if (!offered.pipelining || count == 0 || count > kRecipientsEveryServerTakes ||
      (knownLimit != 0 && count > knownLimit) || (envelope_.needsSmtpUtf8() && !offered.smtpUtf8))
    return;
  std::vector<Command> flight;
  appendEnvelope(allRecipients(), &flight);
  flight.push_back({Step::data});
  queueFlight(flight);
  openingQueued_ = true;
}

MailDelivery::Batch MailDelivery::allRecipients() const {
  Batch all(envelope_.recipients.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = i;
  }
  return all;
}

SendResult MailDelivery::failDelivery(std::string reason, const SmtpReply* reply,
                                      std::string detail, const Batch& inDoubt) {
  if (!inDoubt.empty() && transactions_ == 1) {
    detail += "; the server may have accepted the message";
  } else if (transactions_ > 1 && (!delivered_.empty() || !inDoubt.empty())) {
    const std::vector<std::string>& all = envelope_.recipients;
    std::vector<bool> settled(all.size(), false);
    for (std::size_t index : delivered_) {
      settled[index] = true;
    }
    for (std::size_t index : inDoubt) {
      settled[index] = true;
    }
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!settled[i]) {
        missing.push_back(i);
      }
    }
    detail += "; delivered to " + std::to_string(delivered_.size()) + " of " +
              std::to_string(all.size()) + " recipients";
    if (!delivered_.empty()) {
      detail += ": " + addressList(all, delivered_);
    }
    if (!inDoubt.empty()) {
      detail += "; the server may have accepted the message for " + addressList(all, inDoubt);
    }
    if (!missing.empty()) {
      detail += "; not delivered to " + addressList(all, missing);
    }
  }
  // A refusal of the message at its end leaves the connection in order for the next one.
  bool goesOn = sessionGoesOn_ && reply != nullptr && session_.lostReason().empty();
  SendResult result = goesOn ? session_.failure(std::move(reason), reply, detail)
                             : session_.fail(std::move(reason), reply, detail);
  result.inDoubt = !inDoubt.empty();
  if (transactions_ > 1) {
    for (std::size_t index : delivered_) {
      result.deliveredTo.push_back(envelope_.recipients[index]);
    }
  }
  return result;
}

bool MailDelivery::sendText(SendResult* result) {
  std::string error;
  if (textsSent_++ > 0 && !message_.restart(&error)) {
    *result = failDelivery("cannot read the message again: " + error, nullptr, "");
    return false;
  }
  DotStuffer stuffer;
  std::string block;
  block.reserve(2 * kDataBlock + 8);
  bool sending = true;
  for (;;) {
    std::string_view chunk;
    if (!message_.next(&chunk, &error)) {
      // Inside DATA: closing without the final "." makes the server drop the message.
      *result = failDelivery("cannot read the message: " + error, nullptr, "");
      return false;
    }
    if (chunk.empty()) {
      break;
    }
    while (!chunk.empty() && sending) {
      std::string_view piece = chunk.substr(0, kDataBlock);
      chunk.remove_prefix(piece.size());
      stuffer.add(piece, &block);
      if (block.size() >= kDataBlock) {
        sending = session_.text(block);
        block.clear();
      }
    }
    if (!sending) {
      break;
    }
  }
  // Before the final ".": whatever the server has said so far, it said before the end of the
  // message, so it cannot be the answer to it. A refusal (a 552 for a message too large, say)
  // ends the send with its reason; anything else is a protocol error. The same holds when the
  // upload failed: the server may have refused and hung up.
  sending = sending && session_.flush();
  if (!sending || session_.serverSpoke()) {
    SmtpReply early;
    if (session_.earlyReply(&early) && !early.positive()) {
      *result = failDelivery("the server refused the message before its end", &early, "");
    } else if (sending) {
      *result = failDelivery(
          "protocol error: the server replied before the end of the message data", nullptr, "");
    } else {
      *result = failDelivery(session_.lostReason(), nullptr, "");
    }
    return false;
  }
  stuffer.finish(&block);
  session_.text(block);  // a failure shows when the reply is read
  session_.awaitDataReply();
  return true;
}

MailDelivery::Outcome MailDelivery::run(std::size_t knownLimit, SendResult* result,
                                        std::size_t* limit, const std::function<bool()>& follow) {
  // An address in UTF-8 can travel only with SMTPUTF8; without it the message has no form that
  // keeps that address, so it is not offered at all.
  if (envelope_.needsSmtpUtf8() && !session_.capabilities().smtpUtf8) {
    *result = session_.fail("the server cannot take the address <" + envelope_.smtpUtf8Address +
                                ">: it does not offer SMTPUTF8, which an address with characters "
                                "other than ASCII before the @ needs",
                            nullptr, {}, FailureKind::refused);
    return Outcome::done;
  }
  const std::size_t count = envelope_.recipients.size();
  const bool pipelining = session_.capabilities().pipelining;
  std::vector<bool> accepted(count, false);  // accepted in some transaction already
  std::size_t perTransaction = knownLimit;
  bool transactionOpen = false;
  std::vector<Answer> answers;
  Batch current;  // the recipients of the transaction whose DATA the server accepted
  std::vector<Batch> later;

  if (perTransaction == 0) {
    // Everyone in one transaction, as nearly every send goes; DATA in the same flight unless
    // that could run past a server's limit before it is known. The recipients go in flights of
    // kRecipientsPerFlight, and the next flight only after every reply to the last was positive:
    // past a limit, or after a refusal, the rest would be in vain.
    Batch all = allRecipients();
    std::vector<Command> flight{{Step::mail}};
    bool complete = true;
    for (std::size_t start = 0; start < count && complete;) {
      std::size_t end = pipelining ? std::min(count, start + kRecipientsPerFlight) : count;
      for (std::size_t i = start; i < end; ++i) {
        flight.push_back({Step::rcpt, i});
      }
      if (end == count && (!pipelining || count <= kRecipientsEveryServerTakes)) {
        flight.push_back({Step::data});
      }
      std::vector<Answer> flightAnswers;
      complete = exchange(flight, &flightAnswers);
      bool allPositive = std::all_of(flightAnswers.begin(), flightAnswers.end(),
                                     [](const Answer& answer) { return answer.reply.positive(); });
      answers.insert(answers.end(), std::make_move_iterator(flightAnswers.begin()),
                     std::make_move_iterator(flightAnswers.end()));
      if (!allPositive) {
        break;
      }
      flight.clear();
      start = end;
    }

    // The first "too many recipients" after some were accepted marks the limit; an answer of
    // that kind before any was accepted refuses like any other.
    std::size_t acceptedBefore = 0;
    bool full = false;
    for (const Answer& answer : answers) {
      if (answer.command.step != Step::rcpt) {
        continue;
      }
      if (answer.reply.positive()) {
        accepted[answer.command.recipient] = true;
        acceptedBefore += full ? 0 : 1;
      } else if (acceptedBefore > 0 && saysTooManyRecipients(answer.reply)) {
        full = true;
      }
    }
    auto limitAnswer = [&](const Answer& answer) {
      return full && answer.command.step == Step::rcpt && saysTooManyRecipients(answer.reply);
    };
    std::size_t refused = firstNegative(answers, limitAnswer);
    const Answer* dataAnswer =
        !answers.empty() && answers.back().command.step == Step::data ? &answers.back() : nullptr;
    if (full && refused < answers.size() && answers[refused].command.step == Step::data) {
      refused = answers.size();  // DATA without recipients to take it: no fault of its own
    }
    if (refused < answers.size()) {
      *result = refusal(answers, refused);
      return Outcome::done;
    }
    if (!complete) {
      *result = failDelivery(session_.lostReason(), nullptr, "");
      return Outcome::done;
    }
    if (full) {
      perTransaction = acceptedBefore;
      if (dataAnswer != nullptr && dataAnswer->reply.code == 354) {
        *limit = perTransaction;
        *result = session_.fail("the server takes only " + std::to_string(perTransaction) +
                                " recipients per message");
        return Outcome::retry;
      }
      transactionOpen = true;
    } else {
      if (dataAnswer == nullptr) {
        if (!exchange({{Step::data}}, &answers) || answers.empty()) {
          *result = failDelivery(session_.lostReason(), nullptr, "");
          return Outcome::done;
        }
        dataAnswer = &answers.back();
      }
      if (dataAnswer->reply.code != 354) {
        *result = failDelivery("the server refused DATA", &dataAnswer->reply, "");
        return Outcome::done;
      }
      current = std::move(all);
    }
  }

  if (current.empty()) {
    // The limit is known: every batch with a recipient not yet accepted is verified in a
    // transaction of its own, reset at once, all in one flight; the last of them keeps its
    // transaction and asks for DATA, so its message can follow at once.
    std::vector<Batch> batches;
    for (std::size_t start = 0; start < count; start += perTransaction) {
      Batch batch;
      for (std::size_t i = start; i < std::min(count, start + perTransaction); ++i) {
        batch.push_back(i);
      }
      batches.push_back(std::move(batch));
    }
    transactions_ = batches.size();
    std::vector<std::size_t> toVerify;
    for (std::size_t b = 0; b < batches.size(); ++b) {
      if (std::any_of(batches[b].begin(), batches[b].end(),
                      [&](std::size_t i) { return !accepted[i]; })) {
        toVerify.push_back(b);
      }
    }
    std::vector<Command> flight;
    if (transactionOpen) {
      flight.push_back({Step::rset});
    }
    for (std::size_t b : toVerify) {
      appendEnvelope(batches[b], &flight);
      flight.push_back({b == toVerify.back() ? Step::data : Step::rset});
    }
    bool complete = exchange(flight, &answers);
    std::size_t refused = firstNegative(answers, [](const Answer&) { return false; });
    if (refused < answers.size()) {
      *result = refusal(answers, refused);
      return Outcome::done;
    }
    if (!complete) {
      *result = failDelivery(session_.lostReason(), nullptr, "");
      return Outcome::done;
    }
    if (answers.back().reply.code != 354) {
      *result = failDelivery("the server refused DATA", &answers.back().reply, "");
      return Outcome::done;
    }
    current = batches[toVerify.back()];
    for (std::size_t b = 0; b < batches.size(); ++b) {
      if (b != toVerify.back()) {
        later.push_back(batches[b]);
      }
    }
  }

  // One transaction after another, each one's message text with the next one's commands in
  // the same flight when the server pipelines.
  for (std::size_t next = 0;; ++next) {
    if (!session_.startFlight()) {
      *result = failDelivery(session_.lostReason(), nullptr, "");
      return Outcome::done;
    }
    if (!sendText(result)) {
      return Outcome::done;
    }
    std::vector<Command> flight;
    if (next < later.size()) {
      appendEnvelope(later[next], &flight);
      flight.push_back({Step::data});
      queueFlight(flight);
    } else if (follow) {
      sessionGoesOn_ = follow();
    }
    if (!session_.sendDataEnd("the reply to the message data")) {
      // Whatever the server said came before the end of the message: a refusal is the reason,
      // anything else is a fault, and the message is in doubt only if its final "." left.
      const Batch inDoubt = session_.dataEndSent() ? current : Batch{};
      SmtpReply early;
      *result =
          session_.earlyReply(&early) && !early.positive()
              ? failDelivery("the server refused the message before its end", &early, "", inDoubt)
              : failDelivery(session_.lostReason(), nullptr, "", inDoubt);
      return Outcome::done;
    }
    SmtpReply reply;
    if (!session_.reply(&reply, "the reply to the message data")) {
      // The server may have the message only if its final "." left; otherwise it drops the text.
      *result = failDelivery(session_.lostReason(), nullptr, "",
                             session_.dataEndSent() ? current : Batch{});
      return Outcome::done;
    }
    if (reply.code != 250) {
      *result = failDelivery("the server refused the message", &reply, "");
      return Outcome::done;
    }
    delivered_.insert(delivered_.end(), current.begin(), current.end());
    if (next == later.size()) {
      *result = sessionGoesOn_ ? SendResult() : session_.succeed();
      return Outcome::done;
    }
    bool complete = readAnswers(flight, &answers);
    std::size_t refused = firstNegative(answers, [](const Answer&) { return false; });
    if (refused < answers.size()) {
      *result = refusal(answers, refused);
      return Outcome::done;
    }
    if (!complete) {
      *result = failDelivery(session_.lostReason(), nullptr, "");
      return Outcome::done;
    }
    current = later[next];
  }
}

}  // namespace quillet
