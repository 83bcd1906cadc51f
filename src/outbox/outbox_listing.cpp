#include "outbox/outbox_listing.h"

#include <vector>

#include "mime/address_list.h"
#include "net/tcp_connection.h"
#include "report/report_time.h"

namespace quillet {
namespace {

std::string commandsFor(const std::string& id) {
  return "send it with quillet -outbox send " + id + ", or drop it with quillet -outbox drop " + id;
}

// How a waiting entry stands. One that is marked as being handed over is being sent right now
// when another run holds its lock; otherwise the run that handed it over died before it knew.
std::string standing(const OutboxFolder& folder, const std::string& id, const EntryState& state) {
  if (state.mark == EntryMark::waiting)
    return "waiting";
  if (state.mark == EntryMark::handingOver) {
    std::string error;
    if (!folder.lock(id, &error).held())
      return "being sent";
  }
  return "may have been delivered";
}

void printEntry(const std::string& id, const std::string& standing, const OutboxEntry& entry,
                std::int64_t now, std::ostream& out) {
  out << id << "  " << standing << "  " << ageText(now - entry.created) << "  "
      << printableText(serverText(entry.settings)) << "  attempts " << entry.state.attempts << "\n";
  out << "  created: " << makeReportTime(static_cast<std::time_t>(entry.created)).timeStamp << "\n";
  out << "  to: " << printableText(recipientsText(entry.envelope)) << "\n";
  if (!entry.state.lastReason.empty())
    out << "  last reason: " << printableText(entry.state.lastReason) << "\n";
}

// Lists one shelf; returns how many entries it holds.
std::size_t listShelf(const OutboxFolder& folder, Shelf shelf, std::int64_t now,
                      std::ostream& out) {
  std::vector<std::string> ids;
  std::string error;
  if (!folder.ids(shelf, &ids, &error)) {
    out << "cannot read the outbox: " << printableText(error) << "\n";
    return 0;
  }
  for (const std::string& id : ids) {
    OutboxEntry entry;
    std::size_t headerSize = 0;
    std::string reason;
    switch (folder.read(id, shelf, &entry, &headerSize, &reason)) {
      case OutboxFolder::ReadStatus::missing:
        continue;  // sent since the folder was listed
      case OutboxFolder::ReadStatus::refused:
        out << id << "  cannot be used\n  " << printableText(reason) << "\n";
        continue;
      case OutboxFolder::ReadStatus::found:
        break;
    }
    std::string standsAs = shelf == Shelf::failed ? "failed" : standing(folder, id, entry.state);
    printEntry(id, standsAs, entry, now, out);
    if (standsAs == "may have been delivered")
      out << "  " << commandsFor(id) << "\n";
  }
  return ids.size();
}

}  // namespace

std::string ageText(std::int64_t seconds) {
  if (seconds < 0)
    seconds = 0;
  std::int64_t minutes = seconds / 60;
  std::int64_t hours = minutes / 60;
  std::int64_t days = hours / 24;
  if (minutes == 0)
    return std::to_string(seconds) + " s";
  if (hours == 0)
    return std::to_string(minutes) + " min";
  if (days == 0)
    return std::to_string(hours) + " h " + std::to_string(minutes % 60) + " min";
  return std::to_string(days) + (days == 1 ? " day " : " days ") + std::to_string(hours % 24) +
         " h";
}

std::string serverText(const ServerSettings& settings) {
  std::uint16_t port = parsePort(settings.port);
  return settings.server + " port " + (port == 0 ? settings.port : std::to_string(port));
}

std::string recipientsText(const Envelope& envelope) {
  std::string text;
  for (const std::string& recipient : envelope.recipients)
    text += (text.empty() ? "" : ", ") + recipient;
  return text;
}

bool listOutbox(const OutboxFolder& folder, std::int64_t now, std::ostream& out) {
  out << "Outbox " << printableText(folder.directory()) << "\n";
  std::size_t waiting = listShelf(folder, Shelf::waiting, now, out);
  if (waiting == 0)
    out << "Nothing is waiting.\n";
  std::vector<std::string> failed;
  std::string error;
  if (folder.ids(Shelf::failed, &failed, &error) && !failed.empty()) {
    out << "Failed (kept in " << printableText(folder.failedDirectory()) << "):\n";
    listShelf(folder, Shelf::failed, now, out);
  }
  return waiting > 0;
}

}  // namespace quillet
