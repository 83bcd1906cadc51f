#include "outbox/outbox_delivery.h"

#include <algorithm>

#include "net/tcp_connection.h"
#include "oauth/token_store.h"
#include "report/run_report.h"

namespace quillet {
namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

// Whether two settings reach the same server as the same account, the same way.
bool sameAccount(const ServerSettings& a, const ServerSettings& b) {
  AccountKey first = accountKey(a.server, a.userName);
  AccountKey second = accountKey(b.server, b.userName);
  return first.server == second.server && first.userName == second.userName &&
         parsePort(a.port) == parsePort(b.port) && a.useSsl == b.useSsl &&
         a.authenticate == b.authenticate;
}

// Whether two entries can share a connection and its login.
bool sameLogin(const ServerSettings& a, const ServerSettings& b) {
  return sameAccount(a, b) && a.userName == b.userName && a.password == b.password;
}

// The recipients of `recipients` that are not in `delivered`.
std::vector<std::string> without(const std::vector<std::string>& recipients,
                                 const std::vector<std::string>& delivered) {
  std::vector<std::string> left;
  for (const std::string& recipient : recipients) {
    if (std::find(delivered.begin(), delivered.end(), recipient) == delivered.end())
      left.push_back(recipient);
  }
  return left;
}

}  // namespace

bool worthKeeping(const SendResult& result) {
  return result.status != 0 && result.kind == FailureKind::temporary;
}

// The claimed entries of a connection from `first` on: the first the transport's own, the others
// handed to it in order; each settled as soon as the transport tells how it fared.
class OutboxDelivery::Queue final : public FollowingMessages {
 public:
  Queue(OutboxDelivery& delivery, std::vector<Claim>& group, std::size_t first,
        std::vector<EntryOutcome>* outcomes)
      : delivery_(delivery),
        group_(group),
        first_(first),
        next_(first + 1),
        settled_(first + 1),
        outcomes_(outcomes) {}

  bool next(const Envelope** envelope, MessageSource** message) override {
    while (next_ < group_.size()) {
      Claim& claim = group_[next_++];
      std::string error;
      if (delivery_.open(claim, &error)) {
        *envelope = &claim.entry.envelope;
        *message = claim.message.get();
        return true;
      }
      SendResult unreadable(1, error);
      unreadable.kind = FailureKind::local;
      outcomes_->push_back(delivery_.settle(claim, unreadable));
      ++settled_;
    }
    return false;
  }

  void settled(const SendResult& result) override {
    last_ = result;
    outcomes_->push_back(delivery_.settle(group_[settled_++], result));
  }

  void firstSettled(const SendResult& result) override {
    if (firstDone_)
      return;
    firstDone_ = true;
    last_ = result;
    outcomes_->push_back(delivery_.settle(group_[first_], result));
  }

  // How far the group has been handed out, and how the last message settled fared.
  std::size_t handedOut() const { return next_; }
  const SendResult& last() const { return last_; }

 private:
  OutboxDelivery& delivery_;
  std::vector<Claim>& group_;
  std::size_t first_;
  std::size_t next_;
  std::size_t settled_;
  std::vector<EntryOutcome>* outcomes_;
  SendResult last_;
  bool firstDone_ = false;
};

bool OutboxDelivery::claim(const std::string& id, Claim* claim, EntryOutcome* outcome) {
  outcome->id = id;
  std::string error;
  if (!OutboxFolder::isEntryId(id)) {
    outcome->kind = EntryOutcome::Kind::missing;
    outcome->reason = "no such entry in the outbox";
    return false;
  }
  claim->id = id;
  claim->lock = folder_.lock(id, &error);
  if (!claim->lock.held()) {
    outcome->kind = EntryOutcome::Kind::busy;
    outcome->reason = "another run is sending it";
    return false;
  }
  switch (folder_.read(id, Shelf::waiting, &claim->entry, &claim->headerSize, &outcome->reason)) {
    case OutboxFolder::ReadStatus::found:
      return true;
    case OutboxFolder::ReadStatus::missing:
      // Sent and removed by another run since it was listed: only its lock file is left.
      folder_.remove(id, &error);
      outcome->kind = EntryOutcome::Kind::missing;
      outcome->reason = "no such entry in the outbox";
      return false;
    case OutboxFolder::ReadStatus::refused:
      break;
  }
  outcome->kind = EntryOutcome::Kind::unreadable;
  return false;
}

bool OutboxDelivery::expired(const OutboxEntry& entry) const {
  return clock_.now() - entry.created >= days_ * kSecondsPerDay;
}

EntryOutcome OutboxDelivery::expire(Claim& claim) {
  EntryOutcome outcome;
  outcome.id = claim.id;
  outcome.kind = EntryOutcome::Kind::expired;
  OutboxEntry moved = claim.entry;
  moved.settings.password.clear();  // it will not be sent again
  moved.state.lastReason =
      "not sent within " + std::to_string(days_) +
      " days (QUILLET_OUTBOX_DAYS); the last try: " + claim.entry.state.lastReason;
  moved.state.mark =
      claim.entry.state.mark == EntryMark::waiting ? EntryMark::waiting : EntryMark::inDoubt;
  outcome.reason = moved.state.lastReason;
  std::string error;
  if (!folder_.rewrite(claim.id, claim.headerSize, moved, Shelf::failed, &error)) {
    outcome.kind = EntryOutcome::Kind::unreadable;
    outcome.reason = "cannot move it to " + folder_.failedDirectory() + ": " + error;
  }
  outcome.entry = std::move(moved);
  return outcome;
}

bool OutboxDelivery::open(Claim& claim, std::string* error) {
  // Once its first byte is asked for, the message may reach the server: from then on a run that
  // dies leaves the mark, and the entry is not sent again without a person's word.
  auto mark = [this, &claim](std::string* why) {
    EntryState handingOver = claim.entry.state;
    handingOver.attempts += 1;
    handingOver.lastAttempt = clock_.now();
    handingOver.mark = EntryMark::handingOver;
    std::string detail;
    if (folder_.writeState(claim.id, handingOver, &detail))
      return true;
    *why = "cannot mark the outbox entry " + claim.id + " as being sent: " + detail;
    return false;
  };
  claim.message = folder_.openMessage(claim.id, claim.headerSize, claim.entry.messageSize,
                                      std::move(mark), error);
  return claim.message != nullptr;
}

EntryOutcome OutboxDelivery::settle(Claim& claim, const SendResult& result) {
  claim.message.reset();  // closed before its file is removed or replaced
  EntryOutcome outcome;
  outcome.id = claim.id;
  outcome.entry = claim.entry;
  std::string error;
  if (result.status == 0) {
    outcome.kind = EntryOutcome::Kind::sent;
    RunState sent = sentRunState(claim.entry.logged);
    appendLogRecord(sent, fileSystem_, clock_);
    if (!folder_.remove(claim.id, &error)) {
      // Its mark stays: it is not sent again by itself.
      outcome.reason = "sent, but the entry cannot be removed: " + error;
    }
    return outcome;
  }
  OutboxEntry kept = claim.entry;
  EntryState& state = kept.state;
  state.attempts += 1;
  state.lastAttempt = clock_.now();
  state.lastReason = result.reason;
  state.mark = result.inDoubt ? EntryMark::inDoubt : EntryMark::waiting;
  bool permanent = result.kind == FailureKind::refused || result.kind == FailureKind::signIn;
  outcome.kind = result.inDoubt ? EntryOutcome::Kind::inDoubt
                 : permanent    ? EntryOutcome::Kind::failed
                                : EntryOutcome::Kind::waiting;
  outcome.failure = result.kind;
  outcome.reason = result.reason;
  if (!result.deliveredTo.empty())
    kept.envelope.recipients = without(kept.envelope.recipients, result.deliveredTo);
  bool written;
  if (outcome.kind == EntryOutcome::Kind::failed) {
    kept.settings.password.clear();  // it will not be sent again
    written = folder_.rewrite(claim.id, claim.headerSize, kept, Shelf::failed, &error);
  } else if (!result.deliveredTo.empty()) {
    written = folder_.rewrite(claim.id, claim.headerSize, kept, Shelf::waiting, &error);
  } else {
    written = folder_.writeState(claim.id, state, &error);
  }
  if (!written)
    outcome.reason += "; its state cannot be written: " + error;
  outcome.entry = std::move(kept);
  return outcome;
}

void OutboxDelivery::sendGroup(std::vector<Claim>& group, MailTransport& transport,
                               std::vector<EntryOutcome>* outcomes) {
  const ServerSettings& settings = group.front().entry.settings;
  std::size_t start = 0;
  while (start < group.size()) {
    Claim& first = group[start];
    std::string error;
    if (!open(first, &error)) {
      SendResult unreadable(1, error);
      unreadable.kind = FailureKind::local;
      outcomes->push_back(settle(first, unreadable));
      ++start;
      continue;
    }
    Queue following(*this, group, start, outcomes);
    following.firstSettled(
        transport.sendAll(settings, first.entry.envelope, *first.message, following));
    start = following.handedOut();
    const SendResult& last = following.last();
    if (start < group.size() && last.beforeMessage) {
      // The server (or the sign-in) failed before any message went: the rest would meet the same.
      for (; start < group.size(); ++start)
        outcomes->push_back(settle(group[start], last));
    }
  }
}

std::vector<EntryOutcome> OutboxDelivery::sendWaiting(MailTransport& transport,
                                                      const std::vector<std::string>& named) {
  std::vector<EntryOutcome> outcomes;
  std::vector<std::string> ids = named;
  std::string error;
  if (named.empty()) {
    folder_.removeLeftovers();
    if (!folder_.ids(Shelf::waiting, &ids, &error)) {
      EntryOutcome unreadable;
      unreadable.kind = EntryOutcome::Kind::unreadable;
      unreadable.reason = "cannot read the outbox " + folder_.directory() + ": " + error;
      return {unreadable};
    }
  }
  // Claimed all at once, oldest first, then sent by server and account in the order of each
  // group's oldest entry: a run in parallel finds them locked and leaves them to this one.
  std::vector<std::vector<Claim>> groups;
  for (const std::string& id : ids) {
    Claim claimed;
    EntryOutcome outcome;
    if (!claim(id, &claimed, &outcome)) {
      outcomes.push_back(std::move(outcome));
      continue;
    }
    if (expired(claimed.entry)) {
      outcomes.push_back(expire(claimed));
      continue;
    }
    if (named.empty() && claimed.entry.state.mark != EntryMark::waiting) {
      outcome.kind = EntryOutcome::Kind::passedOver;
      outcome.entry = claimed.entry;
      outcome.reason = claimed.entry.state.lastReason;
      outcomes.push_back(std::move(outcome));
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(), [&](const std::vector<Claim>& g) {
      return sameLogin(g.front().entry.settings, claimed.entry.settings);
    });
    if (group == groups.end())
      groups.emplace_back().push_back(std::move(claimed));
    else
      group->push_back(std::move(claimed));
  }
  for (std::vector<Claim>& group : groups)
    sendGroup(group, transport, &outcomes);
  return outcomes;
}

EntryOutcome OutboxDelivery::drop(const std::string& id) {
  Claim claimed;
  EntryOutcome outcome;
  if (!claim(id, &claimed, &outcome))
    return outcome;
  outcome.kind = EntryOutcome::Kind::dropped;
  outcome.entry = claimed.entry;
  std::string error;
  if (!folder_.remove(id, &error)) {
    outcome.kind = EntryOutcome::Kind::unreadable;
    outcome.reason = "cannot remove it: " + error;
  }
  return outcome;
}

std::unique_ptr<TakeAlong> OutboxDelivery::takeAlong(const ServerSettings& settings) {
  return std::make_unique<TakeAlong>(*this, settings);
}

bool TakeAlong::next(const Envelope** envelope, MessageSource** message) {
  std::string error;
  if (!listed_) {
    listed_ = true;
    // A folder that others may write to could hold messages they want sent as this account.
    if (!delivery_.folder_.prepare(&problem_))
      return false;
    if (!delivery_.folder_.ids(Shelf::waiting, &ids_, &error)) {
      problem_ = "cannot read the outbox " + delivery_.folder_.directory() + ": " + error;
      return false;
    }
  }
  while (nextId_ < ids_.size()) {
    OutboxDelivery::Claim claim;
    EntryOutcome outcome;
    if (!delivery_.claim(ids_[nextId_++], &claim, &outcome))
      continue;
    if (!sameAccount(claim.entry.settings, settings_))
      continue;
    if (delivery_.expired(claim.entry)) {
      outcomes_.push_back(delivery_.expire(claim));
      continue;
    }
    if (claim.entry.state.mark != EntryMark::waiting)
      continue;
    // Opened where it stays: the mark it writes later refers to it.
    OutboxDelivery::Claim& handed = handedOut_.emplace_back(std::move(claim));
    if (!delivery_.open(handed, &error)) {
      handedOut_.pop_back();
      continue;
    }
    *envelope = &handed.entry.envelope;
    *message = handed.message.get();
    return true;
  }
  return false;
}

void TakeAlong::settled(const SendResult& result) {
  outcomes_.push_back(delivery_.settle(handedOut_.front(), result));
  handedOut_.pop_front();
}

}  // namespace quillet
