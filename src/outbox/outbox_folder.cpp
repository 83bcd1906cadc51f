#include "outbox/outbox_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "system/file_system.h"
#include "system/private_files.h"

namespace quillet {
namespace {

constexpr const char* kEntrySuffix = ".entry";
constexpr const char* kStateSuffix = ".state";
constexpr const char* kLockSuffix = ".lock";
// 8 date digits, a hyphen, 6 time digits, a hyphen, 6 microsecond digits and 6 hex digits make 28.
// newEntryId() and isEntryId() must agree on this layout, or ids() would pass over the entries
// that keep() writes.
constexpr std::size_t kIdLength = 28;  // "20260305-140709-0412873f9a1c"
constexpr std::size_t kCopyBlock = 1 << 16;

// Date and time to the second come from `now`, the fraction from the clock at the time of the
// call. For 1772719629 the text starts with "20260305-140709-"; a fraction of 41287 microseconds
// and the random number 0x3f9a1c add "041287" and "3f9a1c". The zero padding keeps the width
// fixed, which sorting the IDs as text depends on.
std::string newEntryId(std::time_t now) {
  using namespace std::chrono;
  sys_seconds moment{seconds{now}};
  sys_days day = floor<days>(moment);
  year_month_day date{day};
  hh_mm_ss time{moment - day};
  // The microsecond puts entries of one second in order; the random part keeps two runs of one
  // microsecond apart.
  auto microseconds =
      duration_cast<std::chrono::microseconds>(system_clock::now().time_since_epoch()) %
      std::chrono::seconds(1);
  std::random_device random;
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02d%02d%02d-%06lld%06x",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<long long>(microseconds.count()),
                static_cast<unsigned>(random() & 0xffffff));
  return text;
}

// The text of an entry file's header: read until its empty line, never further than a header may
// reach. Whatever follows the header in the last block is left unused.
bool readHeaderText(ReadableFile& file, std::string* text, std::string* error) {
  text->clear();
  char block[16384];
  // The whole text is searched again after each block, because the two line breaks may fall into
  // different blocks. The limit is tested before a read, so the text can exceed it by up to one
  // block.
  while (text->find("\n\n") == std::string::npos && text->size() <= kMaxEntryHeaderSize) {
    std::ptrdiff_t got = file.read(block, sizeof block, error);
    if (got < 0)
      return false;
    // A file that ends before its empty line is no read error: the caller gets the short text, and
    // parsedEntryHeader() refuses it.
    if (got == 0)
      break;
    text->append(block, static_cast<std::size_t>(got));
  }
  return true;
}

// The message of an entry file as a transport reads it: the bytes after the header, exactly as
// many as the header says, from a file checked to be private when it was opened.
class EntryMessage final : public MessageSource {
 public:
  // `headerSize` and `size` must be those of the file as read() found it, since the header is
  // skipped by count and not parsed again.
  EntryMessage(std::unique_ptr<ReadableFile> file, std::size_t headerSize, std::uint64_t size,
               std::function<bool(std::string*)> beforeFirstByte)
      : file_(std::move(file)),
        headerSize_(headerSize),
        size_(size),
        beforeFirstByte_(std::move(beforeFirstByte)) {
    buffer_.resize(kCopyBlock);
  }

  std::uint64_t size() const override { return size_; }

  bool next(std::string_view* chunk, std::string* error) override {
    // The callback runs before the header is even skipped, so nothing of the message is out when
    // it fails. After a failure announced_ stays false and another call asks again. An empty
    // message is announced too.
    if (!announced_) {
      if (beforeFirstByte_ && !beforeFirstByte_(error))
        return false;
      announced_ = true;
    }
    if (!positioned_ && !skipHeader(error))
      return false;
    positioned_ = true;
    // An empty chunk with a true result means the end of the text, and further calls repeat it
    // until restart().
    if (left_ == 0) {
      *chunk = {};
      return true;
    }
    // The request is cut to what is left, so bytes beyond the stated size are not handed out. A
    // message of 70000 bytes is asked for as 65536 and then, after a full read, 4464.
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
    std::ptrdiff_t got = file_->read(buffer_.data(), wanted, error);
    if (got < 0)
      return false;
    if (got == 0) {
      *error = "the outbox entry ends before its message does";
      return false;
    }
    // The chunk points into buffer_, so the following call to next() overwrites it.
    left_ -= static_cast<std::uint64_t>(got);
    *chunk = std::string_view(buffer_.data(), static_cast<std::size_t>(got));
    return true;
  }

  bool restart(std::string* error) override {
    if (!file_->rewind(error))
      return false;
    // The following next() skips the header again and resets left_ there. announced_ is left
    // alone, which keeps the callback to a single successful call.
    positioned_ = false;
    return true;
  }

 private:
  bool skipHeader(std::string* error) {
    std::size_t left = headerSize_;
    while (left > 0) {
      // Reading no more than the rest of the header leaves the file exactly at the first byte of
      // the message. A short read is made up for by the loop.
      std::ptrdiff_t got = file_->read(buffer_.data(), std::min(left, buffer_.size()), error);
      if (got < 0)
        return false;
      if (got == 0) {
        *error = "the outbox entry ends before its message does";
        return false;
      }
      left -= static_cast<std::size_t>(got);
    }
    left_ = size_;
    return true;
  }

  std::unique_ptr<ReadableFile> file_;
  std::size_t headerSize_;
  std::uint64_t size_;
  // Message bytes not yet handed out; meaningful once skipHeader() has set it.
  std::uint64_t left_ = 0;
  std::function<bool(std::string*)> beforeFirstByte_;
  std::string buffer_;
  bool announced_ = false;
  bool positioned_ = false;
};

// Writes `header`, then the whole text of `message` from its start, to a new private file that
// will replace `path` once committed (commitEntryFile). Null with `error`; nothing is left behind
// then.
std::unique_ptr<WritableFile> writeEntryFile(const std::string& path, const std::string& header,
                                             MessageSource& message, std::string* error) {
  std::unique_ptr<WritableFile> file = realFileSystem().createReplacement(path, error);
  // The restart lets a message that was already read, in part or whole, be stored from its first
  // byte.
  if (!file || !message.restart(error) || !file->write(header, error))
    return nullptr;
  std::uint64_t written = 0;
  for (;;) {
    std::string_view chunk;
    if (!message.next(&chunk, error))
      return nullptr;
    if (chunk.empty())
      break;
    if (!file->write(chunk, error))
      return nullptr;
    written += chunk.size();
  }
  // The header already states message.size(), so a text of another length would make an entry that
  // read() refuses for good.
  if (written != message.size()) {
    *error = "the message came out with another length than it had";
    return nullptr;
  }
  return file;
}

// Puts a written entry file in place of `path`, durably.
bool commitEntryFile(WritableFile& file, const std::string& path, std::string* error) {
  if (!file.commit(error))
    return false;
  // Both separators are looked for because Windows paths may use either. "spool/outbox/x.entry"
  // gives "spool/outbox", and a bare file name gives the current folder.
  std::size_t separator = path.find_last_of("/\\");
  syncDirectory(separator == std::string::npos ? "." : path.substr(0, separator));
  return true;
}

}  // namespace

std::string OutboxFolder::failedDirectory() const {
  return pathInDirectory(directory_, "failed");
}

std::string OutboxFolder::entryPath(const std::string& id, Shelf shelf) const {
  return pathInDirectory(shelf == Shelf::failed ? failedDirectory() : directory_,
                         id + kEntrySuffix);
}

std::string OutboxFolder::pathOf(const std::string& id, const char* suffix) const {
  return pathInDirectory(directory_, id + suffix);
}

bool OutboxFolder::isEntryId(std::string_view text) {
  if (text.size() != kIdLength)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool digit = c >= '0' && c <= '9';
    // Positions 8 and 15 are hyphens, the others below 22 decimal digits, and 22 to 27 lower-case
    // hex. An ID can therefore hold no dot or path separator, and upper-case hex is refused
    // because newEntryId() writes none.
    bool fits = i == 8 || i == 15 ? c == '-' : i < 22 ? digit : (digit || (c >= 'a' && c <= 'f'));
    if (!fits)
      return false;
  }
  return true;
}

bool OutboxFolder::prepare(std::string* reason) const {
  std::string error;
  if (!makePrivateDirectory(directory_, &error)) {
    *reason = "cannot use the outbox " + directory_ + ": " + error;
    return false;
  }
  std::string detail;
  // Checked separately because a folder that already existed may be open to others, and making it
  // does not tighten its mode.
  if (!isPrivateDirectory(directory_, &detail)) {
    *reason = "the outbox " + directory_ + " may be entered by others (" + detail +
              "), so it is not used - it keeps messages and passwords: make it private to its "
              "owner (chmod 700 " +
              directory_ + ") or name another folder in QUILLET_OUTBOX";
    return false;
  }
  return true;
}

std::string OutboxFolder::keep(OutboxEntry entry, MessageSource& message, std::time_t now,
                               std::string* error) const {
  entry.messageSize = message.size();
  std::string header = serializedEntryHeader(entry);
  if (header.size() > kMaxEntryHeaderSize) {
    *error = "its envelope is too large to keep";
    return {};
  }
  // An entry the reader refuses would wait for ever: no later send could take it. Its envelope
  // may hold what a mail API takes and the reader does not (a control character in an address).
  std::size_t headerSize = 0;
  std::string problem;
  if (!parsedEntryHeader(header, &headerSize, &problem)) {
    *error = problem;
    return {};
  }
  // The IDs of two runs in the same second differ in 48 random bits; a clash is looked for all
  // the same, since the rename would replace the other entry.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string id = newEntryId(now);
    std::string path = entryPath(id);
    if (realFileSystem().stat(path).exists)
      continue;
    std::unique_ptr<WritableFile> file = writeEntryFile(path, header, message, error);
    if (!file || !commitEntryFile(*file, path, error))
      return {};
    return id;
  }
  *error = "no free name for the entry";
  return {};
}

bool OutboxFolder::ids(Shelf shelf, std::vector<std::string>* ids, std::string* error) const {
  std::string folder = shelf == Shelf::failed ? failedDirectory() : directory_;
  ids->clear();
  // failed/ is first made when rewrite() moves an entry there, so its absence means that nothing
  // has failed yet.
  if (shelf == Shelf::failed && !realFileSystem().stat(folder).exists)
    return true;
  std::vector<std::string> names;
  if (!listDirectory(folder, &names, error))
    return false;
  for (const std::string& name : names) {
    std::string_view id(name);
    if (id.ends_with(kEntrySuffix)) {
      id.remove_suffix(std::string_view(kEntrySuffix).size());
      // Names of another form are passed over without an error, so the result holds only names
      // that entryPath() turns back into a file of this folder.
      if (isEntryId(id))
        ids->emplace_back(id);
    }
  }
  // IDs have a fixed width and start with the year, so text order is order of time.
  std::sort(ids->begin(), ids->end());
  return true;
}

OutboxFolder::ReadStatus OutboxFolder::read(const std::string& id, Shelf shelf, OutboxEntry* entry,
                                            std::size_t* headerSize, std::string* reason) const {
  std::string path = entryPath(id, shelf);
  std::unique_ptr<ReadableFile> file;
  std::string detail;
  // The header is read through the handle that openPrivateFile() returns, not by opening the path
  // a second time. A missing entry leaves `reason` alone, as it may simply have been sent and
  // removed meanwhile.
  switch (openPrivateFile(path, &file, &detail)) {
    case PrivateReadStatus::missing:
      return ReadStatus::missing;
    case PrivateReadStatus::notPrivate:
      *reason = "the outbox entry " + path + " may be read by others (" + detail +
                "), so it is not used - make it private to its owner (chmod 600 " + path + ")";
      return ReadStatus::refused;
    case PrivateReadStatus::failed:
      *reason = "cannot read the outbox entry " + path + ": " + detail;
      return ReadStatus::refused;
    case PrivateReadStatus::read:
      break;
  }
  std::string text;
  if (!readHeaderText(*file, &text, &detail)) {
    *reason = "cannot read the outbox entry " + path + ": " + detail;
    return ReadStatus::refused;
  }
  std::string problem;
  std::optional<OutboxEntry> parsed = parsedEntryHeader(text, headerSize, &problem);
  // Header and message must fill the file exactly: with a header of 500 bytes and a message size
  // of 1234 the file has to be 1734 bytes long. A longer file is refused like a shorter one.
  if (parsed && realFileSystem().stat(path).size !=
                    static_cast<std::uint64_t>(*headerSize) + parsed->messageSize)
    problem = "it does not hold the whole message";
  if (!parsed || !problem.empty()) {
    *reason = "the outbox entry " + path + " cannot be used: " + problem;
    return ReadStatus::refused;
  }
  // A failed entry carries its final state in its header, so no state file is looked for.
  if (shelf == Shelf::waiting) {
    std::string statePath = pathOf(id, kStateSuffix);
    std::string stateText;
    switch (readPrivateFile(statePath, &stateText, &detail)) {
      // No state file means that no later try has changed the state, and the one in the header
      // stands.
      case PrivateReadStatus::missing:
        break;
      case PrivateReadStatus::notPrivate:
      case PrivateReadStatus::failed:
        *reason =
            "cannot use the state of the outbox entry " + path + ": " + statePath + " " + detail;
        return ReadStatus::refused;
      case PrivateReadStatus::read: {
        std::optional<EntryState> state = parsedEntryState(stateText, &problem);
        // An unreadable state refuses the entry instead of falling back to the header, whose older
        // mark could hide that a handover had begun.
        if (!state) {
          *reason = "the state of the outbox entry " + path + " cannot be used: " + problem;
          return ReadStatus::refused;
        }
        // The state file replaces the header's state as a whole; the two are not merged field by
        // field.
        parsed->state = std::move(*state);
        break;
      }
    }
  }
  *entry = std::move(*parsed);
  return ReadStatus::found;
}

FileLock OutboxFolder::lock(const std::string& id, std::string* error) const {
  // With a wait of 0 milliseconds an entry held by another run is reported at once, and the caller
  // tests held().
  return FileLock::acquire(pathOf(id, kLockSuffix), std::chrono::milliseconds(0), error);
}

bool OutboxFolder::writeState(const std::string& id, const EntryState& state,
                              std::string* error) const {
  // The entry file is untouched, so a new state does not cost another copy of the message.
  return writePrivateFile(pathOf(id, kStateSuffix), serializedEntryState(state), error);
}

std::unique_ptr<MessageSource> OutboxFolder::openMessage(
    const std::string& id, std::size_t headerSize, std::uint64_t messageSize,
    std::function<bool(std::string*)> beforeFirstByte, std::string* error) const {
  std::unique_ptr<ReadableFile> file;
  std::string detail;
  // Looks on the waiting shelf only, so an entry in failed/ cannot be opened for sending. The
  // check for privacy is made again here and does not rest on an earlier read().
  if (openPrivateFile(entryPath(id), &file, &detail) != PrivateReadStatus::read) {
    *error = "cannot read the outbox entry " + entryPath(id) +
             (detail.empty() ? std::string() : ": " + detail);
    return nullptr;
  }
  return std::make_unique<EntryMessage>(std::move(file), headerSize, messageSize,
                                        std::move(beforeFirstByte));
}

// Copies the message from the old file into a new one behind the new header. On the waiting shelf
// source and target are the same path, which works because the new text goes to a replacement file
// until it is committed. `headerSize` is that of the old header; the new one may differ in length.
bool OutboxFolder::rewrite(const std::string& id, std::size_t headerSize, const OutboxEntry& entry,
                           Shelf shelf, std::string* error) const {
  std::unique_ptr<MessageSource> message =
      openMessage(id, headerSize, entry.messageSize, nullptr, error);
  if (!message)
    return false;
  if (shelf == Shelf::failed && !makePrivateDirectory(failedDirectory(), error))
    return false;
  std::string target = entryPath(id, shelf);
  std::unique_ptr<WritableFile> file =
      writeEntryFile(target, serializedEntryHeader(entry), *message, error);
  message.reset();  // Windows replaces and removes no file that is open
  if (!file || !commitEntryFile(*file, target, error))
    return false;
  // The copy in failed/ is in place before the waiting entry goes, so a crash between the two
  // leaves the message twice and not nowhere.
  if (shelf == Shelf::failed)
    return remove(id, error);
  return removeFile(pathOf(id, kStateSuffix), error);  // its state is in the new header now
}

bool OutboxFolder::remove(const std::string& id, std::string* error) const {
  // The entry's removal is made durable before its mark goes: a crash can bring back neither the
  // entry without its mark nor a sent entry that is not marked.
  if (!removeFile(entryPath(id), error))
    return false;
  syncDirectory(directory_);
  // The lock file goes last, and stays if the state file cannot be removed. removeLeftovers() can
  // find either of them by name later.
  return removeFile(pathOf(id, kStateSuffix), error) && removeFile(pathOf(id, kLockSuffix), error);
}

void OutboxFolder::removeLeftovers() const {
  std::vector<std::string> names;
  std::string error;
  if (!listDirectory(directory_, &names, &error))
    return;
  for (const std::string& name : names) {
    std::string_view id(name);
    for (const char* suffix : {kStateSuffix, kLockSuffix}) {
      // The length is compared as well as the ending: 28 characters and ".state" make 34, with
      // ".lock" 33. A longer name that merely starts with an ID is passed over.
      if (!id.ends_with(suffix) || !isEntryId(id.substr(0, kIdLength)) ||
          id.size() != kIdLength + std::string_view(suffix).size())
        continue;
      std::string entryId(id.substr(0, kIdLength));
      // A first look without the lock, so that no lock is taken for an entry that is still
      // waiting.
      if (realFileSystem().stat(entryPath(entryId)).exists)
        continue;
      FileLock held = lock(entryId, &error);
      // Looked at again under the lock, because the first answer may be out of date by now. A lock
      // held elsewhere means that another run is busy with these files, and they are left to it.
      if (held.held() && !realFileSystem().stat(entryPath(entryId)).exists)
        remove(entryId, &error);
    }
  }
}

}  // namespace quillet
