// The outbox's folder on disk, its own room: one file per kept message (ID.entry, the header and
// the message), the state of its delivery once a later try has changed it (ID.state), a lock per
// entry (ID.lock), and failed/ for the messages that will not go. The folder and every file in it
// are for their owner alone, as the token store's are: a folder that anyone else may enter is
// refused, and so is a file that anyone else may read. Every file is written whole or not at all
// (a temporary file, flushed to disk, renamed into place, the folder flushed), so that a crash at
// any moment leaves an entry whole or absent.
//
// An entry ID is its creation time in UTC to the microsecond and 24 random bits,
// "20260305-140709-0412873f9a1c": IDs sort by age, and one given on a command line names no file
// outside the folder.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mime/outgoing_message.h"
#include "outbox/outbox_entry.h"
#include "system/file_lock.h"

namespace quillet {

// The waiting entries, or those in failed/.
enum class Shelf { waiting, failed };

class OutboxFolder {
 public:
  explicit OutboxFolder(std::string directory) : directory_(std::move(directory)) {}

  const std::string& directory() const { return directory_; }
  std::string failedDirectory() const;
  // Where entry `id` of `shelf` lies.
  std::string entryPath(const std::string& id, Shelf shelf = Shelf::waiting) const;

  // Creates the folder for its owner alone when it is missing, and checks that no one else may
  // enter it. False with `reason` (one line) saying why it must not be used and what to do.
  bool prepare(std::string* reason) const;

  // Keeps a new waiting entry: the header of `entry` (its messageSize set from `message`), then
  // the text of `message` from its start (restarted first). Returns the new entry's ID; empty,
  // with `error` set and nothing left behind, when it cannot be written, or when read() would
  // refuse it (`error` then says why, as read() would: "its envelope is not usable"). The folder
  // must be prepared.
  std::string keep(OutboxEntry entry, MessageSource& message, std::time_t now,
                   std::string* error) const;

  // The IDs of the entries on `shelf`, oldest first. False with `error` when the folder cannot be
  // read (a shelf that does not exist yet is empty).
  bool ids(Shelf shelf, std::vector<std::string>* ids, std::string* error) const;

  enum class ReadStatus {
    found,    // `entry` and `headerSize` are set
    missing,  // no such entry (any more)
    refused,  // it is there but must not or cannot be used: `reason` says why
  };
  // Reads entry `id`: its header, with its state file applied when there is one. Takes no lock:
  // each file is seen whole, old or new.
  ReadStatus read(const std::string& id, Shelf shelf, OutboxEntry* entry, std::size_t* headerSize,
                  std::string* reason) const;

  // Takes the lock of entry `id` when no other run holds it, without waiting. The lock held
  // means that this run alone may send, change or remove the entry.
  FileLock lock(const std::string& id, std::string* error) const;

  // Replaces the state of waiting entry `id`. False with `error`.
  bool writeState(const std::string& id, const EntryState& state, std::string* error) const;

  // The message of waiting entry `id` (read with read(): `headerSize`, entry.messageSize) as a
  // MessageSource for a transport. `beforeFirstByte` is called before the first byte is handed
  // out (once, however often the text is restarted); when it returns false (with a reason) the
  // text ends in a failure instead. Null with `error` when the file cannot be opened.
  std::unique_ptr<MessageSource> openMessage(const std::string& id, std::size_t headerSize,
                                             std::uint64_t messageSize,
                                             std::function<bool(std::string*)> beforeFirstByte,
                                             std::string* error) const;

  // Writes `entry` (its message that of waiting entry `id`, read at `headerSize`) as entry `id` of
  // `shelf`, its state in the header, and removes the waiting entry's state file; moved to the
  // failed shelf, the waiting entry is removed. The lock of `id` must be held.
  bool rewrite(const std::string& id, std::size_t headerSize, const OutboxEntry& entry, Shelf shelf,
               std::string* error) const;

  // Removes waiting entry `id` (the entry file first: from then on it is gone), its state file and
  // its lock file. The lock of `id` must be held.
  bool remove(const std::string& id, std::string* error) const;

  // State and lock files whose entry is gone (a run that ended between the removal of an entry
  // and that of its other files) are removed, each under its lock.
  void removeLeftovers() const;

  // Whether `text` has the form of an entry ID.
  static bool isEntryId(std::string_view text);

 private:
  std::string pathOf(const std::string& id, const char* suffix) const;

  std::string directory_;
};

}  // namespace quillet
