/*
 * Turns the words after the mode switch into a listing, a send or a removal, and reports on it.
 * runOutbox checks the words first, then the configured directory, then the folder itself, so
 * wrong usage is reported even where no outbox is set. Sending and dropping both yield a list of
 * outcomes, which is printed line by line and then folded into a summary line and the exit status.
 * Reasons, recipients, servers and paths pass through printableText on their way out.
 */
#include "outbox/outbox_command.h"

#include <vector>

#include "mime/address_list.h"
#include "outbox/outbox_delivery.h"
#include "outbox/outbox_listing.h"

namespace quillet {
namespace {

constexpr const char* kUsage =
    "Usage: quillet -outbox                 list what waits in the outbox (QUILLET_OUTBOX)\n"
    "       quillet -outbox send            send every waiting message, oldest first\n"
    "       quillet -outbox send ID...      send these, even when they may have been delivered\n"
    "       quillet -outbox drop ID...      remove these unsent\n";

// One line for what became of an entry.
void printOutcome(const EntryOutcome& outcome, const OutboxFolder& folder, std::ostream& out) {
  const std::string& id = outcome.id;
  std::string reason = printableText(outcome.reason);
  std::string where = printableText(folder.failedDirectory());
  std::string instead =
      " - quillet -outbox send " + id + " sends it, quillet -outbox drop " + id + " drops it";
  switch (outcome.kind) {
    case EntryOutcome::Kind::sent:
      out << "sent " << id << " to " << printableText(recipientsText(outcome.entry.envelope))
          << " (" << printableText(serverText(outcome.entry.settings)) << ")";
      // A sent entry has a reason only when its files could not be removed afterwards.
      if (!outcome.reason.empty())
        out << "; " << reason;
      break;
    case EntryOutcome::Kind::waiting:
      out << "waiting " << id << " after attempt " << outcome.entry.state.attempts << ": "
          << reason;
      break;
    case EntryOutcome::Kind::inDoubt:
      out << "may have been delivered " << id << ": " << reason << instead;
      break;
    case EntryOutcome::Kind::failed:
      out << "failed " << id << ": " << reason << " - moved to " << where;
      break;
    case EntryOutcome::Kind::expired:
      out << "expired " << id << ": " << reason << " - moved to " << where;
      break;
    case EntryOutcome::Kind::passedOver:
      out << "not sent " << id << ": it may have been delivered" << instead;
      break;
    case EntryOutcome::Kind::busy:
      out << "busy " << id << ": another run is sending it";
      break;
    case EntryOutcome::Kind::unreadable:
      // The ID is empty when the list of waiting entries could not be read at all; the reason then
      // stands alone.
      out << (id.empty() ? reason : "cannot use " + id + ": " + reason);
      break;
    case EntryOutcome::Kind::missing:
      // The ID may be any text typed by the user here, since claim() reports names that fail
      // isEntryId as missing. The other kinds print IDs that passed that check.
      out << "no entry " << printableText(id) << " in the outbox";
      break;
    case EntryOutcome::Kind::dropped:
      out << "dropped " << id << " to " << printableText(recipientsText(outcome.entry.envelope))
          << " (" << printableText(serverText(outcome.entry.settings)) << ")";
      break;
  }
  out << "\n";
}

// The status of a run that had these outcomes, and its summary line.
OutboxStatus summarise(const std::vector<EntryOutcome>& outcomes, const OutboxFolder& folder,
                       std::ostream& out) {
  std::size_t sent = 0;
  std::size_t dropped = 0;
  std::size_t moved = 0;
  std::size_t left = 0;
  // Holds until an entry is left for any other reason: one temporary failure plus one missing ID
  // gives left = 2 and leftWaiting, not temporaryFailures.
  bool onlyTemporary = true;
  for (const EntryOutcome& outcome : outcomes) {
    switch (outcome.kind) {
      case EntryOutcome::Kind::sent:
      case EntryOutcome::Kind::dropped:
        ++(outcome.kind == EntryOutcome::Kind::sent ? sent : dropped);
        break;
      case EntryOutcome::Kind::failed:
      case EntryOutcome::Kind::expired:
        ++moved;
        break;
      case EntryOutcome::Kind::busy:
        break;  // another run is settling it
      case EntryOutcome::Kind::waiting:
        ++left;
        onlyTemporary = onlyTemporary && outcome.failure == FailureKind::temporary;
        break;
      case EntryOutcome::Kind::inDoubt:
      case EntryOutcome::Kind::passedOver:
      case EntryOutcome::Kind::unreadable:
      case EntryOutcome::Kind::missing:
        ++left;
        onlyTemporary = false;
        break;
    }
  }
  out << "Outbox " << printableText(folder.directory()) << ": " << sent << " sent, ";
  if (dropped > 0)
    out << dropped << " dropped, ";
  out << left << " left waiting, " << moved << " moved to failed\n";
  // Only `left` decides between done and the rest, so busy entries and those moved to failed/ do
  // not change the status.
  if (left == 0)
    return OutboxStatus::done;
  return onlyTemporary ? OutboxStatus::temporaryFailures : OutboxStatus::leftWaiting;
}

}  // namespace

OutboxStatus runOutbox(std::span<const std::string> args, OutboxContext& context) {
  bool listing = args.empty();
  bool sending = !listing && args[0] == "send";
  // A bare "drop" is refused as wrong usage, while a bare "send" means the whole outbox.
  bool dropping = !listing && args[0] == "drop" && args.size() > 1;
  if (!listing && !sending && !dropping) {
    context.err << kUsage;
    return OutboxStatus::usage;
  }
  if (context.settings.directory.empty()) {
    context.err << "quillet -outbox: no outbox is set - name its folder in QUILLET_OUTBOX\n";
    return OutboxStatus::unusable;
  }
  OutboxFolder folder(context.settings.directory);
  std::string reason;
  if (!folder.prepare(&reason)) {
    context.err << printableText(reason) << "\n";
    return OutboxStatus::unusable;
  }
  if (listing) {
    listOutbox(folder, context.clock.now(), context.out);
    return OutboxStatus::done;
  }
  // Skips the word "send" or "drop". The listing case has returned by now, so args has at least
  // that one element.
  std::vector<std::string> named(args.begin() + 1, args.end());
  OutboxDelivery delivery(folder, context.settings.days, context.fileSystem, context.clock);
  std::vector<EntryOutcome> outcomes;
  if (sending) {
    // An empty `named` makes sendWaiting list the folder itself and pass over marked entries; IDs
    // given here are tried whatever their mark.
    outcomes = delivery.sendWaiting(context.transport, named);
  } else {
    for (const std::string& id : named)
      outcomes.push_back(delivery.drop(id));
  }
  // Nothing is printed until the last entry is settled, so the lines follow the order of the
  // outcomes.
  for (const EntryOutcome& outcome : outcomes)
    printOutcome(outcome, folder, context.out);
  return summarise(outcomes, folder, context.out);
}

}  // namespace quillet
