// Entries of the outbox on their way: each locked while it is being sent, so that two runs never
// send it both; marked before its message is handed over, so that a run that dies after the server
// took it leaves an entry marked "may have been delivered" rather than one that goes twice; and
// settled by what the transport says: removed (with its own log record) once sent, kept with the
// reason when the failure may pass, moved to failed/ when it will not, or when it has waited too
// long.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "outbox/outbox_folder.h"
#include "smtp/mail_transport.h"
#include "system/clock.h"
#include "system/file_system.h"

namespace quillet {

// What became of one entry in a run.
struct EntryOutcome {
  enum class Kind {
    sent,        // accepted by the server, its record appended to the log, the entry removed
    waiting,     // it failed for a reason that may pass: kept for the next try
    inDoubt,     // the server may have accepted it: kept, marked, not sent again by itself
    failed,      // a permanent refusal: moved to failed/
    expired,     // older than the outbox keeps messages: moved to failed/
    passedOver,  // marked "may have been delivered": not tried without a person's word
    busy,        // another run is sending it
    unreadable,  // its files cannot be used: `reason` says why
    missing,     // no entry of that ID
    dropped,     // removed unsent at a person's word
  };
  Kind kind = Kind::waiting;
  std::string id;
  std::string reason;  // why it failed, or what is wrong with it; one line, no secret
  FailureKind failure = FailureKind::none;  // waiting: the kind of the failure
  OutboxEntry entry;                        // as read (empty for busy, unreadable, missing)
};

// Whether a message whose send failed for `kind` is worth keeping: the failure may pass.
bool worthKeeping(const SendResult& result);

// The waiting entries of one server and account that go along on a send-mode run's connection
// after its own message (MailTransport::sendAll), oldest first: each claimed (locked, read, not
// expired, not marked) when the transport asks for it, and settled when it answers.
class TakeAlong;

class OutboxDelivery {
 public:
  // Entries older than `days` days are moved to failed/. Everything is borrowed.
  OutboxDelivery(const OutboxFolder& folder, int days, FileSystem& fileSystem, Clock& clock)
      : folder_(folder), days_(days), fileSystem_(fileSystem), clock_(clock) {}

  // `quillet -outbox send [ID...]`: sends the entries named in `named`, or, when it is empty,
  // every waiting entry that is not marked, oldest first. Entries of one server and account go on
  // one connection, one transaction each, through `transport`, the way the account's messages go
  // (a token stored for the account signs in; otherwise the password kept with the entry). A
  // failure before any message went (the connection, the sign-in) is that of every entry of the
  // group; a failure of one message gives the ones after it a connection of their own. Returns what
  // became of each entry, in order.
  std::vector<EntryOutcome> sendWaiting(MailTransport& transport,
                                        const std::vector<std::string>& named);

  // Removes entry `id` unsent, at a person's word: dropped, or missing, busy or unreadable.
  EntryOutcome drop(const std::string& id);

  // The entries that may follow a run's own message, sent with `settings`.
  std::unique_ptr<TakeAlong> takeAlong(const ServerSettings& settings);

 private:
  friend class TakeAlong;

  // An entry this run holds the lock of, read, and ready to hand over.
  struct Claim {
    std::string id;
    FileLock lock;
    OutboxEntry entry;
    std::size_t headerSize = 0;
    std::unique_ptr<MessageSource> message;
  };
  // Locks and reads entry `id`. The outcome is set unless the entry was claimed (returns true).
  bool claim(const std::string& id, Claim* claim, EntryOutcome* outcome);
  bool expired(const OutboxEntry& entry) const;
  // Moves an expired claimed entry to failed/.
  EntryOutcome expire(Claim& claim);
  // Opens the claimed entry's message, to be marked as handed over before its first byte goes.
  bool open(Claim& claim, std::string* error);
  // What the transport's `result` makes of the claimed entry (see the class comment).
  EntryOutcome settle(Claim& claim, const SendResult& result);
  // Sends the claimed entries of one server and account: one connection while it serves.
  void sendGroup(std::vector<Claim>& group, MailTransport& transport,
                 std::vector<EntryOutcome>* outcomes);

  class Queue;

  const OutboxFolder& folder_;
  int days_;
  FileSystem& fileSystem_;
  Clock& clock_;
};

class TakeAlong final : public FollowingMessages {
 public:
  TakeAlong(OutboxDelivery& delivery, const ServerSettings& settings)
      : delivery_(delivery), settings_(settings) {}

  bool next(const Envelope** envelope, MessageSource** message) override;
  void settled(const SendResult& result) override;

  // What became of the entries that were claimed, in order (expired ones included).
  const std::vector<EntryOutcome>& outcomes() const { return outcomes_; }
  // Why the outbox could not be looked at (its folder is open to others, say); empty when it was.
  const std::string& problem() const { return problem_; }

 private:
  OutboxDelivery& delivery_;
  const ServerSettings& settings_;
  bool listed_ = false;
  std::vector<std::string> ids_;
  std::size_t nextId_ = 0;
  std::deque<OutboxDelivery::Claim> handedOut_;
  std::vector<EntryOutcome> outcomes_;
  std::string problem_;
};

}  // namespace quillet
